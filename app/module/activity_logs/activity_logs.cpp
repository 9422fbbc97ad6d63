#include "app/module/activity_logs/module.hpp"

#include <chrono>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/activity_logs.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/audit_trails.hpp"
#include "app/middleware/audit.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "utils/validator/errors.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<ActivityLogs> activity_logs_table{
    "activity_logs",
    col(&ActivityLogs::id, "id", "serial", primary_key),
    col(&ActivityLogs::activity_type_id, "activity_type_id", "int4", nullable,
        index("idx_activity_logs_client_type", 1)),
    col(&ActivityLogs::url, "url", "varchar", nullable),
    col(&ActivityLogs::visitor_ip, "visitor_ip", "varchar", index("idx_activity_logs_client_visitor", 1)),
    col(&ActivityLogs::article_id, "article_id", "int4"),
    col(&ActivityLogs::user_id, "user_id", "int4"),
    col(&ActivityLogs::client_id, "client_id", "uuid", index("idx_activity_logs_client_type", 0),
        index("idx_activity_logs_client_visitor", 0)),
    col(&ActivityLogs::created_at, "created_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace activity_logs {
namespace {

using db::ActivityLogs;
using Tenant = kit::Tenant;

std::optional<int32_t> ColumnOf(const std::optional<uint32_t>& id) {
  if (!id) return std::nullopt;
  return int32_t(*id);  // the decoder keeps unsigned members within the int4 column
}

// `visitorIp` is read and never used: the server's view of the client's address replaces it.
struct ActivityLogsCreateRequest {
  int32_t activity_type_id{};
  std::string url;
  std::optional<uint32_t> article_id;
  std::optional<uint32_t> user_id;
  std::optional<std::string> visitor_ip;
  static const validator::Record<ActivityLogsCreateRequest> fields;

  ActivityLogs ToEntity() const {
    return {.activity_type_id = activity_type_id,
            .url = url,
            .visitor_ip = visitor_ip,
            .article_id = ColumnOf(article_id),
            .user_id = ColumnOf(user_id),
            .created_at = db::Now()};
  }
};
using C = ActivityLogsCreateRequest;
const validator::Record<C> C::fields = validator::record<C>(
    "ActivityLogsCreateRequest", validator::field(&C::activity_type_id, "activityTypeId", "required"),
    validator::field(&C::url, "url", "required"), validator::field(&C::article_id, "articleId").Refers("articles"),
    validator::field(&C::user_id, "userId").Refers("users"), validator::field(&C::visitor_ip, "visitorIp"));

// The body's id must be given and is otherwise unused: the path names the row. An absent
// articleId or userId keeps the stored value.
struct ActivityLogsUpdateRequest : ActivityLogsCreateRequest {
  uint32_t id{};
  static const validator::Record<ActivityLogsUpdateRequest> fields;

  ActivityLogs ToEntity() const {
    return {.id = int32_t(id),
            .activity_type_id = activity_type_id,
            .url = url,
            .article_id = ColumnOf(article_id),
            .user_id = ColumnOf(user_id)};
  }
};
using U = ActivityLogsUpdateRequest;
const validator::Record<U> U::fields =
    validator::record<U>("ActivityLogsUpdateRequest", validator::field<U>(&U::id, "id", "required"),
                         validator::Extends<C>({"activityTypeId", "url", "articleId", "userId"}));

// A view, share or comment counts on its article, so it must name one; a sign-in (or a type
// that moves no counter) need not.
void RequireArticleWhereCounted(const ActivityLogsCreateRequest& req) {
  if (req.article_id) return;
  switch (req.activity_type_id) {
    case articles::kActivityView:
    case articles::kActivityShare:
    case articles::kActivityComment:
      throw validator::ValidationErrors(
          std::vector<validator::FieldError>{{"ActivityLogsCreateRequest.ArticleId", "ArticleId is a required field"}});
    default:
      return;
  }
}

// The answer record: neither the visitor's address nor the tenant.
const response::Mapper<ActivityLogs> answer{
    response::key("id", &ActivityLogs::id),          response::key("activityTypeId", &ActivityLogs::activity_type_id),
    response::key("url", &ActivityLogs::url),        response::key("articleId", &ActivityLogs::article_id),
    response::key("userId", &ActivityLogs::user_id), response::key("createdAt", &ActivityLogs::created_at)};

const kit::Resource<ActivityLogs> resource{
    .name = "ActivityLogs",
    .group = "/activity-logs",
    .table = db::activity_logs_table,
    .tenancy = kit::Tenancy::PerTenant,
    .filters = {kit::number("activityTypeId", &ActivityLogs::activity_type_id), kit::like("url", &ActivityLogs::url),
                kit::number("articleId", &ActivityLogs::article_id), kit::number("userId", &ActivityLogs::user_id)},
    .order = kit::Order::Requested,
    .answer = answer,
    .create_answer = kit::CreateAnswer::StoredRecord,
    .update = kit::skip_zero<ActivityLogs>(),
    .update_missing = kit::Missing::Success,
    .remove = kit::hard_delete_if_present,
    .access = kit::tenant_staff_reads,  // visitors' addresses are personal data
};

// The visitor statistics as answered.
struct ActivityStats {
  int64_t total_visitor_all_time = 0, total_visitor_today = 0, total_view_all_time = 0;
};
const response::Mapper<ActivityStats> stats_answer{
    response::key("totalVisitorAllTime", &ActivityStats::total_visitor_all_time),
    response::key("totalVisitorToday", &ActivityStats::total_visitor_today),
    response::key("totalViewAllTime", &ActivityStats::total_view_all_time)};

// "Today" of the visitor numbers: the addresses of the audit trail's rows of the last ten
// minutes, not the calendar day.
constexpr std::chrono::minutes kRecentVisitors{10};

// The statistics' counts, beside the kit's store of the rows.
class ActivityLogsRepository {
 public:
  explicit ActivityLogsRepository(db::Executor& ex) : ex_(ex) {}

  // The tenant's view records of all time.
  int64_t CountTotalViewAllTime(const Tenant& tenant) {
    return db::Count(
        ex_, db::activity_logs_table,
        db::Where<ActivityLogs>{}.Tenant(tenant).Eq(&ActivityLogs::activity_type_id, articles::kActivityView));
  }

  // The distinct stored addresses of the tenant's records of all time (the empty address counts).
  int64_t CountUniqueVisitorAllTime(const Tenant& tenant) {
    return db::CountDistinct(ex_, db::activity_logs_table, &ActivityLogs::visitor_ip,
                             db::Where<ActivityLogs>{}.Tenant(tenant));
  }

  // The distinct addresses of the audit trail's rows of the tenant (any route) made at or after
  // `since`. The trail keeps the tenant as text, which the parameter is.
  int64_t CountUniqueVisitorToday(const Tenant& tenant, db::Time since) {
    return db::CountDistinct(ex_, db::audit_trails_table, &db::AuditTrails::ip,
                             db::Where<db::AuditTrails>{}.Ge(&db::AuditTrails::created_at, since).Tenant(tenant));
  }

 private:
  db::Executor& ex_;
};

class ActivityLogsService {
 public:
  ActivityLogsService(db::Database& database, kit::Store<ActivityLogs>& store, const users::ActingUser& acting,
                      articles::ArticlesService& articles, logger::Logger& log)
      : database_(database), store_(store), counts_(database), acting_(acting), articles_(articles), log_(log) {}

  // Stores the record; one that names an article moves the article's counter in the same
  // transaction. A token that names no acting user refuses the record (401), nothing stored;
  // with one, its user replaces the body's userId.
  ActivityLogs Save(const Tenant& tenant, const ActivityLogsCreateRequest& req, const std::string& authorization) {
    kit::LogData(log_, validator::ToJson(req));
    auto row = req.ToEntity();
    if (!authorization.empty()) row.user_id = acting_.RequireUser(log_, authorization, tenant).row.id;
    if (!row.article_id) return store_.Create(tenant, std::move(row));
    // The insert may run twice (a conflict undoes the first run): each run stores the record as
    // asked, so nothing is moved out of it.
    ActivityLogs stored;
    articles_.UpdateActivityCount(tenant, *row.article_id, row.activity_type_id,
                                  [&](db::Tx& tx) { stored = store_.Create(tx, tenant, row); });
    return stored;
  }

  ActivityStats GetActivityStats(const Tenant& tenant) {
    log_.Info().Str("GetActivityStats", "checker").Msg();
    ActivityStats stats;
    stats.total_visitor_all_time = counts_.CountUniqueVisitorAllTime(tenant);
    stats.total_visitor_today = counts_.CountUniqueVisitorToday(tenant, db::Now() - kRecentVisitors);
    stats.total_view_all_time = counts_.CountTotalViewAllTime(tenant);
    return stats;
  }

 private:
  db::Database& database_;
  kit::Store<ActivityLogs>& store_;
  ActivityLogsRepository counts_;
  const users::ActingUser& acting_;
  articles::ArticlesService& articles_;
  logger::Logger& log_;
};

class ActivityLogsModule final : public kit::Module {
 public:
  ActivityLogsModule(db::Database& database, std::shared_ptr<logger::Logger> log, const users::ActingUser& acting,
                     articles::ArticlesService& articles)
      : store_(database, resource),
        log_(std::move(log)),
        acting_(acting),
        service_(database, store_, acting, articles, *log_) {}

  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<ActivityLogs>(app, docs, store_, log_, &acting_)
        .List()
        .Add("GET", "/statistics", web::Access::Public,
             {.summary = "Visitor numbers of the tenant",
              .description = "Distinct visitor addresses of the activity logs of all time; distinct addresses of "
                             "the requests of the last 10 minutes (any route, from the audit trail), named "
                             "\"today\"; view records of all time.",
              .data = stats_answer.Schema(),
              .message = "ActivityLogs Stats successfully retrieved"},
             [this](web::Ctx& c) {
               log_->Info().Str("GetActivityStats", "checker controller").Msg();
               kit::Reply(c, stats_answer.ToJson(service_.GetActivityStats(kit::TenantOf(c))));
             })
        .Show("/detail/:id")
        .Add("POST", "/", web::Access::Public,
             apidoc::WithBody<C>(
                 {.summary = "Record a visit or an action",
                  .description = "Stores a sign-in (1), view (2), share (3) or comment (4); a view, share or comment "
                                 "names an article of the tenant and adds one to its counter. The visitor's address "
                                 "is the server's view of the client; with a bearer token its user is recorded "
                                 "(a token naming no user answers 401 and stores nothing).",
                  .data = apidoc::TableSchema(db::activity_logs_table),
                  .message = "ActivityLogs successfully created",
                  .bearer = true}),
             [this](web::Ctx& c) {
               C req;
               validator::ParseAndValidate(c, req);
               RequireArticleWhereCounted(req);
               req.visitor_ip = middleware::getIP(c);
               const auto row = service_.Save(kit::TenantOf(c), req, service::Authorization(c));
               kit::Reply(c, db::activity_logs_table.ToJson(row));
             })
        .Update<U>()
        .Delete();
  }

 private:
  kit::Store<ActivityLogs> store_;
  std::shared_ptr<logger::Logger> log_;
  const users::ActingUser& acting_;
  ActivityLogsService service_;
};

}  // namespace

std::unique_ptr<kit::Module> NewActivityLogsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                   const users::ActingUser& acting,
                                                   articles::ArticlesService& articles) {
  return std::make_unique<ActivityLogsModule>(database, std::move(log), acting, articles);
}

}  // namespace activity_logs
