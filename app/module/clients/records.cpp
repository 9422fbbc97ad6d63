#include "app/module/clients/module.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace clients {

const validator::Record<ClientsCreateRequest> ClientsCreateRequest::fields = validator::record<ClientsCreateRequest>(
    "ClientsCreateRequest", validator::field(&ClientsCreateRequest::name, "name", "required"),
    validator::field(&ClientsCreateRequest::created_by_id, "createdById"));

const validator::Record<ClientsUpdateRequest> ClientsUpdateRequest::fields = validator::record<ClientsUpdateRequest>(
    "ClientsUpdateRequest", validator::field(&ClientsUpdateRequest::name, "name", "required"),
    validator::field(&ClientsUpdateRequest::created_by_id, "createdById").Refers("users"));

}  // namespace clients
