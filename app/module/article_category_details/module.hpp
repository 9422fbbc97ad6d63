#pragma once
// Article-category links: which categories an article belongs to. A per-tenant resource on the
// kit (a link's tenant is its article's), plus the links store through which the articles module
// writes and reads them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/article_category_details.hpp"
#include "app/module/kit/module.hpp"

namespace db {
class Executor;
}
namespace users {
class ActingUser;
}

namespace article_category_details {

// A link with its category (absent when the link names none).
struct LinkWithCategory {
  db::ArticleCategoryDetails link;
  std::optional<db::ArticleCategories> category;
};

using Tenant = std::optional<std::string>;

// The links as the articles module uses them.
class ArticleCategoryDetailsRepository {
 public:
  explicit ArticleCategoryDetailsRepository(db::Executor& ex) : ex_(ex) {}
  ArticleCategoryDetailsRepository In(db::Executor& tx) const { return ArticleCategoryDetailsRepository(tx); }

  // All links in one statement; each takes its article's tenant.
  void CreateMany(std::vector<db::ArticleCategoryDetails> rows);

 private:
  db::Executor& ex_;
};

class ArticleCategoryDetailsModule : public kit::Module {
 public:
  virtual ArticleCategoryDetailsRepository& repository() = 0;
};

// Mounts the group /article-category-details. A caller without an acting user reads only the
// links of published articles.
std::unique_ptr<ArticleCategoryDetailsModule> NewArticleCategoryDetailsModule(db::Database& database,
                                                                              std::shared_ptr<logger::Logger> log,
                                                                              const users::ActingUser& acting);

}  // namespace article_category_details
