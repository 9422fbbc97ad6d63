#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A free-standing page of a tenant's sites, asked for by its slug (not unique).
struct CustomStaticPages {
  int32_t id{};
  std::string title;
  std::string description;
  std::string slug;
  std::string html_body;
  std::optional<bool> is_active;
  std::optional<std::string> client_id;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/custom_static_pages/custom_static_pages.cpp).
extern const Table<CustomStaticPages> custom_static_pages_table;

}  // namespace db
