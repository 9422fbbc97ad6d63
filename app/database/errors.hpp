#pragma once
// The refusals of the stores that callers tell apart. Each keeps the text the answers carry (the
// error handler answers them 500 with it, as any other failure, except StateConflict: 409, and
// Unavailable and TransactionConflict: 503); code that must tell one from other failures catches
// its type, never compares the text.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace db {

// A lookup that found no row: "record not found".
struct NotFound : std::runtime_error {
  NotFound() : std::runtime_error("record not found") {}
};

// A write naming a row that is not the request's tenant's: "access denied to this resource".
struct AccessDenied : std::runtime_error {
  AccessDenied() : std::runtime_error("access denied to this resource") {}
};

// A refusal that comes from the state of the rows the request acts on, which another request may
// have just changed: a flow already open, a step already decided, a position already taken, a row
// gone since the request read it. Answered 409 with its text (the same text a refusal of that
// state always has), so the loser of a race is told it lost, not that the service failed.
struct StateConflict : std::runtime_error {
  explicit StateConflict(const std::string& text) : std::runtime_error(text) {}
};

// A second row where a unique key allows one; the text is the store's.
struct AlreadyExists : StateConflict {
  explicit AlreadyExists(const std::string& text) : StateConflict(text) {}
};

// The answer to a request that the database could not serve for now.
inline constexpr const char* kUnavailableText = "The database is unavailable, try again later";

// The database cannot take the work now, through no fault of the request: it cannot be reached
// (refused, lost, shutting down or starting), it is out of connections or resources, no pooled
// connection came free in time, or the statement was cancelled (the process is stopping). The
// database handle throws this in place of the driver's error, whose text names the server's host
// and port; the text is always kUnavailableText, so no answer can carry more. Trying again later
// may succeed.
struct Unavailable : std::runtime_error {
  Unavailable() : std::runtime_error(kUnavailableText) {}
};

// True for Unavailable and for the driver's errors that mean the same (a failure that reached a
// caller without passing the handle's translation).
bool IsUnavailable(const std::exception& e);

// The SQLSTATEs of a transaction undone because it met another at its locks: a deadlock
// (40P01) or a serialization failure (40001). Running it again may succeed.
inline bool ConflictState(std::string_view sqlstate) { return sqlstate == "40P01" || sqlstate == "40001"; }

// A transaction that kept meeting others at its locks (a deadlock or a serialization failure each
// time it ran) and was given up after its last attempt; nothing of it was written. Answered 503:
// the request may succeed when sent again.
struct TransactionConflict : std::runtime_error {
  TransactionConflict() : std::runtime_error(kUnavailableText) {}
};

// Whether `e` is a deadlock (40P01) or a serialization failure (40001) reported by the database:
// the server has undone the transaction, and running it again may succeed. libpqxx 6 reports them
// as their own types (not as pqxx::sql_error); a pqxx::sql_error carrying either SQLSTATE counts too.
bool IsConflict(const std::exception& e);

}  // namespace db
