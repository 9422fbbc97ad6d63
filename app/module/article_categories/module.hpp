#pragma once
// Article categories: a tenant's categories. A per-tenant resource on the kit (soft delete, whole
// update) whose list is narrowed by the caller's level, with its own lookups by earlier id and by
// slug, and a thumbnail kept in object storage (upload, public viewer). The articles module reads
// categories through the store below and answers them with ArticleCategoriesResponse.
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "app/database/entity/article_categories.hpp"
#include "app/module/kit/module.hpp"

namespace config {
struct Config;
}
namespace clients {
class MinioStorage;
}
namespace db {
class Executor;
}
namespace users {
class ActingUser;
}

namespace article_categories {

// The categories as the articles module reads them.
class ArticleCategoriesRepository {
 public:
  explicit ArticleCategoriesRepository(db::Executor& ex) : ex_(ex) {}
  // The category whose slug is exactly `slug` (the lowest id of several), active or not, within
  // the tenant when one is given; none throws db::NotFound.
  db::ArticleCategories FindOneBySlug(const std::optional<std::string>& tenant, const std::string& slug);

 private:
  db::Executor& ex_;
};

// `ArticleCategoriesResponseMapper`: the answer record; thumbnailUrl is the viewer's address
// under `domain` once a thumbnail is stored.
boost::json::object ArticleCategoriesResponse(const db::ArticleCategories& row, const std::string& domain);

class ArticleCategoriesModule : public kit::Module {
 public:
  virtual ArticleCategoriesRepository& repository() = 0;
};

// Mounts the group /article-categories.
std::unique_ptr<ArticleCategoriesModule> NewArticleCategoriesModule(db::Database& database,
                                                                    const users::ActingUser& acting,
                                                                    const clients::MinioStorage& storage,
                                                                    std::shared_ptr<logger::Logger> log,
                                                                    const config::Config& cfg);

}  // namespace article_categories
