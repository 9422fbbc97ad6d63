/*
 * Binds C++ members to outside names: article members to database columns, and request members to
 * JSON keys with their validation rules. All of it is namespace-scope data set up once, with no
 * logic run per request. The repository takes column names, the column list and row decoding from
 * the table, so a change here reaches its SQL without an edit there. The request records stand
 * apart from the table: a new article column is not accepted from a client until a request field
 * is added too.
 */
#include "app/database/entity/articles.hpp"
#include "app/module/articles/request.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// The number given to index() is the column's place in that index, so idx_articles_list starts
// with client_id and id although client_id is declared far below. Its other columns are the ones
// the level visibility rule tests. idx_articles_client_active_created has no numbers and follows
// declaration order, so client_id, is_active and created_at must keep theirs. The condition on
// idx_articles_scheduled matches the one in Scheduled(). Each column listed here is also a valid
// sort key for GetAll and, apart from id, client_id and created_at, is written by Update.
const Table<Articles> articles_table{
    "articles",
    col(&Articles::id, "id", "serial", primary_key, index("idx_articles_list", 2)),
    col(&Articles::title, "title", "varchar", nullable),
    col(&Articles::slug, "slug", "varchar", nullable),
    col(&Articles::description, "description", "varchar", nullable),
    col(&Articles::category_id, "category_id", "int4", nullable),
    col(&Articles::html_description, "html_description", "varchar", nullable),
    col(&Articles::type_id, "type_id", "int4", nullable),
    col(&Articles::tags, "tags", "varchar", nullable),
    col(&Articles::thumbnail_name, "thumbnail_name", "varchar", index),
    col(&Articles::thumbnail_path, "thumbnail_path", "varchar"),
    col(&Articles::page_url, "page_url", "varchar"),
    col(&Articles::created_by_id, "created_by_id", "int4", index, index("idx_articles_list", 3)),
    col(&Articles::ai_article_id, "ai_article_id", "int4"),
    col(&Articles::comment_count, "comment_count", "int4", default_sql("0")),
    col(&Articles::share_count, "share_count", "int4", default_sql("0")),
    col(&Articles::view_count, "view_count", "int4", default_sql("0")),
    col(&Articles::status_id, "status_id", "int4", index("idx_articles_list", 8)),
    col(&Articles::old_id, "old_id", "int4", index),
    col(&Articles::need_approval_from, "need_approval_from", "int4"),
    col(&Articles::has_approved_by, "has_approved_by", "varchar"),
    col(&Articles::workflow_id, "workflow_id", "int4", index("idx_articles_list", 4)),
    col(&Articles::current_approval_step, "current_approval_step", "int4", default_sql("0")),
    col(&Articles::bypass_approval, "bypass_approval", "boolean", default_sql("false"), index("idx_articles_list", 5)),
    col(&Articles::approval_exempt, "approval_exempt", "boolean", default_sql("false"), index("idx_articles_list", 6)),
    col(&Articles::is_publish, "is_publish", "boolean", default_sql("false"), index("idx_articles_list", 7)),
    col(&Articles::is_banner, "is_banner", "boolean", default_sql("false")),
    col(&Articles::published_at, "published_at", "timestamp"),
    col(&Articles::is_draft, "is_draft", "boolean", default_sql("false")),
    col(&Articles::drafted_at, "drafted_at", "timestamp"),
    col(&Articles::publish_schedule, "publish_schedule", "varchar"),
    col(&Articles::source, "source", "varchar"),
    col(&Articles::custom_creator_name, "custom_creator_name", "varchar"),
    col(&Articles::client_id, "client_id", "uuid", index("idx_articles_client_active_created"),
        index("idx_articles_list", 1).where("is_active = true"),
        index("idx_articles_scheduled").where("publish_schedule IS NOT NULL")),
    col(&Articles::is_active, "is_active", "boolean", default_sql("true"), index("idx_articles_client_active_created")),
    col(&Articles::created_at, "created_at", "timestamptz", nullable, default_sql("now()"),
        index("idx_articles_client_active_created")),
    col(&Articles::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace articles {

// The first seven fields must be sent; the other eight may be left out, so a body without source
// passes and one without tags does not. The tenant is not among the keys, as it reaches the
// service separately. The update record below picks fields by these key strings, so a renamed key
// has to change there too.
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
// Extends takes JSON keys, not member names, and is split in three so that createdById and
// statusId keep their places in the order. A field added to the create is not updatable until its
// key is listed here. Keep this below the create's record: statics in one source file are
// initialised in the order they are defined.
const validator::Record<U> U::fields =
    validator::record<U>("ArticlesUpdateRequest",
                         validator::Extends<ArticlesCreateRequest>({"title", "slug", "description", "htmlDescription",
                                                                    "categoryIds", "typeId", "tags", "createdAt"}),
                         validator::field<U>(&U::created_by_id, "createdById").Refers("users"),
                         validator::Extends<ArticlesCreateRequest>({"aiArticleId", "isPublish", "isDraft"}),
                         validator::field(&U::status_id, "statusId"),
                         validator::Extends<ArticlesCreateRequest>({"source", "customCreatorName"}));

// Neither field is required; without a workflow_id the service falls back to the tenant's default
// workflow. An id of 0 fails min=1, and a message of length 501 fails max=500 where 500 passes.
// These keys are snake_case, unlike the camelCase ones above.
const validator::Record<SubmitForApprovalRequest> SubmitForApprovalRequest::fields =
    validator::record<SubmitForApprovalRequest>(
        "SubmitForApprovalRequest", validator::field(&SubmitForApprovalRequest::workflow_id, "workflow_id", "min=1"),
        validator::field(&SubmitForApprovalRequest::message, "message", "max=500"));

}  // namespace articles
