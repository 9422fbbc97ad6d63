#pragma once
// The refusals of the stores that callers tell apart. Each keeps the text the answers carry (the
// error handler answers them 500 with it, as any other failure); code that must tell one from
// other failures catches its type, never compares the text.
#include <stdexcept>
#include <string>

namespace db {

// A lookup that found no row: "record not found".
struct NotFound : std::runtime_error {
  NotFound() : std::runtime_error("record not found") {}
};

// A write naming a row that is not the request's tenant's: "access denied to this resource".
struct AccessDenied : std::runtime_error {
  AccessDenied() : std::runtime_error("access denied to this resource") {}
};

// A second row where a unique key allows one; the text is the store's.
struct AlreadyExists : std::runtime_error {
  explicit AlreadyExists(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace db
