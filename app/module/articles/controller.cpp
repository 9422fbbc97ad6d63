/*
 * Registers the articles routes and ties each to a call on the articles service. A request passes
 * the group's user middleware first; its handler then reads path, query or body, calls the service
 * with the tenant and, where the operation depends on it, the acting user, and replies through
 * kit::Reply, except for the thumbnail viewer, where the service gets the context itself. Handlers
 * hold no state of their own and catch nothing, so an exception from parsing or from the service
 * leaves the handler before a reply is made. Each route's API description stands next to its
 * handler and has to change with it.
 */
#include <algorithm>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/entity/articles.hpp"
#include "app/middleware/client.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "utils/uploads/uploads.hpp"
#include "web/http_app.hpp"

namespace articles {

namespace {

// The acting user the group's user middleware resolved for this request, if any.
ArticlesService::Acting ActingOf(const web::Ctx& c) { return users::ActingUser::Resolved(c); }

// A query number (absent or empty: `fallback`); text that is no number fails the request with
// the parse error.
int64_t StrictQueryNumber(const web::Ctx& c, std::string_view key, std::string_view fallback) {
  // The fallback goes through the same parser as the caller's text, so it has to be a number
  // itself.
  const auto text = c.Query(key, fallback);
  if (auto v = service::ParseInt(text)) return *v;
  // The text names the rejected input: for "abc" it reads strconv.Atoi: parsing "abc": invalid
  // syntax.
  throw std::invalid_argument("strconv.Atoi: parsing \"" + text + "\": invalid syntax");
}

// Holds references and owns neither object, so both have to outlive it.
class ArticlesModule final : public kit::Module {
 public:
  ArticlesModule(ArticlesService& service, const users::ActingUser& acting) : service_(service), acting_(acting) {}
  void Register(web::App& app, apidoc::Document& docs) override;

 private:
  ArticlesService& service_;
  const users::ActingUser& acting_;
};

}  // namespace

// The caller owns the module, but not what it refers to: `service` must live as long as requests
// are served, since the handlers go on using it.
std::unique_ptr<kit::Module> NewArticlesModule(ArticlesService& service, const users::ActingUser& acting) {
  return std::make_unique<ArticlesModule>(service, acting);
}

// Runs once per app to build the group in a single chain of calls. The handlers run later, per
// request, long after the locals here are gone, so what they capture must not be one of those
// locals.
void ArticlesModule::Register(web::App& app, apidoc::Document& docs) {
  // The handlers capture this by reference. As it is a reference itself, they are bound to the
  // service object and not to this function's frame or to the module.
  auto& service = service_;
  const auto& acting = acting_;
  using apidoc::WithBody;
  using service::PathId;
  using service::Tenant;
  // The schema of a bare table row, used for the create route, which answers with the stored row.
  // The list and show routes answer with composed articles and are described by the open object
  // below instead.
  const auto stored = apidoc::TableSchema(db::articles_table);
  const auto article = boost::json::object{{"type", "object"}};
  // One value with the schemas of the three statistics routes: summary, per level and monthly.
  const auto stats = StatisticsResponseSchemas();
  // Appended to the description of the per-level statistics further down; it has to follow the
  // grouping rules the service applies.
  const std::string levels =
      " Callers below the top level count their own level and the levels directly below it (active articles); the "
      "top level counts every level group: a top level, and a second-level unit whose "
      "name holds \"vilmo\", are groups of their own, other second- and third-level units count for their parent.";

  // The user middleware has to sit on the group, because ActingOf only picks up what it resolved.
  // Without it, submission and both approval lists would fail for want of an acting user. It
  // covers the public routes too, which is how list and show can tell a signed-in caller from an
  // anonymous one.
  kit::Group(app, docs, "Articles", "/articles")
      .Use(users::UserMiddleware(acting))
      // Approval operations: fixed paths ahead of /:id.
      .Add("POST", "/:id/submit-approval", web::Access::SignedIn,
           WithBody<SubmitForApprovalRequest>(
               {.summary = "Submit for approval",
                .description = "Puts the article into the given workflow (else the tenant's default) at step 1, "
                               "submitted by the acting user: the flow and the article's status and workflow "
                               "in one transaction. Refused (\"record not found\") for another tenant's "
                               "article, a missing or inactive workflow, or one without a step 1; refused "
                               "with 409 (\"article already has an active approval flow\") while a flow is active. "
                               "No step is skipped and the message is not kept.",
                .message = "Article successfully submitted for approval",
                .bearer = true}),
           [&service](web::Ctx& c) {
             // Taken before the body is parsed, so a path id that fails is reported first,
             // whatever the body holds.
             auto id = PathId(c);
             SubmitForApprovalRequest req;
             // Parse alone, where create and update use ParseAndValidate: the workflow may be left
             // out, and the empty optional then travels down to OpenFlow, which settles the
             // workflow.
             validator::Parse(c, req);
             std::optional<int64_t> workflow_id;
             if (req.workflow_id) workflow_id = *req.workflow_id;
             service.SubmitForApproval(Tenant(c), id, ActingOf(c), workflow_id);
             // A reply without data; the submission has no row to give back.
             kit::Reply(c);
           })
      .Add("GET", "/:id/approval-status", web::Access::SignedIn,
           {.summary = "Approval status",
            .description = "The article's newest approval flow: its workflow, step, status word "
                           "(not_submitted, in_progress, approved, rejected, revision_requested), progress in "
                           "percent (100 once approved) and the level that acts at the current step while "
                           "later steps follow.",
            .data = ApprovalStatusSchema(),
            .message = "Article approval status successfully retrieved"},
           [&service](web::Ctx& c) {
             // The service answers "not_submitted" for an article without a flow, so that case
             // arrives here as a normal status and not as an exception.
             kit::Reply(c, ApprovalStatusJson(service.GetApprovalStatus(Tenant(c), PathId(c))));
           })
      .Add("GET", "/pending-approval", web::Access::SignedIn,
           {.summary = "Pending approvals",
            .description = "Articles waiting at a step that the acting user's level acts at, oldest submission "
                           "first, with their age in whole days and a priority by age (more than 7 days urgent, "
                           "more than 3 high, more than 1 medium, else low). Paging text that is no number is "
                           "the default. A flow whose workflow is no longer active is left out of the page but "
                           "counted.",
            .query = {{"page", "integer", "page number (default 1)"},
                      {"limit", "integer", "rows per page (default 10; 0 is refused)"},
                      {"typeId", "integer", "the articles' type; text that is no number is ignored"}},
            .data = boost::json::object{{"type", "array"}, {"items", QueueEntrySchema()}},
            .paged = true,
            .message = "Pending approvals successfully retrieved",
            .bearer = true},
           [&service](web::Ctx& c) {
             // Text that is no number is the default.
             const int64_t page = service::ParseInt(c.Query("page", "1")).value_or(1),
                           limit = service::ParseInt(c.Query("limit", "10")).value_or(10);
             // A type that is no number, or none an int4 column holds, sets no filter.
             std::optional<int64_t> type_id = service::QueryInt(c, "typeId");
             // For typeId 3000000000, above the int4 maximum of 2147483647, the filter is dropped
             // and the articles of all types are listed.
             if (type_id && (*type_id < INT32_MIN || *type_id > INT32_MAX)) type_id.reset();
             // An output of the service call below; it has nothing to tell the client before that
             // call has run.
             paginator::Pagination paging;
             // Kept as a statement of its own. As an argument beside paging.ToJson() it could run
             // second, since C++ leaves the order of arguments open, and the answer would carry
             // blank paging.
             auto entries = service.GetPendingApprovals(Tenant(c), ActingOf(c), page, limit, type_id, paging);
             kit::Reply(c, QueueEntriesJson(entries), paging.ToJson());
           })
      .Add("GET", "/waiting-for-approval", web::Access::SignedIn,
           {.summary = "Articles waiting for approval",
            .description = "The active articles the acting user's level may see, newest first. Paging text "
                           "that is no number fails the request.",
            .query = {{"page", "integer", "page number (default 1)"},
                      {"limit", "integer", "rows per page (default 10; below 1 is 10)"}},
            .data = boost::json::object{{"type", "array"}, {"items", QueueEntrySchema()}},
            .paged = true,
            .message = "Articles waiting for approval retrieved successfully",
            .bearer = true},
           [&service](web::Ctx& c) {
             // Stricter than the pending list: "abc" ends the request here, while there it means
             // the default. The page is read first, so when both are wrong the error names the
             // page.
             const int64_t page = StrictQueryNumber(c, "page", "1"), limit = StrictQueryNumber(c, "limit", "10");
             paginator::Pagination paging;
             // As in the pending list, the call has to finish before `paging` is turned into JSON.
             auto entries = service.GetArticlesWaitingForApproval(Tenant(c), ActingOf(c), page, limit, paging);
             kit::Reply(c, QueueEntriesJson(entries), paging.ToJson());
           })
      .Add("GET", "/", web::Access::Public,
           {.summary = "List articles",
            .description = "The tenant's active articles a caller may see (by the acting user's level; without a "
                           "signed-in user, the published ones), filtered and paged, with creator name, "
                           "categories and files.",
            .query = kit::FilterParams(ListFilters(), true),
            .data = boost::json::object{{"type", "array"}, {"items", article}},
            .paged = true,
            .message = "Articles list successfully retrieved",
            .bearer = true},
           [&service](web::Ctx& c) {
             // The paging travels inside the request struct here, and not as a separate output as
             // in the two approval lists.
             ArticlesQueryRequest req{.pagination = paginator::Paginate(c)};
             // Reads the filters from the same ListFilters() that documents them above, so a
             // filter added there is both described and accepted.
             auto values = kit::FilterValues(c, ListFilters());
             service.LogTenant(Tenant(c));
             // `values` is moved from and must not be used afterwards. `req` stays, because its
             // paging is read for the reply once the service is done with it.
             auto data = service.All(Tenant(c), ActingOf(c), std::move(values), req);
             kit::Reply(c, data, req.pagination.ToJson());
           })
      .Add("GET", "/old-id/:id", web::Access::Public,
           {.summary = "Show an article by old id",
            .description = "The article with that id of the former system; without a signed-in user, only while "
                           "it is published and not deleted.",
            .data = article,
            .message = "Articles successfully retrieved",
            .bearer = true},
           [&service](web::Ctx& c) { kit::Reply(c, service.ShowByOldId(Tenant(c), PathId(c), ActingOf(c))); })
      .Add("GET", "/:id", web::Access::Public,
           {.summary = "Show an article",
            .description = "The article, deleted or not; without a signed-in user, only while it is published and "
                           "not deleted.",
            .data = article,
            .message = "Articles successfully retrieved",
            .bearer = true},
           [&service](web::Ctx& c) { kit::Reply(c, service.Show(Tenant(c), PathId(c), ActingOf(c))); })
      .Add("POST", "/", web::Access::SignedIn,
           WithBody<ArticlesCreateRequest>(
               {.summary = "Create an article",
                .description = "Stores the article with its approval marks, its approval flow in the default "
                               "workflow when the acting user's level needs approval, its legacy approval "
                               "record and its category links, in one transaction.",
                .data = stored,
                .message = "Articles successfully created",
                .bearer = true}),
           [&service](web::Ctx& c) {
             // Parsed and validated before the service is called, so a body that fails stores
             // nothing and does not log the tenant.
             ArticlesCreateRequest req;
             validator::ParseAndValidate(c, req);
             service.LogTenant(Tenant(c));
             // The acting user is passed on because the approval flow depends on the level of
             // whoever creates the article.
             auto row = service.Save(Tenant(c), req, ActingOf(c));
             // Written with the table's own ToJson, to match the `stored` schema the route
             // documents.
             kit::Reply(c, db::articles_table.ToJson(row));
           })
      .Add("PUT", "/:id", web::Access::SignedIn,
           WithBody<ArticlesUpdateRequest>(
               {.summary = "Update an article",
                .description = "Writes the given keys; category links, workflow, schedule, counters and banner "
                               "stay.",
                .message = "Articles successfully updated"}),
           [&service](web::Ctx& c) {
             // As with submission, the path id comes before the body.
             auto id = PathId(c);
             ArticlesUpdateRequest req;
             validator::ParseAndValidate(c, req);
             // No acting user is passed, so the service cannot tell from this call who made the
             // change; it gets the tenant, the id and the body.
             service.Update(Tenant(c), id, req);
             kit::Reply(c);
           })
      .Add("PUT", "/banner/:id", web::Access::SignedIn,
           {.summary = "Set the banner mark",
            .description = "Writes the banner mark only.",
            .query = {{"isBanner", "boolean", "the new banner mark", true}},
            .message = "Articles successfully banner updated"},
           [&service](web::Ctx& c) {
             // Read in its own statement so that a failing path id is reported ahead of a failing
             // isBanner; as two arguments of one call, either could be read first.
             auto id = PathId(c);
             service.UpdateBanner(Tenant(c), id, service::RequiredQueryBool(c, "isBanner"));
             kit::Reply(c);
           })
      // Thumbnails.
      .Upload("/thumbnail/:id", web::Access::SignedIn, uploads::FormField{},
              {.summary = "Upload a thumbnail",
               .description = "A multipart form: every file of the field files is stored under "
                              "articles/thumbnail/{year}/{month}/ with a name the service makes (random, with the "
                              "file's extension), and the article, one of the tenant's, names the last one (the "
                              "thumbnailUrl of its answers). Each file name needs an extension of letters and "
                              "digits; one without refuses the whole form (400) before anything is stored. Former "
                              "objects stay in the store. An object store that cannot be reached answers 503 "
                              "\"The object store is unavailable, try again later\".",
               .message = "Thumbnail of Articles successfully created"},
              [&service](web::Ctx& c, const kit::Files& files) {
                // The files arrive already taken from the form. The handler adds only the tenant
                // and the article id, and leaves the checks on names and the storing to the
                // service.
                auto id = PathId(c);
                service.SaveThumbnail(Tenant(c), id, files);
                kit::Reply(c);
              })
      .Viewer("/thumbnail/viewer/:thumbnailName",
              {.summary = "View a thumbnail",
               .description = "The thumbnail's bytes by stored name, for every tenant, with nosniff; images inline, "
                              "active content (HTML, SVG, XML, scripts) as a sandboxed attachment. empty-image.jpg, "
                              "and an article without a thumbnail, give the placeholder image. A name no article "
                              "has, or a deleted article's, answers 500 \"record not found\"."},
              [&service](web::Ctx& c) { service.Viewer(c, Tenant(c), c.Params("thumbnailName")); })
      .Add("POST", "/publish-scheduling", web::Access::SignedIn,
           {.summary = "Schedule publication",
            .description = "Stores the article's publication schedule (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS, "
                           "UTC).",
            .query = {{"id", "integer", "the article's id", true}, {"date", "string", "the schedule", true}},
            .message = "Publish Scheduling of Articles successfully saved"},
           [&service](web::Ctx& c) {
             // The article's id comes from the query here, not from the path as in the other
             // article routes that write.
             auto id = service::ParseUnsigned(c.Query("id"));
             // The date is handed on as the caller's text; telling the two accepted forms apart is
             // left to the service.
             service.PublishScheduling(Tenant(c), id, c.Query("date"));
             kit::Reply(c);
           })
      .Add("DELETE", "/:id", web::Access::SignedIn,
           {.summary = "Delete an article",
            .description = "Marks the article inactive.",
            .message = "Articles successfully deleted"},
           [&service](web::Ctx& c) {
             // The row is kept and only marked inactive, which is why the show route can still
             // answer with a deleted article for a signed-in user.
             service.Delete(Tenant(c), PathId(c));
             kit::Reply(c);
           })
      // Statistics.
      .Add("GET", "/statistic/summary", web::Access::SignedIn,
           {.summary = "Summary statistics",
            .description = "The acting user's articles in the tenant, deleted ones included: created today and "
                           "this week (from Monday, 00:00 UTC), in all, and their views, shares and comments. "
                           "Without an acting user: 500 \"user not found from auth token\".",
            .data = stats.summary,
            .message = "Summary Stats of Articles successfully retrieved",
            .bearer = true},
           [&service](web::Ctx& c) {
             // One nested expression will do, as there is no paging to read after the call.
             kit::Reply(c, SummaryStatsResponse(service.SummaryStats(Tenant(c), ActingOf(c))));
           })
      .Add("GET", "/statistic/user-levels", web::Access::SignedIn,
           {.summary = "Statistics per user level",
            .description = "The tenant's active articles counted per user level, most first." + levels,
            .query = {{"startDate", "string",
                       "counts articles created on or after this day (YYYY-MM-DD, UTC); "
                       "anything else leaves the start open"},
                      {"endDate", "string",
                       "counts articles created on or before this day (YYYY-MM-DD, UTC); "
                       "anything else leaves the end open"}},
            .data = stats.per_level,
            .message = "ArticlePerUserLevelStats of Articles successfully retrieved",
            .bearer = true},
           [&service](web::Ctx& c) {
             // Both dates go on as raw text. The handler does not check them, since a date that
             // cannot be read is meant to leave its end of the range open and not to fail the
             // request.
             auto rows =
                 service.ArticlePerUserLevelStats(Tenant(c), ActingOf(c), c.Query("startDate"), c.Query("endDate"));
             kit::Reply(c, PerUserLevelStatsResponse(rows));
           })
      .Add("GET", "/statistic/monthly", web::Access::SignedIn,
           {.summary = "Monthly statistics",
            .description = "The twelve months of the year, each with the sums of views, comments and shares of "
                           "the tenant's articles created on each of its days (UTC), one entry per day. Callers "
                           "below the top level sum the active articles of their own level and the levels "
                           "directly below it; the top level every article, "
                           "deleted ones included. A year outside 1900 to 2100 answers 500 \"invalid year\".",
            .query = {{"year", "integer", "the year, 1900 to 2100", true}},
            .data = stats.monthly,
            .message = "ArticleMonthlyStats of Articles successfully retrieved",
            .bearer = true},
           [&service](web::Ctx& c) {
             // Kept in a variable because the error below quotes it.
             const auto text = c.Query("year");
             // Parsed as 64 bits and then clamped, not cast. For 4294969320 a plain cast to 32
             // bits would keep 2024 and answer with the figures of a year nobody asked for; the
             // clamp gives 2147483647, which is outside 1900 to 2100 and is refused.
             const auto year = service::ParseInt(text);
             if (!year) throw std::invalid_argument("invalid year \"" + text + "\": not a decimal integer");
             // Beyond the 32-bit range stays beyond the years served ("invalid year"), never wraps.
             const auto bounded = int32_t(std::clamp<int64_t>(*year, INT32_MIN, INT32_MAX));
             // Two errors are possible for a year: text that is no number has already thrown
             // above, and a number outside the served years is left for this call to refuse.
             auto months = service.ArticleMonthlyStats(Tenant(c), ActingOf(c), bounded);
             kit::Reply(c, MonthlyStatsResponse(months));
           });
}

}  // namespace articles
