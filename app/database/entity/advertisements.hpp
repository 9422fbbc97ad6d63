#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A banner of a tenant's sites: where it leads, where it is shown, and one content file kept in
// the bucket. content_file_path and content_file_name are written by the upload only.
struct Advertisement {
  int32_t id{};
  std::string title;
  std::string description;
  std::string redirect_link;                     // an http(s) address, stored as sent
  std::optional<std::string> content_file_path;  // object key of the content file
  std::optional<std::string> content_file_name;  // its stored name, the viewer's lookup key
  std::string placement;                         // free text: where the banner is shown
  int32_t status_id{};
  std::optional<bool> is_publish;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/advertisement/advertisement.cpp).
extern const Table<Advertisement> advertisements_table;

}  // namespace db
