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
#include "app/module/articles/approval.hpp"
#include "app/module/articles/repository.hpp"
#include "app/module/articles/request.hpp"
#include "app/module/kit/module.hpp"
#include "app/module/users/module.hpp"

namespace config {
struct Config;
}  // namespace config
namespace db {
class Database;
class Tx;
}  // namespace db
namespace logger {
class Logger;
class Event;
}  // namespace logger
namespace web {
class App;
class Ctx;
struct UploadedFile;
}  // namespace web
namespace clients {
class MinioStorage;
}  // namespace clients
namespace apidoc {
class Document;
}
namespace users {
class ActingUser;
}  // namespace users
namespace kit {
template <class E>
struct Filter;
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

namespace articles {

// Activity types that move a counter.
inline constexpr int32_t kActivityView = 2, kActivityShare = 3, kActivityComment = 4;

// The level number whose approval a new article awaits: 1 -> 0, 2 -> 1, 3 -> 2; any other
// number 0 (with a warning in the log).
int32_t findNextApprovalLevel(logger::Logger& log, int32_t level_number);

// The list's filters in the order its conditions are written: the query keys, how each reads
// and narrows the rows, and their words in the API document. `category` (a category's slug) is
// read as its category's id by the service, and then wins over `categoryId`.
const std::vector<kit::Filter<db::Articles>>& ListFilters();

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
    article_approvals::ArticleApprovalsRepository& approvals;
    article_approval_flows::ArticleApprovalFlowsRepository& flows;
    approval_workflows::ApprovalWorkflowsRepository& workflows;
    users::UsersRepository& users;
  };
  ArticlesService(db::Database& database, Stores stores, std::shared_ptr<logger::Logger> log, const config::Config& cfg,
                  const clients::MinioStorage& storage);

  // The acting user is resolved once per request (by the group's user middleware) and handed in.
  using Acting = std::optional<users::User>;

  // The request's tenant in the log (`clientId`), as the list and the create write it.
  void LogTenant(const Tenant& tenant) const;
  // `values`: the request's value of each of ListFilters(), by position. The public (no acting
  // user) lists the published articles only.
  boost::json::value All(const Tenant& tenant, const Acting& acting, std::vector<std::optional<std::string>> values,
                         ArticlesQueryRequest& req);
  // The article by id or old id, deleted or not; the public (no acting user) reads an article
  // only while it is published and not deleted (another is "record not found").
  boost::json::value Show(const Tenant& tenant, int64_t id, const Acting& acting);
  boost::json::value ShowByOldId(const Tenant& tenant, int64_t old_id, const Acting& acting);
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
  // other types change nothing. With `record`, the caller's record of the activity is written
  // first in the same transaction, so the record and its count are stored together or not at
  // all (an article missing from the tenant undoes the record). `record` is part of the
  // transaction's body, which a conflict may run again: it writes through the given transaction
  // only and leaves what it captured as it found it (it inserts a copy, never moves the record).
  void UpdateActivityCount(const Tenant& tenant, int64_t id, int32_t activity_type_id,
                           const std::function<void(db::Tx&)>& record = {});

  // A legacy approval decision on the article of the tenant (none: "record not found"). Status 2
  // approves: an approver of level number 2 or 3 passes the article on to its parent level
  // (status 1, need_approval_from the parent level id), any other publishes it; either way the
  // approver's level id is appended to has_approved_by. Status 3 rejects (need_approval_from and
  // has_approved_by cleared). Any other status changes nothing but updated_at. The workflow
  // columns are left alone. The article row is locked while the decision is taken, so decisions
  // on one article take turns and none is lost; `record` runs in the same transaction after the
  // article is written, so the decision and the caller's record of it are stored together or not
  // at all. As with UpdateActivityCount, `record` may run twice and reads and writes through the
  // transaction only.
  void UpdateApproval(const Tenant& tenant, int64_t id, int32_t status_id, int32_t level_id, int32_t level_number,
                      int32_t parent_level_id, const std::function<void(db::Tx&)>& record = {});

  // --- approval ---
  // Puts the article into a workflow by hand (the given one, else the tenant's default) at step
  // 1: refused for an article with an active flow and for a workflow without a step 1. Writes the
  // flow and the article's status_id and workflow_id in one transaction; no step is skipped and
  // no step log written.
  void SubmitForApproval(const Tenant& tenant, int64_t id, const Acting& acting, std::optional<int64_t> workflow_id);
  // The article's newest flow, its workflow's steps and the progress through them;
  // "not_submitted" when the article has no flow.
  ApprovalStatus GetApprovalStatus(const Tenant& tenant, int64_t id);
  // The acting user's level's queue, oldest submission first, with priorities by age. A flow
  // whose article or active workflow cannot be read is left out (the count still holds it).
  std::vector<QueueEntry> GetPendingApprovals(const Tenant& tenant, const Acting& acting, int64_t page, int64_t limit,
                                              std::optional<int64_t> type_id, paginator::Pagination& paging);
  // The articles the acting user's level may see, newest first.
  std::vector<QueueEntry> GetArticlesWaitingForApproval(const Tenant& tenant, const Acting& acting, int64_t page,
                                                        int64_t limit, paginator::Pagination& paging);
  // Whether the article needs approval: not when it is exempt, bypasses approval, or its active
  // workflow asks for no approval or publishes by itself.
  bool CheckApprovalRequired(const Tenant& tenant, int64_t id, int64_t user_id, int64_t user_level_id);
  // Approves and publishes the article and records a finished flow, in one transaction; an
  // article without a workflow or a creator is refused before anything is written.
  void AutoApproveArticle(const Tenant& tenant, int64_t id, const std::string& reason);
  // The built-in approval settings (nothing is read: the tenant's stored settings do not change
  // how articles enter approval).
  boost::json::object GetClientApprovalSettings(const Tenant& tenant);
  // Sets approval_exempt; exempting also sets bypass_approval and clears the approval step.
  void SetArticleApprovalExempt(const Tenant& tenant, int64_t id, bool exempt, const std::string& reason);

  // Thumbnails. Every file name is checked before anything is written; each object is stored
  // under a name the service makes, then the article names it (the last file of the form wins).
  void SaveThumbnail(const Tenant& tenant, int64_t id, const std::vector<const web::UploadedFile*>& files);
  // Streams the thumbnail stored under `name` (any tenant's when no tenant is given); the
  // placeholder name, and an article without a thumbnail object, give the placeholder image.
  void Viewer(web::Ctx& ctx, const Tenant& tenant, const std::string& name);

  // Statistics. The summary needs an acting user; the other two narrow to the acting user's level
  // and the levels directly below it unless that level is the top one (or there is no acting
  // user). `start_date`/`end_date` (year-month-day, UTC, both days included) bound the per-level
  // counts; a text that is no date leaves its end open.
  ArticleSummaryStats SummaryStats(const Tenant& tenant, const Acting& acting);
  std::vector<LevelArticleCount> ArticlePerUserLevelStats(const Tenant& tenant, const Acting& acting,
                                                          const std::string& start_date, const std::string& end_date);
  std::vector<MonthStats> ArticleMonthlyStats(const Tenant& tenant, const Acting& acting, int32_t year);

 private:
  // The answer records of a page: creators, category links with their categories and
  // files are each read once for the whole page.
  boost::json::value Map(const Tenant& tenant, const std::vector<db::Articles>& rows);
  boost::json::object MapOne(const Tenant& tenant, const db::Articles& row);

  db::Database& database_;
  Stores stores_;
  std::shared_ptr<logger::Logger> log_;
  const config::Config& cfg_;
  const clients::MinioStorage& storage_;
};

// The statistics' answer records (`ArticleSummaryStats`, `ArticlePerUserLevelStats`,
// `ArticleMonthlyStats`) and their schemas for the API document.
boost::json::value SummaryStatsResponse(const ArticleSummaryStats& stats);
boost::json::value PerUserLevelStatsResponse(const std::vector<LevelArticleCount>& rows);
boost::json::value MonthlyStatsResponse(const std::vector<MonthStats>& months);
struct StatisticsSchemas {
  boost::json::value summary, per_level, monthly;
};
StatisticsSchemas StatisticsResponseSchemas();

// The group /articles, behind the user middleware, over the service the application shares.
std::unique_ptr<kit::Module> NewArticlesModule(ArticlesService& service, const users::ActingUser& acting);

}  // namespace articles
