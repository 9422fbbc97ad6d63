#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/article_categories.hpp"
#include "app/database/paginator.hpp"
#include "utils/validator/validator.hpp"

namespace web {
class Ctx;
}

namespace article_categories {

struct ArticleCategoriesCreateRequest {
  std::string title, description;
  int32_t status_id{};
  std::optional<std::string> tags, slug;
  std::optional<uint32_t> created_by_id;
  std::optional<int32_t> parent_id;
  std::optional<uint32_t> old_category_id;

  static const validator::Record<ArticleCategoriesCreateRequest> fields;

  // Not the creator: the service sets it.
  db::ArticleCategories ToEntity() const;
};

struct ArticleCategoriesUpdateRequest {
  uint32_t id{};
  std::string title, description;
  int32_t status_id{};
  std::optional<std::string> tags, slug;
  std::optional<int32_t> parent_id;
  std::optional<uint32_t> created_by_id;
  std::optional<bool> is_publish;
  std::optional<std::string> published_at;  // RFC 3339

  static const validator::Record<ArticleCategoriesUpdateRequest> fields;

  // Not the creator: the service sets it. Stamps updated_at. A publishedAt that is no RFC 3339
  // time throws std::invalid_argument.
  db::ArticleCategories ToEntity() const;
};

struct ArticleCategoriesQueryRequest {
  std::optional<std::string> title, description;
  std::optional<int64_t> user_level_id;  // never from the query: the service sets it
  std::optional<int64_t> parent_id, status_id;
  std::optional<bool> is_publish;
  paginator::Pagination pagination;

  // `ArticleCategoriesQueryRequestContext.ToParamRequest`: filters that do not parse are dropped.
  static ArticleCategoriesQueryRequest FromQuery(const web::Ctx& ctx);
};

}  // namespace article_categories
