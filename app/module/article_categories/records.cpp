/*
 * Defines how the create and update bodies are read: which JSON key fills which member, and which
 * keys must be present. ParseAndValidate fills the request objects in the handlers, and these
 * lists belong to their types. The two are written out in full and separately, so a key meant for
 * both has to be added twice.
 */
#include "app/module/article_categories/request.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace article_categories {

// Title, description and statusId are required; the rest may be missing. This is the only list
// with oldCategoryId, so an earlier id can be given on creation alone.
const validator::Record<ArticleCategoriesCreateRequest> ArticleCategoriesCreateRequest::fields =
    validator::record<ArticleCategoriesCreateRequest>(
        "ArticleCategoriesCreateRequest", validator::field(&ArticleCategoriesCreateRequest::title, "title", "required"),
        validator::field(&ArticleCategoriesCreateRequest::description, "description", "required"),
        validator::field(&ArticleCategoriesCreateRequest::status_id, "statusId", "required"),
        validator::field(&ArticleCategoriesCreateRequest::tags, "tags"),
        validator::field(&ArticleCategoriesCreateRequest::slug, "slug"),
        validator::field(&ArticleCategoriesCreateRequest::created_by_id, "createdById").Refers("users"),
        validator::field(&ArticleCategoriesCreateRequest::parent_id, "parentId").Refers("article_categories"),
        validator::field(&ArticleCategoriesCreateRequest::old_category_id, "oldCategoryId"));

// Adds a required id and the optional isPublish and publishedAt to the shared keys. A key missing
// from this list has no member to go to, even where the create list knows it.
const validator::Record<ArticleCategoriesUpdateRequest> ArticleCategoriesUpdateRequest::fields =
    validator::record<ArticleCategoriesUpdateRequest>(
        "ArticleCategoriesUpdateRequest", validator::field(&ArticleCategoriesUpdateRequest::id, "id", "required"),
        validator::field(&ArticleCategoriesUpdateRequest::title, "title", "required"),
        validator::field(&ArticleCategoriesUpdateRequest::description, "description", "required"),
        validator::field(&ArticleCategoriesUpdateRequest::status_id, "statusId", "required"),
        validator::field(&ArticleCategoriesUpdateRequest::tags, "tags"),
        validator::field(&ArticleCategoriesUpdateRequest::slug, "slug"),
        validator::field(&ArticleCategoriesUpdateRequest::parent_id, "parentId").Refers("article_categories"),
        validator::field(&ArticleCategoriesUpdateRequest::created_by_id, "createdById").Refers("users"),
        validator::field(&ArticleCategoriesUpdateRequest::is_publish, "isPublish"),
        validator::field(&ArticleCategoriesUpdateRequest::published_at, "publishedAt"));

}  // namespace article_categories
