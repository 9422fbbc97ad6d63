#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/article_categories.hpp"
#include "utils/paginator/paginator.hpp"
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

  static inline const auto fields = validator::record<ArticleCategoriesCreateRequest>(
      "ArticleCategoriesCreateRequest",
      validator::field(&ArticleCategoriesCreateRequest::title, "title", "required"),
      validator::field(&ArticleCategoriesCreateRequest::description, "description", "required"),
      validator::field(&ArticleCategoriesCreateRequest::status_id, "statusId", "required"),
      validator::field(&ArticleCategoriesCreateRequest::tags, "tags"),
      validator::field(&ArticleCategoriesCreateRequest::slug, "slug"),
      validator::field(&ArticleCategoriesCreateRequest::created_by_id, "createdById"),
      validator::field(&ArticleCategoriesCreateRequest::parent_id, "parentId"),
      validator::field(&ArticleCategoriesCreateRequest::old_category_id, "oldCategoryId"));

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

  static inline const auto fields = validator::record<ArticleCategoriesUpdateRequest>(
      "ArticleCategoriesUpdateRequest",
      validator::field(&ArticleCategoriesUpdateRequest::id, "id", "required"),
      validator::field(&ArticleCategoriesUpdateRequest::title, "title", "required"),
      validator::field(&ArticleCategoriesUpdateRequest::description, "description", "required"),
      validator::field(&ArticleCategoriesUpdateRequest::status_id, "statusId", "required"),
      validator::field(&ArticleCategoriesUpdateRequest::tags, "tags"),
      validator::field(&ArticleCategoriesUpdateRequest::slug, "slug"),
      validator::field(&ArticleCategoriesUpdateRequest::parent_id, "parentId"),
      validator::field(&ArticleCategoriesUpdateRequest::created_by_id, "createdById"),
      validator::field(&ArticleCategoriesUpdateRequest::is_publish, "isPublish"),
      validator::field(&ArticleCategoriesUpdateRequest::published_at, "publishedAt"));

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
