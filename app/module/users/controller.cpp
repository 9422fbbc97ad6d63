#include <boost/json.hpp>

#include "app/module/users/module.hpp"
#include "config/webserver/http_app.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace users {

void RegisterUsersRoutes(web::App& app, UsersService& service) {
  using response::Ok;
  using service::Authorization;
  using service::PathId;
  using service::Tenant;
  auto g = app.MakeGroup("/users");

  g.Get("/", [&service](web::Ctx& c) {
    auto req = UsersQueryRequest::FromQuery(c);
    auto data = service.All(Tenant(c), req);
    Ok(c, "Users list successfully retrieved", data, req.pagination.ToJson());
  });
  g.Get("/detail/:id", [&service](web::Ctx& c) {
    Ok(c, "Users successfully retrieved", service.Show(Tenant(c), PathId(c)));
  });
  g.Get("/username/:username", [&service](web::Ctx& c) {
    Ok(c, "Users successfully retrieved", service.ShowByUsername(Tenant(c), c.Params("username")));
  });
  g.Get("/info", [&service](web::Ctx& c) {
    Ok(c, "Users successfully retrieve", service.ShowUserInfo(Tenant(c), Authorization(c)));
  });
  g.Post("/", [&service](web::Ctx& c) {
    UsersCreateRequest req;
    validator::ParseAndValidate(c, req);
    Ok(c, "Users successfully created", service.Save(Tenant(c), req, Authorization(c)));
  });
  g.Put("/:id", [&service](web::Ctx& c) {
    auto id = PathId(c);
    UsersUpdateRequest req;
    validator::ParseAndValidate(c, req);
    service.Update(Tenant(c), id, req);
    Ok(c, "Users successfully updated");
  });
  // The sign-in routes (/login, /torvel-login) take their place here.
  g.Delete("/:id", [&service](web::Ctx& c) {
    service.Delete(Tenant(c), PathId(c));
    Ok(c, "Users successfully deleted");
  });
}

}  // namespace users
