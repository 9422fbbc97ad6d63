#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A downloadable file of a magazine, kept as an object in the bucket. file_path, file_name,
// file_alt and size are written by the upload only (object key, stored name, the client's name
// without its extension, byte count).
struct MagazineFiles {
  int32_t id{};
  std::string title;
  std::string description;
  int32_t magazine_id{};
  std::optional<int32_t> download_count;
  int32_t status_id{};
  std::optional<bool> is_publish;
  std::optional<std::string> file_path;
  std::optional<std::string> file_url;  // free text; answers compute their own address
  std::optional<std::string> file_name;
  std::optional<std::string> file_alt;
  std::optional<std::string> width_pixel;
  std::optional<std::string> height_pixel;
  std::optional<std::string> size;
  std::optional<Time> published_at;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/magazine_files/magazine_files.cpp).
extern const Table<MagazineFiles> magazine_files_table;

}  // namespace db
