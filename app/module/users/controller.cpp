#include <boost/json.hpp>

#include "app/middleware/audit.hpp"
#include "app/module/users/module.hpp"
#include "web/http_app.hpp"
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
    service.Update(Tenant(c), id, req, Authorization(c));
    Ok(c, "Users successfully updated");
  });
  // The two sign-in routes answer their own failures: 401 with the failure's text.
  auto refused = [](web::Ctx& c, const std::exception& e) {
    // Too many failed attempts keeps its own status.
    if (const auto* error = dynamic_cast<const response::Error*>(&e)) throw *error;
    response::Resp(c, response::Response{.success = false, .code = 401, .messages = {boost::json::value(e.what())}});
  };
  g.Post("/login", [&service, refused](web::Ctx& c) {
    UserLogin req;
    validator::ParseAndValidate(c, req);
    try {
      Ok(c, "Users successfully login", service.Login(req, middleware::getIP(c)));
    } catch (const std::exception& e) {
      refused(c, e);
    }
  });
  g.Post("/torvel-login", [&service, refused](web::Ctx& c) {
    UserLogin req;
    validator::ParseAndValidate(c, req);
    try {
      Ok(c, "Users successfully login", boost::json::object{{"accessToken", service.TorvelLogin(req, middleware::getIP(c))}});
    } catch (const std::exception& e) {
      refused(c, e);
    }
  });
  g.Delete("/:id", [&service](web::Ctx& c) {
    service.Delete(Tenant(c), PathId(c), Authorization(c));
    Ok(c, "Users successfully deleted");
  });
  g.Post("/save-password", [&service](web::Ctx& c) {
    UserSavePassword req;
    validator::ParseAndValidate(c, req);
    service.SavePassword(Tenant(c), req, Authorization(c));
    Ok(c, "Users password successfully update");
  });
  g.Post("/reset-password", [&service](web::Ctx& c) {
    UserResetPassword req;
    validator::ParseAndValidate(c, req);
    service.ResetPassword(req, middleware::getIP(c));
    Ok(c, "Users password successfully reset");
  });
  g.Post("/forgot-password", [&service](web::Ctx& c) {
    UserForgotPassword req;
    validator::ParseAndValidate(c, req);
    service.ForgotPassword(Tenant(c), req);
    Ok(c, "Users forgot password has sent");
  });
  g.Post("/otp-request", [&service](web::Ctx& c) {
    UserOtpRequest req;
    validator::ParseAndValidate(c, req);
    service.OtpRequest(req);
    Ok(c, "Otp has sent");
  });
  g.Post("/otp-validation", [&service](web::Ctx& c) {
    UserOtpValidation req;
    validator::ParseAndValidate(c, req);
    service.OtpValidation(req, middleware::getIP(c));
    Ok(c, "OTP is valid");
  });
  g.Post("/email-validation", [&service](web::Ctx& c) {
    UserEmailValidationRequest req;
    validator::ParseAndValidate(c, req);
    Ok(c, service.EmailValidationPreLogin(Tenant(c), req, middleware::getIP(c)));
  });
  g.Post("/setup-email", [&service](web::Ctx& c) {
    UserEmailValidationRequest req;
    validator::ParseAndValidate(c, req);
    Ok(c, service.SetupEmail(Tenant(c), req, middleware::getIP(c)));
  });
}

}  // namespace users
