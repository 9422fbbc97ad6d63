#include "app/module/custom_static_pages/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/custom_static_pages.hpp"
#include "app/module/kit/kit.hpp"
#include "utils/validator/time.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<CustomStaticPages> custom_static_pages_table{
    "custom_static_pages",
    col(&CustomStaticPages::id, "id", "serial", primary_key),
    col(&CustomStaticPages::title, "title", "varchar", nullable),
    col(&CustomStaticPages::description, "description", "varchar", nullable),
    col(&CustomStaticPages::slug, "slug", "varchar", nullable),
    col(&CustomStaticPages::html_body, "html_body", "text", nullable),
    col(&CustomStaticPages::is_active, "is_active", "bool"),
    col(&CustomStaticPages::client_id, "client_id", "uuid"),
    col(&CustomStaticPages::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&CustomStaticPages::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace custom_static_pages {
namespace {

using db::CustomStaticPages;

// The slug is stored as given: no format rule, no uniqueness, nothing derived from the title.
struct CustomStaticPagesCreateRequest {
  std::string title, description, slug, html_body;
  static const validator::Record<CustomStaticPagesCreateRequest> fields;

  CustomStaticPages ToEntity() const {
    return {.title = title, .description = description, .slug = slug, .html_body = html_body, .is_active = true};
  }
};
using C = CustomStaticPagesCreateRequest;
const validator::Record<C> C::fields = validator::record<C>(
    "CustomStaticPagesCreateRequest", validator::field(&C::title, "title", "required"),
    validator::field(&C::description, "description"), validator::field(&C::slug, "slug", "required"),
    validator::field(&C::html_body, "htmlBody", "required"));

// The body's id must be given and is otherwise unused: the path names the row. `updated_at`
// (snake_case among camelCase keys) is stored when given, else the time of the update.
struct CustomStaticPagesUpdateRequest : CustomStaticPagesCreateRequest {
  uint32_t id{};
  std::optional<db::Time> updated_at;
  static const validator::Record<CustomStaticPagesUpdateRequest> fields;

  CustomStaticPages ToEntity() const {
    auto row = CustomStaticPagesCreateRequest::ToEntity();
    row.updated_at = updated_at.value_or(db::Now());
    return row;
  }
};
using U = CustomStaticPagesUpdateRequest;
const validator::Record<U> U::fields =
    validator::record<U>("CustomStaticPagesUpdateRequest", validator::field<U>(&U::id, "id", "required"),
                         validator::Extends<C>(), validator::field<U>(&U::updated_at, "updated_at"));

const response::Mapper<CustomStaticPages> answer{response::key("id", &CustomStaticPages::id),
                                                 response::key("title", &CustomStaticPages::title),
                                                 response::key("description", &CustomStaticPages::description),
                                                 response::key("slug", &CustomStaticPages::slug),
                                                 response::key("htmlBody", &CustomStaticPages::html_body),
                                                 response::key("isActive", &CustomStaticPages::is_active),
                                                 response::key("createdAt", &CustomStaticPages::created_at),
                                                 response::key("updatedAt", &CustomStaticPages::updated_at)};

const kit::Resource<CustomStaticPages> resource{
    .name = "CustomStaticPages",
    .group = "/custom-static-pages",
    .table = db::custom_static_pages_table,
    .tenancy = kit::Tenancy::PerTenant,
    .filters = {kit::like("title", &CustomStaticPages::title),
                kit::like("description", &CustomStaticPages::description), kit::like("slug", &CustomStaticPages::slug)},
    .order = kit::Order::Requested,
    .answer = answer,
    .create_answer = kit::CreateAnswer::StoredRecord,
    // A body without a description empties it; updated_at is the body's or the update's time.
    .update = kit::whole(&CustomStaticPages::title, &CustomStaticPages::description, &CustomStaticPages::slug,
                         &CustomStaticPages::html_body)
                  .Stamp(db::UpdatedAt::FromRow),
    .update_missing = kit::Missing::Success,
    .remove = kit::soft_delete_keeping_updated_at,
    .access = kit::public_content,
};

class Module final : public kit::Module {
 public:
  Module(db::Database& database, std::shared_ptr<logger::Logger> log)
      : store_(database, resource), log_(std::move(log)) {}

  // What a site shows for a slug: an active page of the tenant with exactly that slug (case
  // and blanks count), the oldest when several share it. A deleted page is not served.
  CustomStaticPages FindOneBySlug(const kit::Tenant& tenant, const std::string& slug) {
    return db::Get(store_.database(), db::custom_static_pages_table,
                   store_.Scope(tenant).Active().Eq(&CustomStaticPages::slug, slug), {db::Asc(&CustomStaticPages::id)});
  }

  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<CustomStaticPages>(app, docs, store_, log_)
        .List()
        .Show()
        .Add("GET", "/slug/:slug", web::Access::Public,
             {.summary = "Show the active CustomStaticPages with a slug",
              .description = "The slug is compared exactly; of several active pages with it, the lowest id.",
              .data = answer.Schema(),
              .message = "CustomStaticPages successfully retrieved"},
             [this](web::Ctx& c) { kit::Reply(c, answer.ToJson(FindOneBySlug(kit::TenantOf(c), c.Params("slug")))); })
        .Create<CustomStaticPagesCreateRequest>()
        .Update<CustomStaticPagesUpdateRequest>()
        .Delete();
  }

 private:
  kit::Store<CustomStaticPages> store_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace

std::unique_ptr<kit::Module> NewCustomStaticPagesModule(db::Database& database, std::shared_ptr<logger::Logger> log) {
  return std::make_unique<Module>(database, std::move(log));
}

}  // namespace custom_static_pages
