#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/article_category_details.hpp"
#include "utils/paginator/paginator.hpp"
#include "utils/validator/validator.hpp"

namespace article_category_details {

struct ArticleCategoryDetailsCreateRequest {
  uint32_t article_id{};
  int32_t category_id{};
  bool is_active{};

  static inline const auto fields = validator::record<ArticleCategoryDetailsCreateRequest>(
      "ArticleCategoryDetailsCreateRequest",
      validator::field(&ArticleCategoryDetailsCreateRequest::article_id, "article_id", "required"),
      validator::field(&ArticleCategoryDetailsCreateRequest::category_id, "category_id", "required"),
      validator::field(&ArticleCategoryDetailsCreateRequest::is_active, "is_active", "required"));

  db::ArticleCategoryDetails ToEntity() const;
};

struct ArticleCategoryDetailsUpdateRequest {
  uint32_t id{};
  uint32_t article_id{};
  int32_t category_id{};
  bool is_active{};
  std::optional<std::string> created_at, updated_at;  // RFC 3339

  static inline const auto fields = validator::record<ArticleCategoryDetailsUpdateRequest>(
      "ArticleCategoryDetailsUpdateRequest",
      validator::field(&ArticleCategoryDetailsUpdateRequest::id, "id", "required"),
      validator::field(&ArticleCategoryDetailsUpdateRequest::article_id, "article_id", "required"),
      validator::field(&ArticleCategoryDetailsUpdateRequest::category_id, "category_id", "required"),
      validator::field(&ArticleCategoryDetailsUpdateRequest::is_active, "is_active", "required"),
      validator::field(&ArticleCategoryDetailsUpdateRequest::created_at, "created_at"),
      validator::field(&ArticleCategoryDetailsUpdateRequest::updated_at, "updated_at"));

  // Times that do not read throw std::invalid_argument.
  db::ArticleCategoryDetails ToEntity() const;
};

// The list reads only its paging.
struct ArticleCategoryDetailsQueryRequest {
  paginator::Pagination pagination;
};

}  // namespace article_category_details
