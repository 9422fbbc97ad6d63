#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A tenant's event or agenda entry. `start_date` and `end_date` are days (midnight UTC in the
// record); the times are free text.
struct Schedules {
  int32_t id{};
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::optional<bool> is_live_streaming;
  std::optional<std::string> live_streaming_url;
  std::optional<int32_t> type_id;
  std::optional<Time> start_date;
  std::optional<Time> end_date;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<std::string> speakers;
  std::optional<std::string> poster_image_path;
  std::optional<int32_t> created_by_id;
  std::optional<int32_t> status_id;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/schedules/schedules.cpp).
extern const Table<Schedules> schedules_table;

}  // namespace db
