/*
 * Stores the email addresses left for a tenant, as a declared resource on the kit's plain module.
 * A body is checked against its field rules and ToEntity turns it into a row holding only the
 * address; the resource settings then govern storing, listing, changing and deleting, and the
 * mapper shapes the answers.
 */
#include "app/module/subscription/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/subscriptions.hpp"
#include "app/module/kit/kit.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// The email may be NULL in the table though both requests require it. The database fills in
// is_active and the time stamps when an insert leaves them out.
const Table<Subscription> subscriptions_table{
    "subscriptions",
    col(&Subscription::id, "id", "serial", primary_key),
    col(&Subscription::email, "email", "varchar", nullable),
    col(&Subscription::client_id, "client_id", "uuid", index),
    col(&Subscription::is_active, "is_active", "bool", default_sql("true")),
    col(&Subscription::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&Subscription::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace subscription {
namespace {

using db::Subscription;

struct SubscriptionCreateRequest {
  std::string email;
  static const validator::Record<SubscriptionCreateRequest> fields;

  // Only the address comes from the body. The tenant is no body field; the resource is marked
  // PerTenant instead.
  Subscription ToEntity() const { return {.email = email}; }
};
using C = SubscriptionCreateRequest;
// Two rules apply: the address must be given and must have the form of an email.
const validator::Record<C> C::fields =
    validator::record<C>("SubscriptionCreateRequest", validator::field(&C::email, "email", "required,email"));

// The body's id must be given and is otherwise unused: the path names the row.
struct SubscriptionUpdateRequest : SubscriptionCreateRequest {
  uint32_t id{};
  static const validator::Record<SubscriptionUpdateRequest> fields;
};
using U = SubscriptionUpdateRequest;
// The email rule is inherited, so creating and updating accept the same addresses.
const validator::Record<U> U::fields = validator::record<U>(
    "SubscriptionUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

// The tenant's client_id is left out of the answers.
const response::Mapper<Subscription> answer{
    response::key("id", &Subscription::id), response::key("email", &Subscription::email),
    response::key("isActive", &Subscription::is_active), response::key("createdAt", &Subscription::created_at),
    response::key("updatedAt", &Subscription::updated_at)};

// Creation answers the stored record. An update changes the email alone, and one for a missing row
// is still a success. Deletion is soft, so the row stays in the table, unlike a schedule or a
// province.
const kit::Resource<Subscription> resource{
    .name = "Subscription",
    .group = "/subscription",
    .table = db::subscriptions_table,
    .tenancy = kit::Tenancy::PerTenant,
    .filters = {kit::like("email", &Subscription::email)},
    .order = kit::Order::Requested,
    .answer = answer,
    .create_answer = kit::CreateAnswer::StoredRecord,
    .update = kit::whole(&Subscription::email),
    .update_missing = kit::Missing::Success,
    .remove = kit::soft_delete,
    .access = kit::tenant_staff_reads,
};

}  // namespace

std::unique_ptr<kit::Module> NewSubscriptionModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                   const users::ActingUser& acting) {
  // The resource needs no handler of its own, so the plain module is enough.
  return std::make_unique<kit::PlainModule<Subscription, SubscriptionCreateRequest, SubscriptionUpdateRequest>>(
      database, resource, std::move(log), &acting);
}

}  // namespace subscription
