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

// The create's fields (the old id left out) in the update's order; the creator is looked up in the
// tenant as a reference, the status is the update's own.
using U = ArticlesUpdateRequest;
const validator::Record<U> U::fields =
    validator::record<U>("ArticlesUpdateRequest",
                         validator::Extends<ArticlesCreateRequest>({"title", "slug", "description", "htmlDescription",
                                                                    "categoryIds", "typeId", "tags", "createdAt"}),
                         validator::field<U>(&U::created_by_id, "createdById").Refers("users"),
                         validator::Extends<ArticlesCreateRequest>({"aiArticleId", "isPublish", "isDraft"}),
                         validator::field(&U::status_id, "statusId"),
                         validator::Extends<ArticlesCreateRequest>({"source", "customCreatorName"}));

const validator::Record<SubmitForApprovalRequest> SubmitForApprovalRequest::fields =
    validator::record<SubmitForApprovalRequest>(
        "SubmitForApprovalRequest", validator::field(&SubmitForApprovalRequest::workflow_id, "workflow_id", "min=1"),
        validator::field(&SubmitForApprovalRequest::message, "message", "max=500"));

}  // namespace articles
