// The categories' group in the API document: words, bodies from the request records, answers
// from the answer record and the categories table.
#include <boost/json.hpp>

#include "app/module/article_categories/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace article_categories {

// Only fills the API document and mounts no route, so each path, message and flag here repeats by
// hand what the handlers in controller.cpp do. A change to a handler's message, tenant rule or
// answer needs the same change here, or the document describes another API than the one served.
void DescribeArticleCategoriesRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "ArticleCategories";
  // One schema serves the list's items and the three single lookups, so these four entries cannot
  // drift apart.
  const auto category = ArticleCategoriesResponseSchema();
  // These names are the query keys a client sends. The paging parameters are appended below, after
  // the group's own five.
  std::vector<apidoc::Param> query{{"title", "string", "contained in the title, ignoring case"},
                                   {"description", "string", "contained in the description, ignoring case"},
                                   {"parentId", "integer", "the parent category; text that is no number is ignored"},
                                   {"isPublish", "boolean", "published or not; other text is ignored"},
                                   {"statusId", "integer", "equal to the value; text that is no number is ignored"}};
  for (auto& p : apidoc::PagingParams()) query.push_back(p);
  const std::string found = "ArticleCategories successfully retrieved";

  // The data is an array of the category schema. The paged flag matches the handler, which passes
  // the pagination along with the rows, and bearer matches its reading of the Authorization
  // header.
  docs.Describe("GET", "/article-categories/",
                {.tag = tag, .summary = "List article categories",
                 .description = "Lists the tenant's active categories; a caller below the top level sees only those "
                                "created at their level or the level directly below.",
                 .query = query, .data = boost::json::object{{"type", "array"}, {"items", category}}, .paged = true,
                 .message = "ArticleCategories list successfully retrieved", .bearer = true});
  docs.Describe("GET", "/article-categories/:id",
                {.tag = tag, .summary = "Show an article category",
                 .description = "The category with that id, active or deleted.", .data = category, .message = found});
  // The :id of this path is compared with old_category_id and not with the primary key, so the
  // same number can lead to another category than GET /:id.
  docs.Describe("GET", "/article-categories/old/:id",
                {.tag = tag, .summary = "Show an article category by its earlier id",
                 .description = "The category whose old_category_id is that id.", .data = category, .message = found});
  docs.Describe("GET", "/article-categories/slug/:slug",
                {.tag = tag, .summary = "Show an article category by slug",
                 .description = "The first category with exactly that slug.", .data = category, .message = found});
  // The answer is described by the table's schema and not by the category schema, because the
  // handler sends the stored row through the table's ToJson. Computed keys such as thumbnailUrl
  // are therefore absent from it.
  docs.Describe("POST", "/article-categories/",
                WithBody<ArticleCategoriesCreateRequest>(
                    {.tag = tag, .summary = "Create an article category",
                     .description = "Creates a category; its creator is createdById or the acting user.",
                     .data = apidoc::TableSchema(db::article_categories_table),
                     .message = "ArticleCategories successfully created", .bearer = true}));
  // No data schema is given, since the handler answers with the message alone.
  docs.Describe("PUT", "/article-categories/:id",
                WithBody<ArticleCategoriesUpdateRequest>(
                    {.tag = tag, .summary = "Update an article category",
                     .description = "Writes title, description, status, tags, slug, parent, creator and publication.",
                     .message = "ArticleCategories successfully updated"}));
  // There is no request record to describe: the body is a form with files, which the handler reads
  // from the field files.
  docs.Describe("POST", "/article-categories/thumbnail/:id",
                {.tag = tag, .summary = "Upload a category thumbnail",
                 .description = "Stores every file of the form field files (each name needs an extension) and names "
                                "the last one on the category. When the object store cannot be reached: 500 with "
                                "{\"error\": true, \"msg\": text}.",
                 .message = "Thumbnail of ArticleCategories successfully created"});
  // The tenant flag is off because the route is mounted with kNoTenantKey. The general
  // octet-stream type stands for bytes whose real media type differs from one thumbnail to the
  // next.
  docs.Describe("GET", "/article-categories/thumbnail/viewer/:id",
                {.tag = tag, .summary = "View a category thumbnail",
                 .description = "The thumbnail's bytes with their media type; no tenant key needed. Images are served "
                                "inline, active content (HTML, SVG, XML, scripts) as a sandboxed attachment.",
                 .tenant = false, .produces = "application/octet-stream"});
  docs.Describe("DELETE", "/article-categories/:id",
                {.tag = tag, .summary = "Delete an article category", .description = "Marks the category inactive.",
                 .message = "ArticleCategories successfully deleted"});
}

}  // namespace article_categories
