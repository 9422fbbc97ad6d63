// The approval settings' group in the API document.
#include <boost/json.hpp>

#include "app/module/client_approval_settings/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace client_approval_settings {

// Adds the group's entries to the API document and mounts no route, so a changed path, message or
// service rule has to be repeated here by hand.
void DescribeClientApprovalSettingsRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "ClientApprovalSettings";
  // Built from the same mapper that renders stored rows, so a key added there shows up here
  // without an edit. Create, show and update share it. A real answer drops defaultWorkflowId when
  // no workflow is set, so clients must treat that key as optional.
  const auto settings = ClientApprovalSettingsResponseSchema();
  const std::string base = "/client-approval-settings";
  docs.Describe("POST", base + "/",
                WithBody<CreateClientApprovalSettingsRequest>(
                    {.tag = tag, .summary = "Create the tenant's approval settings",
                     .description = "Stores the tenant's one settings row; a tenant that has one is refused. The "
                                    "default workflow and the exempt ids must belong to the tenant.",
                     .data = settings, .message = "Client approval settings created successfully"}));
  // Showing does not fail for a tenant without a row, and it does not create one either: the
  // defaults are answered with id 0.
  docs.Describe("GET", base + "/",
                {.tag = tag, .summary = "Show the tenant's approval settings",
                 .description = "The tenant's settings row, or the built-in defaults (approval required, nothing "
                                "exempt, active) when it has none.",
                 .data = settings, .message = "Client approval settings successfully retrieved"});
  // Needs a stored row, unlike the show route. Leaving out the default workflow keeps the stored
  // one, so clearing it goes through /default-workflow instead.
  docs.Describe("PUT", base + "/",
                WithBody<UpdateClientApprovalSettingsRequest>(
                    {.tag = tag, .summary = "Update the tenant's approval settings",
                     .description = "Replaces the values the body carries and keeps the others; a list given "
                                    "replaces the stored one.",
                     .data = settings, .message = "Client approval settings successfully updated"}));
  docs.Describe("DELETE", base + "/",
                {.tag = tag, .summary = "Delete the tenant's approval settings",
                 .description = "Removes the row; the built-in defaults apply again.",
                 .message = "Client approval settings successfully deleted"});
  // Needs a stored row and writes one column, so automatic publication and the active flag stay as
  // they were; the enable and disable routes below set those too.
  docs.Describe("POST", base + "/toggle-approval",
                WithBody<ToggleApprovalRequest>(
                    {.tag = tag, .summary = "Switch approval on or off",
                     .description = "Sets whether the tenant's articles need approval; nothing else changes.",
                     .message = "Approval system successfully enabled"}));
  // Besides the plain create, this is the one route that can insert the row, so it also works for
  // a tenant that is still on the built-in defaults.
  docs.Describe("POST", base + "/enable-approval",
                WithBody<EnableApprovalRequest>(
                    {.tag = tag, .summary = "Switch approval on",
                     .description = "Approval on, automatic publication off, active, and the given default workflow "
                                    "(none clears it); creates the row when the tenant has none.",
                     .message = "Approval system successfully enabled with smooth transition"}));
  // Not the mirror image of enabling: it fails when the tenant has no row, and it leaves the
  // stored default workflow in place.
  docs.Describe("POST", base + "/disable-approval",
                WithBody<DisableApprovalRequest>(
                    {.tag = tag, .summary = "Switch approval off",
                     .description = "Approval off, automatic publication on, active.",
                     .message = "Approval system successfully disabled with auto-publish enabled"}));
  // Also needs a stored row; that is looked up before the workflow is checked.
  docs.Describe("PUT", base + "/default-workflow",
                WithBody<SetDefaultWorkflowRequest>(
                    {.tag = tag, .summary = "Set the default workflow",
                     .description = "An active workflow of the tenant; none clears the default.",
                     .message = "Default workflow successfully set"}));
  // The three exemption routes differ in path and wording alone, so they are kept as rows and
  // described by one loop.
  const struct {
    const char* path;
    const char* what;
    const char* message;
  } lists[] = {{"/exempt-users/:action/:user_id", "a user", "User successfully addd from approval exemption"},
               {"/exempt-roles/:action/:role_id", "a user level", "Role successfully addd from approval exemption"},
               {"/exempt-categories/:action/:category_id", "a category",
                "Category successfully addd from approval exemption"}};
  // The first row, for example, gives POST /client-approval-settings/exempt-users/:action/:user_id
  // with the summary "Add or remove an exemption of a user". Action and id travel in the path, so
  // no request body is described.
  for (const auto& l : lists)
    docs.Describe("POST", base + l.path,
                  {.tag = tag, .summary = std::string("Add or remove an exemption of ") + l.what,
                   .description = std::string("action \"add\" appends the id (") + l.what +
                                  " of the tenant) to the list, \"remove\" takes out every occurrence; a tenant "
                                  "without settings changes nothing.",
                   .message = l.message});
}

}  // namespace client_approval_settings
