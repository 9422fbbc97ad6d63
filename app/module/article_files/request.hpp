#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/article_files.hpp"
#include "app/database/paginator.hpp"
#include "utils/validator/validator.hpp"

namespace web {
class Ctx;
}

namespace article_files {

// The edit body. `id` is required but does not address the row (the path does). filePath and
// fileName are read but never written: the object key and stored name stay the upload's.
struct ArticleFilesUpdateRequest {
  uint32_t id{};
  uint32_t article_id{};
  int32_t status_id{};
  std::optional<std::string> file_path, file_url, file_name, file_thumbnail, file_alt, width_pixel, height_pixel, size;
  std::optional<bool> is_publish;
  std::optional<std::string> published_at;  // RFC 3339

  static const validator::Record<ArticleFilesUpdateRequest> fields;

  // Copies the body into a record and stamps updated_at. A publishedAt that is no RFC 3339 time
  // throws std::invalid_argument.
  db::ArticleFiles ToEntity() const;
};

// One stored file's row, as the upload builds it.
struct ArticleFilesCreateRequest {
  int32_t article_id{};
  int32_t status_id{};
  std::string file_path, file_name, file_alt, size;

  db::ArticleFiles ToEntity() const;
};

struct ArticleFilesQueryRequest {
  std::optional<int64_t> article_id, status_id;
  std::optional<std::string> file_name;
  std::optional<bool> is_publish;
  paginator::Pagination pagination;

  // `ArticleFilesQueryRequestContext.ToParamRequest`: filters that do not parse are dropped.
  static ArticleFilesQueryRequest FromQuery(const web::Ctx& ctx);
};

}  // namespace article_files
