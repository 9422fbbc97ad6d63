#pragma once
// Articles: a tenant's content with its lifecycle (creation with entry into approval, update,
// soft delete, banner, scheduled publication, counters) and the /articles group.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/time.hpp"
#include "app/module/articles/repository.hpp"
#include "app/module/articles/request.hpp"
#include "app/module/users/module.hpp"

namespace config {
struct Config;
}
namespace db {
class Database;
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
namespace middleware {
class ActingUser;
}
namespace article_categories {
class ArticleCategoriesRepository;
}
namespace article_category_details {
class ArticleCategoryDetailsRepository;
}
namespace article_approvals {
class ArticleApprovalsRepository;
}
namespace article_approval_flows {
class ArticleApprovalFlowsRepository;
}
namespace approval_workflows {
class ApprovalWorkflowsRepository;
}
namespace article_files {
class ArticleFilesRepository;
}

namespace articles {

// Activity types that move a counter.
inline constexpr int32_t kActivityView = 2, kActivityShare = 3, kActivityComment = 4;

// The level number whose approval a new article awaits: 1 -> 0, 2 -> 1, 3 -> 2; any other
// number 0 (with a warning in the log).
int32_t findNextApprovalLevel(logger::Logger& log, int32_t level_number);

// A schedule or creation time read as UTC: "2006-01-02 15:04:05" (with_time) or "2006-01-02".
std::optional<db::Time> ParseLayout(std::string_view text, bool with_time);

// Whether a stored schedule is due at `now`: a date is due from the start of its day on (a day
// that has passed stays due until the article is published), a date and time from that moment
// on. nullopt when the text reads in neither form.
std::optional<bool> ScheduleDue(std::string_view schedule, db::Time now);

class ArticlesService {
 public:
  struct Stores {
    ArticlesRepository& articles;
    article_categories::ArticleCategoriesRepository& categories;
    article_category_details::ArticleCategoryDetailsRepository& category_links;
    article_files::ArticleFilesRepository& files;
    article_approvals::ArticleApprovalsRepository& approvals;
    article_approval_flows::ArticleApprovalFlowsRepository& flows;
    approval_workflows::ApprovalWorkflowsRepository& workflows;
    users::UsersRepository& users;
  };
  ArticlesService(db::Database& database, Stores stores, std::shared_ptr<logger::Logger> log,
                  const config::Config& cfg);

  // The acting user is resolved once per request (by the group's user middleware) and handed in.
  using Acting = std::optional<users::User>;

  // The request's tenant in the log (`clientId`), as the list and the create write it.
  void LogTenant(const Tenant& tenant) const;
  boost::json::value All(const Tenant& tenant, const Acting& acting, ArticlesQueryRequest& req);
  boost::json::value Show(const Tenant& tenant, int64_t id);
  boost::json::value ShowByOldId(const Tenant& tenant, int64_t old_id);
  // Creates the article, its approval flow, its legacy approval record and its category links in
  // one transaction; every category is resolved before anything is written.
  db::Articles Save(const Tenant& tenant, const ArticlesCreateRequest& req, const Acting& acting);
  void Update(const Tenant& tenant, int64_t id, const ArticlesUpdateRequest& req);
  void Delete(const Tenant& tenant, int64_t id);

  void UpdateBanner(const Tenant& tenant, int64_t id, bool is_banner);
  void PublishScheduling(const Tenant& tenant, int64_t id, const std::string& schedule);
  // Publishes every due scheduled article of every tenant once. Runs of several processes take
  // turns; a run that finds another one going leaves the work to it.
  void ExecuteScheduling();
  // One view (2), share (3) or comment (4) added to the article's counter in one statement;
  // other types change nothing.
  void UpdateActivityCount(const Tenant& tenant, int64_t id, int32_t activity_type_id);

 private:
  // `ArticlesResponseMapper` over a page: creators, category links with their categories and
  // files are each read once for the whole page.
  boost::json::value Map(const Tenant& tenant, const std::vector<db::Articles>& rows);
  boost::json::object MapOne(const Tenant& tenant, const db::Articles& row);

  db::Database& database_;
  Stores stores_;
  std::shared_ptr<logger::Logger> log_;
  const config::Config& cfg_;
};

// Mounts the group /articles behind the user middleware.
void RegisterArticlesRoutes(web::App& app, ArticlesService& service, const middleware::ActingUser& acting);

// Describes the group's routes in the API document.
void DescribeArticlesRoutes(apidoc::Document& docs);

}  // namespace articles
