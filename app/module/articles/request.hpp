#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/module/articles/repository.hpp"
#include "utils/validator/validator.hpp"

namespace web {
class Ctx;
}

namespace articles {

struct ArticlesCreateRequest {
  std::string title, slug, description, html_description;
  std::string category_ids;  // comma-separated category ids
  int32_t type_id{};
  std::string tags;
  std::optional<int32_t> ai_article_id;
  std::optional<std::string> created_at;  // "2006-01-02 15:04:05", UTC
  std::optional<uint32_t> created_by_id;
  std::optional<bool> is_publish, is_draft;
  std::optional<uint32_t> old_id;
  std::optional<std::string> source, custom_creator_name;

  static const validator::Record<ArticlesCreateRequest> fields;
};

// The create's fields but the old id, and the status. categoryIds must be present, but an update
// changes no category link; the creator it names must be a user of the tenant.
struct ArticlesUpdateRequest : ArticlesCreateRequest {
  std::optional<int32_t> status_id;

  static const validator::Record<ArticlesUpdateRequest> fields;
};

// A submission by hand. The route reads the body as sent: neither Validate nor the declared
// rules are applied, and the message is not kept.
struct SubmitForApprovalRequest {
  std::optional<uint32_t> workflow_id;  // absent: the tenant's default workflow
  std::optional<std::string> message;

  static const validator::Record<SubmitForApprovalRequest> fields;

  // "workflow_id must be greater than 0", then "message must be less than 500 characters" (bytes).
  void Validate() const {
    if (workflow_id && *workflow_id == 0) throw std::invalid_argument("workflow_id must be greater than 0");
    if (message && message->size() > 500) throw std::invalid_argument("message must be less than 500 characters");
  }
};

}  // namespace articles
