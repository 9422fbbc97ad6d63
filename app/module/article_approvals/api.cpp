// The legacy approval records' group in the API document.
#include <boost/json.hpp>

#include "app/module/article_approvals/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace article_approvals {

// Builds the documentation entries for the five routes of the group. Texts and messages are
// written by hand, so a change to a handler's behaviour or message has to be repeated here, while
// the schemas come from the same mapper and table that produce the answers.
void DescribeArticleApprovalsRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "ArticleApprovals";
  // Has to equal the prefix the routes are mounted under, or the document describes paths that do
  // not exist.
  const std::string base = "/article-approvals";
  // Comes from the mapper that also writes the list and show answers, so documented keys and sent
  // keys stay the same.
  const auto record = ArticleApprovalsResponseSchema();
  // Starts with a space because it is appended directly to finished sentences.
  const std::string scope = " Only records of the tenant's articles are reached.";
  std::vector<apidoc::Param> filters;
  for (const char* key : {"articleId", "approvalBy", "statusId"})
    filters.push_back({key, "integer", "equal to the value; text that is no number is ignored"});
  filters.push_back({"message", "string", "contained in the value, ignoring case; % and _ are wildcards"});
  filters.push_back({"approvalAtLevel", "integer", "equal to the value; text that is no number is ignored"});
  // Paging parameters go last, after the filters, and are shared with the other paged lists
  // through PagingParams.
  for (auto& p : apidoc::PagingParams()) filters.push_back(p);

  // The list answer is an array, so the record schema is wrapped as its items.
  docs.Describe("GET", base + "/",
                {.tag = tag, .summary = "List ArticleApprovals",
                 .description = "The legacy approval records, filtered and paged." + scope,
                 .query = filters, .data = boost::json::object{{"type", "array"}, {"items", record}}, .paged = true,
                 .message = "ArticleApprovals list successfully retrieved"});
  docs.Describe("GET", base + "/:id",
                {.tag = tag, .summary = "Show one ArticleApprovals by id", .description = "One record." + scope,
                 .data = record, .message = "ArticleApprovals successfully retrieved"});
  // The answer is described by the table and not by the record schema, because the create handler
  // replies with the stored row through the table's ToJson. The bearer flag is set since the
  // decision is made in the name of the acting user.
  docs.Describe("POST", base + "/",
                WithBody<ArticleApprovalsCreateRequest>(
                    {.tag = tag, .summary = "Record an approval decision",
                     .description = "The acting user's decision on an article of the tenant: status 2 approves (a "
                                    "level numbered 2 or 3 passes the article to its parent level, any other "
                                    "publishes it), 3 rejects, any other number only records. The acting user's "
                                    "level must have a parent level. The article's change and the record are "
                                    "stored together.",
                     .data = apidoc::TableSchema(db::article_approvals_table),
                     .message = "ArticleApprovals successfully created", .bearer = true}));
  // No data schema is given: the update handler answers with a message alone.
  docs.Describe("PUT", base + "/:id",
                WithBody<ArticleApprovalsUpdateRequest>(
                    {.tag = tag, .summary = "Update ArticleApprovals by id",
                     .description = "Writes the record's article, status and message; the article must be the "
                                    "tenant's. The article itself is not changed." + scope,
                     .message = "ArticleApprovals successfully updated"}));
  docs.Describe("DELETE", base + "/:id",
                {.tag = tag, .summary = "Delete ArticleApprovals by id",
                 .description = "Removes the record for good; an id without a record changes nothing." + scope,
                 .message = "ArticleApprovals successfully deleted"});
}

}  // namespace article_approvals
