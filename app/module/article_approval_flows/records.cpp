/*
 * Binds the members of the five request structs to the field names they are read under, such as
 * articleId for article_id, and marks which fields are required. The records are static members,
 * so the validation rules of a request body are changed here and not in its struct.
 */
#include "app/module/article_approval_flows/module.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace article_approval_flows {

// workflowId is not required and its member is optional, so a submission without it reaches
// OpenFlow with no workflow chosen.
const validator::Record<SubmitForApprovalRequest> SubmitForApprovalRequest::fields =
    validator::record<SubmitForApprovalRequest>(
        "SubmitForApprovalRequest", validator::field(&SubmitForApprovalRequest::article_id, "articleId", "required").Refers("articles"),
        validator::field(&SubmitForApprovalRequest::workflow_id, "workflowId").Refers("approval_workflows"));

// An approval may come without a message, whereas a rejection or a revision request must explain
// itself.
const validator::Record<ApprovalActionRequest> ApprovalActionRequest::fields = validator::record<ApprovalActionRequest>(
    "ApprovalActionRequest", validator::field(&ApprovalActionRequest::message, "message"));

const validator::Record<RejectionRequest> RejectionRequest::fields = validator::record<RejectionRequest>(
    "RejectionRequest", validator::field(&RejectionRequest::reason, "reason", "required"));

const validator::Record<RevisionRequest> RevisionRequest::fields = validator::record<RevisionRequest>(
    "RevisionRequest", validator::field(&RevisionRequest::message, "message", "required"));

const validator::Record<ResubmitRequest> ResubmitRequest::fields =
    validator::record<ResubmitRequest>("ResubmitRequest", validator::field(&ResubmitRequest::message, "message"));

}  // namespace article_approval_flows
