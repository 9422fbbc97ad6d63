/*
 * Maps the HTTP routes of the group onto the service. A handler takes the tenant, path values and
 * body from the request, makes one service call and sends the result through Ok; the viewer is the
 * exception, as the service writes its answer itself. An exception from parsing or from the
 * service skips the Ok, so a success message follows only completed work.
 */
#include <boost/json.hpp>

#include "app/middleware/client.hpp"
#include "app/module/article_categories/module.hpp"
#include "web/http_app.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "utils/uploads/uploads.hpp"

namespace article_categories {

// The handlers capture the service by reference, so it must live as long as the application can
// receive requests.
void RegisterArticleCategoriesRoutes(web::App& app, ArticleCategoriesService& service) {
  using response::Ok;
  using service::Authorization;
  using service::PathId;
  using service::Tenant;
  auto g = app.MakeGroup("/article-categories");

  g.Get("/", [&service](web::Ctx& c) {
    auto req = ArticleCategoriesQueryRequest::FromQuery(c);
    auto data = service.All(Tenant(c), req, Authorization(c));
    // The pagination is turned into JSON only after All has run, because All receives the request
    // by non-const reference and may change it.
    Ok(c, "ArticleCategories list successfully retrieved", data, req.pagination.ToJson());
  });
  g.Get("/:id", [&service](web::Ctx& c) {
    Ok(c, "ArticleCategories successfully retrieved", service.Show(Tenant(c), PathId(c)));
  });
  g.Get("/old/:id", [&service](web::Ctx& c) {
    Ok(c, "ArticleCategories successfully retrieved", service.ShowByOldId(Tenant(c), PathId(c)));
  });
  g.Get("/slug/:slug", [&service](web::Ctx& c) {
    Ok(c, "ArticleCategories successfully retrieved", service.ShowBySlug(Tenant(c), c.Params("slug")));
  });
  g.Post("/", [&service](web::Ctx& c) {
    ArticleCategoriesCreateRequest req;
    validator::ParseAndValidate(c, req);
    auto row = service.Save(Tenant(c), req, Authorization(c));
    // Sends the stored record by its table columns, not in the answer form of the lookups.
    Ok(c, "ArticleCategories successfully created", db::article_categories_table.ToJson(row));
  });
  g.Put("/:id", [&service](web::Ctx& c) {
    auto id = PathId(c);
    ArticleCategoriesUpdateRequest req;
    validator::ParseAndValidate(c, req);
    service.Update(Tenant(c), id, req);
    Ok(c, "ArticleCategories successfully updated");
  });
  g.Post("/thumbnail/:id", [&service](web::Ctx& c) {
    auto id = PathId(c);
    auto files = uploads::FilesOf(c, "files");
    // Ok stands inside the wrapped call, so an error from the store leaves no success answer
    // behind it.
    uploads::AnswerStoreErrors(c, [&] {
      service.SaveThumbnail(Tenant(c), id, files);
      Ok(c, "Thumbnail of ArticleCategories successfully created");
    });
  });
  g.Get(
      "/thumbnail/viewer/:id",
      [&service](web::Ctx& c) {
        // An id that does not parse is 0, which no category has.
        int64_t id = 0;
        // Without this catch a malformed id would end in a parse error and never reach the viewer.
        try {
          id = PathId(c);
        } catch (const std::invalid_argument&) {
        }
        uploads::AnswerStoreErrors(c, [&] { service.Viewer(c, id); });
      },
      middleware::kNoTenantKey);
  g.Delete("/:id", [&service](web::Ctx& c) {
    service.Delete(Tenant(c), PathId(c));
    Ok(c, "ArticleCategories successfully deleted");
  });
}

}  // namespace article_categories
