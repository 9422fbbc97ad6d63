#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/database/entity/magazine_files.hpp"
#include "app/database/table.hpp"

namespace db {

// A tenant's magazine: a title, a page address and a thumbnail kept in the bucket, with its
// downloadable files (magazine_files). thumbnail_name and thumbnail_path are written by the
// thumbnail upload only.
struct Magazines {
  int32_t id{};
  std::string title;
  std::string description;
  std::optional<std::string> thumbnail_name;  // stored name, the viewer's lookup key
  std::optional<std::string> thumbnail_path;  // object key of the thumbnail
  std::optional<std::string> thumbnail_url;   // free text; answers compute their own address
  std::optional<std::string> page_url;        // an http(s) address
  std::optional<int32_t> created_by_id;
  int32_t status_id{};
  std::optional<bool> is_publish;
  std::optional<Time> published_at;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;

  // Not a column: the magazine's files, loaded for the answers (null when it has none).
  std::optional<std::vector<MagazineFiles>> files;
};

// Defined with its module (app/module/magazines/magazines.cpp).
extern const Table<Magazines> magazines_table;

}  // namespace db
