/*
 * Serves a tenant's approval settings over HTTP and binds the request bodies to their JSON keys
 * and rules. The factory builds a module that owns repository and service; its Register then
 * mounts the routes, each entered together with its access level and its text for the API
 * document. A handler parses the body if it has one, takes the tenant from the request context,
 * calls the shared service and replies. The handlers keep a reference to the module's service, so
 * the module must outlive the app that can call them.
 */
#include <climits>
#include <string>

#include <boost/json.hpp>

#include "app/module/client_approval_settings/module.hpp"
#include "app/module/kit/kit.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace client_approval_settings {

// The request records' field lists, compiled once here.

const validator::Record<CreateClientApprovalSettingsRequest> CreateClientApprovalSettingsRequest::fields =
    validator::record<CreateClientApprovalSettingsRequest>(
        "CreateClientApprovalSettingsRequest", validator::field(&R::requires_approval, "requiresApproval"),
        validator::field(&R::default_workflow_id, "defaultWorkflowId", "min=1"),
        validator::field(&R::auto_publish_articles, "autoPublishArticles"),
        validator::field(&R::approval_exempt_users, "approvalExemptUsers", "dive,min=1"),
        validator::field(&R::approval_exempt_roles, "approvalExemptRoles", "dive,min=1"),
        validator::field(&R::approval_exempt_categories, "approvalExemptCategories", "dive,min=1"),
        validator::field(&R::require_approval_for, "requireApprovalFor", "dive,min=1"),
        validator::field(&R::skip_approval_for, "skipApprovalFor", "dive,min=1"),
        validator::field(&R::is_active, "isActive"));

// The rules after "dive" apply to the elements of a list, not to the list itself. An empty list
// therefore has no element to fail and passes, which is what lets an update empty a stored list,
// while [0] is refused.
const validator::Record<UpdateClientApprovalSettingsRequest> UpdateClientApprovalSettingsRequest::fields =
    validator::record<UpdateClientApprovalSettingsRequest>(
        "UpdateClientApprovalSettingsRequest", validator::field(&R::requires_approval, "requiresApproval"),
        validator::field(&R::default_workflow_id, "defaultWorkflowId"),
        validator::field(&R::auto_publish_articles, "autoPublishArticles"),
        validator::field(&R::approval_exempt_users, "approvalExemptUsers", "dive,min=1"),
        validator::field(&R::approval_exempt_roles, "approvalExemptRoles", "dive,min=1"),
        validator::field(&R::approval_exempt_categories, "approvalExemptCategories", "dive,min=1"),
        validator::field(&R::require_approval_for, "requireApprovalFor", "dive,min=1"),
        validator::field(&R::skip_approval_for, "skipApprovalFor", "dive,min=1"),
        validator::field(&R::is_active, "isActive"));

// The full type name is spelled out because this struct has no R alias. In the create and update
// records R resolves, as the initializer of a static member is looked up in the scope of its
// class.
const validator::Record<ToggleApprovalRequest> ToggleApprovalRequest::fields = validator::record<ToggleApprovalRequest>(
    "ToggleApprovalRequest", validator::field(&ToggleApprovalRequest::requires_approval, "requiresApproval"));

const validator::Record<EnableApprovalRequest> EnableApprovalRequest::fields = validator::record<EnableApprovalRequest>(
    "EnableApprovalRequest",
    validator::field(&EnableApprovalRequest::default_workflow_id, "defaultWorkflowId", "min=1"),
    validator::field(&EnableApprovalRequest::reason, "reason", "max=500"));

const validator::Record<DisableApprovalRequest> DisableApprovalRequest::fields =
    validator::record<DisableApprovalRequest>(
        "DisableApprovalRequest", validator::field(&DisableApprovalRequest::reason, "reason", "required,max=500"),
        validator::field(&DisableApprovalRequest::handle_action, "handleAction",
                         "required,oneof=auto_approve keep_pending reset_to_draft"));

// The lower bound concerns an id that is given. Leaving the id out has a meaning of its own, since
// the default-workflow handler turns it into a request to clear the default.
const validator::Record<SetDefaultWorkflowRequest> SetDefaultWorkflowRequest::fields =
    validator::record<SetDefaultWorkflowRequest>(
        "SetDefaultWorkflowRequest", validator::field(&SetDefaultWorkflowRequest::workflow_id, "workflowId", "min=1"));

namespace {

// One exempt-list route: `action` is exactly "add" or "remove", the id a decimal integer that fits
// the id columns; the success message puts the action word before "d".
void ManageExempt(web::Ctx& c, ClientApprovalSettingsService& service, ExemptList list, const std::string& param,
                  const std::string& noun, const std::string& word) {
  const std::string action = c.Params("action");
  // The comparison is exact, so "Add" is refused. This check comes before the id is parsed: a
  // request wrong in both parts gets the message about the action.
  if (action != "add" && action != "remove")
    return response::ErrorBadRequest(c, "Invalid action. Use 'add' or 'remove'");
  const auto id = service::ParseInt(c.Params(param));
  // The null test must stay first, because the range tests dereference the result. The bounds are
  // those of a 32-bit integer: "2147483647" goes through, "2147483648" gets a 400 here instead of
  // reaching a column it does not fit.
  if (!id || *id < INT32_MIN || *id > INT32_MAX) return response::ErrorBadRequest(c, "Invalid " + noun + " ID format");
  const auto tenant = service::Tenant(c);
  // Only "add" and "remove" can arrive here, so the else branch means remove. A third action would
  // need its own branch, or it would silently remove. Both service calls return nothing, so the
  // answer cannot say whether the list really changed.
  if (action == "add")
    service.AddExempt(tenant, list, *id);
  else
    service.RemoveExempt(tenant, list, *id);
  // One route, two outcomes: the answer names the action taken, so it writes its own message.
  response::Ok(c, word + " successfully " + action + "d from approval exemption");
}

}  // namespace

// Returns the module through its base type and hands over the caller's share of the logger. The
// repository inside keeps a reference to the database, not a copy, so the database must live at
// least as long as the module.
std::unique_ptr<kit::Module> NewClientApprovalSettingsModule(db::Database& database,
                                                             std::shared_ptr<logger::Logger> log) {
  return std::make_unique<ClientApprovalSettingsModule>(database, std::move(log));
}

void ClientApprovalSettingsModule::Register(web::App& app, apidoc::Document& docs) {
  using apidoc::WithBody;
  using service::Tenant;
  // Built once and shared by the create, read and update routes, which describe the same answer
  // record.
  const auto settings = ClientApprovalSettingsResponseSchema();
  // Without "::" the name "service" is the module's member; "service::" above names the namespace.
  // The local reference lets a lambda capture just the service, and it stays usable after Register
  // returns because it refers to the member itself.
  auto& svc = service;
  kit::Group g(app, docs, "ClientApprovalSettings", "/client-approval-settings");

  g.Add("POST", "/", web::Access::RankedTop,
        WithBody<CreateClientApprovalSettingsRequest>(
            {.summary = "Create the tenant's approval settings",
             .description = "Stores the tenant's one settings row; a tenant that has one is refused. The default "
                            "workflow and the exempt ids must belong to the tenant.",
             .data = settings,
             .message = "Client approval settings created successfully"}),
        [&svc](web::Ctx& c) {
          const auto req = kit::Parsed<CreateClientApprovalSettingsRequest>(c);
          kit::Reply(c, svc.Create(Tenant(c), req));
        });
  // This is the one route here open to SignedIn; the others, which change settings, ask for
  // RankedTop. Keep that split when adding a route.
  g.Add("GET", "/", web::Access::SignedIn,
        {.summary = "Show the tenant's approval settings",
         .description = "The tenant's settings row, or the built-in defaults (approval required, nothing exempt, "
                        "active) when it has none.",
         .data = settings,
         .message = "Client approval settings successfully retrieved"},
        [&svc](web::Ctx& c) { kit::Reply(c, svc.GetByClientId(Tenant(c))); });
  g.Add("PUT", "/", web::Access::RankedTop,
        WithBody<UpdateClientApprovalSettingsRequest>(
            {.summary = "Update the tenant's approval settings",
             .description = "Replaces the values the body carries and keeps the others; a list given replaces the "
                            "stored one.",
             .data = settings,
             .message = "Client approval settings successfully updated"}),
        [&svc](web::Ctx& c) {
          const auto req = kit::Parsed<UpdateClientApprovalSettingsRequest>(c);
          // There is no failure branch in this handler: an exception from parsing or from the
          // service leaves before Reply is called. The same holds for the other handlers that take
          // a body.
          kit::Reply(c, svc.Update(Tenant(c), req));
        });
  g.Add("DELETE", "/", web::Access::RankedTop,
        {.summary = "Delete the tenant's approval settings",
         .description = "Removes the row; the built-in defaults apply again.",
         .message = "Client approval settings successfully deleted"},
        [&svc](web::Ctx& c) {
          // The service returns no record, so the reply carries no data. A read after this still
          // gets an answer, since the service then falls back to the defaults.
          svc.Delete(Tenant(c));
          kit::Reply(c);
        });
  g.Add("POST", "/toggle-approval", web::Access::RankedTop,
        WithBody<ToggleApprovalRequest>({.summary = "Switch approval on or off",
                                         .description = "Sets whether the tenant's articles need approval; nothing "
                                                        "else changes.",
                                         .message = "Approval system successfully enabled"}),
        [&svc](web::Ctx& c) {
          const auto req = kit::Parsed<ToggleApprovalRequest>(c);
          // Nothing comes back from the service, so the message below is chosen from the requested
          // value: true gives "enabled", false gives "disabled with auto-publish".
          svc.ToggleApprovalRequirement(Tenant(c), req.requires_approval);
          // One route, two outcomes: the answer says which way it switched, so it writes its own message.
          response::Ok(c, std::string("Approval system successfully ") +
                              (req.requires_approval ? "enabled" : "disabled with auto-publish"));
        });
  g.Add("POST", "/enable-approval", web::Access::RankedTop,
        WithBody<EnableApprovalRequest>(
            {.summary = "Switch approval on",
             .description = "Approval on, automatic publication off, active, and the given default workflow (none "
                            "clears it); creates the row when the tenant has none.",
             .message = "Approval system successfully enabled with smooth transition"}),
        [&svc](web::Ctx& c) {
          const auto req = kit::Parsed<EnableApprovalRequest>(c);
          // Widens the optional 32-bit id to the 64-bit type the service takes. It must stay empty
          // when the body names no workflow, because empty means "clear the default"; passing 0
          // instead would ask for a workflow with id 0.
          std::optional<int64_t> workflow;
          if (req.default_workflow_id) workflow = *req.default_workflow_id;
          svc.EnableApprovalWithTransition(Tenant(c), workflow);
          kit::Reply(c);
        });
  g.Add(
      "POST", "/disable-approval", web::Access::RankedTop,
      WithBody<DisableApprovalRequest>({.summary = "Switch approval off",
                                        .description = "Approval off, automatic publication on, active.",
                                        .message = "Approval system successfully disabled with auto-publish enabled"}),
      [&svc](web::Ctx& c) {
        const auto req = kit::Parsed<DisableApprovalRequest>(c);
        svc.DisableApprovalWithAutoPublish(Tenant(c), req.reason);
        kit::Reply(c);
      });
  g.Add(
      "PUT", "/default-workflow", web::Access::RankedTop,
      WithBody<SetDefaultWorkflowRequest>({.summary = "Set the default workflow",
                                           .description = "An active workflow of the tenant; none clears the default.",
                                           .message = "Default workflow successfully set"}),
      [&svc](web::Ctx& c) {
        const auto req = kit::Parsed<SetDefaultWorkflowRequest>(c);
        // As in enable-approval, an empty value travels on and clears the default, while 12 asks
        // for workflow 12.
        std::optional<int64_t> workflow;
        if (req.workflow_id) workflow = *req.workflow_id;
        svc.SetDefaultWorkflow(Tenant(c), workflow);
        kit::Reply(c);
      });
  // Each row becomes one route with the same handler. For example POST
  // /client-approval-settings/exempt-roles/remove/7 uses the second row: "role_id" yields "7", the
  // service is told to remove 7 from Roles, and the answer is "Role successfully removed from
  // approval exemption".
  const struct {
    const char* path;
    ExemptList list;
    // Must equal the last placeholder in path without its colon, because ManageExempt looks the id
    // up under this name.
    const char* param;
    const char* noun;  // in "Invalid user ID format"
    const char* word;  // in "User successfully added from approval exemption"
    // Goes into the API document only, as in "Add or remove an exemption of a user level".
    const char* what;
  } lists[] = {{"/exempt-users/:action/:user_id", ExemptList::Users, "user_id", "user", "User", "a user"},
               {"/exempt-roles/:action/:role_id", ExemptList::Roles, "role_id", "role", "Role", "a user level"},
               {"/exempt-categories/:action/:category_id", ExemptList::Categories, "category_id", "category",
                "Category", "a category"}};
  for (const auto& l : lists) {
    // The row is captured by value because the table is local to Register and gone when a request
    // arrives. Its pointers stay valid, as they point to string literals.
    g.Add("POST", l.path, web::Access::RankedTop,
          {.summary = std::string("Add or remove an exemption of ") + l.what,
           .description = std::string("action \"add\" appends the id (") + l.what +
                          " of the tenant) to the list, \"remove\" takes out every occurrence; a tenant without "
                          "settings changes nothing.",
           .message = std::string(l.word) + " successfully addd from approval exemption"},
          [&svc, l](web::Ctx& c) { ManageExempt(c, svc, l.list, l.param, l.noun, l.word); });
  }
}

}  // namespace client_approval_settings
