#include "app/module/articles/relations.hpp"

#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/article_category_details.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/query.hpp"

namespace articles {

namespace {
using db::ArticleCategoryDetails;
using db::ArticleFiles;
using db::Users;
const auto& users = db::users_table;
const auto& links = db::article_category_details_table;
const auto& categories = db::article_categories_table;
const auto& files = db::article_files_table;

// Where each relation's columns start in a row: the kind first (1 creator, 2 link, 3 file), then
// the creator's id and name, a link's and its category's columns, a file's columns. A row fills
// the columns of its kind only; the others are NULL.
constexpr std::size_t kCreator = 1;
constexpr std::size_t kLink = kCreator + 2;
std::size_t CategoryAt() { return kLink + links.columns().size(); }
std::size_t FileAt() { return CategoryAt() + categories.columns().size(); }

// The tenant column `client_id` (qualified) within tenant $2, or every row when $2 is NULL.
std::string InTenant(const std::string& client_id) { return "($2::uuid IS NULL OR " + client_id + " = $2)"; }

// One row per kind, each joined to its relation's rows (an empty relation leaves one row of
// NULLs): the three reads are one statement, and each relation keeps its own order (by the
// positions of the link's id and the file's article and id).
std::string RelationsSql() {
  const std::string creators_sql = "SELECT " + db::Qualified(users, &Users::id) + ", " +
                                   db::Qualified(users, &Users::fullname) + " FROM " + db::Quote(users.name()) +
                                   " WHERE k.kind = 1 AND " + db::Qualified(users, &Users::id) + " = ANY($3) AND " +
                                   InTenant(db::Qualified(users, &Users::client_id));
  const std::string links_sql = "SELECT " + db::QualifiedSelectList(links) + ", " +
                                db::QualifiedSelectList(categories) + " FROM " + db::Quote(links.name()) + " JOIN " +
                                db::Quote(categories.name()) + " ON " +
                                db::Qualified(categories, &db::ArticleCategories::id) + " = " +
                                db::Qualified(links, &ArticleCategoryDetails::category_id) + " WHERE k.kind = 2 AND " +
                                db::Qualified(links, &ArticleCategoryDetails::article_id) + " = ANY($1) AND " +
                                InTenant(db::Qualified(links, &ArticleCategoryDetails::client_id));
  const std::string files_sql = "SELECT " + db::QualifiedSelectList(files) + " FROM " + db::Quote(files.name()) +
                                " WHERE k.kind = 3 AND " + db::Qualified(files, &ArticleFiles::article_id) +
                                " = ANY($1) AND " + InTenant(db::Qualified(files, &ArticleFiles::client_id));
  const auto position = [](std::size_t at, const db::TableBase& table, const std::string& column) {
    return std::to_string(1 + at + table.position(*table.find(column)));
  };
  return "SELECT k.kind, c.*, l.*, f.* FROM (VALUES (1), (2), (3)) AS k(kind)"
         " LEFT JOIN LATERAL (" +
         creators_sql + ") c ON true LEFT JOIN LATERAL (" + links_sql + ") l ON true LEFT JOIN LATERAL (" + files_sql +
         ") f ON true ORDER BY 1, " + position(kLink, links, "id") + ", " + position(FileAt(), files, "article_id") +
         ", " + position(FileAt(), files, "id");
}
}  // namespace

PageRelations LoadRelations(db::Executor& ex, const std::optional<std::string>& tenant, const std::vector<int64_t>& ids,
                            const std::vector<int64_t>& creator_ids) {
  PageRelations out;
  if (ids.empty() && creator_ids.empty()) return out;
  static const std::string sql = RelationsSql();
  const auto link_id = kLink + links.position(*links.find("id"));
  const auto file_id = FileAt() + files.position(*files.find("id"));
  for (const auto& r : ex.Exec(sql, {db::IdArray(ids), tenant, db::IdArray(creator_ids)}, db::Plan::Generic)) {
    switch (r[0].as<int>()) {
      case 1:
        if (!r[int(kCreator)].is_null()) {
          int64_t id = 0;
          std::string name;
          db::Codec<int64_t>::Read(r[int(kCreator)], id);
          db::Codec<std::string>::Read(r[int(kCreator + 1)], name);
          out.creators.emplace(id, std::move(name));
        }
        break;
      case 2:
        if (!r[int(link_id)].is_null()) {
          article_category_details::LinkWithCategory item{links.Decode(r, kLink), categories.Decode(r, CategoryAt())};
          out.links[item.link.article_id].push_back(std::move(item));
        }
        break;
      default:
        if (!r[int(file_id)].is_null()) out.files.push_back(files.Decode(r, FileAt()));
    }
  }
  return out;
}

}  // namespace articles
