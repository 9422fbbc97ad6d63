#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A tenant. Its id, made by the service, is the tenant key requests send in X-Client-Key.
struct Clients {
  std::string id;
  std::optional<std::string> name;
  std::optional<int64_t> created_by_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

inline const Table<Clients> clients_table{"clients",
                                          col(&Clients::id, "id", "uuid", primary_key),
                                          col(&Clients::name, "name", "varchar"),
                                          col(&Clients::created_by_id, "created_by_id", "int4"),
                                          col(&Clients::is_active, "is_active", "boolean", default_sql("true")),
                                          col(&Clients::created_at, "created_at", "timestamptz", default_sql("now()")),
                                          col(&Clients::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db
