/*
 * Defines the static field lists that tie JSON keys to members of the request records and state
 * the rules for each key. They are namespace-scope constants built during static initialisation,
 * so code that runs in other files' static initialisers should not count on them being ready.
 */
#include "app/module/approval_workflow_steps/request.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace approval_workflow_steps {

// The rules are text inside one string, separated by commas, so a misspelt rule is not caught by
// the type system, whereas a wrong member name fails to compile. Keys without a rule string, such
// as isOptional, may be left out and then keep the member's default.
const validator::Record<CreateApprovalWorkflowStepsRequest> CreateApprovalWorkflowStepsRequest::fields =
    validator::record<CreateApprovalWorkflowStepsRequest>(
        "CreateApprovalWorkflowStepsRequest",
        validator::field(&CreateApprovalWorkflowStepsRequest::workflow_id, "workflowId", "required"),
        validator::field(&CreateApprovalWorkflowStepsRequest::step_order, "stepOrder", "required,min=1"),
        validator::field(&CreateApprovalWorkflowStepsRequest::step_name, "stepName", "required,min=3,max=100"),
        validator::field(&CreateApprovalWorkflowStepsRequest::description, "description", "max=500"),
        validator::field(&CreateApprovalWorkflowStepsRequest::approver_role_id, "approverRoleId", "required"),
        validator::field(&CreateApprovalWorkflowStepsRequest::is_optional, "isOptional"),
        validator::field(&CreateApprovalWorkflowStepsRequest::requires_comment, "requiresComment"),
        validator::field(&CreateApprovalWorkflowStepsRequest::auto_approve, "autoApprove"),
        validator::field(&CreateApprovalWorkflowStepsRequest::timeout_hours, "timeoutHours", "min=1,max=720"));

// A key added to the record has to be added here too, or it is not bound to its member. Bounds are
// repeated from the creation list, so a changed limit must be changed in both to keep creating and
// updating alike.
const validator::Record<UpdateApprovalWorkflowStepsRequest> UpdateApprovalWorkflowStepsRequest::fields =
    validator::record<UpdateApprovalWorkflowStepsRequest>(
        "UpdateApprovalWorkflowStepsRequest",
        validator::field(&UpdateApprovalWorkflowStepsRequest::step_order, "stepOrder", "min=1"),
        validator::field(&UpdateApprovalWorkflowStepsRequest::step_name, "stepName", "min=3,max=100"),
        validator::field(&UpdateApprovalWorkflowStepsRequest::description, "description", "max=500"),
        validator::field(&UpdateApprovalWorkflowStepsRequest::approver_role_id, "approverRoleId"),
        validator::field(&UpdateApprovalWorkflowStepsRequest::is_optional, "isOptional"),
        validator::field(&UpdateApprovalWorkflowStepsRequest::requires_comment, "requiresComment"),
        validator::field(&UpdateApprovalWorkflowStepsRequest::auto_approve, "autoApprove"),
        validator::field(&UpdateApprovalWorkflowStepsRequest::timeout_hours, "timeoutHours", "min=1,max=720"));

// The limit of 20 also bounds the work of one call, as the service looks up the position of each
// step separately.
const validator::Record<BulkCreateApprovalWorkflowStepsRequest> BulkCreateApprovalWorkflowStepsRequest::fields =
    validator::record<BulkCreateApprovalWorkflowStepsRequest>(
        "BulkCreateApprovalWorkflowStepsRequest",
        validator::field(&BulkCreateApprovalWorkflowStepsRequest::workflow_id, "workflowId", "required"),
        validator::field(&BulkCreateApprovalWorkflowStepsRequest::steps, "steps", "required,min=1,max=20"));

// Both keys are required because half a pair has no meaning: an id without a position says
// nothing, and a position needs its step.
const validator::Record<StepOrderRequest> StepOrderRequest::fields =
    validator::record<StepOrderRequest>("StepOrderRequest", validator::field(&StepOrderRequest::id, "id", "required"),
                                        validator::field(&StepOrderRequest::step_order, "stepOrder", "required,min=1"));

// There is no upper limit on the pairs here; the service reads each named step with its own
// lookup.
const validator::Record<ReorderApprovalWorkflowStepsRequest> ReorderApprovalWorkflowStepsRequest::fields =
    validator::record<ReorderApprovalWorkflowStepsRequest>(
        "ReorderApprovalWorkflowStepsRequest",
        validator::field(&ReorderApprovalWorkflowStepsRequest::step_orders, "stepOrders", "required,min=1"));

}  // namespace approval_workflow_steps
