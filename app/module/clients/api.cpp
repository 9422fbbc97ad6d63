// The tenants' group in the API document: words, bodies from the request records, answers from
// the answer record and the clients table.
#include <boost/json.hpp>

#include "app/database/entity/clients.hpp"
#include "app/module/clients/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace clients {

// Only adds entries to the API document and mounts nothing, so paths, messages and access flags
// here must be kept in step with the routes themselves. The designated initializers must follow
// the member order of the struct, or the code does not compile.
void DescribeClientsRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "Clients";
  const auto client = ClientsResponseSchema();
  // The two filters come first and the shared paging parameters are appended after them, so the
  // document lists them in that order.
  std::vector<apidoc::Param> query{{"name", "string", "contained in the value, ignoring case"},
                                   {"createdById", "integer", "equal to the value; text that is no number is ignored"}};
  for (auto& p : apidoc::PagingParams()) query.push_back(p);

  // The schema of one tenant is wrapped as the items of an array, since this route answers with a
  // list.
  docs.Describe("GET", "/clients/",
                {.tag = tag, .summary = "List tenants",
                 .description = "Lists the active tenants, filtered by name and creator, one page at a time.",
                 .query = query, .data = boost::json::object{{"type", "array"}, {"items", client}}, .paged = true,
                 .message = "Clients list successfully retrieved", .tenant = false});
  docs.Describe("GET", "/clients/:id",
                {.tag = tag, .summary = "Show a tenant", .description = "One tenant by its key, active or not.",
                 .data = client, .message = "Clients successfully retrieved", .tenant = false});
  // The answer is described from the clients table itself, not from the answer record the two GET
  // routes use.
  docs.Describe("POST", "/clients/",
                WithBody<ClientsCreateRequest>(
                    {.tag = tag, .summary = "Create a tenant",
                     .description = "Creates a tenant with a new key, recording the acting user (from the bearer "
                                    "token) as its creator.",
                     .data = apidoc::TableSchema(db::clients_table), .message = "Clients successfully created",
                     .bearer = true, .tenant = false}));
  // No data schema is given here or for the delete, as only a message is documented.
  docs.Describe("PUT", "/clients/:id",
                WithBody<ClientsUpdateRequest>(
                    {.tag = tag, .summary = "Rename a tenant",
                     .description = "Changes a tenant's name and, when given, its creator; a key without a tenant "
                                    "changes nothing.",
                     .message = "Clients successfully updated", .bearer = true, .tenant = false}));
  docs.Describe("DELETE", "/clients/:id",
                {.tag = tag, .summary = "Delete a tenant",
                 .description = "Deactivates a tenant, which revokes its key.", .message = "Clients successfully deleted",
                 .bearer = true, .tenant = false});
}

}  // namespace clients
