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

  static inline const auto fields = validator::record<ArticlesCreateRequest>(
      "ArticlesCreateRequest",
      validator::field(&ArticlesCreateRequest::title, "title", "required"),
      validator::field(&ArticlesCreateRequest::slug, "slug", "required"),
      validator::field(&ArticlesCreateRequest::description, "description", "required"),
      validator::field(&ArticlesCreateRequest::html_description, "htmlDescription", "required"),
      validator::field(&ArticlesCreateRequest::category_ids, "categoryIds", "required"),
      validator::field(&ArticlesCreateRequest::type_id, "typeId", "required"),
      validator::field(&ArticlesCreateRequest::tags, "tags", "required"),
      validator::field(&ArticlesCreateRequest::ai_article_id, "aiArticleId"),
      validator::field(&ArticlesCreateRequest::created_at, "createdAt"),
      validator::field(&ArticlesCreateRequest::created_by_id, "createdById"),
      validator::field(&ArticlesCreateRequest::is_publish, "isPublish"),
      validator::field(&ArticlesCreateRequest::is_draft, "isDraft"),
      validator::field(&ArticlesCreateRequest::old_id, "oldId"),
      validator::field(&ArticlesCreateRequest::source, "source"),
      validator::field(&ArticlesCreateRequest::custom_creator_name, "customCreatorName"));
};

// categoryIds must be present, but an update changes no category link.
struct ArticlesUpdateRequest {
  std::string title, slug, description, html_description;
  std::string category_ids;
  int32_t type_id{};
  std::string tags;
  std::optional<std::string> created_at;
  std::optional<uint32_t> created_by_id;
  std::optional<int32_t> ai_article_id;
  std::optional<bool> is_publish, is_draft;
  std::optional<int32_t> status_id;
  std::optional<std::string> source, custom_creator_name;

  static inline const auto fields = validator::record<ArticlesUpdateRequest>(
      "ArticlesUpdateRequest",
      validator::field(&ArticlesUpdateRequest::title, "title", "required"),
      validator::field(&ArticlesUpdateRequest::slug, "slug", "required"),
      validator::field(&ArticlesUpdateRequest::description, "description", "required"),
      validator::field(&ArticlesUpdateRequest::html_description, "htmlDescription", "required"),
      validator::field(&ArticlesUpdateRequest::category_ids, "categoryIds", "required"),
      validator::field(&ArticlesUpdateRequest::type_id, "typeId", "required"),
      validator::field(&ArticlesUpdateRequest::tags, "tags", "required"),
      validator::field(&ArticlesUpdateRequest::created_at, "createdAt"),
      validator::field(&ArticlesUpdateRequest::created_by_id, "createdById"),
      validator::field(&ArticlesUpdateRequest::ai_article_id, "aiArticleId"),
      validator::field(&ArticlesUpdateRequest::is_publish, "isPublish"),
      validator::field(&ArticlesUpdateRequest::is_draft, "isDraft"),
      validator::field(&ArticlesUpdateRequest::status_id, "statusId"),
      validator::field(&ArticlesUpdateRequest::source, "source"),
      validator::field(&ArticlesUpdateRequest::custom_creator_name, "customCreatorName"));
};

// A submission by hand. The route reads the body as sent: neither Validate nor the declared
// rules are applied, and the message is not kept.
struct SubmitForApprovalRequest {
  std::optional<uint32_t> workflow_id;  // absent: the tenant's default workflow
  std::optional<std::string> message;

  static inline const auto fields = validator::record<SubmitForApprovalRequest>(
      "SubmitForApprovalRequest", validator::field(&SubmitForApprovalRequest::workflow_id, "workflow_id", "min=1"),
      validator::field(&SubmitForApprovalRequest::message, "message", "max=500"));

  // "workflow_id must be greater than 0", then "message must be less than 500 characters" (bytes).
  void Validate() const {
    if (workflow_id && *workflow_id == 0) throw std::invalid_argument("workflow_id must be greater than 0");
    if (message && message->size() > 500) throw std::invalid_argument("message must be less than 500 characters");
  }
};

// `ArticlesQueryRequestContext.ToParamRequest`: the list's query keys and paging; a value that
// does not read is dropped (the filter is absent).
ArticlesQueryRequest ArticlesQueryFromContext(const web::Ctx& ctx);

}  // namespace articles
