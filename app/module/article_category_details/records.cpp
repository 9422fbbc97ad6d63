/*
 * Ties the JSON keys of the create and update bodies to the members they fill, with the rules each
 * must meet. A static member like these needs exactly one definition in the program, which is why
 * they stand in a source file.
 */
#include "app/module/article_category_details/request.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace article_category_details {

// Here "required" also refuses false for is_active, so a link can only be created active.
const validator::Record<ArticleCategoryDetailsCreateRequest> ArticleCategoryDetailsCreateRequest::fields =
    validator::record<ArticleCategoryDetailsCreateRequest>(
        "ArticleCategoryDetailsCreateRequest",
        validator::field(&ArticleCategoryDetailsCreateRequest::article_id, "article_id", "required").Refers("articles"),
        validator::field(&ArticleCategoryDetailsCreateRequest::category_id, "category_id", "required")
            .Refers("article_categories"),
        validator::field(&ArticleCategoryDetailsCreateRequest::is_active, "is_active", "required"));

// The body must carry an id although the path's id picks the row. The two times have no rule here;
// their text is first read in ToEntity.
const validator::Record<ArticleCategoryDetailsUpdateRequest> ArticleCategoryDetailsUpdateRequest::fields =
    validator::record<ArticleCategoryDetailsUpdateRequest>(
        "ArticleCategoryDetailsUpdateRequest",
        validator::field(&ArticleCategoryDetailsUpdateRequest::id, "id", "required"),
        validator::field(&ArticleCategoryDetailsUpdateRequest::article_id, "article_id", "required").Refers("articles"),
        validator::field(&ArticleCategoryDetailsUpdateRequest::category_id, "category_id", "required")
            .Refers("article_categories"),
        validator::field(&ArticleCategoryDetailsUpdateRequest::is_active, "is_active", "required"),
        validator::field(&ArticleCategoryDetailsUpdateRequest::created_at, "created_at"),
        validator::field(&ArticleCategoryDetailsUpdateRequest::updated_at, "updated_at"));

}  // namespace article_category_details
