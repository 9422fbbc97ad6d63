/*
 * Stores and reads staff accounts, reset codes, one-time codes and the counters that throttle
 * sign-in and mail, all through the one executor given at construction, so a copy made by In works
 * inside that transaction. Single-user reads attach the user's level with a second query, while
 * list reads return bare rows. A code check loads the candidate rows and compares hashes in the
 * process; the caller then either marks the row used, which can succeed for one request alone, or
 * counts a wrong check against the live codes. The throttle counters follow their own cycle:
 * Blocked is asked first, Count records an event, and ClearFailures forgets a subject.
 */
#include "app/database/database.hpp"
#include "app/database/entity/auth_throttles.hpp"
#include "app/database/entity/clients.hpp"
#include "app/database/entity/forgot_passwords.hpp"
#include "app/database/entity/one_time_passwords.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/list_totals.hpp"
#include "app/database/query.hpp"
#include "app/module/users/module.hpp"
#include "config/logger.hpp"
#include "utils/service/code_hash.hpp"

// The tables are defined here, beside the module that owns them.
namespace db {

// The primary key on subject is what Count's ON CONFLICT relies on: one row per subject, however
// many processes write. blocked_until stays null until the subject first reaches its limit.
const Table<AuthThrottles> auth_throttles_table{"auth_throttles",
                                                col(&AuthThrottles::subject, "subject", "varchar", primary_key),
                                                col(&AuthThrottles::failures, "failures", "int4", default_sql("0")),
                                                col(&AuthThrottles::window_start, "window_start", "timestamptz"),
                                                col(&AuthThrottles::blocked_until, "blocked_until", "timestamptz")};
// There is no expiry column: a reset code's age is judged from created_at when it is looked up.
// is_active has no default, so whoever writes a row must set it to true for the code to be found.
const Table<ForgotPasswords> forgot_passwords_table{
    "forgot_passwords",
    col(&ForgotPasswords::id, "id", "serial", primary_key),
    col(&ForgotPasswords::keycloak_id, "keycloak_id", "varchar", index),
    col(&ForgotPasswords::code_request, "code_request", "varchar"),
    col(&ForgotPasswords::client_id, "client_id", "uuid"),
    col(&ForgotPasswords::is_active, "is_active", "boolean"),
    col(&ForgotPasswords::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&ForgotPasswords::updated_at, "updated_at", "timestamptz", default_sql("now()")),
    col(&ForgotPasswords::failed_checks, "failed_checks", "int4", default_sql("0"))};
// Both email and identity are indexed because a code is looked up by either one. The ten minutes
// of valid_until are the database's default, for an insert that names no other time.
const Table<OneTimePasswords> one_time_passwords_table{
    "one_time_passwords",
    col(&OneTimePasswords::id, "id", "serial", primary_key),
    col(&OneTimePasswords::email, "email", "varchar", index),
    col(&OneTimePasswords::name, "name", "varchar"),
    col(&OneTimePasswords::identity, "identity", "varchar", index),
    col(&OneTimePasswords::otp_code, "otp_code", "varchar"),
    col(&OneTimePasswords::valid_until, "valid_until", "timestamptz", default_sql("(NOW() + INTERVAL '10 minutes')")),
    col(&OneTimePasswords::client_id, "client_id", "uuid"),
    col(&OneTimePasswords::is_active, "is_active", "boolean"),
    col(&OneTimePasswords::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&OneTimePasswords::failed_checks, "failed_checks", "int4", default_sql("0"))};
// keycloak_id and username are indexed but not declared unique here, which is why lookups by them
// order by id and take the lowest. A null client_id marks a user of no tenant.
const Table<Users> users_table{
    "users",
    col(&Users::id, "id", "serial", primary_key),
    col(&Users::username, "username", "varchar", nullable, index),
    col(&Users::email, "email", "varchar", nullable),
    col(&Users::fullname, "fullname", "varchar", nullable),
    col(&Users::address, "address", "varchar"),
    col(&Users::phone_number, "phone_number", "varchar"),
    col(&Users::work_type, "work_type", "varchar"),
    col(&Users::gender_type, "gender_type", "varchar"),
    col(&Users::identity_type, "identity_type", "varchar"),
    col(&Users::identity_group, "identity_group", "varchar"),
    col(&Users::identity_group_number, "identity_group_number", "varchar"),
    col(&Users::identity_number, "identity_number", "varchar"),
    col(&Users::date_of_birth, "date_of_birth", "varchar"),
    col(&Users::last_education, "last_education", "varchar"),
    col(&Users::user_role_id, "user_role_id", "int4", nullable),
    col(&Users::user_level_id, "user_level_id", "int4", nullable, fk(user_levels_table, &UserLevels::id)),
    col(&Users::keycloak_id, "keycloak_id", "varchar", index),
    col(&Users::status_id, "status_id", "int4", default_sql("1")),
    col(&Users::created_by_id, "created_by_id", "int4"),
    col(&Users::profile_picture_path, "profile_picture_path", "varchar"),
    col(&Users::temp_password, "temp_password", "varchar"),
    col(&Users::is_email_updated, "is_email_updated", "boolean", default_sql("false")),
    col(&Users::client_id, "client_id", "uuid", index),
    col(&Users::is_active, "is_active", "boolean", default_sql("true")),
    col(&Users::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&Users::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace users {

using db::Users;
namespace {
// FailCodes and UseCode below have a parameter of the same name that hides this one, so they work
// on the table they are given.
const auto& table = db::users_table;
}

boost::json::object User::ToJson() const {
  auto out = table.ToJson(row);
  // The key is present even for a user without a level, as a JSON null, so the shape of the answer
  // stays the same.
  out["user_levels"] = level ? boost::json::value(db::user_levels_table.ToJson(*level)) : nullptr;
  return out;
}

// Costs one more query per user, so it suits single lookups and not lists. A level id that tests
// false skips the query, and a user without a level is a valid result.
User UsersRepository::WithLevel(Users row) {
  User u{std::move(row), std::nullopt};
  if (u.row.user_level_id) u.level = db::FindById(db_, db::user_levels_table, int64_t{u.row.user_level_id});
  return u;
}

std::vector<Users> UsersRepository::GetAll(const Tenant& tenant, UsersQueryRequest& req) {
  db::Where<Users> where;
  where.Tenant(tenant).Active();
  // The number of conditions before the request's own filters are added. ListTotal gets it beside
  // the full condition to tell the two apart, so it must be taken after Tenant and Active and
  // before the filters run.
  const auto scope = where.size();
  if (req.filters) req.filters(where);
  return db::List(db_, table, where, db::ListTotal(table, db::Counted::Active, where, scope, tenant), req.pagination);
}

// An id that belongs to another tenant ends in the same NotFound as an id that does not exist, so
// the answer does not reveal which it was.
User UsersRepository::FindOne(const Tenant& tenant, int64_t id) {
  auto row = db::FindOne(db_, table, db::Where<Users>{}.Id(id).Tenant(tenant));
  if (!row) throw db::NotFound();
  return WithLevel(std::move(*row));
}

std::vector<Users> UsersRepository::FindMany(const Tenant& tenant, const std::vector<int64_t>& ids) {
  // Without ids there is nothing to select, so no statement is sent.
  if (ids.empty()) return {};
  // No order is asked for and a repeated id yields its row once, so callers must match the rows by
  // id and not by position.
  return db::FindAll(db_, table, db::Where<Users>{}.In(&Users::id, ids).Tenant(tenant));
}

bool UsersRepository::InEndedTenant(const std::string& keycloak_id) {
  // Same condition and order as FindByKeycloakId, so both judge the same user should several rows
  // share the account.
  auto row = db::FindOne(db_, table, db::Where<Users>{}.Eq(&Users::keycloak_id, keycloak_id), {db::Asc(&Users::id)});
  if (!row || !row->client_id) return false;
  using C = db::Clients;
  // One query covers both ways a tenant ends: a client row with is_active false and a client row
  // that is gone both fail to match, and the negation turns either into true.
  return !db::Exists(db_, db::clients_table, db::Where<C>{}.Eq(&C::id, *row->client_id).Eq(&C::is_active, true));
}

std::optional<User> UsersRepository::FindByKeycloakId(const std::string& keycloak_id) {
  // Run for every signed-in request: through the keycloak_id index whatever the id.
  auto row = db::FindOne(db_, table, db::Where<Users>{}.Eq(&Users::keycloak_id, keycloak_id), {db::Asc(&Users::id)},
                         db::Lock::None, db::Plan::Either);
  // An account without a user row is an expected case here, so it gives an empty result where
  // FindOne would throw.
  if (!row) return std::nullopt;
  return WithLevel(std::move(*row));
}

// Unlike the list read, this does not ask for active rows, so a caller that needs an active user
// must look at the row itself.
User UsersRepository::FindByUsername(const Tenant& tenant, const std::string& username) {
  auto row =
      db::FindOne(db_, table, db::Where<Users>{}.Eq(&Users::username, username).Tenant(tenant), {db::Asc(&Users::id)});
  if (!row) throw db::NotFound();
  return WithLevel(std::move(*row));
}

Users UsersRepository::Create(Users row) {
  db::Insert(db_, table, row);
  return row;
}

// The log entry is written before the statement runs, so it shows what was attempted and not that
// a row was changed.
void UsersRepository::Update(const Tenant& tenant, int64_t id, Users row, const db::Columns& columns) {
  auto all = table.ToJson(row);
  boost::json::object written;
  for (const auto& key : columns) {
    const auto& name = table.column(key).name;
    // Keeps the temporary password out of the log while it is still written to the table. Another
    // column whose value must not be logged needs the same exception.
    if (name != "temp_password") written[name] = all[name];
  }
  log_->Info().Any("Update", std::move(written)).Msg();
  db::UpdateWhole(db_, table, row, columns, db::Where<Users>{}.Id(id).Tenant(tenant));
}

// The tenant condition keeps an id of another tenant from being deleted.
void UsersRepository::Delete(const Tenant& tenant, int64_t id) {
  db::Delete(db_, table, db::Where<Users>{}.Id(id).Tenant(tenant));
}

namespace {

// The first row (lowest id) whose stored hash matches the code: hashes are salted, so the match
// is made here rather than in SQL.
template <class T, class M>
std::optional<T> FirstMatching(std::vector<T> rows, M T::*column, const std::string& code) {
  // A row with no stored hash is skipped before it is dereferenced. The "lowest id" holds only
  // because the callers ask for the rows in id order; the loop itself takes the first match it
  // meets.
  for (auto& r : rows)
    if (r.*column && service::CodeMatches(*(r.*column), code)) return std::move(r);
  return std::nullopt;
}

}  // namespace

void UsersRepository::CreateForgotPassword(db::ForgotPasswords row) {
  db::Insert(db_, db::forgot_passwords_table, row);
}

std::optional<db::ForgotPasswords> UsersRepository::FindForgotPassword(const std::string& keycloak_id,
                                                                       const std::string& code, db::Time issued_after) {
  using F = db::ForgotPasswords;
  // The comparison is strict: with issued_after at 11:00:00, a code created at 11:00:01 is found
  // and one created exactly at 11:00:00 is not.
  auto rows = db::FindAll(
      db_, db::forgot_passwords_table,
      db::Where<F>{}.Eq(&F::keycloak_id, keycloak_id).Eq(&F::is_active, true).Gt(&F::created_at, issued_after),
      {db::Asc(&F::id)});
  return FirstMatching(std::move(rows), &F::code_request, code);
}

void UsersRepository::VoidForgotPasswords(const std::string& keycloak_id) {
  using F = db::ForgotPasswords;
  // Only is_active is set, and UpdateNonZero leaves unset fields alone, so the hash and the count
  // of failed checks survive. This depends on a false that was set counting as a value to write.
  F void_row;
  void_row.is_active = false;
  db::UpdateNonZero(db_, db::forgot_passwords_table, void_row,
                    db::Where<F>{}.Eq(&F::keycloak_id, keycloak_id).Eq(&F::is_active, true));
}

namespace {

// Counts one wrong check against the live codes `where` selects; those that reach `limit` become
// void. Two statements, each atomic: concurrent wrong checks are all counted.
template <class T>
void FailCodes(db::Executor& database, const db::Table<T>& table, db::Where<T> where, int limit) {
  // Must come before the voiding. With a limit of 5, a code at 4 becomes 5 here and is voided
  // below in the same call; in the reverse order it would stay usable for one more check.
  db::Increment(database, table, &T::failed_checks, 1, where);
  T void_row;
  void_row.is_active = false;
  // Ge narrows the local copy of the condition, which is why it is added only now: the increment
  // above had to reach the codes still below the limit.
  db::UpdateNonZero(database, table, void_row, where.Ge(&T::failed_checks, limit));
}

}  // namespace

void UsersRepository::FailForgotPassword(const std::string& keycloak_id, int limit) {
  using F = db::ForgotPasswords;
  // Every active reset code of the account takes the wrong check, whatever its age, since a wrong
  // code cannot be tied to one row.
  FailCodes(db_, db::forgot_passwords_table, db::Where<F>{}.Eq(&F::keycloak_id, keycloak_id).Eq(&F::is_active, true),
            limit);
}

namespace {

// Marks the code used only while it is still active: true for the one request that does.
template <class T>
bool UseCode(db::Executor& database, const db::Table<T>& table, int64_t id) {
  T used;
  used.is_active = false;
  // The test for is_active is part of the update itself. If two requests bring the same code, the
  // first changes one row and gets true; the second matches none and gets false.
  return db::UpdateNonZero(database, table, used, db::Where<T>{}.Id(id).Eq(&T::is_active, true)) == 1;
}

}  // namespace

bool UsersRepository::UseForgotPassword(int64_t id) {
  log_->Info().Int("forgotPasswords", id).Msg();
  return UseCode(db_, db::forgot_passwords_table, id);
}

// Writes the set fields whether or not the row is still active and reports nothing back, so it
// cannot replace UseForgotPassword for consuming a code.
void UsersRepository::UpdateForgotPassword(int64_t id, db::ForgotPasswords row) {
  log_->Info().Int("forgotPasswords", id).Msg();
  db::UpdateNonZero(db_, db::forgot_passwords_table, row, db::Where<db::ForgotPasswords>{}.Id(id));
}

void UsersRepository::CreateOtp(db::OneTimePasswords row) { db::Insert(db_, db::one_time_passwords_table, row); }

// Void codes (too many wrong checks) are left out.
std::optional<db::OneTimePasswords> UsersRepository::FindOtpByEmail(const std::string& email, const std::string& code) {
  using O = db::OneTimePasswords;
  // valid_until is not part of this condition, so an expired code can be returned; the caller has
  // to compare the time on the row it gets.
  auto rows = db::FindAll(db_, db::one_time_passwords_table,
                          db::Where<O>{}.Eq(&O::email, email).Eq(&O::is_active, true), {db::Asc(&O::id)});
  return FirstMatching(std::move(rows), &O::otp_code, code);
}

std::optional<db::OneTimePasswords> UsersRepository::FindOtpByIdentity(const std::string& username,
                                                                       const std::string& code) {
  using O = db::OneTimePasswords;
  // The identity column holds the user name. As with the lookup by e-mail, expiry is left to the
  // caller.
  auto rows = db::FindAll(db_, db::one_time_passwords_table,
                          db::Where<O>{}.Eq(&O::identity, username).Eq(&O::is_active, true), {db::Asc(&O::id)});
  return FirstMatching(std::move(rows), &O::otp_code, code);
}

bool UsersRepository::UseOtp(int64_t id) { return UseCode(db_, db::one_time_passwords_table, id); }

void UsersRepository::FailOtpByEmail(const std::string& email, int limit) {
  using O = db::OneTimePasswords;
  // Only codes that have not expired are counted against, which is narrower than the lookup's
  // condition; an expired row keeps its count and its active mark.
  FailCodes(db_, db::one_time_passwords_table,
            db::Where<O>{}.Eq(&O::email, email).Eq(&O::is_active, true).Gt(&O::valid_until, db::Now()), limit);
}

void UsersRepository::FailOtpByIdentity(const std::string& username, int limit) {
  using O = db::OneTimePasswords;
  FailCodes(db_, db::one_time_passwords_table,
            db::Where<O>{}.Eq(&O::identity, username).Eq(&O::is_active, true).Gt(&O::valid_until, db::Now()), limit);
}

std::vector<std::string> UsersRepository::Blocked(const std::vector<std::string>& subjects) {
  using A = db::AuthThrottles;
  std::vector<std::string> out;
  // A null blocked_until does not compare as greater, so subjects below their limit drop out. A
  // block ends by its time passing; no row has to be changed for that.
  for (auto& row : db::FindAll(db_, db::auth_throttles_table,
                               db::Where<A>{}.In(&A::subject, subjects).Gt(&A::blocked_until, db::Now())))
    out.push_back(std::move(row.subject));
  return out;
}

int64_t UsersRepository::Count(const std::string& subject, int64_t limit, std::chrono::seconds window) {
  using A = db::AuthThrottles;
  const auto& t = db::auth_throttles_table;
  // Takes column names from the table's definition, so the hand-written SQL follows a renamed
  // column.
  const auto name = [&](auto member) { return db::Quote(t.name_of(member)); };
  const auto key = name(&A::subject), failures = name(&A::failures), start = name(&A::window_start),
             blocked = name(&A::blocked_until);
  // One statement, so concurrent events of several processes are all counted. A count whose
  // window has passed starts again at 1; reaching the limit refuses the subject for a window.
  const std::string stale = "t." + start + " <= now() - $3::interval";
  // "t." is the row as it was before the update, so the new count has to be computed again
  // wherever it is needed; reading the column would give the old value.
  const std::string next = "CASE WHEN " + stale + " THEN 1 ELSE t." + failures + " + 1 END";
  // With a limit of 10 and a window of 900 seconds, a first event at 12:00 and a tenth at 12:14
  // block the subject until 12:29. An event at 12:20 finds the window stale and restarts the count
  // at 1, but the ELSE branch keeps the block until 12:29. An event beyond the limit within the
  // window moves the block forward. The insert branch has its own test so that a limit of 1 blocks
  // at the first event.
  const std::string sql =
      "INSERT INTO " + db::Quote(t.name()) + " AS t (" + key + ", " + failures + ", " + start + ", " + blocked +
      ") VALUES ($1, 1, now(), CASE WHEN 1 >= $2::int THEN now() + $3::interval END) ON CONFLICT (" + key +
      ") DO UPDATE SET " + failures + " = " + next + ", " + start + " = CASE WHEN " + stale + " THEN now() ELSE t." +
      start + " END, " + blocked + " = CASE WHEN " + next + " >= $2::int THEN now() + $3::interval ELSE t." + blocked +
      " END RETURNING " + failures;
  // Insert and update both return the row, so there is always a first row to read, holding the new
  // count. The window travels as text such as "900 seconds" for the interval cast.
  return db_.Exec(sql, {subject, std::to_string(limit), std::to_string(window.count()) + " seconds"})[0][0]
      .as<int64_t>();
}

void UsersRepository::ClearFailures(const std::vector<std::string>& subjects) {
  using A = db::AuthThrottles;
  // Deleting the row drops the count and any running block together; the next event is inserted
  // afresh and counts as 1.
  db::Delete(db_, db::auth_throttles_table, db::Where<A>{}.In(&A::subject, subjects));
}

}  // namespace users
