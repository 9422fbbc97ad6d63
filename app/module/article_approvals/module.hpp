#pragma once
// The legacy approval records of articles and the /article-approvals group: an approver's decision
// applied to the article (through the articles service) together with its record, and the
// records' list, show, update and delete. A record belongs to the tenant of its article.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "app/module/article_approvals/repository.hpp"
#include "utils/validator/validator.hpp"

namespace apidoc {
class Document;
}
namespace articles {
class ArticlesService;
}
namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace users {
class ActingUser;
}  // namespace users
namespace web {
class App;
}

namespace article_approvals {

struct ArticleApprovalsCreateRequest {
  uint32_t article_id{};
  int32_t status_id{};
  std::string message;
  static const validator::Record<ArticleApprovalsCreateRequest> fields;
  db::ArticleApprovals ToEntity() const;
};

// `id` must be given and is never written: the path names the record.
struct ArticleApprovalsUpdateRequest {
  uint32_t id{};
  uint32_t article_id{};
  int32_t status_id{};
  std::string message;
  static const validator::Record<ArticleApprovalsUpdateRequest> fields;
  db::ArticleApprovals ToEntity() const;
};

class ArticleApprovalsService {
 public:
  ArticleApprovalsService(ArticleApprovalsRepository& repo, std::shared_ptr<logger::Logger> log,
                          const users::ActingUser& acting, articles::ArticlesService& articles)
      : repo_(repo), log_(std::move(log)), acting_(acting), articles_(articles) {}

  // The page as `ArticleApprovalsResponse` records (null for none).
  boost::json::value All(const Tenant& tenant, ArticleApprovalsQueryRequest& req);
  boost::json::value Show(const Tenant& tenant, int64_t id);
  // The acting user's decision on the article: applied to the article and recorded in one
  // transaction, the article locked meanwhile. Needs an acting user whose level has a parent.
  db::ArticleApprovals Save(const Tenant& tenant, const ArticleApprovalsCreateRequest& req,
                            std::string_view authorization);
  // Writes the record's article, status and message; the article named must be the tenant's.
  void Update(const Tenant& tenant, int64_t id, const ArticleApprovalsUpdateRequest& req);
  void Delete(const Tenant& tenant, int64_t id);

 private:
  ArticleApprovalsRepository& repo_;
  std::shared_ptr<logger::Logger> log_;
  const users::ActingUser& acting_;
  articles::ArticlesService& articles_;
};

// `ArticleApprovalsResponse` and its schema.
boost::json::object ArticleApprovalsResponse(const db::ArticleApprovals& row);
boost::json::value ArticleApprovalsResponseSchema();

// Mounts the group /article-approvals and describes its routes.
void RegisterArticleApprovalsRoutes(web::App& app, ArticleApprovalsService& service);
void DescribeArticleApprovalsRoutes(apidoc::Document& docs);

struct ArticleApprovalsModule {
  ArticleApprovalsService service;
  ArticleApprovalsModule(ArticleApprovalsRepository& repository, std::shared_ptr<logger::Logger> log,
                         const users::ActingUser& acting, articles::ArticlesService& articles)
      : service(repository, std::move(log), acting, articles) {}
  void Register(web::App& app, apidoc::Document& docs) {
    RegisterArticleApprovalsRoutes(app, service);
    DescribeArticleApprovalsRoutes(docs);
  }
};

}  // namespace article_approvals
