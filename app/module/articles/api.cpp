// The articles group in the API document: words, bodies from the request records, the stored row
// from the articles table. Every route of the group resolves the acting user from the bearer
// token when one is given.
#include <boost/json.hpp>

#include "app/database/entity/articles.hpp"
#include "app/module/articles/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace articles {

// Fills the given document with one entry per route, keyed by method and path, and registers no
// handler itself. The descriptions are plain words, so a changed rule has to be rewritten here by
// hand, while request bodies and the stored row are derived from the records and the table and
// follow them.
void DescribeArticlesRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "Articles";
  // Its properties are the table's columns; the create entry is the one that uses it.
  const auto stored = apidoc::TableSchema(db::articles_table);
  // An object with no properties listed. The list answers carry creator name, categories and files
  // besides the row, so the table's schema would not describe them.
  const auto article = boost::json::object{{"type", "object"}};
  // Goes to the list entry alone. The parameters are added in groups that share a type and a
  // matching rule, so a new filter belongs in the group whose wording fits it.
  std::vector<apidoc::Param> filters;
  // tags is matched as text like the other three, so a search for "art" also finds an article
  // tagged "Party".
  for (const char* key : {"title", "description", "tags", "customCreatorName"})
    filters.push_back({key, "string", "contained in the value, ignoring case"});
  filters.push_back({"source", "string", "equal to the value"});
  filters.push_back({"category", "string", "the slug of one of the article's categories"});
  // Bad input widens the result instead of failing: statusId=abc lists articles of every status.
  for (const char* key : {"categoryId", "typeId", "statusId"})
    filters.push_back({key, "integer", "equal to the value; text that is no number is ignored"});
  // These have three states, true, false and not set; isDraft=false is a filter of its own and
  // asks for articles that are not drafts.
  for (const char* key : {"isPublish", "isDraft", "isBanner"})
    filters.push_back({key, "boolean", "true or false; anything else sets no filter"});
  // Both ends are inclusive, so the same day in startDate and endDate gives the articles of that
  // one day.
  filters.push_back({"startDate", "string", "created on or after this day (YYYY-MM-DD)"});
  filters.push_back({"endDate", "string", "created on or before this day (YYYY-MM-DD)"});
  // Each entry is copied out of a temporary list, which lives until the loop ends.
  for (auto& p : apidoc::PagingParams()) filters.push_back(p);

  // WithBody takes the body from SubmitForApprovalRequest, so its fields are not repeated in
  // words. A client can tell an active flow from the other refusals by the message, but not a
  // foreign article from a missing workflow: both read "record not found".
  docs.Describe("POST", "/articles/:id/submit-approval",
                WithBody<SubmitForApprovalRequest>(
                    {.tag = tag, .summary = "Submit for approval",
                     .description = "Puts the article into the given workflow (else the tenant's default) at step 1, "
                                    "submitted by the acting user: the flow and the article's status and workflow "
                                    "in one transaction. Refused (\"record not found\") for another tenant's "
                                    "article, a missing or inactive workflow, or one without a step 1; refused "
                                    "(\"article already has an active approval flow\") while a flow is active. "
                                    "No step is skipped and the message is not kept.",
                     .message = "Article successfully submitted for approval", .bearer = true}));
  // Carries no bearer mark, unlike the submission above and the two queues below, whose results
  // depend on who asks.
  docs.Describe("GET", "/articles/:id/approval-status",
                {.tag = tag, .summary = "Approval status",
                 .description = "The article's newest approval flow: its workflow, step, status word "
                                "(not_submitted, in_progress, approved, rejected, revision_requested), progress in "
                                "percent (100 once approved) and the level that acts at the current step while "
                                "later steps follow.",
                 .data = ApprovalStatusSchema(), .message = "Article approval status successfully retrieved"});
  // Page and limit are spelled out here since this route has its own rules for them: limit 0 is
  // refused, while the waiting list below turns it into 10. The priority bounds are exclusive, so
  // 8 days is urgent, 7 is high, 3 is medium and 1 is low. Flows left out of the page are still
  // counted, so a page can hold fewer rows than the total suggests.
  docs.Describe("GET", "/articles/pending-approval",
                {.tag = tag, .summary = "Pending approvals",
                 .description = "Articles waiting at a step that the acting user's level acts at, oldest submission "
                                "first, with their age in whole days and a priority by age (more than 7 days urgent, "
                                "more than 3 high, more than 1 medium, else low). Paging text that is no number is "
                                "the default. A flow whose workflow is no longer active is left out of the page but "
                                "counted.",
                 .query = {{"page", "integer", "page number (default 1)"},
                           {"limit", "integer", "rows per page (default 10; 0 is refused)"},
                           {"typeId", "integer", "the articles' type; text that is no number is ignored"}},
                 .data = boost::json::object{{"type", "array"}, {"items", QueueEntrySchema()}}, .paged = true,
                 .message = "Pending approvals successfully retrieved", .bearer = true});
  // Shares QueueEntrySchema with the pending list but differs in two ways a client can trip over:
  // page=abc fails here and means the default there, and the order is newest first instead of
  // oldest first.
  docs.Describe("GET", "/articles/waiting-for-approval",
                {.tag = tag, .summary = "Articles waiting for approval",
                 .description = "The active articles the acting user's level may see, newest first. Paging text "
                                "that is no number fails the request.",
                 .query = {{"page", "integer", "page number (default 1)"},
                           {"limit", "integer", "rows per page (default 10; below 1 is 10)"}},
                 .data = boost::json::object{{"type", "array"}, {"items", QueueEntrySchema()}}, .paged = true,
                 .message = "Articles waiting for approval retrieved successfully", .bearer = true});
  // filters already ends with the paging parameters, so none are listed here.
  docs.Describe("GET", "/articles/",
                {.tag = tag, .summary = "List articles",
                 .description = "The tenant's active articles a caller may see (by the acting user's level), "
                                "filtered and paged, with creator name, categories and files.",
                 .query = filters, .data = boost::json::object{{"type", "array"}, {"items", article}}, .paged = true,
                 .message = "Articles list successfully retrieved", .bearer = true});
  // The id is the former system's, so the same number may name a different article under
  // /articles/:id.
  docs.Describe("GET", "/articles/old-id/:id",
                {.tag = tag, .summary = "Show an article by old id",
                 .description = "The article with that id of the former system.", .data = article,
                 .message = "Articles successfully retrieved"});
  // A deleted article drops out of the list but is still shown here, as delete is a mark on the
  // row.
  docs.Describe("GET", "/articles/:id",
                {.tag = tag, .summary = "Show an article", .description = "The article, deleted or not.",
                 .data = article, .message = "Articles successfully retrieved"});
  // The answer is the stored row, so it lacks the creator name, categories and files that a list
  // entry has.
  docs.Describe("POST", "/articles/",
                WithBody<ArticlesCreateRequest>(
                    {.tag = tag, .summary = "Create an article",
                     .description = "Stores the article with its approval marks, its approval flow in the default "
                                    "workflow when the acting user's level needs approval, its legacy approval "
                                    "record and its category links, in one transaction.",
                     .data = stored, .message = "Articles successfully created", .bearer = true}));
  // Keys left out of the body keep their values. The banner mark and the schedule are changed
  // through routes of their own, described below.
  docs.Describe("PUT", "/articles/:id",
                WithBody<ArticlesUpdateRequest>(
                    {.tag = tag, .summary = "Update an article",
                     .description = "Writes the given keys; category links, workflow, schedule, counters and banner "
                                    "stay.",
                     .message = "Articles successfully updated"}));
  // The mark travels in the query, so there is no WithBody; the trailing true is absent from the
  // optional filters of the list.
  docs.Describe("PUT", "/articles/banner/:id",
                {.tag = tag, .summary = "Set the banner mark", .description = "Writes the banner mark only.",
                 .query = {{"isBanner", "boolean", "the new banner mark", true}},
                 .message = "Articles successfully banner updated"});
  // The form is described in words, with no request record behind it. With three files a, b and c,
  // all are stored and the article names c; the names are checked up front, so a bad name on c
  // means that a and b are not stored either.
  docs.Describe("POST", "/articles/thumbnail/:id",
                {.tag = tag, .summary = "Upload a thumbnail",
                 .description = "A multipart form: every file of the field files is stored under "
                                "articles/thumbnail/<year>/<month>/ with a name the service makes (random, with the "
                                "file's extension), and the article, one of the tenant's, names the last one (the "
                                "thumbnailUrl of its answers). Each file name needs an extension of letters and "
                                "digits; one without refuses the whole form (400) before anything is stored. Former "
                                "objects stay in the store. An object store that cannot be reached answers 500 "
                                "{\"error\": true, \"msg\": ...}.",
                 .message = "Thumbnail of Articles successfully created"});
  // Answers bytes instead of a JSON record, hence produces and no message. tenant is off to match
  // a lookup by stored name across tenants.
  docs.Describe("GET", "/articles/thumbnail/viewer/:thumbnailName",
                {.tag = tag, .summary = "View a thumbnail",
                 .description = "The thumbnail's bytes by stored name, for every tenant, with nosniff; images inline, "
                                "active content (HTML, SVG, XML, scripts) as a sandboxed attachment. empty-image.jpg, "
                                "and an article without a thumbnail, give the placeholder image. A name no article "
                                "has answers 500 \"record not found\".",
                 .tenant = false, .produces = "application/octet-stream"});
  // Both values go in the query, not in a body. The time is UTC, so a caller at UTC+7 who wants
  // 08:00 local time sends 01:00:00.
  docs.Describe("POST", "/articles/publish-scheduling",
                {.tag = tag, .summary = "Schedule publication",
                 .description = "Stores the article's publication schedule (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS, "
                                "UTC).",
                 .query = {{"id", "integer", "the article's id", true},
                           {"date", "string", "the schedule", true}},
                 .message = "Publish Scheduling of Articles successfully saved"});
  docs.Describe("DELETE", "/articles/:id",
                {.tag = tag, .summary = "Delete an article", .description = "Marks the article inactive.",
                 .message = "Articles successfully deleted"});
  // One call yields the three schemas used below, one for each statistics entry.
  const auto stats = StatisticsResponseSchemas();
  // Opens with a space since it is appended to the user-levels description. The monthly entry
  // words its own rule, because there the top level sums deleted articles too.
  const std::string levels =
      " Callers below the top level count their own level and the levels directly below it (active articles); the "
      "top level, and callers without a token, count every level group: a top level, and a second-level unit whose "
      "name holds \"vilmo\", are groups of their own, other second- and third-level units count for their parent.";
  // Deleted articles count here but not per level: an author with five articles, two of them
  // deleted, has five in the summary and adds three to the level.
  docs.Describe("GET", "/articles/statistic/summary",
                {.tag = tag, .summary = "Summary statistics",
                 .description = "The acting user's articles in the tenant, deleted ones included: created today and "
                                "this week (from Monday, 00:00 UTC), in all, and their views, shares and comments. "
                                "Without an acting user: 500 \"user not found from auth token\".",
                 .data = stats.summary, .message = "Summary Stats of Articles successfully retrieved", .bearer = true});
  // A mistyped date leaves that end open, so it shows up as larger counts, not as an error.
  docs.Describe("GET", "/articles/statistic/user-levels",
                {.tag = tag, .summary = "Statistics per user level",
                 .description = "The tenant's active articles counted per user level, most first." + levels,
                 .query = {{"startDate", "string", "counts articles created on or after this day (YYYY-MM-DD, UTC); "
                                                   "anything else leaves the start open"},
                           {"endDate", "string", "counts articles created on or before this day (YYYY-MM-DD, UTC); "
                                                 "anything else leaves the end open"}},
                 .data = stats.per_level, .message = "ArticlePerUserLevelStats of Articles successfully retrieved",
                 .bearer = true});
  // With one entry per day, January holds 31 and February 28 or 29. The bounds are inclusive: 1900
  // and 2100 are answered, 1899 and 2101 are refused.
  docs.Describe("GET", "/articles/statistic/monthly",
                {.tag = tag, .summary = "Monthly statistics",
                 .description = "The twelve months of the year, each with the sums of views, comments and shares of "
                                "the tenant's articles created on each of its days (UTC), one entry per day. Callers "
                                "below the top level sum the active articles of their own level and the levels "
                                "directly below it; the top level, and callers without a token, every article, "
                                "deleted ones included. A year outside 1900 to 2100 answers 500 \"invalid year\".",
                 .query = {{"year", "integer", "the year, 1900 to 2100", true}},
                 .data = stats.monthly, .message = "ArticleMonthlyStats of Articles successfully retrieved",
                 .bearer = true});
}

}  // namespace articles
