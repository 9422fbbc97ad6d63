// The article-category links group in the API document: words, bodies from the request records,
// answers from the links table.
#include <boost/json.hpp>

#include "app/database/entity/article_category_details.hpp"
#include "app/module/article_category_details/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace article_category_details {

// Paths and messages are written out here as plain text and repeat those of the route handlers, so
// a change to either has to be made in both places.
void DescribeArticleCategoryDetailsRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "ArticleCategoryDetails";
  // One schema taken from the table serves both reads: as it is for a single link, and as the item
  // type of the list's array. A changed column therefore reaches both.
  const auto link = apidoc::TableSchema(db::article_category_details_table);

  docs.Describe("GET", "/article-category-details/",
                {.tag = tag, .summary = "List article-category links",
                 .description = "Every link of every tenant, one page at a time.", .query = apidoc::PagingParams(),
                 .data = boost::json::object{{"type", "array"}, {"items", link}}, .paged = true,
                 .message = "ArticleCategoryDetails list successfully retrieved"});
  docs.Describe("GET", "/article-category-details/:id",
                {.tag = tag, .summary = "Show a link", .description = "One link by id.", .data = link,
                 .message = "ArticleCategoryDetails successfully retrieved"});
  // The body's fields come from the record named as template argument. As with update and delete,
  // no data schema is given, since the answer carries just a message.
  docs.Describe("POST", "/article-category-details/",
                WithBody<ArticleCategoryDetailsCreateRequest>(
                    {.tag = tag, .summary = "Create a link", .description = "Links an article to a category.",
                     .message = "ArticleCategoryDetails successfully created"}));
  docs.Describe("PUT", "/article-category-details/:id",
                WithBody<ArticleCategoryDetailsUpdateRequest>(
                    {.tag = tag, .summary = "Update a link", .description = "Writes the given keys of the link.",
                     .message = "ArticleCategoryDetails successfully updated"}));
  // The row itself is removed, unlike a category, which is only marked inactive.
  docs.Describe("DELETE", "/article-category-details/:id",
                {.tag = tag, .summary = "Delete a link", .description = "Removes the link for good.",
                 .message = "ArticleCategoryDetails successfully deleted"});
}

}  // namespace article_category_details
