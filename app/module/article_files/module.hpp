#pragma once
// Article files: documents and images attached to articles, kept as objects in the bucket under
// a year/month path, one tenant-scoped row each (list, show, edit, soft delete), served back by
// stored name through a public viewer.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/entity/article_files.hpp"
#include "app/module/article_files/request.hpp"

namespace apidoc {
class Document;
}
namespace config {
struct Config;
}  // namespace config
namespace clients {
class MinioStorage;
}  // namespace clients
namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace web {
class App;
class Ctx;
struct UploadedFile;
}  // namespace web

namespace article_files {

using Tenant = std::optional<std::string>;

class ArticleFilesRepository {
 public:
  ArticleFilesRepository(db::Database& database, std::shared_ptr<logger::Logger> log)
      : db_(database), log_(std::move(log)) {}
  // Active rows of the tenant, filtered, counted and paged.
  std::vector<db::ArticleFiles> GetAll(const Tenant& tenant, ArticleFilesQueryRequest& req);
  // Active or not; throws "record not found".
  db::ArticleFiles FindOne(const Tenant& tenant, int64_t id);
  // Every file of the article, active or not, by id.
  std::vector<db::ArticleFiles> FindByArticle(const Tenant& tenant, int64_t article_id);
  // Every file of these articles, active or not, by article and id, in one statement: the
  // article answers call it once per page.
  std::vector<db::ArticleFiles> FindByArticles(const Tenant& tenant, const std::vector<int64_t>& article_ids);
  // The lowest id with that stored name, active or not; throws "record not found".
  db::ArticleFiles FindByFilename(const Tenant& tenant, const std::string& name);
  // Writes the tenant into the row and inserts it; `row` gets its id and defaults.
  void Create(const Tenant& tenant, db::ArticleFiles& row);
  // The edit's whole-record update (never the object key or stored name). A row outside the
  // tenant (or none) throws "access denied to this resource"; an article outside it "record not
  // found".
  void Update(const Tenant& tenant, int64_t id, db::ArticleFiles row);
  // Writes the record's non-empty fields (is_active, false included); same tenant rule as Update.
  void UpdateSkipNull(const Tenant& tenant, int64_t id, db::ArticleFiles row);
  // Whether the tenant has an article with that id.
  bool ArticleExists(const Tenant& tenant, int64_t article_id);

 private:
  db::Database& db_;
  std::shared_ptr<logger::Logger> log_;
};

// `ArticleFilesResponseMapper`: the answer record; fileUrl is the viewer's address on `domain`.
boost::json::object ArticleFilesResponseMapper(const db::ArticleFiles& row, const std::string& domain);
// The answer record's schema for the API document.
boost::json::value ArticleFilesResponseSchema();

class ArticleFilesService {
 public:
  ArticleFilesService(ArticleFilesRepository& repo, std::shared_ptr<logger::Logger> log, const config::Config& cfg,
                      const clients::MinioStorage& storage)
      : repo_(repo), log_(std::move(log)), cfg_(cfg), storage_(storage) {}

  boost::json::value All(const Tenant& tenant, ArticleFilesQueryRequest& req);
  boost::json::value Show(const Tenant& tenant, int64_t id);
  // Checks every name and the article (in the tenant) first, then stores each object before its
  // row. Throws clients::MinioConnectError when the store cannot be reached; nothing is written.
  void Save(const Tenant& tenant, const std::vector<const web::UploadedFile*>& files, int64_t article_id);
  void Update(const Tenant& tenant, int64_t id, const ArticleFilesUpdateRequest& body);
  void Delete(const Tenant& tenant, int64_t id);
  // Serves the file stored as `name` (any tenant) into the answer.
  void Viewer(web::Ctx& ctx, const std::string& name);
  // No upload records its progress: always 0.
  int GetUploadStatus(const std::string& upload_id) const;

 private:
  ArticleFilesRepository& repo_;
  std::shared_ptr<logger::Logger> log_;
  const config::Config& cfg_;
  const clients::MinioStorage& storage_;
};

// Mounts the group /article-files and describes it.
void RegisterArticleFilesRoutes(web::App& app, ArticleFilesService& service);
void DescribeArticleFilesRoutes(apidoc::Document& docs);

struct ArticleFilesModule {
  ArticleFilesRepository repository;
  ArticleFilesService service;
  ArticleFilesModule(db::Database& database, std::shared_ptr<logger::Logger> log, const config::Config& cfg,
                     const clients::MinioStorage& storage)
      : repository(database, log), service(repository, log, cfg, storage) {}
  void Register(web::App& app, apidoc::Document& docs) {
    RegisterArticleFilesRoutes(app, service);
    DescribeArticleFilesRoutes(docs);
  }
};

}  // namespace article_files
