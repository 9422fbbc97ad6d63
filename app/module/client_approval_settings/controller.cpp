#include <climits>
#include <string>

#include <boost/json.hpp>

#include "app/module/client_approval_settings/module.hpp"
#include "web/http_app.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace client_approval_settings {

namespace {

// One exempt-list route: `action` is exactly "add" or "remove", the id a decimal integer that fits
// the id columns; the success message puts the action word before "d".
void ManageExempt(web::Ctx& c, ClientApprovalSettingsService& service, ExemptList list, const std::string& param,
                  const std::string& noun) {
  const std::string action = c.Params("action");
  if (action != "add" && action != "remove") return response::ErrorBadRequest(c, "Invalid action. Use 'add' or 'remove'");
  const auto id = service::ParseInt(c.Params(param));
  if (!id || *id < INT32_MIN || *id > INT32_MAX) return response::ErrorBadRequest(c, "Invalid " + noun + " ID format");
  const auto tenant = service::Tenant(c);
  if (action == "add")
    service.AddExempt(tenant, list, *id);
  else
    service.RemoveExempt(tenant, list, *id);
  std::string word = noun;
  word[0] = char(word[0] - 'a' + 'A');
  response::Ok(c, word + " successfully " + action + "d from approval exemption");
}

}  // namespace

void RegisterClientApprovalSettingsRoutes(web::App& app, ClientApprovalSettingsService& service) {
  using response::Ok;
  using service::Tenant;
  auto g = app.MakeGroup("/client-approval-settings");

  g.Post("/", [&service](web::Ctx& c) {
    CreateClientApprovalSettingsRequest req;
    validator::ParseAndValidate(c, req);
    Ok(c, "Client approval settings created successfully", service.Create(Tenant(c), req));
  });
  g.Get("/", [&service](web::Ctx& c) {
    Ok(c, "Client approval settings successfully retrieved", service.GetByClientId(Tenant(c)));
  });
  g.Put("/", [&service](web::Ctx& c) {
    UpdateClientApprovalSettingsRequest req;
    validator::ParseAndValidate(c, req);
    Ok(c, "Client approval settings successfully updated", service.Update(Tenant(c), req));
  });
  g.Delete("/", [&service](web::Ctx& c) {
    service.Delete(Tenant(c));
    Ok(c, "Client approval settings successfully deleted");
  });
  g.Post("/toggle-approval", [&service](web::Ctx& c) {
    ToggleApprovalRequest req;
    validator::ParseAndValidate(c, req);
    service.ToggleApprovalRequirement(Tenant(c), req.requires_approval);
    Ok(c, std::string("Approval system successfully ") +
              (req.requires_approval ? "enabled" : "disabled with auto-publish"));
  });
  g.Post("/enable-approval", [&service](web::Ctx& c) {
    EnableApprovalRequest req;
    validator::ParseAndValidate(c, req);
    std::optional<int64_t> workflow;
    if (req.default_workflow_id) workflow = *req.default_workflow_id;
    service.EnableApprovalWithTransition(Tenant(c), workflow);
    Ok(c, "Approval system successfully enabled with smooth transition");
  });
  g.Post("/disable-approval", [&service](web::Ctx& c) {
    DisableApprovalRequest req;
    validator::ParseAndValidate(c, req);
    service.DisableApprovalWithAutoPublish(Tenant(c), req.reason);
    Ok(c, "Approval system successfully disabled with auto-publish enabled");
  });
  g.Put("/default-workflow", [&service](web::Ctx& c) {
    SetDefaultWorkflowRequest req;
    validator::ParseAndValidate(c, req);
    std::optional<int64_t> workflow;
    if (req.workflow_id) workflow = *req.workflow_id;
    service.SetDefaultWorkflow(Tenant(c), workflow);
    Ok(c, "Default workflow successfully set");
  });
  g.Post("/exempt-users/:action/:user_id",
         [&service](web::Ctx& c) { ManageExempt(c, service, ExemptList::Users, "user_id", "user"); });
  g.Post("/exempt-roles/:action/:role_id",
         [&service](web::Ctx& c) { ManageExempt(c, service, ExemptList::Roles, "role_id", "role"); });
  g.Post("/exempt-categories/:action/:category_id",
         [&service](web::Ctx& c) { ManageExempt(c, service, ExemptList::Categories, "category_id", "category"); });
}

}  // namespace client_approval_settings
