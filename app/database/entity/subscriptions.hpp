#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// An address a visitor of the tenant's public site left to subscribe; not unique.
struct Subscription {
  int32_t id{};
  std::string email;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/subscription/subscription.cpp).
extern const Table<Subscription> subscriptions_table;

}  // namespace db
