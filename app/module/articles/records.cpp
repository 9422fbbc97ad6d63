#include "app/module/articles/request.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace articles {

const validator::Record<ArticlesCreateRequest> ArticlesCreateRequest::fields = validator::record<ArticlesCreateRequest>(
    "ArticlesCreateRequest", validator::field(&ArticlesCreateRequest::title, "title", "required"),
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

const validator::Record<ArticlesUpdateRequest> ArticlesUpdateRequest::fields = validator::record<ArticlesUpdateRequest>(
    "ArticlesUpdateRequest", validator::field(&ArticlesUpdateRequest::title, "title", "required"),
    validator::field(&ArticlesUpdateRequest::slug, "slug", "required"),
    validator::field(&ArticlesUpdateRequest::description, "description", "required"),
    validator::field(&ArticlesUpdateRequest::html_description, "htmlDescription", "required"),
    validator::field(&ArticlesUpdateRequest::category_ids, "categoryIds", "required"),
    validator::field(&ArticlesUpdateRequest::type_id, "typeId", "required"),
    validator::field(&ArticlesUpdateRequest::tags, "tags", "required"),
    validator::field(&ArticlesUpdateRequest::created_at, "createdAt"),
    validator::field(&ArticlesUpdateRequest::created_by_id, "createdById").Refers("users"),
    validator::field(&ArticlesUpdateRequest::ai_article_id, "aiArticleId"),
    validator::field(&ArticlesUpdateRequest::is_publish, "isPublish"),
    validator::field(&ArticlesUpdateRequest::is_draft, "isDraft"),
    validator::field(&ArticlesUpdateRequest::status_id, "statusId"),
    validator::field(&ArticlesUpdateRequest::source, "source"),
    validator::field(&ArticlesUpdateRequest::custom_creator_name, "customCreatorName"));

const validator::Record<SubmitForApprovalRequest> SubmitForApprovalRequest::fields =
    validator::record<SubmitForApprovalRequest>(
        "SubmitForApprovalRequest", validator::field(&SubmitForApprovalRequest::workflow_id, "workflow_id", "min=1"),
        validator::field(&SubmitForApprovalRequest::message, "message", "max=500"));

}  // namespace articles
