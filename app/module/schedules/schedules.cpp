/*
 * Serves a tenant's schedule entries: the kit supplies listing, reading, updating and deleting
 * from the resource settings, and the module adds its own creation. On creation the body is parsed
 * and checked, the tenant and acting user are taken from the request, and the row is stored with
 * that user as its creator. Updates use a body derived from the create body, with its own field
 * list and a status. Optional members run through the whole path, because an update must tell a
 * value left out from one that is false, 0 or empty.
 */
#include "app/module/schedules/module.hpp"

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/schedules.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "utils/validator/errors.hpp"
#include "utils/validator/time.hpp"
#include "web/http_app.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// The database fills in false, true and now() for columns that an insert leaves out. The two days
// are date columns and keep no time of day, whereas start_time and end_time are plain text that
// the database does not interpret.
const Table<Schedules> schedules_table{
    "schedules",
    col(&Schedules::id, "id", "serial", primary_key),
    col(&Schedules::title, "title", "varchar"),
    col(&Schedules::description, "description", "varchar"),
    col(&Schedules::location, "location", "varchar"),
    col(&Schedules::is_live_streaming, "is_live_streaming", "bool", default_sql("false")),
    col(&Schedules::live_streaming_url, "live_streaming_url", "varchar"),
    col(&Schedules::type_id, "type_id", "int4"),
    col(&Schedules::start_date, "start_date", "date"),
    col(&Schedules::end_date, "end_date", "date"),
    col(&Schedules::start_time, "start_time", "varchar"),
    col(&Schedules::end_time, "end_time", "varchar"),
    col(&Schedules::speakers, "speakers", "varchar"),
    col(&Schedules::poster_image_path, "poster_image_path", "varchar"),
    col(&Schedules::created_by_id, "created_by_id", "int4"),
    col(&Schedules::status_id, "status_id", "int4"),
    col(&Schedules::client_id, "client_id", "uuid", index),
    col(&Schedules::is_active, "is_active", "bool", default_sql("true")),
    col(&Schedules::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&Schedules::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace schedules {
namespace {

using db::Schedules;

// Days come as RFC 3339 time stamps and are stored as the day they fall on in UTC.
// `createdById` is read but never stored: the creator is the acting user.
struct SchedulesCreateRequest {
  // Strings and numbers held plainly are the required ones. The std::optional members may be
  // absent from the body, and the update depends on that difference to leave a column alone.
  std::string title, description, location, speakers;
  int32_t type_id{};
  std::optional<bool> is_live_streaming;
  std::optional<std::string> live_streaming_url, start_time, end_time, poster_image_path;
  std::optional<db::Time> start_date, end_date;
  std::optional<uint32_t> created_by_id;
  static const validator::Record<SchedulesCreateRequest> fields;

  // The tenant, status and creator are not set here. The tenant is given to the store separately,
  // Save fills in the creator, and the update request's own ToEntity adds the status.
  Schedules ToEntity() const {
    return {.title = title,
            .description = description,
            .location = location,
            .is_live_streaming = is_live_streaming,
            .live_streaming_url = live_streaming_url,
            .type_id = type_id,
            .start_date = start_date,
            .end_date = end_date,
            .start_time = start_time,
            .end_time = end_time,
            .speakers = speakers,
            .poster_image_path = poster_image_path};
  }
};
using C = SchedulesCreateRequest;
// Of the optional fields only liveStreamingUrl carries a rule, http_url; the others are read with
// no further rule named here. The keys are camelCase and must match the names that the update's
// field list repeats.
const validator::Record<C> C::fields = validator::record<C>(
    "SchedulesCreateRequest", validator::field<C>(&C::title, "title", "required"),
    validator::field<C>(&C::description, "description", "required"),
    validator::field<C>(&C::location, "location", "required"),
    validator::field<C>(&C::is_live_streaming, "isLiveStreaming"),
    validator::field<C>(&C::live_streaming_url, "liveStreamingUrl", "http_url"),
    validator::field<C>(&C::type_id, "typeId", "required"), validator::field<C>(&C::start_date, "startDate"),
    validator::field<C>(&C::end_date, "endDate"), validator::field<C>(&C::start_time, "startTime"),
    validator::field<C>(&C::end_time, "endTime"), validator::field<C>(&C::speakers, "speakers", "required"),
    validator::field<C>(&C::poster_image_path, "posterImagePath"),
    validator::field<C>(&C::created_by_id, "createdById"));

// Everything the create body carries but `createdById`, and the status.
struct SchedulesUpdateRequest : SchedulesCreateRequest {
  std::optional<int32_t> status_id;
  static const validator::Record<SchedulesUpdateRequest> fields;

  // Neither version is virtual, so this one hides the base version instead of overriding it. The
  // status is carried only when the call is made on the update type; through a reference to
  // SchedulesCreateRequest it would be lost.
  Schedules ToEntity() const {
    auto row = SchedulesCreateRequest::ToEntity();
    row.status_id = status_id;
    return row;
  }
};
using U = SchedulesUpdateRequest;
// The inherited keys are listed by name, unlike a bare Extends<C>(), which keeps createdById out
// of the update body. A field added to the create request must also be added to this list and to
// the resource's update columns before an update can change it.
const validator::Record<U> U::fields = validator::record<U>(
    "SchedulesUpdateRequest",
    validator::Extends<C>({"title", "description", "location", "isLiveStreaming", "liveStreamingUrl", "typeId",
                           "startDate", "endDate", "startTime", "endTime", "speakers", "posterImagePath"}),
    validator::field<U>(&U::status_id, "statusId"));

// No type or status list exists: their names stay empty (typeName) or null.
const response::Mapper<Schedules> answer{
    response::key("id", &Schedules::id),
    response::key("title", &Schedules::title),
    response::key("description", &Schedules::description),
    response::key("location", &Schedules::location),
    response::key("isLiveStreaming", &Schedules::is_live_streaming),
    response::key("liveStreamingUrl", &Schedules::live_streaming_url),
    response::key("typeId", &Schedules::type_id),
    response::key<Schedules>(
        "typeName", [](const Schedules&) { return boost::json::value(""); }, boost::json::object{{"type", "string"}}),
    response::key("startDate", &Schedules::start_date),
    response::key("endDate", &Schedules::end_date),
    response::key("startTime", &Schedules::start_time),
    response::key("endTime", &Schedules::end_time),
    response::key("speakers", &Schedules::speakers),
    response::key("posterImagePath", &Schedules::poster_image_path),
    response::key("createdById", &Schedules::created_by_id),
    response::key<Schedules>(
        "createdByName", [](const Schedules&) { return boost::json::value(nullptr); },
        boost::json::object{{"type", "string"}, {"x-nullable", true}}),
    response::key("statusId", &Schedules::status_id),
    response::key<Schedules>(
        "statusName", [](const Schedules&) { return boost::json::value(nullptr); },
        boost::json::object{{"type", "string"}, {"x-nullable", true}}),
    response::key("isActive", &Schedules::is_active),
    response::key("createdAt", &Schedules::created_at),
    response::key("updatedAt", &Schedules::updated_at)};

// The fixed order sorts by creation time and then by id, both descending, so entries created at
// the same instant still have one definite order: with equal times, id 9 comes before id 7 on
// every page. In the update, leaving out an optional key keeps the stored value, so omission
// cannot be used to clear a column. An update of a missing entry is answered as a success, and a
// delete removes the row itself.
const kit::Resource<Schedules> resource{
    .name = "Schedules",
    .group = "/schedules",
    .table = db::schedules_table,
    .tenancy = kit::Tenancy::PerTenant,
    .filters = {kit::like("title", &Schedules::title), kit::like("description", &Schedules::description),
                kit::like("location", &Schedules::location), kit::number("typeId", &Schedules::type_id),
                kit::date_from("startDate", &Schedules::start_date), kit::date_to("endDate", &Schedules::end_date),
                kit::flag("isLiveStreaming", &Schedules::is_live_streaming),
                kit::like("speakers", &Schedules::speakers), kit::number("statusId", &Schedules::status_id),
                kit::number("createdById", &Schedules::created_by_id, false)},
    .order = kit::Order::Fixed,  // newest first, whatever sort and sortBy say
    .answer = answer,
    .create_answer = kit::CreateAnswer::None,  // the module's own create answers the entry
    // The required values always; an optional one only when the body carries it (false, 0 and
    // the empty text included). created_by_id never changes.
    .update = kit::whole(&Schedules::title, &Schedules::description, &Schedules::location, &Schedules::type_id,
                         &Schedules::speakers)
                  .WhenSet(&Schedules::is_live_streaming, &Schedules::live_streaming_url, &Schedules::start_date,
                           &Schedules::end_date, &Schedules::start_time, &Schedules::end_time,
                           &Schedules::poster_image_path, &Schedules::status_id),
    .update_missing = kit::Missing::Success,
    .remove = kit::hard_delete_if_present,
    .singular = "Schedule",
    .fixed_order = {db::Desc(&Schedules::created_at), db::Desc(&Schedules::id)},
    .paging = kit::Paging::Checked,
    .access = kit::public_content,
};

// Takes the place of kit::PlainModule because creation differs in two ways: the creator comes from
// the request's user, and the answer shows the days as sent. The remaining routes work on the same
// store through kit::Routes.
class Module final : public kit::Module {
 public:
  // The acting user is kept by reference, so it must outlive the module; the store is tied to the
  // schedules resource for good.
  Module(db::Database& database, std::shared_ptr<logger::Logger> log, const users::ActingUser& acting)
      : store_(database, resource), log_(std::move(log)), acting_(acting) {}

  // The entry as stored, created by the acting user when there is one (never the body's id);
  // the answer echoes the days as the body gave them.
  boost::json::value Save(const kit::Tenant& tenant, const SchedulesCreateRequest& req,
                          const std::optional<users::User>& user) {
    // The row starts without a creator, so an entry made when no user is known keeps created_by_id
    // empty instead of falling back to the body's value.
    auto row = req.ToEntity();
    if (user) row.created_by_id = user->row.id;
    // The stored row replaces the one that was sent, so the answer is built from what the store
    // returned and not from the request alone.
    row = store_.Create(tenant, std::move(row));
    // The stored days have lost their time of day and may fall on another date. For example, 20:00
    // at offset -05:00 is 01:00 UTC on the next day, so the next day is stored. This answer
    // carries the request's value, while a later read gives the stored day. The row was already
    // written, so these two assignments change only the answer.
    row.start_date = req.start_date;
    row.end_date = req.end_date;
    return answer.ToJson(row);
  }

  void Register(web::App& app, apidoc::Document& docs) override {
    // Registered ahead of the routes, so that the user middleware is in place for the group before
    // the create handler asks for the acting user.
    app.Use("/schedules", users::UserMiddleware(acting_));
    // Only the POST route is written by hand; the others follow the resource settings. Its handler
    // captures this, so the module must live as long as the app may call it.
    kit::Routes<Schedules>(app, docs, store_, log_)
        .List()
        .Show()
        .Add("POST", "/", web::Access::SignedIn,
             apidoc::WithBody<SchedulesCreateRequest>(
                 {.summary = "Create Schedules",
                  .description = "The creator is the signed-in user, if any; createdById is not stored.",
                  .data = answer.Schema(),
                  .message = "Schedule successfully created",
                  .bearer = true}),
             [this](web::Ctx& c) {
               // The body is parsed and checked first, before the tenant is looked up or anything
               // is stored.
               SchedulesCreateRequest req;
               validator::ParseAndValidate(c, req);
               const auto tenant = kit::TenantOf(c);
               // A request without a tenant is logged with an empty clientId. The optional itself
               // goes on to Save unchanged, so the store still sees that there was no tenant.
               log_->Info().Str("clientId", tenant.value_or("")).Msg();
               // The user is looked up for each request and may be absent. Save takes it as an
               // optional for that reason.
               kit::Reply(c, Save(tenant, req, acting_.Of(c, *log_)));
             })
        .Update<SchedulesUpdateRequest>()
        .Delete();
  }

 private:
  // Shared by the kit's routes and by Save, so created entries and listed ones go through the same
  // resource settings.
  kit::Store<Schedules> store_;
  std::shared_ptr<logger::Logger> log_;
  // Not owned: in this program the object lives in the struct that also holds the module, declared
  // above it.
  const users::ActingUser& acting_;
};

}  // namespace

std::unique_ptr<kit::Module> NewSchedulesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting) {
  return std::make_unique<Module>(database, std::move(log), acting);
}

}  // namespace schedules
