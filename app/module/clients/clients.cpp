#include "app/module/clients/module.hpp"

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/clients.hpp"
#include "app/database/errors.hpp"
#include "app/module/kit/kit.hpp"
#include "base/uuid.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "web/status.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<Clients> clients_table{"clients",
                                   col(&Clients::id, "id", "uuid", primary_key),
                                   col(&Clients::name, "name", "varchar"),
                                   col(&Clients::created_by_id, "created_by_id", "int4"),
                                   col(&Clients::is_active, "is_active", "boolean", default_sql("true")),
                                   col(&Clients::created_at, "created_at", "timestamptz", default_sql("now()")),
                                   col(&Clients::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace clients {
namespace {

using db::Clients;

// createdById is accepted and not used: the creator is the acting user.
struct ClientsCreateRequest {
  std::string name;
  std::optional<uint32_t> created_by_id;
  static const validator::Record<ClientsCreateRequest> fields;

  Clients ToEntity() const {
    Clients c{.name = name, .created_at = db::Now()};
    if (created_by_id) c.created_by_id = *created_by_id;
    return c;
  }
};
using C = ClientsCreateRequest;
const validator::Record<C> C::fields =
    validator::record<C>("ClientsCreateRequest", validator::field(&C::name, "name", "required"),
                         validator::field(&C::created_by_id, "createdById"));

// createdById, when present, replaces the stored creator and must name a user; isActive, when
// present, ends the tenant or brings an ended one back.
struct ClientsUpdateRequest : ClientsCreateRequest {
  std::optional<bool> is_active;
  static const validator::Record<ClientsUpdateRequest> fields;

  Clients ToEntity() const {
    Clients c = C::ToEntity();
    c.created_at.reset();
    c.updated_at = db::Now();
    c.is_active = is_active;
    return c;
  }
};
using U = ClientsUpdateRequest;
const validator::Record<U> U::fields =
    validator::record<U>("ClientsUpdateRequest", validator::Extends<C>({"name"}),
                         validator::field<U>(&C::created_by_id, "createdById").Refers("users"),
                         validator::field<U>(&U::is_active, "isActive"));

// Whether a tenant is active decides whether its key opens anything: its own users end it only
// through the delete, and only a user of no tenant brings an ended one back.
constexpr const char* kActivityNotOwn = "only a user of no tenant may change whether a tenant is active";

// `ClientsResponse`.
const response::Mapper<Clients> answer{response::key("clientId", &Clients::id),
                                       response::key("name", &Clients::name),
                                       response::key("createdById", &Clients::created_by_id),
                                       response::key("isActive", &Clients::is_active),
                                       response::key("createdAt", &Clients::created_at),
                                       response::key("updatedAt", &Clients::updated_at)};

// The tenant of the acting user (the access check resolved it); none for a user of no tenant,
// who sees every tenant.
std::optional<std::string> OwnTenant(const web::Ctx& c) {
  const auto user = users::ActingUser::Resolved(c);
  if (user && user->row.client_id && !user->row.client_id->empty()) return user->row.client_id;
  return std::nullopt;
}

const kit::Resource<Clients> resource{
    .name = "Clients",
    .group = "/clients",
    .table = db::clients_table,
    .tenancy = kit::Tenancy::Shared,  // the rows are the tenants themselves
    .filters = {kit::contains("name", &Clients::name), kit::number("createdById", &Clients::created_by_id)},
    .order = kit::Order::Requested,
    .answer = answer,
    .create_answer = kit::CreateAnswer::StoredRecord,
    .update = kit::skip_zero<Clients>(),
    .update_missing = kit::Missing::Success,
    .remove = kit::soft_delete,
    // Any signed-in user reads (a tenant's user only its own tenant) and creates; ending or
    // changing a tenant takes its top level.
    .access = {web::Access::SignedIn, web::Access::SignedIn, web::Access::RankedTop},
    .key = kit::Key::Uuid,
    // Tenants are made and read before a client holds a key of its own.
    .tenant_key = kit::TenantKey::NotNeeded,
    .list_scope =
        [](web::Ctx& c, const kit::Tenant&, db::Where<Clients>& where) {
          if (const auto own = OwnTenant(c)) where.Eq(&Clients::id, *own);
        },
};

class Module final : public kit::Module {
 public:
  Module(db::Database& database, std::shared_ptr<logger::Logger> log, const users::ActingUser& acting)
      : store_(database, resource), log_(std::move(log)), acting_(acting) {}

  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<Clients>(app, docs, store_, log_)
        .List({.description = "A tenant's user lists only its own tenant; a user of no tenant lists every one."})
        .Add("GET", "/:id", web::Access::SignedIn,
             {.summary = "Show one Clients by id",
              .description = "A tenant's user sees only its own tenant (another answers \"record not found\").",
              .data = answer.Schema(),
              .message = "Clients successfully retrieved"},
             [this](web::Ctx& c) {
               const auto id = kit::UuidOf(c);
               const auto own = OwnTenant(c);
               if (own && *own != id) throw db::NotFound();
               kit::Reply(c, answer.ToJson(store_.FindOne(std::nullopt, id)));
             })
        .Create<C>(
            [this](web::Ctx& c, Clients& row) {
              // Tenants are created outside any tenant: the acting user only has to be an active user.
              row.created_by_id = acting_.RequireUser(*log_, service::Authorization(c), std::nullopt).row.id;
              row.id = service::NewUuid();
              log_->Info().Any("new data", db::clients_table.ToJson(row)).Msg();
            },
            {.description = "Creates a tenant with a new key, recording the acting user (from the bearer token) "
                            "as its creator.",
             .bearer = true})
        .Update<U>(
            [this](web::Ctx& c, Clients& row) {
              RequireOwnUser(c);
              if (!row.is_active) return;
              if (OwnTenant(c)) throw response::Error(web::status::kForbidden, kActivityNotOwn);
              // Ending or bringing back a tenant that does not exist is no success.
              store_.FindOne(std::nullopt, kit::UuidOf(c));
            },
            {.description = "Changes a tenant's name and, when given, its creator; a key without a tenant changes "
                            "nothing. `isActive`, for a user of no tenant only (403 otherwise), ends the tenant or "
                            "brings an ended one back; with it, a key without a tenant answers \"record not found\".",
             .bearer = true})
        .Delete([this](web::Ctx& c) { RequireOwnUser(c); },
                {.description = "Deactivates a tenant, which revokes its key.", .bearer = true});
  }

 private:
  // A tenant is changed by its own users or by a user of no tenant (403 otherwise).
  void RequireOwnUser(web::Ctx& c) const {
    const auto own = OwnTenant(c);
    if (own && *own != kit::UuidOf(c))
      throw response::Error(web::status::kForbidden,
                            "a tenant is changed only by its own users or a user of no tenant");
  }

  kit::Store<Clients> store_;
  std::shared_ptr<logger::Logger> log_;
  const users::ActingUser& acting_;
};

}  // namespace

std::unique_ptr<kit::Module> NewClientsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                              const users::ActingUser& acting) {
  return std::make_unique<Module>(database, std::move(log), acting);
}

}  // namespace clients
