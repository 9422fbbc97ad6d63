/*
 * Keeps the files uploaded to articles: the bytes in an object store, one table row for each file,
 * with routes to list, show, upload, edit, delete and view them. An upload goes through Save,
 * which prepares the whole form first, then puts the objects and records their rows. The viewer
 * takes the opposite way, from a stored name to the row and from there to the object's key. That
 * stored name links the parts: the upload records it, the answered fileUrl is built from it, and
 * the edit leaves it alone. Deleting marks the row and leaves the object.
 */
#include "app/module/article_files/module.hpp"

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_files.hpp"
#include "app/database/public_articles.hpp"
#include "app/module/kit/kit.hpp"
#include "clients/object_store.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "utils/uploads/uploads.hpp"
#include "utils/validator/time.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// file_name has an index of its own because the viewer finds a row by that name, without an
// article or a tenant. Width, height and size are text columns; an upload of 2048 bytes has the
// size "2048".
const Table<ArticleFiles> article_files_table{
    "article_files",
    col(&ArticleFiles::id, "id", "serial", primary_key),
    col(&ArticleFiles::article_id, "article_id", "int4", nullable, fk(articles_table, &Articles::id), index),
    col(&ArticleFiles::upload_id, "upload_id", "varchar"),
    col(&ArticleFiles::file_path, "file_path", "varchar"),
    col(&ArticleFiles::file_url, "file_url", "varchar"),
    col(&ArticleFiles::file_name, "file_name", "varchar", index),
    col(&ArticleFiles::file_thumbnail, "file_thumbnail", "varchar"),
    col(&ArticleFiles::file_alt, "file_alt", "varchar"),
    col(&ArticleFiles::width_pixel, "width_pixel", "varchar"),
    col(&ArticleFiles::height_pixel, "height_pixel", "varchar"),
    col(&ArticleFiles::size, "size", "varchar"),
    col(&ArticleFiles::download_count, "download_count", "int4", default_sql("0")),
    col(&ArticleFiles::created_by_id, "created_by_id", "int4", nullable),
    col(&ArticleFiles::status_id, "status_id", "int4", nullable),
    col(&ArticleFiles::is_publish, "is_publish", "boolean", default_sql("false")),
    col(&ArticleFiles::published_at, "published_at", "timestamp"),
    col(&ArticleFiles::client_id, "client_id", "uuid", index),
    col(&ArticleFiles::is_active, "is_active", "boolean", default_sql("true")),
    col(&ArticleFiles::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&ArticleFiles::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace article_files {

using db::ArticleFiles;
using Tenant = kit::Tenant;

namespace {

// Article files keep the year and month of their upload in their keys.
const uploads::Kind kArticleFiles{.prefix = "articles/upload/", .dated = true};
// Has to match the group and the viewer's route below, /article-files plus /viewer/:filename,
// because the fileUrl of the answers is built from it.
constexpr const char* kViewerPath = "/article-files/viewer/";

// The current time as text, for the log entry of an upload.
std::string Timestamp() { return db::FormatTime(db::Now()); }

// The edit body. `id` is required but does not address the row (the path does). filePath and
// fileName are read but never written: the object key and stored name stay the upload's.
struct ArticleFilesUpdateRequest {
  uint32_t id{};
  uint32_t article_id{};
  int32_t status_id{};
  std::optional<std::string> file_path, file_url, file_name, file_thumbnail, file_alt, width_pixel, height_pixel, size;
  // An optional can tell a given false from an absent key, which a plain bool cannot; the rules
  // below require the key.
  std::optional<bool> is_publish;
  std::optional<db::Time> published_at;

  static const validator::Record<ArticleFilesUpdateRequest> fields;

  // A publishedAt that is no RFC 3339 time throws std::invalid_argument.
  ArticleFiles ToEntity() const {
    // Designated initialisers have to follow the order in which the entity declares its members,
    // so a new one must go in its place. What an edit really writes is decided by the resource's
    // update list, not by what is filled in here.
    ArticleFiles e{.id = int32_t(id),
                   .article_id = int32_t(article_id),
                   .file_path = file_path,
                   .file_url = file_url,
                   .file_name = file_name,
                   .file_thumbnail = file_thumbnail,
                   .file_alt = file_alt,
                   .width_pixel = width_pixel,
                   .height_pixel = height_pixel,
                   .size = size,
                   .status_id = status_id,
                   .is_publish = is_publish};
    e.published_at = published_at;
    e.updated_at = db::Now();
    return e;
  }
};
using U = ArticleFilesUpdateRequest;
// The keys without "required" may be left out, but that does not mean unchanged: an edit without
// fileAlt clears the alternative text, as the update writes null for it.
const validator::Record<U> U::fields = validator::record<U>(
    "ArticleFilesUpdateRequest", validator::field(&U::id, "id", "required"),
    validator::field(&U::article_id, "articleId", "required").Refers("articles"),
    validator::field(&U::status_id, "statusId", "required"), validator::field(&U::file_path, "filePath"),
    validator::field(&U::file_url, "fileUrl"), validator::field(&U::file_name, "fileName"),
    validator::field(&U::file_thumbnail, "fileThumbnail"), validator::field(&U::file_alt, "fileAlt"),
    validator::field(&U::width_pixel, "widthPixel"), validator::field(&U::height_pixel, "heightPixel"),
    validator::field(&U::size, "size"), validator::field(&U::is_publish, "isPublish", "required"),
    validator::field(&U::published_at, "publishedAt", "required"));

// Joins the kit's list, show and update with its own upload, delete and viewer. The handlers
// capture this, so the module must live as long as the app can call them.
class ArticleFilesModule final : public kit::Module {
 public:
  // The resource is a member and not a constant of the file, because its answers need the domain,
  // which is known once the configuration is read. The domain is all that is taken from cfg.
  ArticleFilesModule(db::Database& database, std::shared_ptr<logger::Logger> log, const config::Config& cfg,
                     const clients::MinioStorage& storage, const users::ActingUser& acting)
      : log_(std::move(log)),
        storage_(storage),
        acting_(acting),
        answer_(ArticleFilesResponseMapper(cfg.app.domain)),
        resource_{
            .name = "ArticleFiles",
            .group = "/article-files",
            .table = db::article_files_table,
            .tenancy = kit::Tenancy::PerTenant,
            .filters = {kit::number("articleId", &ArticleFiles::article_id),
                        kit::like("fileName", &ArticleFiles::file_name),
                        kit::flag("isPublish", &ArticleFiles::is_publish),
                        kit::number("statusId", &ArticleFiles::status_id)},
            .order = kit::Order::Requested,
            .answer = answer_,
            // Absent optional values are written as null; the object key and the stored name
            // stay the upload's, so a body cannot point the viewer at another object.
            .update = kit::whole(&ArticleFiles::article_id, &ArticleFiles::status_id, &ArticleFiles::file_url,
                                 &ArticleFiles::file_thumbnail, &ArticleFiles::file_alt, &ArticleFiles::width_pixel,
                                 &ArticleFiles::height_pixel, &ArticleFiles::size, &ArticleFiles::is_publish,
                                 &ArticleFiles::published_at),
            .update_missing = kit::Missing::AccessDenied,
            .access = kit::public_content,
            // The public reads the files of published articles only.
            .public_reads =
                [](db::Where<ArticleFiles>& where) {
                  // The condition follows article_id to the article, so an article that is no
                  // longer published takes its files out of these reads without a change to their
                  // rows.
                  db::OfPublicArticle(where, db::article_files_table, &ArticleFiles::article_id);
                },
        },
        store_(database, resource_) {}

  void Register(web::App& app, apidoc::Document& docs) override {
    // The acting user is handed over because the kit's own list and show must know whether someone
    // is signed in before they apply public_reads.
    kit::Routes<ArticleFiles>(app, docs, store_, log_, &acting_)
        .List({.description = "Without a signed-in user, only the files of published articles.", .bearer = true})
        .Show("/:id", {.description = "Without a signed-in user, only a file of a published article.", .bearer = true})
        .Upload("/:articleId", web::Access::SignedIn, uploads::FormField{.every_field = true},
                {.summary = "Upload files to an article",
                 .description = "A multipart form: every file of every field (as a rule \"files\") is stored under "
                                "articles/upload/{year}/{month}/ with a name the service makes, and recorded for the "
                                "article, which must be one of the tenant's. Each file name needs an extension of "
                                "letters and digits; one without refuses the whole form (400) before anything is "
                                "stored. The client's name is kept, without its extension, as the alternative text. "
                                "An object store that cannot be reached answers 503 \"The object store is "
                                "unavailable, try again later\".",
                 .message = "ArticleFiles successfully upload"},
                [this](web::Ctx& c, const kit::Files& files) {
                  // In this route the path's id is that of the article; the files have no ids
                  // until their rows are created.
                  const auto article_id = service::PathId(c, "articleId");
                  Save(kit::TenantOf(c), files, article_id);
                  kit::Reply(c);
                })
        .Update<U>()
        .Add("DELETE", "/:id", web::Access::SignedIn,
             {.summary = "Delete an article file",
              .description = "Marks the file inactive: it leaves the list and its viewer answers as for a name "
                             "no file has; it is still shown by id, and the object stays.",
              .message = "ArticleFiles successfully deleted"},
             [this](web::Ctx& c) {
               Delete(kit::TenantOf(c), kit::IdOf(c));
               kit::Reply(c);
             })
        .Viewer("/viewer/:filename",
                {.summary = "Download an article file",
                 .description = "The file's bytes by stored name, for every tenant, with nosniff; images, PDF, media "
                                "and plain text inline, anything else as a sandboxed attachment. A deleted file "
                                "answers as a name no file has: 500 \"record not found\"."},
                [this](web::Ctx& c) { Viewer(c, c.Params("filename")); })
        .Add("GET", "/upload-status/:uploadId", web::Access::SignedIn,
             {.summary = "Upload progress",
              .description = "Uploads record no progress: always \"Upload Progress: 0%\".",
              .data = boost::json::object{{"type", "string"}},
              .message = "Upload Status Retrieve"},
             [](web::Ctx& c) { kit::Reply(c, boost::json::value("Upload Progress: 0%")); });
  }

 private:
  // Every name is checked before anything is written, the store reached once and the article
  // found in the tenant; then each object is stored before the row that names it.
  void Save(const Tenant& tenant, const std::vector<const web::UploadedFile*>& files, int64_t article_id) {
    // Prepare works on the whole form before the first object is put, so one bad name in a form of
    // five files leaves nothing behind from the other four.
    auto prepared = uploads::Prepare(files, kArticleFiles);
    auto client = storage_.ConnectMinio();
    // A form without files ends here, after the store was reached and before the article is looked
    // up. Nothing is written or logged, and the handler still answers with success.
    if (prepared.empty()) return;
    // The foreign key alone would accept an article of another tenant, since it checks the id and
    // nothing else. With the tenant in the condition such an article counts as not found.
    if (!db::Exists(store_.database(), db::articles_table, db::Where<db::Articles>{}.Id(article_id).Tenant(tenant)))
      throw db::NotFound();
    // The callback records one file. Because it runs after the put, a row does not name an object
    // that is still to be written.
    uploads::PutByField(client, *log_, prepared, [&](const uploads::PreparedFile& p) {
      // file_path holds the object's key, which the viewer reads back, and file_name the name made
      // by the service, which the viewer searches for. The client's own name survives as
      // alternative text: photo.jpg gives "photo", and a name with nothing before its extension
      // gives ".". The size is the number of bytes as decimal text.
      store_.Create(tenant, {.article_id = int32_t(article_id),
                             .file_path = p.key,
                             .file_name = p.stored_name,
                             .file_alt = p.name.stem.empty() ? "." : p.name.stem,
                             .size = std::to_string(p.file->content.size())});
    });
    // Written once for the whole form, after the last file is recorded.
    log_->Info()
        .Str("timestamp", Timestamp())
        .Str("Service:Resource", "User:All")
        .Str("data", "Successfully uploaded")
        .Msg();
  }

  // Only the mark changes: the row keeps every other value, the object stays in the bucket.
  void Delete(const Tenant& tenant, int64_t id) {
    // The log shows the row as it becomes; only the mark is written, so a concurrent edit of the
    // other columns is kept.
    auto found = store_.FindOne(tenant, id);
    // Changes the local copy for the log; the write below is made from a fresh entity.
    found.is_active = false;
    log_->Info().Any("updateData : ", db::article_files_table.ToJson(found)).Msg();
    // skip_zero leaves out what this otherwise empty entity does not set. The resource's own
    // update list would not do here: it lacks is_active, and it would write empty values over the
    // address, the alternative text and the other columns it names.
    store_.Update(tenant, id, ArticleFiles{.is_active = false}, kit::skip_zero<ArticleFiles>());
  }

  // The viewer is public: the file of whichever tenant has that stored name, while it is not
  // deleted.
  void Viewer(web::Ctx& ctx, const std::string& name) {
    // The lookup is passed as a callback that captures name by reference, so it is valid during
    // this call and must not be kept for later. The name it is remembered under carries the group
    // as a prefix: a.png becomes article-files/a.png, apart from an equal name elsewhere.
    uploads::ServeViewer(
        ctx, storage_, name,
        {.table = db::article_files_table.name(),
         .remembered_as = "article-files/" + name,
         .look =
             [&] {
               // No tenant condition is set, so the name alone decides. The order by id makes the
               // choice definite should two active rows share a name: of rows 4 and 9, row 4 is
               // served, and row 9 once row 4 is deleted.
               return uploads::Found{db::Get(store_.database(), db::article_files_table,
                                             db::Where<ArticleFiles>{}.Eq(&ArticleFiles::file_name, name).Active(),
                                             {db::Asc(&ArticleFiles::id)})
                                         .file_path};
             },
         .log = uploads::KeyLog(*log_)});
  }

  std::shared_ptr<logger::Logger> log_;
  // Held by reference, as is acting_: both objects must outlive the module.
  const clients::MinioStorage& storage_;
  const users::ActingUser& acting_;
  // The order of these last three members matters, since members are initialised in the order of
  // declaration: resource_ takes answer_, and store_ takes resource_. Moving one up would hand
  // over an object that is not yet built.
  const response::Mapper<ArticleFiles> answer_;
  const kit::Resource<ArticleFiles> resource_;
  kit::Store<ArticleFiles> store_;
};

}  // namespace

// The class itself is hidden in the unnamed namespace, so other code creates the module through
// this function and sees it as a plain kit::Module.
std::unique_ptr<kit::Module> NewArticleFilesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                   const config::Config& cfg, const clients::MinioStorage& storage,
                                                   const users::ActingUser& acting) {
  return std::make_unique<ArticleFilesModule>(database, std::move(log), cfg, storage, acting);
}

// Stands outside the unnamed namespace, so other code can answer article files with the same keys.
// The lambda copies the domain because the mapper outlives the argument.
response::Mapper<ArticleFiles> ArticleFilesResponseMapper(const std::string& domain) {
  using response::key;
  // The tenant and the upload's id are left out of the answer.
  return response::Mapper<ArticleFiles>{
      key("id", &ArticleFiles::id),
      key("articleId", &ArticleFiles::article_id),
      key("filePath", &ArticleFiles::file_path),
      key<ArticleFiles>(
          "fileUrl",
          [domain](const ArticleFiles& f) {
            // fileUrl is worked out from the stored name and is not the file_url column, so an
            // edit of fileUrl changes the row but not this key. A row without a name passes the
            // empty text to ViewerUrl.
            return boost::json::value(uploads::ViewerUrl(domain, kViewerPath, f.file_name.value_or("")));
          },
          boost::json::object{{"type", "string"}}),
      key("fileName", &ArticleFiles::file_name),
      key("fileThumbnail", &ArticleFiles::file_thumbnail),
      key("fileAlt", &ArticleFiles::file_alt),
      key("widthPixel", &ArticleFiles::width_pixel),
      key("heightPixel", &ArticleFiles::height_pixel),
      key("size", &ArticleFiles::size),
      key("downloadCount", &ArticleFiles::download_count),
      key("createdById", &ArticleFiles::created_by_id),
      key("statusId", &ArticleFiles::status_id),
      key("isPublish", &ArticleFiles::is_publish),
      key("publishedAt", &ArticleFiles::published_at),
      key("isActive", &ArticleFiles::is_active),
      key("createdAt", &ArticleFiles::created_at),
      key("updatedAt", &ArticleFiles::updated_at)};
}

}  // namespace article_files
