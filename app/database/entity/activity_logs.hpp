#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// One visit or action a tenant's public site reports: a sign-in, an article's view, share or
// comment (`activity_type_id`, the ids of `activity_log_types`, kept as plain numbers). Never
// changed by the visitor's later requests and never soft-deleted.
struct ActivityLogs {
  int32_t id{};
  int32_t activity_type_id{};
  std::string url;
  std::optional<std::string> visitor_ip;  // always the server's view of the client's address
  std::optional<int32_t> article_id;
  std::optional<int32_t> user_id;
  std::optional<std::string> client_id;
  std::optional<Time> created_at;
};

// Defined with its module (app/module/activity_logs/activity_logs.cpp).
extern const Table<ActivityLogs> activity_logs_table;

}  // namespace db
