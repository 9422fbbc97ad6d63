/*
 * Binds the article file routes to an ArticleFilesService and describes the same routes for the
 * API documentation. A handler takes what it needs from the path, query, form or body, calls the
 * service, and answers with a fixed message; the viewer leaves the answer to the service. List,
 * show, upload, edit and delete pass on the request's tenant, while the viewer and the upload
 * progress do not. The routes and their descriptions are written separately, so a changed path or
 * message has to be changed in both functions.
 */
#include <boost/json.hpp>

#include "app/middleware/client.hpp"
#include "app/module/article_files/module.hpp"
#include "web/context.hpp"
#include "web/http_app.hpp"
#include "utils/apidoc/apidoc.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "utils/uploads/uploads.hpp"

namespace article_files {

// The handlers capture the service by reference, so it must live as long as the app can call them.
void RegisterArticleFilesRoutes(web::App& app, ArticleFilesService& service) {
  using response::Ok;
  using service::PathId;
  using service::Tenant;
  auto g = app.MakeGroup("/article-files");

  g.Get("/", [&service](web::Ctx& c) {
    auto req = ArticleFilesQueryRequest::FromQuery(c);
    auto data = service.All(Tenant(c), req);
    // The paging part of the answer comes from the same request object that All was given, and is
    // turned into JSON after that call.
    Ok(c, "ArticleFiles list successfully retrieved", data, req.pagination.ToJson());
  });
  g.Get("/:id", [&service](web::Ctx& c) {
    Ok(c, "ArticleFiles successfully retrieved", service.Show(Tenant(c), PathId(c)));
  });
  g.Post("/:articleId", [&service](web::Ctx& c) {
    // The id and the form are read outside AnswerStoreErrors, so that wrapper sees failures of the
    // save and not of the reading.
    auto article_id = PathId(c, "articleId");
    auto files = uploads::FilesOf(c);  // every field of the form
    uploads::AnswerStoreErrors(c, [&] {
      service.Save(Tenant(c), files, article_id);
      // Stands inside the wrapped call, after Save: if Save throws, the success message is not
      // sent.
      Ok(c, "ArticleFiles successfully upload");
    });
  });
  g.Put("/:id", [&service](web::Ctx& c) {
    auto id = PathId(c);
    ArticleFilesUpdateRequest req;
    validator::ParseAndValidate(c, req);
    // The path's id picks the row; the one in the body travels along inside req.
    service.Update(Tenant(c), id, req);
    Ok(c, "ArticleFiles successfully updated");
  });
  g.Delete("/:id", [&service](web::Ctx& c) {
    service.Delete(Tenant(c), PathId(c));
    Ok(c, "ArticleFiles successfully deleted");
  });
  // Registered with kNoTenantKey, and the handler does not ask for a tenant: the stored name alone
  // has to find the file.
  g.Get(
      "/viewer/:filename",
      [&service](web::Ctx& c) { uploads::AnswerStoreErrors(c, [&] { service.Viewer(c, c.Params("filename")); }); },
      middleware::kNoTenantKey);
  g.Get("/upload-status/:uploadId", [&service](web::Ctx& c) {
    auto percent = service.GetUploadStatus(c.Params("uploadId"));
    // A percentage of 0 gives the text "Upload Progress: 0%".
    Ok(c, "Upload Status Retrieve", boost::json::value("Upload Progress: " + std::to_string(percent) + "%"));
  });
}

// Adds descriptions and no behaviour. The messages repeat those passed to Ok above.
void DescribeArticleFilesRoutes(apidoc::Document& docs) {
  const std::string tag = "ArticleFiles";
  // One schema serves both reads: the list wraps it in an array, show uses it as it is.
  const auto file = ArticleFilesResponseSchema();
  // The wildcards work inside the given text too: a fileName of a_c also finds abc.png.
  std::vector<apidoc::Param> query{
      {"articleId", "integer", "the article; text that is no number is ignored"},
      {"fileName", "string", "contained in the stored name, ignoring case; % and _ match any run and any one character"},
      {"statusId", "integer", "equal to the value; text that is no number is ignored"},
      {"isPublish", "boolean", "published or not; other text is ignored"}};
  // The shared paging parameters follow the filters, so they need no wording of their own here.
  for (auto& p : apidoc::PagingParams()) query.push_back(p);

  docs.Describe("GET", "/article-files/",
                {.tag = tag, .summary = "List article files",
                 .description = "Lists the tenant's active files, filtered, one page at a time; fileUrl is the "
                                "viewer's address.",
                 .query = query, .data = boost::json::object{{"type", "array"}, {"items", file}}, .paged = true,
                 .message = "ArticleFiles list successfully retrieved"});
  docs.Describe("GET", "/article-files/:id",
                {.tag = tag, .summary = "Show an article file", .description = "One file of the tenant, active or not.",
                 .data = file, .message = "ArticleFiles successfully retrieved"});
  docs.Describe("POST", "/article-files/:articleId",
                {.tag = tag, .summary = "Upload files to an article",
                 .description = "A multipart form: every file of every field (as a rule \"files\") is stored under "
                                "articles/upload/<year>/<month>/ with a name the service makes, and recorded for the "
                                "article, which must be one of the tenant's. Each file name needs an extension of "
                                "letters and digits; one without refuses the whole form (400) before anything is "
                                "stored. The client's name is kept, without its extension, as the alternative text. "
                                "An object store that cannot be reached answers 500 {\"error\": true, \"msg\": ...}.",
                 .message = "ArticleFiles successfully upload"});
  // WithBody names the same request type that the PUT handler parses, which ties the documented
  // body to the real one.
  docs.Describe("PUT", "/article-files/:id",
                apidoc::WithBody<ArticleFilesUpdateRequest>(
                    {.tag = tag, .summary = "Edit an article file",
                     .description = "Rewrites the file's record (absent optional keys become null); the body's id does "
                                    "not address the row. The stored object and name stay the upload's: filePath and "
                                    "fileName are not written. A file outside the tenant answers \"access denied to "
                                    "this resource\".",
                     .message = "ArticleFiles successfully updated"}));
  docs.Describe("DELETE", "/article-files/:id",
                {.tag = tag, .summary = "Delete an article file",
                 .description = "Marks the file inactive: it leaves the list, is still shown by id and served by the "
                                "viewer; the object stays.",
                 .message = "ArticleFiles successfully deleted"});
  // Has no data schema and no message, because the answer is the file's bytes and not JSON; tenant
  // = false goes with the kNoTenantKey of the route.
  docs.Describe("GET", "/article-files/viewer/:filename",
                {.tag = tag, .summary = "Download an article file",
                 .description = "The file's bytes by stored name, for every tenant, with nosniff; images, PDF, media "
                                "and plain text inline, anything else as a sandboxed attachment.",
                 .tenant = false, .produces = "application/octet-stream"});
  docs.Describe("GET", "/article-files/upload-status/:uploadId",
                {.tag = tag, .summary = "Upload progress",
                 .description = "Uploads record no progress: always \"Upload Progress: 0%\".",
                 .data = boost::json::object{{"type", "string"}}, .message = "Upload Status Retrieve"});
}

}  // namespace article_files
