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
inline const Table<ArticleFiles> article_files_table{
    "article_files",
    col(&ArticleFiles::id, "id", "serial", primary_key),
    col(&ArticleFiles::article_id, "article_id", "int4", nullable, fk(articles_table, &Articles::id), index),
    col(&ArticleFiles::upload_id, "upload_id", "varchar"),
    col(&ArticleFiles::file_path, "file_path", "varchar"),
    col(&ArticleFiles::file_url, "file_url", "varchar"),
    col(&ArticleFiles::file_name, "file_name", "varchar", index),
    col(&ArticleFiles::file_thumbnail, "file_thumbnail", "varchar"),
    col(&ArticleFiles::file_alt, "file_alt", "varchar"),
    col(&ArticleFiles::width_pixel, "width_pixel", "varchar"),
    col(&ArticleFiles::height_pixel, "height_pixel", "varchar"),
    col(&ArticleFiles::size, "size", "varchar"),
    col(&ArticleFiles::download_count, "download_count", "int4", default_sql("0")),
    col(&ArticleFiles::created_by_id, "created_by_id", "int4", nullable),
    col(&ArticleFiles::status_id, "status_id", "int4", nullable),
    col(&ArticleFiles::is_publish, "is_publish", "boolean", default_sql("false")),
    col(&ArticleFiles::published_at, "published_at", "timestamp"),
    col(&ArticleFiles::client_id, "client_id", "uuid", index),
    col(&ArticleFiles::is_active, "is_active", "boolean", default_sql("true")),
    col(&ArticleFiles::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&ArticleFiles::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db
