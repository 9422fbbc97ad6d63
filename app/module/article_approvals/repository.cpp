#include "app/module/article_approvals/repository.hpp"

#include <climits>
#include <stdexcept>

#include "app/database/entity/articles.hpp"
#include "app/database/query.hpp"

namespace article_approvals {

using db::ArticleApprovals;

namespace {
const auto& table = db::article_approvals_table;

// The records of the tenant's articles (every record without a tenant). The article is the only
// holder of the tenant: a record whose article is another tenant's, or none, is out of reach.
db::Where<ArticleApprovals> Scope(const Tenant& tenant) {
  db::Where<ArticleApprovals> where;
  if (tenant) {
    const auto& articles = db::articles_table;
    where.Raw("EXISTS (SELECT 1 FROM " + db::Quote(articles.name()) + " WHERE " +
                  db::Qualified(articles, &db::Articles::id) + " = " + db::Qualified(table, &ArticleApprovals::article_id) +
                  " AND " + db::Qualified(articles, &db::Articles::client_id) + " = $1)",
              {*tenant});
  }
  return where;
}
}  // namespace

ArticleApprovals ArticleApprovalsRepository::Create(ArticleApprovals row) {
  db::Insert(ex_, table, row);
  return row;
}

std::vector<ArticleApprovals> ArticleApprovalsRepository::GetAll(const Tenant& tenant,
                                                                 ArticleApprovalsQueryRequest& req) {
  auto where = Scope(tenant);
  // A number the int4 column cannot hold matches no row (never a wrapped value).
  const auto equal = [&where](auto column, const std::optional<int64_t>& value) {
    if (!value) return;
    if (*value < INT32_MIN || *value > INT32_MAX)
      where.None();
    else
      where.Eq(column, int32_t(*value));
  };
  equal(&ArticleApprovals::article_id, req.article_id);
  equal(&ArticleApprovals::approval_by, req.approval_by);
  equal(&ArticleApprovals::status_id, req.status_id);
  equal(&ArticleApprovals::approval_at_level, req.approval_at_level);
  if (req.message) where.Like(&ArticleApprovals::message, *req.message);
  return db::List(ex_, table, where, req.pagination);
}

ArticleApprovals ArticleApprovalsRepository::FindOne(const Tenant& tenant, int64_t id) {
  return db::Get(ex_, table, Scope(tenant).Id(id));
}

void ArticleApprovalsRepository::Update(const Tenant& tenant, int64_t id, const ArticleApprovals& row) {
  if (id == 0) throw std::runtime_error("WHERE conditions required");
  auto written = row;
  const auto matched =
      db::UpdateWhole(ex_, table, written,
                      db::cols(&ArticleApprovals::article_id, &ArticleApprovals::status_id, &ArticleApprovals::message),
                      Scope(tenant).Id(id));
  if (matched == 0) throw db::NotFound();  // none of the tenant's: as a missing row
}

void ArticleApprovalsRepository::Delete(const Tenant& tenant, int64_t id) {
  if (db::Delete(ex_, table, Scope(tenant).Id(id)) == 0) throw db::NotFound();
}

}  // namespace article_approvals
