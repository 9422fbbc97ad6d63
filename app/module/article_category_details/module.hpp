#pragma once
// Article-category links: which categories an article belongs to. The articles module writes
// and reads them; /article-category-details maintains them directly, across every tenant.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/article_category_details.hpp"
#include "app/module/article_category_details/request.hpp"

namespace db {
class Executor;
}
namespace logger {
class Logger;
}
namespace web {
class App;
}
namespace apidoc {
class Document;
}

namespace article_category_details {

// A link with its category (absent when the link names none).
struct LinkWithCategory {
  db::ArticleCategoryDetails link;
  std::optional<db::ArticleCategories> category;
};

// No operation takes a tenant. Single-row reads that find nothing throw db::NotFound ("record not
// found").
class ArticleCategoryDetailsRepository {
 public:
  explicit ArticleCategoryDetailsRepository(db::Executor& ex) : ex_(ex) {}
  ArticleCategoryDetailsRepository In(db::Executor& tx) const { return ArticleCategoryDetailsRepository(tx); }

  // Every link of every tenant, counted and paged, in no set order.
  std::vector<db::ArticleCategoryDetails> GetAll(ArticleCategoryDetailsQueryRequest& req);
  db::ArticleCategoryDetails FindOne(int64_t id);
  // The article's links, active or not, each with its category.
  std::vector<LinkWithCategory> FindByArticleId(int64_t article_id);
  // The same for a page of articles in one statement, by article id, in link id order.
  std::map<int64_t, std::vector<LinkWithCategory>> FindByArticleIds(const std::vector<int64_t>& article_ids);
  void Create(db::ArticleCategoryDetails row);
  // All links in one statement.
  void CreateMany(std::vector<db::ArticleCategoryDetails> rows);
  // The skip-zero update (created_at when set; never id); an id that matches nothing is no
  // error, an id of 0 is refused.
  void Update(int64_t id, db::ArticleCategoryDetails row);
  // Removes the row for good; an id that matches nothing is no error.
  void Delete(int64_t id);

 private:
  db::Executor& ex_;
};

class ArticleCategoryDetailsService {
 public:
  ArticleCategoryDetailsService(ArticleCategoryDetailsRepository& repo, std::shared_ptr<logger::Logger> log)
      : repo_(repo), log_(std::move(log)) {}
  boost::json::value All(ArticleCategoryDetailsQueryRequest& req);
  boost::json::value Show(int64_t id);
  void Save(const ArticleCategoryDetailsCreateRequest& req);
  void Update(int64_t id, const ArticleCategoryDetailsUpdateRequest& req);
  void Delete(int64_t id);

 private:
  ArticleCategoryDetailsRepository& repo_;
  std::shared_ptr<logger::Logger> log_;
};

// Mounts the group /article-category-details.
void RegisterArticleCategoryDetailsRoutes(web::App& app, ArticleCategoryDetailsService& service);

// Describes the group's routes in the API document.
void DescribeArticleCategoryDetailsRoutes(apidoc::Document& docs);

struct ArticleCategoryDetailsModule {
  ArticleCategoryDetailsRepository repository;
  ArticleCategoryDetailsService service;
  ArticleCategoryDetailsModule(db::Executor& ex, std::shared_ptr<logger::Logger> log)
      : repository(ex), service(repository, std::move(log)) {}
  void Register(web::App& app) { RegisterArticleCategoryDetailsRoutes(app, service); }
};

}  // namespace article_category_details
