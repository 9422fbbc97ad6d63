/*
 * Declares the bodies and the list query of the link routes; each body is checked against its
 * fields record and then turned into a row by ToEntity.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/article_category_details.hpp"
#include "app/database/paginator.hpp"
#include "utils/validator/validator.hpp"

namespace article_category_details {

struct ArticleCategoryDetailsCreateRequest {
  uint32_t article_id{};
  int32_t category_id{};
  bool is_active{};

  static const validator::Record<ArticleCategoryDetailsCreateRequest> fields;

  db::ArticleCategoryDetails ToEntity() const;
};

// Repeats the create fields instead of inheriting them, so a field added to one record has to be
// added to the other, and to both field lists.
struct ArticleCategoryDetailsUpdateRequest {
  uint32_t id{};
  uint32_t article_id{};
  int32_t category_id{};
  bool is_active{};
  std::optional<std::string> created_at, updated_at;  // RFC 3339

  static const validator::Record<ArticleCategoryDetailsUpdateRequest> fields;

  // Times that do not read throw std::invalid_argument.
  db::ArticleCategoryDetails ToEntity() const;
};

// The list reads only its paging.
struct ArticleCategoryDetailsQueryRequest {
  paginator::Pagination pagination;
};

}  // namespace article_category_details
