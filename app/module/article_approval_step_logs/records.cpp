/*
 * Pairs each request type's members with their JSON keys and rule strings, so that parsing and
 * validating a body needs no code per type. A rule string holds comma-separated checks, and Refers
 * adds the table that an id must point into. What passes here goes on to the ToEntity methods and
 * ArticleApprovalStepLogsService, which adds the checks that need the approval flow or the stored
 * row.
 */
#include "app/module/article_approval_step_logs/module.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace article_approval_step_logs {

// workflowStepId ends up as the row's step_order, a position in the flow's workflow and not a row
// id, so it carries no Refers; Create resolves it once the flow is known. The limit of 1000 on
// comments equals kMaxMessage, which Create applies again to the row's message, so the two have to
// change together.
const validator::Record<ArticleApprovalStepLogsCreateRequest> ArticleApprovalStepLogsCreateRequest::fields =
    validator::record<ArticleApprovalStepLogsCreateRequest>(
        "ArticleApprovalStepLogsCreateRequest",
        validator::field(&ArticleApprovalStepLogsCreateRequest::article_approval_flow_id, "articleApprovalFlowId",
                         "required"),
        validator::field(&ArticleApprovalStepLogsCreateRequest::workflow_step_id, "workflowStepId", "required"),
        validator::field(&ArticleApprovalStepLogsCreateRequest::approver_user_id, "approverUserId").Refers("users"),
        validator::field(&ArticleApprovalStepLogsCreateRequest::approval_status_id, "approvalStatusId", "required"),
        validator::field(&ArticleApprovalStepLogsCreateRequest::comments, "comments", "omitempty,max=1000"),
        validator::field(&ArticleApprovalStepLogsCreateRequest::approved_at, "approvedAt"),
        validator::field(&ArticleApprovalStepLogsCreateRequest::due_date, "dueDate"),
        validator::field(&ArticleApprovalStepLogsCreateRequest::is_auto_approved, "isAutoApproved"));

// The flow and step keys are left out, so an update body cannot move a log to another flow or
// step. No key is marked required here.
const validator::Record<ArticleApprovalStepLogsUpdateRequest> ArticleApprovalStepLogsUpdateRequest::fields =
    validator::record<ArticleApprovalStepLogsUpdateRequest>(
        "ArticleApprovalStepLogsUpdateRequest",
        validator::field(&ArticleApprovalStepLogsUpdateRequest::approver_user_id, "approverUserId").Refers("users"),
        validator::field(&ArticleApprovalStepLogsUpdateRequest::approval_status_id, "approvalStatusId"),
        validator::field(&ArticleApprovalStepLogsUpdateRequest::comments, "comments", "omitempty,max=1000"),
        validator::field(&ArticleApprovalStepLogsUpdateRequest::approved_at, "approvedAt"),
        validator::field(&ArticleApprovalStepLogsUpdateRequest::due_date, "dueDate"),
        validator::field(&ArticleApprovalStepLogsUpdateRequest::is_auto_approved, "isAutoApproved"));

// Both statusId and approvalStatusId must be present, while comments may be left out.
const validator::Record<ProcessApprovalRequest> ProcessApprovalRequest::fields =
    validator::record<ProcessApprovalRequest>(
        "ProcessApprovalRequest", validator::field(&ProcessApprovalRequest::user_id, "userId", "required").Refers("users"),
        validator::field(&ProcessApprovalRequest::status_id, "statusId", "required"),
        validator::field(&ProcessApprovalRequest::approval_status_id, "approvalStatusId", "required"),
        validator::field(&ProcessApprovalRequest::comments, "comments", "omitempty,max=1000"));

// Each id list takes 1 to 50 entries, and the rule after dive is meant for the entries, not the
// list. BulkProcessApproval walks its ids twice inside one transaction, so a cap on the list also
// bounds how long that transaction runs.
const validator::Record<BulkProcessApprovalRequest> BulkProcessApprovalRequest::fields =
    validator::record<BulkProcessApprovalRequest>(
        "BulkProcessApprovalRequest",
        validator::field(&BulkProcessApprovalRequest::log_ids, "logIds", "required,min=1,max=50,dive,required"),
        validator::field(&BulkProcessApprovalRequest::user_id, "userId", "required").Refers("users"),
        validator::field(&BulkProcessApprovalRequest::status_id, "statusId", "required"),
        validator::field(&BulkProcessApprovalRequest::step_log_ids, "stepLogIds",
                         "required,min=1,max=50,dive,required"),
        validator::field(&BulkProcessApprovalRequest::approval_status_id, "approvalStatusId", "required"),
        validator::field(&BulkProcessApprovalRequest::comments, "comments", "omitempty,max=1000"));

}  // namespace article_approval_step_logs
