/*
 * Mounts the HTTP routes of user levels and turns each request into one call on the service, or
 * one call per id for the approval route. A handler takes the tenant and any path id from the
 * context, reads or validates its input, calls the service and then writes the success answer with
 * Ok. An exception thrown on the way leaves the handler before Ok is reached.
 */
#include <boost/json.hpp>

#include "app/database/table.hpp"
#include "app/module/user_levels/module.hpp"
#include "config/webserver/http_app.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace user_levels {

// The handlers keep a reference to the service, so it must outlive the app that holds the routes.
void RegisterUserLevelsRoutes(web::App& app, UserLevelsService& service) {
  using response::Ok;
  using service::PathId;
  using service::Tenant;
  auto g = app.MakeGroup("/user-levels");

  g.Get("/", [&service](web::Ctx& c) {
    auto req = UserLevelsQueryRequest::FromQuery(c);
    // All must run before the pagination is serialised: req travels by non-const reference down to
    // the list query.
    auto data = service.All(Tenant(c), req);
    Ok(c, "UserLevels list successfully retrieved", data, req.pagination.ToJson());
  });
  g.Get("/:id", [&service](web::Ctx& c) {
    Ok(c, "UserLevels successfully retrieved", service.Show(Tenant(c), PathId(c)));
  });
  g.Get("/alias/:alias", [&service](web::Ctx& c) {
    Ok(c, "UserLevels successfully retrieved", service.ShowByAlias(Tenant(c), c.Params("alias")));
  });
  g.Post("/", [&service](web::Ctx& c) {
    UserLevelsCreateRequest req;
    validator::ParseAndValidate(c, req);
    auto row = service.Save(Tenant(c), req);
    Ok(c, "UserLevels successfully created", db::user_levels_table.ToJson(row));
  });
  g.Put("/:id", [&service](web::Ctx& c) {
    auto id = PathId(c);
    UserLevelsUpdateRequest req;
    validator::ParseAndValidate(c, req);
    service.Update(Tenant(c), id, req);
    Ok(c, "UserLevels successfully updated");
  });
  g.Delete("/:id", [&service](web::Ctx& c) {
    service.Delete(Tenant(c), PathId(c));
    Ok(c, "UserLevels successfully deleted");
  });
  g.Put("/approval/:id", [&service](web::Ctx& c) {
    UserLevelsApprovalRequest req;
    validator::ParseAndValidate(c, req);
    // Pieces are applied one by one; a failing piece leaves the earlier ones switched.
    std::string_view ids = req.ids;
    // With "3,7" the first pass handles "3" and drops two characters, the second finds no comma,
    // handles "7" and stops. The id in the path is not read.
    while (true) {
      auto comma = ids.find(',');
      service.EnableApproval(Tenant(c), service::ParseUnsigned(ids.substr(0, comma)), req.is_approval_active);
      if (comma == std::string_view::npos) break;
      ids.remove_prefix(comma + 1);
    }
    Ok(c, "isApprovalActive of UserLevels successfully saved");
  });
}

}  // namespace user_levels
