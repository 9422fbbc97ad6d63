/*
 * Defines the field lists that tie the JSON keys of the request records to their members and carry
 * the rules for them. The step and update records have one list each; the two create records share
 * a template whose flag decides whether steps must be given.
 */
#include "app/module/approval_workflows/request.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace approval_workflows {

// None of these fields has a rule, so a list that passes here can still hold a step without a name
// or level.
const validator::Record<ApprovalWorkflowStepRequest> ApprovalWorkflowStepRequest::fields =
    validator::record<ApprovalWorkflowStepRequest>(
        "ApprovalWorkflowStepRequest", validator::field(&ApprovalWorkflowStepRequest::step_order, "stepOrder"),
        validator::field(&ApprovalWorkflowStepRequest::step_name, "stepName"),
        validator::field(&ApprovalWorkflowStepRequest::required_user_level_id, "requiredUserLevelId"),
        validator::field(&ApprovalWorkflowStepRequest::can_skip, "canSkip"),
        validator::field(&ApprovalWorkflowStepRequest::auto_approve_after_hours, "autoApproveAfterHours"),
        validator::field(&ApprovalWorkflowStepRequest::is_active, "isActive"));

// The flag picks both the record's name and the rule for steps: true gives "required,min=1", so an
// empty array is refused, and false gives an empty rule, so steps may be left out. Inside the
// initializer the bare template name stands for the current specialization, which is why it needs
// no <kStepsRequired>.
template <bool kStepsRequired>
const validator::Record<ApprovalWorkflowsCreateRequestOf<kStepsRequired>>
    ApprovalWorkflowsCreateRequestOf<kStepsRequired>::fields = validator::record<ApprovalWorkflowsCreateRequestOf>(
        kStepsRequired ? "ApprovalWorkflowsWithStepsCreateRequest" : "ApprovalWorkflowsCreateRequest",
        validator::field(&ApprovalWorkflowsCreateRequestOf::name, "name", "required"),
        validator::field(&ApprovalWorkflowsCreateRequestOf::description, "description", "required"),
        validator::field(&ApprovalWorkflowsCreateRequestOf::is_active, "isActive"),
        validator::field(&ApprovalWorkflowsCreateRequestOf::is_default, "isDefault"),
        validator::field(&ApprovalWorkflowsCreateRequestOf::requires_approval, "requiresApproval"),
        validator::field(&ApprovalWorkflowsCreateRequestOf::auto_publish, "autoPublish"),
        validator::field(&ApprovalWorkflowsCreateRequestOf::steps, "steps", kStepsRequired ? "required,min=1" : ""));
// The template's list is defined in this file alone, so other files can link to it only if both
// variants are instantiated here. A bool has two values, so these two lines cover them all.
template struct ApprovalWorkflowsCreateRequestOf<false>;
template struct ApprovalWorkflowsCreateRequestOf<true>;

// Has no steps key, and asks for name and description even when a client wants to change only a
// flag.
const validator::Record<ApprovalWorkflowsUpdateRequest> ApprovalWorkflowsUpdateRequest::fields =
    validator::record<ApprovalWorkflowsUpdateRequest>(
        "ApprovalWorkflowsUpdateRequest", validator::field(&ApprovalWorkflowsUpdateRequest::name, "name", "required"),
        validator::field(&ApprovalWorkflowsUpdateRequest::description, "description", "required"),
        validator::field(&ApprovalWorkflowsUpdateRequest::is_active, "isActive"),
        validator::field(&ApprovalWorkflowsUpdateRequest::is_default, "isDefault"),
        validator::field(&ApprovalWorkflowsUpdateRequest::requires_approval, "requiresApproval"),
        validator::field(&ApprovalWorkflowsUpdateRequest::auto_publish, "autoPublish"));

}  // namespace approval_workflows
