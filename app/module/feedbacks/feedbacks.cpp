/*
 * Takes in messages from a tenant's site visitors, serves them to staff and counts them by
 * calendar day. A request body is checked against its field record, turned into a row by ToEntity
 * and handled by the kit's standard routes as the resource constant directs, with the answer
 * mapper shaping what goes out. The monthly statistic has its own path: ReadYear checks the year,
 * MonthlyStats queries and fills a grid of days, and the kit sends the result. The resource is
 * initialised from the table and the mapper, so both must stay defined above it.
 */
#include "app/module/feedbacks/module.hpp"

#include <chrono>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/feedbacks.hpp"
#include "app/module/kit/kit.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// SQL defaults cover the status, the active flag and both timestamps, which ToEntity leaves unset
// on a new row.
const Table<Feedbacks> feedbacks_table{"feedbacks",
                                       col(&Feedbacks::id, "id", "serial", primary_key),
                                       col(&Feedbacks::message, "message", "varchar", nullable),
                                       col(&Feedbacks::comment_from_name, "comment_from_name", "varchar", nullable),
                                       col(&Feedbacks::comment_from_email, "comment_from_email", "varchar", nullable),
                                       col(&Feedbacks::status_id, "status_id", "int4", default_sql("0")),
                                       col(&Feedbacks::approved_at, "approved_at", "timestamptz"),
                                       col(&Feedbacks::reply_message, "reply_message", "varchar"),
                                       col(&Feedbacks::client_id, "client_id", "uuid", index),
                                       col(&Feedbacks::is_active, "is_active", "bool", default_sql("true")),
                                       col(&Feedbacks::created_at, "created_at", "timestamptz", default_sql("now()")),
                                       col(&Feedbacks::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace feedbacks {
namespace {

using db::Feedbacks;

// The sender's address is kept as given: its form is not checked.
struct FeedbacksCreateRequest {
  std::string message, comment_from_name, comment_from_email;
  static const validator::Record<FeedbacksCreateRequest> fields;

  // Fills just the sender's three fields, so a body cannot set the status, approval, reply or
  // tenant. The update request inherits this unchanged, which is why its id never reaches the row.
  Feedbacks ToEntity() const {
    return {.message = message, .comment_from_name = comment_from_name, .comment_from_email = comment_from_email};
  }
};
using C = FeedbacksCreateRequest;
const validator::Record<C> C::fields =
    validator::record<C>("FeedbacksCreateRequest", validator::field(&C::message, "message", "required"),
                         validator::field(&C::comment_from_name, "commentFromName", "required"),
                         validator::field(&C::comment_from_email, "commentFromEmail", "required"));

// The body's id must be given and is otherwise unused: the path names the row.
struct FeedbacksUpdateRequest : FeedbacksCreateRequest {
  uint32_t id{};
  static const validator::Record<FeedbacksUpdateRequest> fields;
};
using U = FeedbacksUpdateRequest;
// Extends takes over the three create fields with their rules, so a rule changed there also
// changes updates.
const validator::Record<U> U::fields = validator::record<U>(
    "FeedbacksUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

// The tenant's id is left out of the answers. The status, approval and reply are shown although
// neither request body can carry them.
const response::Mapper<Feedbacks> answer{response::key("id", &Feedbacks::id),
                                         response::key("message", &Feedbacks::message),
                                         response::key("commentFromName", &Feedbacks::comment_from_name),
                                         response::key("commentFromEmail", &Feedbacks::comment_from_email),
                                         response::key("statusId", &Feedbacks::status_id),
                                         response::key("approvedAt", &Feedbacks::approved_at),
                                         response::key("replyMessage", &Feedbacks::reply_message),
                                         response::key("isActive", &Feedbacks::is_active),
                                         response::key("createdAt", &Feedbacks::created_at),
                                         response::key("updatedAt", &Feedbacks::updated_at)};

// The update names the same three columns that ToEntity fills, leaving the status, approval and
// reply as stored. A new editable field therefore has to be added to the request, to ToEntity and
// to this list. Deletion is soft, so a deleted feedback keeps its row and still counts in the
// monthly statistic.
const kit::Resource<Feedbacks> resource{
    .name = "Feedbacks",
    .group = "/feedbacks",
    .table = db::feedbacks_table,
    .tenancy = kit::Tenancy::PerTenant,
    .filters = {kit::like("message", &Feedbacks::message), kit::like("commentFromName", &Feedbacks::comment_from_name),
                kit::like("commentFromEmail", &Feedbacks::comment_from_email),
                kit::number("statusId", &Feedbacks::status_id)},
    .order = kit::Order::Requested,
    .answer = answer,
    .create_answer = kit::CreateAnswer::StoredRecord,
    .update = kit::whole(&Feedbacks::message, &Feedbacks::comment_from_name, &Feedbacks::comment_from_email),
    .update_missing = kit::Missing::Success,
    .remove = kit::soft_delete_keeping_updated_at,
    .access = kit::tenant_staff_reads,
};

// The query's year: a decimal integer (else the parser's text) from 1900 to 2100.
int ReadYear(const std::string& text) {
  const auto year = service::ParseInt(text);
  if (!year) throw std::invalid_argument("invalid year \"" + text + "\": not a decimal number");
  // Both ends are allowed: 1900 and 2100 pass, 1899 and 2101 throw. The check comes before the
  // narrowing to int, so the cast cannot lose digits.
  if (*year < 1900 || *year > 2100) throw std::runtime_error("invalid year");
  return int(*year);
}

using namespace std::chrono;

// Feedbacks per day of each month of `year` (deleted ones too), days as they fall in UTC: the
// year is bound as the two instants that bound it and the day read in UTC, so the database
// session's time zone plays no part.
boost::json::array MonthlyStats(db::Executor& ex, const kit::Tenant& tenant, int year) {
  const auto& t = db::feedbacks_table;
  // The range is half open. For 2024 it runs from 2024-01-01 00:00 UTC up to, but not including,
  // 2025-01-01 00:00 UTC, so no instant of the last day is missed.
  const db::Time from = sys_days{std::chrono::year(year) / January / 1};
  const db::Time to = sys_days{std::chrono::year(year + 1) / January / 1};
  // There is no Active() condition here, which is what keeps deleted feedbacks in the counts.
  const auto where =
      db::Where<Feedbacks>{}.Tenant(tenant).Ge(&Feedbacks::created_at, from).Lt(&Feedbacks::created_at, to);
  const auto in_utc = db::Quote(t.name_of(&Feedbacks::created_at)) + " AT TIME ZONE 'UTC'";
  db::Params params;
  // Building the condition's text also fills params, so this must run before Exec. GROUP BY 1, 2
  // refers to the month and day columns by position; reordering the select list would change the
  // grouping and the row indexes read below.
  const auto sql = "SELECT EXTRACT(MONTH FROM " + in_utc + ")::int4, EXTRACT(DAY FROM " + in_utc +
                   ")::int4, count(*) FROM " + db::Quote(t.name()) + where.Sql(t, params) + " GROUP BY 1, 2";
  // Each month is filled with zeros first, because the grouped query returns no row for a day
  // without feedbacks.
  std::vector<std::vector<int64_t>> days(12);
  for (unsigned m = 1; m <= 12; ++m) {
    // The calendar gives the month's real length: February gets 29 entries for 2024 and 28 for
    // 2023.
    const year_month_day_last last{std::chrono::year(year), month_day_last{month(m)}};
    days[m - 1].assign(unsigned(last.day()), 0);
  }
  for (const auto& row : ex.Exec(sql, params)) {
    // Months and days count from 1 but the vectors from 0: a row (2, 29, 3) for 2024 sets
    // days[1][28] to 3. The test below keeps a value outside the grid from writing past a vector.
    const auto m = row[0].as<int>(), d = row[1].as<int>();
    if (m >= 1 && m <= 12 && d >= 1 && size_t(d) <= days[m - 1].size()) days[m - 1][d - 1] = row[2].as<int64_t>();
  }
  boost::json::array out;
  for (int m = 1; m <= 12; ++m) {
    // Despite its name, this holds the month's counts, the first entry being day 1.
    boost::json::array suggestions;
    for (auto n : days[m - 1]) suggestions.push_back(n);
    out.push_back({{"year", year}, {"month", m}, {"suggestions", std::move(suggestions)}});
  }
  return out;
}

// Joins the kit's standard routes with the statistic route over one shared store.
class Module final : public kit::Module {
 public:
  Module(db::Database& database, std::shared_ptr<logger::Logger> log, const users::ActingUser& acting)
      : store_(database, resource), log_(std::move(log)), acting_(acting) {}

  void Register(web::App& app, apidoc::Document& docs) override {
    // Written by hand to match the records MonthlyStats builds; change the two together.
    const auto stats_schema = boost::json::object{
        {"type", "array"},
        {"items", boost::json::object{
                      {"type", "object"},
                      {"properties",
                       boost::json::object{{"year", {{"type", "integer"}}},
                                           {"month", {{"type", "integer"}}},
                                           {"suggestions", {{"type", "array"}, {"items", {{"type", "integer"}}}}}}}}}};
    kit::Routes<Feedbacks>(app, docs, store_, log_, &acting_)
        .Standard<FeedbacksCreateRequest, FeedbacksUpdateRequest>()
        .Add("GET", "/statistic/monthly", web::Access::SignedIn,
             {.summary = "Feedbacks per day of each month of a year",
              .description = "Twelve records, months 1 to 12, each with one count per day of the month (days in UTC).",
              .query = {{"year", "integer", "the year, 1900 to 2100", true}},
              .data = stats_schema,
              .message = "FeedbacksMonthlyStats of Feedbacks successfully retrieved"},
             [this](web::Ctx& c) {
               // The year is checked before the database is asked, so a bad one throws without
               // running a query.
               const int year = ReadYear(c.Query("year"));
               kit::Reply(c, MonthlyStats(store_.database(), kit::TenantOf(c), year));
             });
  }

 private:
  kit::Store<Feedbacks> store_;
  std::shared_ptr<logger::Logger> log_;
  // Held by reference, and its address is given to the routes, so the acting-user service must
  // outlive this module.
  const users::ActingUser& acting_;
};

}  // namespace

std::unique_ptr<kit::Module> NewFeedbacksModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting) {
  return std::make_unique<Module>(database, std::move(log), acting);
}

}  // namespace feedbacks
