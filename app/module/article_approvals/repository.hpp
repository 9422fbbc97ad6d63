#pragma once
// The store of the legacy approval records (one row per recorded decision). The records carry no
// tenant of their own: a record belongs to the tenant of the article it names, so with a tenant
// every read and write reaches only the records of that tenant's articles.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/database/entity/article_approvals.hpp"
#include "app/database/paginator.hpp"

namespace db {
class Executor;
}

namespace article_approvals {

using Tenant = std::optional<std::string>;

// The list's filters (each optional) and its paging.
struct ArticleApprovalsQueryRequest {
  std::optional<int64_t> article_id, approval_by, status_id, approval_at_level;
  std::optional<std::string> message;
  paginator::Pagination pagination;
};

class ArticleApprovalsRepository {
 public:
  explicit ArticleApprovalsRepository(db::Executor& ex) : ex_(ex) {}
  ArticleApprovalsRepository In(db::Executor& tx) const { return ArticleApprovalsRepository(tx); }

  // Inserts the record unchanged and returns it with its id and created_at.
  db::ArticleApprovals Create(db::ArticleApprovals row);
  // The records (of the tenant's articles) with the filters, counted, ordered and paged.
  std::vector<db::ArticleApprovals> GetAll(const Tenant& tenant, ArticleApprovalsQueryRequest& req);
  // The record with that id (of the tenant's articles); none throws db::NotFound.
  db::ArticleApprovals FindOne(const Tenant& tenant, int64_t id);
  // Writes article_id, status_id and message of `row` to the record with that id (of the
  // tenant's articles); none throws db::NotFound. Id 0 is refused. The request record checks
  // that the new article_id is the tenant's.
  void Update(const Tenant& tenant, int64_t id, const db::ArticleApprovals& row);
  // Removes the record for good; none (of the tenant's) throws db::NotFound.
  void Delete(const Tenant& tenant, int64_t id);

 private:
  db::Executor& ex_;
};

}  // namespace article_approvals
