#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A message a visitor of the tenant's public site sent, with the sender's name and address.
struct Feedbacks {
  int32_t id{};
  std::string message;
  std::string comment_from_name;
  std::string comment_from_email;
  int32_t status_id{};
  std::optional<Time> approved_at;
  std::optional<std::string> reply_message;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/feedbacks/feedbacks.cpp).
extern const Table<Feedbacks> feedbacks_table;

}  // namespace db
