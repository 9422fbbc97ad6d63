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

// Defined with its module (app/module/clients/clients.cpp).
extern const Table<Clients> clients_table;

}  // namespace db
