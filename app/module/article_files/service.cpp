/*
 * Turns article file requests into repository calls and object store transfers, and rows into JSON
 * answers. An upload goes from prepared files to stored objects to one row each; the viewer goes
 * the other way, from a stored name to the row's file_path and then to the object's bytes.
 * file_path is therefore the link between database and bucket, and file_name the public handle
 * inside the fileUrl of the answers.
 */
#include <algorithm>

#include <boost/json.hpp>

#include "app/database/query.hpp"
#include "app/module/article_files/module.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "clients/object_store.hpp"
#include "web/context.hpp"
#include "utils/response/mapper.hpp"
#include "utils/service/params.hpp"
#include "utils/uploads/uploads.hpp"

namespace article_files {

using db::ArticleFiles;

namespace {

// Article files keep the year and month of their upload in their keys.
const uploads::Kind kArticleFiles{.prefix = "articles/upload/", .dated = true};
constexpr const char* kViewerPath = "/article-files/viewer/";

// Serves the log lines of Save and Viewer; the edit stamps its row with db::Now() directly.
std::string Timestamp() { return db::FormatTime(db::Now()); }

// The fileUrl entry holds the key's place and gives the schema its type;
// ArticleFilesResponseMapper, which knows the domain, replaces the value. client_id has no key, so
// the tenant stays out of the answers.
const response::Mapper<ArticleFiles> mapper{
    response::key("id", &ArticleFiles::id),
    response::key("articleId", &ArticleFiles::article_id),
    response::key("filePath", &ArticleFiles::file_path),
    response::key<ArticleFiles>("fileUrl", [](const ArticleFiles&) { return boost::json::value(""); },
                                boost::json::object{{"type", "string"}}),
    response::key("fileName", &ArticleFiles::file_name),
    response::key("fileThumbnail", &ArticleFiles::file_thumbnail),
    response::key("fileAlt", &ArticleFiles::file_alt),
    response::key("widthPixel", &ArticleFiles::width_pixel),
    response::key("heightPixel", &ArticleFiles::height_pixel),
    response::key("size", &ArticleFiles::size),
    response::key("downloadCount", &ArticleFiles::download_count),
    response::key("createdById", &ArticleFiles::created_by_id),
    response::key("statusId", &ArticleFiles::status_id),
    response::key("isPublish", &ArticleFiles::is_publish),
    response::key("publishedAt", &ArticleFiles::published_at),
    response::key("isActive", &ArticleFiles::is_active),
    response::key("createdAt", &ArticleFiles::created_at),
    response::key("updatedAt", &ArticleFiles::updated_at)};

}  // namespace

boost::json::object ArticleFilesResponseMapper(const ArticleFiles& row, const std::string& domain) {
  auto out = mapper.ToJson(row);
  // The address is built from the stored name at answer time, so a changed domain applies to old
  // rows too, and the row's own file_url column is not what a client sees.
  out["fileUrl"] = uploads::ViewerUrl(domain, kViewerPath, row.file_name.value_or(""));
  return out;
}

boost::json::value ArticleFilesResponseSchema() { return mapper.Schema(); }

ArticleFiles ArticleFilesUpdateRequest::ToEntity() const {
  ArticleFiles e;
  e.id = static_cast<int32_t>(id);
  e.article_id = static_cast<int32_t>(article_id);
  e.status_id = status_id;
  e.file_path = file_path;
  e.file_url = file_url;
  e.file_name = file_name;
  e.file_thumbnail = file_thumbnail;
  e.file_alt = file_alt;
  e.width_pixel = width_pixel;
  e.height_pixel = height_pixel;
  e.size = size;
  e.is_publish = is_publish;
  // An absent publishedAt leaves the member unset instead of reaching the parser.
  if (published_at) e.published_at = db::ParseTime(*published_at);
  e.updated_at = db::Now();
  return e;
}

// Leaves client_id unset; ArticleFilesRepository::Create fills it from the tenant.
ArticleFiles ArticleFilesCreateRequest::ToEntity() const {
  ArticleFiles e;
  e.article_id = article_id;
  e.status_id = status_id;
  e.file_path = file_path;
  e.file_name = file_name;
  e.file_alt = file_alt;
  e.size = size;
  return e;
}

ArticleFilesQueryRequest ArticleFilesQueryRequest::FromQuery(const web::Ctx& ctx) {
  ArticleFilesQueryRequest q;
  q.article_id = service::QueryInt(ctx, "articleId");
  q.file_name = service::QueryText(ctx, "fileName");
  q.status_id = service::QueryInt(ctx, "statusId");
  q.is_publish = service::QueryBool(ctx, "isPublish");
  q.pagination = paginator::Paginate(ctx);
  return q;
}

boost::json::value ArticleFilesService::All(const Tenant& tenant, ArticleFilesQueryRequest& req) {
  auto rows = repo_.GetAll(tenant, req);
  // A page without rows answers null, not an empty array.
  if (rows.empty()) return nullptr;
  boost::json::array out;
  for (const auto& row : rows) out.emplace_back(ArticleFilesResponseMapper(row, cfg_.app.domain));
  return out;
}

boost::json::value ArticleFilesService::Show(const Tenant& tenant, int64_t id) {
  return ArticleFilesResponseMapper(repo_.FindOne(tenant, id), cfg_.app.domain);
}

void ArticleFilesService::Save(const Tenant& tenant, const std::vector<const web::UploadedFile*>& files,
                               int64_t article_id) {
  // Every name is checked before anything is written, the store reached once and the article
  // found in the tenant; then each object is stored before the row that names it.
  auto prepared = uploads::Prepare(files, kArticleFiles);
  // Connecting comes before the empty test, so a form without files still reaches for the store
  // but needs no existing article.
  auto client = storage_.ConnectMinio();
  if (prepared.empty()) return;
  if (!repo_.ArticleExists(tenant, article_id)) throw db::NotFound();

  uploads::PutByField(client, *log_, prepared, [&](const uploads::PreparedFile& p) {
    // Key and stored name come from the same PreparedFile that was uploaded, so the row points at
    // that object. The size is the byte count as decimal text, 2048 bytes giving "2048", and a
    // name with an empty stem gets "." as its alt text.
    ArticleFilesCreateRequest req{.article_id = static_cast<int32_t>(article_id),
                                  .status_id = 0,
                                  .file_path = p.key,
                                  .file_name = p.stored_name,
                                  .file_alt = p.name.stem.empty() ? "." : p.name.stem,
                                  .size = std::to_string(p.file->content.size())};
    auto row = req.ToEntity();
    repo_.Create(tenant, row);
  });
  log_->Info().Str("timestamp", Timestamp()).Str("Service:Resource", "User:All").Str("data", "Successfully uploaded").Msg();
}

void ArticleFilesService::Update(const Tenant& tenant, int64_t id, const ArticleFilesUpdateRequest& body) {
  log_->Info().Any("data", validator::ToJson(body)).Msg();
  repo_.Update(tenant, id, body.ToEntity());
}

void ArticleFilesService::Delete(const Tenant& tenant, int64_t id) {
  // Raises NotFound for a missing row; without a tenant, the ownership check in UpdateSkipNull
  // would not notice it.
  repo_.FindOne(tenant, id);
  // Only the mark changes: the row keeps every other value, the object stays in the bucket.
  ArticleFiles row;
  row.is_active = false;
  repo_.UpdateSkipNull(tenant, id, row);
}

void ArticleFilesService::Viewer(web::Ctx& ctx, const std::string& name) {
  // The lookup is passed as a callback, so the row is read only when uploads::Remembered calls it.
  const auto found = uploads::Remembered(storage_, db::article_files_table.name(), "article-files/" + name, [&] {
    return uploads::Found{repo_.FindByFilename(std::nullopt, name).file_path};  // public, whichever the tenant
  });
  // A row may exist with no file_path; this tells it apart from a name that no row has, for which
  // the repository raises NotFound.
  if (!found.object) throw std::runtime_error("the file has no object in storage");
  log_->Info().Str("timestamp", Timestamp()).Str("Service:Resource", "Article:Uploads").Str("data", *found.object).Msg();
  auto client = storage_.ConnectMinio();
  uploads::ServeObject(ctx, client, *found.object);
}

int ArticleFilesService::GetUploadStatus(const std::string&) const { return 0; }

}  // namespace article_files
