#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/articles.hpp"
#include "app/database/table.hpp"

namespace db {

// A file attached to an article, kept as an object in the bucket. file_path and file_name are
// the service's own (object key and stored name); the client's name survives only as file_alt.
struct ArticleFiles {
  int32_t id{};
  int32_t article_id{};
  std::optional<std::string> upload_id;  // never written
  std::optional<std::string> file_path;  // object key in the bucket
  std::optional<std::string> file_url;   // free text; answers compute their own address
  std::optional<std::string> file_name;  // stored name, the viewer's lookup key
  std::optional<std::string> file_thumbnail;
  std::optional<std::string> file_alt;
  std::optional<std::string> width_pixel;
  std::optional<std::string> height_pixel;
  std::optional<std::string> size;  // byte count as decimal text
  std::optional<int32_t> download_count;
  int32_t created_by_id{};
  int32_t status_id{};
  std::optional<bool> is_publish;
  std::optional<Time> published_at;  // timestamp without zone, UTC wall clock
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// The article answers read the files of a page of articles at once (article_id); the viewer
// finds a file by its stored name.
// Defined with its module (app/module/article_files/article_files.cpp).
extern const Table<ArticleFiles> article_files_table;

}  // namespace db
