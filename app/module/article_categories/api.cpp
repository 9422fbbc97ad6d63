// The categories' group in the API document.
#include <boost/json.hpp>

#include "app/database/entity/article_categories.hpp"
#include "app/module/article_categories/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace article_categories {

void DescribeArticleCategoriesRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "ArticleCategories";
  const boost::json::value category = boost::json::object{{"type", "object"}};
  std::vector<apidoc::Param> query{{"title", "string", "contained in the value, ignoring case"},
                                   {"description", "string", "contained in the value, ignoring case"},
                                   {"parentId", "integer", "equal to the value"},
                                   {"isPublish", "boolean", "equal to the value"},
                                   {"statusId", "integer", "equal to the value"}};
  for (auto& p : apidoc::PagingParams()) query.push_back(p);
  const std::string base = "/article-categories";

  docs.Describe("GET", base + "/",
                {.tag = tag, .summary = "List article categories",
                 .description = "Lists the tenant's active categories; a caller below the top level sees only those "
                                "created at their level or the level directly below.",
                 .query = query, .data = boost::json::object{{"type", "array"}, {"items", category}}, .paged = true,
                 .message = "ArticleCategories list successfully retrieved", .bearer = true});
  const struct {
    const char* path;
    const char* summary;
    const char* description;
  } shows[] = {{"/:id", "Show an article category", "The category with that id, active or deleted."},
               {"/old/:id", "Show an article category by its earlier id",
                "The category whose old_category_id is that id."},
               {"/slug/:slug", "Show an article category by slug", "The first category with exactly that slug."}};
  for (const auto& s : shows)
    docs.Describe("GET", base + s.path,
                  {.tag = tag, .summary = s.summary, .description = s.description, .data = category,
                   .message = "ArticleCategories successfully retrieved"});
  docs.Describe("POST", base + "/",
                WithBody<ArticleCategoriesCreateRequest>(
                    {.tag = tag, .summary = "Create an article category",
                     .description = "Creates a category; its creator is createdById or the acting user.",
                     .data = apidoc::TableSchema(db::article_categories_table),
                     .message = "ArticleCategories successfully created", .bearer = true}));
  docs.Describe("PUT", base + "/:id",
                WithBody<ArticleCategoriesUpdateRequest>(
                    {.tag = tag, .summary = "Update an article category",
                     .description = "Writes title, description, status, tags, slug, parent, creator and publication.",
                     .message = "ArticleCategories successfully updated"}));
  docs.Describe("POST", base + "/thumbnail/:id",
                {.tag = tag, .summary = "Upload a category thumbnail",
                 .description = "Stores every file of the form field files (each name needs an extension) and names "
                                "the last one on the category. When the object store cannot be reached: 500 with "
                                "{\"error\": true, \"msg\": text}.",
                 .message = "Thumbnail of ArticleCategories successfully created"});
  docs.Describe("GET", base + "/thumbnail/viewer/:id",
                {.tag = tag, .summary = "View a category thumbnail",
                 .description = "The thumbnail's bytes with their media type; no tenant key needed. Images are served "
                                "inline, active content (HTML, SVG, XML, scripts) as a sandboxed attachment.",
                 .tenant = false, .produces = "application/octet-stream",
                 .answer = boost::json::object{{"type", "file"}}});
  docs.Describe("DELETE", base + "/:id",
                {.tag = tag, .summary = "Delete an article category", .description = "Marks the category inactive.",
                 .message = "ArticleCategories successfully deleted"});
}

}  // namespace article_categories
