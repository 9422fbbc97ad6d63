/*
 * Binds the JSON keys of the article file edit body to the members of ArticleFilesUpdateRequest
 * and states which of them a caller must send.
 */
#include "app/module/article_files/request.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace article_files {

// The declaration in the class has no value, so this is the one definition the program links
// against. isPublish and publishedAt are std::optional members yet marked required, so the
// member's type alone does not tell whether a key may be left out. articleId refers to articles
// here, and ArticleFilesRepository::Update still looks that article up within the tenant before it
// writes.
const validator::Record<ArticleFilesUpdateRequest> ArticleFilesUpdateRequest::fields =
    validator::record<ArticleFilesUpdateRequest>(
        "ArticleFilesUpdateRequest", validator::field(&ArticleFilesUpdateRequest::id, "id", "required"),
        validator::field(&ArticleFilesUpdateRequest::article_id, "articleId", "required").Refers("articles"),
        validator::field(&ArticleFilesUpdateRequest::status_id, "statusId", "required"),
        validator::field(&ArticleFilesUpdateRequest::file_path, "filePath"),
        validator::field(&ArticleFilesUpdateRequest::file_url, "fileUrl"),
        validator::field(&ArticleFilesUpdateRequest::file_name, "fileName"),
        validator::field(&ArticleFilesUpdateRequest::file_thumbnail, "fileThumbnail"),
        validator::field(&ArticleFilesUpdateRequest::file_alt, "fileAlt"),
        validator::field(&ArticleFilesUpdateRequest::width_pixel, "widthPixel"),
        validator::field(&ArticleFilesUpdateRequest::height_pixel, "heightPixel"),
        validator::field(&ArticleFilesUpdateRequest::size, "size"),
        validator::field(&ArticleFilesUpdateRequest::is_publish, "isPublish", "required"),
        validator::field(&ArticleFilesUpdateRequest::published_at, "publishedAt", "required"));

}  // namespace article_files
