#pragma once
// Article categories: a tenant's categories (list narrowed by the caller's level, lookups by id,
// earlier id and slug, create, update, soft delete) and their thumbnail in object storage.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/entity/article_categories.hpp"
#include "app/module/article_categories/request.hpp"

namespace apidoc {
class Document;
}
namespace config {
struct Config;
}  // namespace config
namespace clients {
class MinioClient;
class MinioStorage;
}  // namespace clients
namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace users {
class ActingUser;
}  // namespace users
namespace users {
class UsersRepository;
}
namespace web {
class App;
class Ctx;
struct UploadedFile;
}  // namespace web

namespace article_categories {

using Tenant = std::optional<std::string>;

class ArticleCategoriesRepository {
 public:
  explicit ArticleCategoriesRepository(db::Database& database) : db_(database) {}
  std::vector<db::ArticleCategories> GetAll(const Tenant& tenant, ArticleCategoriesQueryRequest& req);
  // Active or not; the lowest id first; throws "record not found".
  db::ArticleCategories FindOne(const Tenant& tenant, int64_t id);
  db::ArticleCategories FindOneByOldId(const Tenant& tenant, int64_t old_id);
  db::ArticleCategories FindOneBySlug(const Tenant& tenant, const std::string& slug);
  db::ArticleCategories Create(db::ArticleCategories row);
  // Whole-record update of `columns` of the row with that id (and tenant); none throws
  // db::NotFound.
  void Update(const Tenant& tenant, int64_t id, db::ArticleCategories row, const db::Columns& columns);
  // Removes the row for good; the module's own delete is a soft one.
  void Delete(const Tenant& tenant, int64_t id);

 private:
  db::Database& db_;
};

class ArticleCategoriesService {
 public:
  ArticleCategoriesService(ArticleCategoriesRepository& repo, users::UsersRepository& users,
                           const users::ActingUser& acting, const clients::MinioStorage& storage,
                           std::shared_ptr<logger::Logger> log, const config::Config& cfg)
      : repo_(repo), users_(users), acting_(acting), storage_(storage), log_(std::move(log)), cfg_(cfg) {}

  boost::json::value All(const Tenant& tenant, ArticleCategoriesQueryRequest& req, const std::string& authorization);
  boost::json::value Show(const Tenant& tenant, int64_t id);
  boost::json::value ShowByOldId(const Tenant& tenant, int64_t old_id);
  boost::json::value ShowBySlug(const Tenant& tenant, const std::string& slug);
  db::ArticleCategories Save(const Tenant& tenant, const ArticleCategoriesCreateRequest& req,
                             const std::string& authorization);
  // Stores every file (checked whole first), then names the last one on the category. Throws
  // clients::MinioConnectError when the store cannot be reached; nothing is written then.
  void SaveThumbnail(const Tenant& tenant, int64_t id, const std::vector<const web::UploadedFile*>& files);
  void Update(const Tenant& tenant, int64_t id, const ArticleCategoriesUpdateRequest& req);
  void Delete(const Tenant& tenant, int64_t id);
  // Serves the thumbnail of category `id` of any tenant into the answer.
  void Viewer(web::Ctx& ctx, int64_t id);

 private:
  ArticleCategoriesRepository& repo_;
  users::UsersRepository& users_;
  const users::ActingUser& acting_;
  const clients::MinioStorage& storage_;
  std::shared_ptr<logger::Logger> log_;
  const config::Config& cfg_;
};

// The answer record; thumbnailUrl from `domain`.
boost::json::object ArticleCategoriesResponse(const db::ArticleCategories& row, const std::string& domain);
// The answer record's schema for the API document.
boost::json::value ArticleCategoriesResponseSchema();

// Mounts the group /article-categories and describes it.
void RegisterArticleCategoriesRoutes(web::App& app, ArticleCategoriesService& service);
void DescribeArticleCategoriesRoutes(apidoc::Document& docs);

struct ArticleCategoriesModule {
  ArticleCategoriesRepository repository;
  ArticleCategoriesService service;
  ArticleCategoriesModule(db::Database& database, users::UsersRepository& users, const users::ActingUser& acting,
                          const clients::MinioStorage& storage, std::shared_ptr<logger::Logger> log,
                          const config::Config& cfg)
      : repository(database), service(repository, users, acting, storage, std::move(log), cfg) {}
  void Register(web::App& app, apidoc::Document& docs) {
    RegisterArticleCategoriesRoutes(app, service);
    DescribeArticleCategoriesRoutes(docs);
  }
};

}  // namespace article_categories
