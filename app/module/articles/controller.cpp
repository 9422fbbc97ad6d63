#include <algorithm>

#include <boost/json.hpp>

#include "app/database/entity/articles.hpp"
#include "app/module/users/acting_user.hpp"
#include "app/middleware/client.hpp"
#include "app/module/articles/module.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "utils/uploads/uploads.hpp"

namespace articles {

ArticlesQueryRequest ArticlesQueryFromContext(const web::Ctx& ctx) {
  using service::QueryBool;
  using service::QueryInt;
  using service::QueryText;
  ArticlesQueryRequest q;
  q.title = QueryText(ctx, "title");
  q.description = QueryText(ctx, "description");
  q.tags = QueryText(ctx, "tags");
  q.source = QueryText(ctx, "source");
  q.custom_creator_name = QueryText(ctx, "customCreatorName");
  q.category = QueryText(ctx, "category");
  q.category_id = QueryInt(ctx, "categoryId");
  if (auto v = QueryInt(ctx, "typeId"); v && *v >= INT32_MIN && *v <= INT32_MAX) q.type_id = int32_t(*v);
  if (auto v = QueryInt(ctx, "statusId"); v && *v >= INT32_MIN && *v <= INT32_MAX) q.status_id = int32_t(*v);
  q.is_publish = QueryBool(ctx, "isPublish");
  q.is_draft = QueryBool(ctx, "isDraft");
  q.is_banner = QueryBool(ctx, "isBanner");
  for (auto [key, target] : {std::pair{"startDate", &q.start_date}, std::pair{"endDate", &q.end_date}})
    if (auto v = QueryText(ctx, key); v && ParseLayout(*v, false)) *target = *v;
  q.pagination = paginator::Paginate(ctx);
  return q;
}

namespace {

// The acting user the group's user middleware resolved for this request, if any.
ArticlesService::Acting ActingOf(const web::Ctx& c) { return users::ActingUser::Resolved(c); }

// A query number (absent or empty: `fallback`); text that is no number fails the request with
// the parse error.
int64_t StrictQueryNumber(const web::Ctx& c, std::string_view key, std::string_view fallback) {
  const auto text = c.Query(key, fallback);
  if (auto v = service::ParseInt(text)) return *v;
  throw std::invalid_argument("strconv.Atoi: parsing \"" + text + "\": invalid syntax");
}

}  // namespace

void RegisterArticlesRoutes(web::App& app, ArticlesService& service, const users::ActingUser& acting) {
  using response::Ok;
  using service::PathId;
  using service::Tenant;
  auto g = app.MakeGroup("/articles");
  g.Use(users::UserMiddleware(acting));

  // Approval operations: fixed paths ahead of /:id.
  g.Post("/:id/submit-approval", [&service](web::Ctx& c) {
    auto id = PathId(c);
    SubmitForApprovalRequest req;
    validator::Parse(c, req);
    std::optional<int64_t> workflow_id;
    if (req.workflow_id) workflow_id = *req.workflow_id;
    service.SubmitForApproval(Tenant(c), id, ActingOf(c), workflow_id);
    Ok(c, "Article successfully submitted for approval");
  });
  g.Get("/:id/approval-status", [&service](web::Ctx& c) {
    Ok(c, "Article approval status successfully retrieved",
       ApprovalStatusJson(service.GetApprovalStatus(Tenant(c), PathId(c))));
  });
  g.Get("/pending-approval", [&service](web::Ctx& c) {
    // Text that is no number is the default.
    const int64_t page = service::ParseInt(c.Query("page", "1")).value_or(1),
                  limit = service::ParseInt(c.Query("limit", "10")).value_or(10);
    // A type that is no number, or none an int4 column holds, sets no filter.
    std::optional<int64_t> type_id = service::QueryInt(c, "typeId");
    if (type_id && (*type_id < INT32_MIN || *type_id > INT32_MAX)) type_id.reset();
    paginator::Pagination paging;
    auto entries = service.GetPendingApprovals(Tenant(c), ActingOf(c), page, limit, type_id, paging);
    Ok(c, "Pending approvals successfully retrieved", QueueEntriesJson(entries), paging.ToJson());
  });
  g.Get("/waiting-for-approval", [&service](web::Ctx& c) {
    const int64_t page = StrictQueryNumber(c, "page", "1"), limit = StrictQueryNumber(c, "limit", "10");
    paginator::Pagination paging;
    auto entries = service.GetArticlesWaitingForApproval(Tenant(c), ActingOf(c), page, limit, paging);
    Ok(c, "Articles waiting for approval retrieved successfully", QueueEntriesJson(entries), paging.ToJson());
  });

  g.Get("/", [&service](web::Ctx& c) {
    auto req = ArticlesQueryFromContext(c);
    service.LogTenant(Tenant(c));
    auto data = service.All(Tenant(c), ActingOf(c), req);
    Ok(c, "Articles list successfully retrieved", data, req.pagination.ToJson());
  });
  g.Get("/old-id/:id", [&service](web::Ctx& c) {
    Ok(c, "Articles successfully retrieved", service.ShowByOldId(Tenant(c), PathId(c)));
  });
  g.Get("/:id", [&service](web::Ctx& c) {
    Ok(c, "Articles successfully retrieved", service.Show(Tenant(c), PathId(c)));
  });
  g.Post("/", [&service](web::Ctx& c) {
    ArticlesCreateRequest req;
    validator::ParseAndValidate(c, req);
    service.LogTenant(Tenant(c));
    auto row = service.Save(Tenant(c), req, ActingOf(c));
    Ok(c, "Articles successfully created", db::articles_table.ToJson(row));
  });
  g.Put("/:id", [&service](web::Ctx& c) {
    auto id = PathId(c);
    ArticlesUpdateRequest req;
    validator::ParseAndValidate(c, req);
    service.Update(Tenant(c), id, req);
    Ok(c, "Articles successfully updated");
  });
  g.Put("/banner/:id", [&service](web::Ctx& c) {
    auto id = PathId(c);
    const auto text = c.Query("isBanner");
    auto flag = service::ParseBool(text);
    if (!flag) throw std::invalid_argument("strconv.ParseBool: parsing \"" + text + "\": invalid syntax");
    service.UpdateBanner(Tenant(c), id, *flag);
    Ok(c, "Articles successfully banner updated");
  });
  // Thumbnails.
  g.Post("/thumbnail/:id", [&service](web::Ctx& c) {
    auto id = PathId(c);
    auto files = uploads::FilesOf(c, "files");
    uploads::AnswerStoreErrors(c, [&] {
      service.SaveThumbnail(Tenant(c), id, files);
      Ok(c, "Thumbnail of Articles successfully created");
    });
  });
  g.Get(
      "/thumbnail/viewer/:thumbnailName",
      [&service](web::Ctx& c) {
        uploads::AnswerStoreErrors(c, [&] { service.Viewer(c, Tenant(c), c.Params("thumbnailName")); });
      },
      middleware::kNoTenantKey);

  g.Post("/publish-scheduling", [&service](web::Ctx& c) {
    auto id = service::ParseUnsigned(c.Query("id"));
    service.PublishScheduling(Tenant(c), id, c.Query("date"));
    Ok(c, "Publish Scheduling of Articles successfully saved");
  });
  g.Delete("/:id", [&service](web::Ctx& c) {
    service.Delete(Tenant(c), PathId(c));
    Ok(c, "Articles successfully deleted");
  });
  // Statistics.
  g.Get("/statistic/summary", [&service](web::Ctx& c) {
    Ok(c, "Summary Stats of Articles successfully retrieved",
       SummaryStatsResponse(service.SummaryStats(Tenant(c), ActingOf(c))));
  });
  g.Get("/statistic/user-levels", [&service](web::Ctx& c) {
    auto rows = service.ArticlePerUserLevelStats(Tenant(c), ActingOf(c), c.Query("startDate"), c.Query("endDate"));
    Ok(c, "ArticlePerUserLevelStats of Articles successfully retrieved", PerUserLevelStatsResponse(rows));
  });
  g.Get("/statistic/monthly", [&service](web::Ctx& c) {
    const auto text = c.Query("year");
    const auto year = service::ParseInt(text);
    if (!year) throw std::invalid_argument("invalid year \"" + text + "\": not a decimal integer");
    // Beyond the 32-bit range stays beyond the years served ("invalid year"), never wraps.
    const auto bounded = int32_t(std::clamp<int64_t>(*year, INT32_MIN, INT32_MAX));
    auto months = service.ArticleMonthlyStats(Tenant(c), ActingOf(c), bounded);
    Ok(c, "ArticleMonthlyStats of Articles successfully retrieved", MonthlyStatsResponse(months));
  });
}

}  // namespace articles
