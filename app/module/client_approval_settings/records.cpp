/*
 * Ties the members of the request structs to their JSON keys and to the rules their values must
 * meet. A field list pairs a member pointer with a key and, where needed, a rule string, so a new
 * member also needs an entry here to be covered. The lists are static constants built during
 * program start-up, so initializers of globals in other source files must not rely on them.
 */
#include "app/module/client_approval_settings/module.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace client_approval_settings {

// The booleans carry no rule, so false is as acceptable as true. With "dive,min=1" an id must be
// at least 1 and a content type must not be empty: [3, 0] fails on its second element.
const validator::Record<CreateClientApprovalSettingsRequest> CreateClientApprovalSettingsRequest::fields =
    validator::record<CreateClientApprovalSettingsRequest>(
        "CreateClientApprovalSettingsRequest", validator::field(&R::requires_approval, "requiresApproval"),
        validator::field(&R::default_workflow_id, "defaultWorkflowId", "min=1"),
        validator::field(&R::auto_publish_articles, "autoPublishArticles"),
        validator::field(&R::approval_exempt_users, "approvalExemptUsers", "dive,min=1"),
        validator::field(&R::approval_exempt_roles, "approvalExemptRoles", "dive,min=1"),
        validator::field(&R::approval_exempt_categories, "approvalExemptCategories", "dive,min=1"),
        validator::field(&R::require_approval_for, "requireApprovalFor", "dive,min=1"),
        validator::field(&R::skip_approval_for, "skipApprovalFor", "dive,min=1"),
        validator::field(&R::is_active, "isActive"));

const validator::Record<UpdateClientApprovalSettingsRequest> UpdateClientApprovalSettingsRequest::fields =
    validator::record<UpdateClientApprovalSettingsRequest>(
        "UpdateClientApprovalSettingsRequest", validator::field(&R::requires_approval, "requiresApproval"),
        validator::field(&R::default_workflow_id, "defaultWorkflowId"),
        validator::field(&R::auto_publish_articles, "autoPublishArticles"),
        validator::field(&R::approval_exempt_users, "approvalExemptUsers", "dive,min=1"),
        validator::field(&R::approval_exempt_roles, "approvalExemptRoles", "dive,min=1"),
        validator::field(&R::approval_exempt_categories, "approvalExemptCategories", "dive,min=1"),
        validator::field(&R::require_approval_for, "requireApprovalFor", "dive,min=1"),
        validator::field(&R::skip_approval_for, "skipApprovalFor", "dive,min=1"),
        validator::field(&R::is_active, "isActive"));

// The key must match what clients send; renaming the member alone changes nothing for them.
const validator::Record<ToggleApprovalRequest> ToggleApprovalRequest::fields = validator::record<ToggleApprovalRequest>(
    "ToggleApprovalRequest", validator::field(&ToggleApprovalRequest::requires_approval, "requiresApproval"));

// Both members are optional, so the rules limit values that are given, not their presence.
const validator::Record<EnableApprovalRequest> EnableApprovalRequest::fields = validator::record<EnableApprovalRequest>(
    "EnableApprovalRequest",
    validator::field(&EnableApprovalRequest::default_workflow_id, "defaultWorkflowId", "min=1"),
    validator::field(&EnableApprovalRequest::reason, "reason", "max=500"));

// Unlike the reason for enabling, this one is mandatory. handleAction must be one of the three
// space-separated words, spelled exactly so.
const validator::Record<DisableApprovalRequest> DisableApprovalRequest::fields =
    validator::record<DisableApprovalRequest>(
        "DisableApprovalRequest", validator::field(&DisableApprovalRequest::reason, "reason", "required,max=500"),
        validator::field(&DisableApprovalRequest::handle_action, "handleAction",
                         "required,oneof=auto_approve keep_pending reset_to_draft"));

// The key is "workflowId" here but "defaultWorkflowId" in the other records.
const validator::Record<SetDefaultWorkflowRequest> SetDefaultWorkflowRequest::fields =
    validator::record<SetDefaultWorkflowRequest>(
        "SetDefaultWorkflowRequest", validator::field(&SetDefaultWorkflowRequest::workflow_id, "workflowId", "min=1"));

}  // namespace client_approval_settings
