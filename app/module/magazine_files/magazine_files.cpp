/*
 * Stores, lists, edits, deletes and serves the files attached to magazines, keeping the bytes in
 * an object store and one row per file in the database. An upload prepares the names, connects to
 * the store, checks the magazine against the request's tenant, then writes objects and rows. The
 * object key saved in a row is what the public viewer later uses to find the bytes. The edit and
 * the answers share the table's entity, and the answers give an address built from the stored
 * name. Two free functions let other code read or remove a magazine's rows without going through
 * the routes.
 */
#include "app/module/magazine_files/module.hpp"

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/magazines.hpp"
#include "app/database/relations.hpp"
#include "app/module/kit/kit.hpp"
#include "app/module/magazine_files/files.hpp"
#include "clients/object_store.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "utils/uploads/uploads.hpp"
#include "utils/validator/time.hpp"

// The table is defined here, beside the module that owns it. The viewer finds a file by its
// stored name, a magazine's answer reads its page's files by magazine_id.
namespace db {

// The primary key is the one uniqueness rule declared here: file_name is indexed but may repeat as
// far as the table is concerned, so the viewer's lookup sorts by id. The size and pixel columns
// are text, which is why an upload turns its byte count into a string before saving it.
const Table<MagazineFiles> magazine_files_table{
    "magazine_files",
    col(&MagazineFiles::id, "id", "serial", primary_key),
    col(&MagazineFiles::title, "title", "varchar"),
    col(&MagazineFiles::description, "description", "varchar"),
    col(&MagazineFiles::magazine_id, "magazine_id", "int4", index),
    col(&MagazineFiles::download_count, "download_count", "int4"),
    col(&MagazineFiles::status_id, "status_id", "int4"),
    col(&MagazineFiles::is_publish, "is_publish", "bool"),
    col(&MagazineFiles::file_path, "file_path", "varchar"),
    col(&MagazineFiles::file_url, "file_url", "varchar"),
    col(&MagazineFiles::file_name, "file_name", "varchar", index),
    col(&MagazineFiles::file_alt, "file_alt", "varchar"),
    col(&MagazineFiles::width_pixel, "width_pixel", "varchar"),
    col(&MagazineFiles::height_pixel, "height_pixel", "varchar"),
    col(&MagazineFiles::size, "size", "varchar"),
    col(&MagazineFiles::published_at, "published_at", "timestamptz"),
    col(&MagazineFiles::client_id, "client_id", "uuid", index),
    col(&MagazineFiles::is_active, "is_active", "bool"),
    col(&MagazineFiles::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&MagazineFiles::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace magazine_files {

using db::MagazineFiles;

// Rows come back in the order of the sort, not of magazine_ids: asking for {7, 3} gives the files
// of 3 first, then those of 7, each run by rising id. A caller can therefore split the result into
// magazines in one pass. The rows are unfiltered by is_active or is_publish, so a caller that
// wants only some of them must sift them itself.
std::vector<MagazineFiles> FindByMagazines(db::Executor& ex, const Tenant& tenant,
                                           const std::vector<int64_t>& magazine_ids) {
  return db::FindIn(ex, db::magazine_files_table, &MagazineFiles::magazine_id, magazine_ids, tenant,
                    {db::Asc(&MagazineFiles::magazine_id), db::Asc(&MagazineFiles::id)});
}

// Magazine and tenant are matched together, so a magazine_id that belongs to another tenant's rows
// removes nothing of theirs. The function returns nothing, so the caller does not learn how many
// rows went.
void RemoveByMagazine(db::Executor& ex, const Tenant& tenant, int64_t magazine_id) {
  db::Delete(ex, db::magazine_files_table,
             db::Where<MagazineFiles>{}.Eq(&MagazineFiles::magazine_id, magazine_id).Tenant(tenant));
}

namespace {

// Must stay equal to the module's group "/magazine-files" followed by its "/viewer/" route,
// because the answers build fileUrl from this constant while the route is written out separately
// in Register. Changing one without the other gives out addresses that no longer reach the viewer.
constexpr const char* kViewerPath = "/magazine-files/viewer/";
// Magazine files keep the year and month of their upload in their keys.
const uploads::Kind kMagazineFiles{.prefix = "magazines/upload/", .dated = true};

std::string Timestamp() { return db::FormatTime(db::Now()); }

// The magazine a file is uploaded to (named by the path) must be one of the request's tenant
// ("record not found" otherwise), looked up before anything is written.
void RequireMagazine(db::Executor& ex, const Tenant& tenant, int64_t magazine_id) {
  // Id and tenant sit in one condition, so a magazine of another tenant is reported just like an
  // id that does not exist.
  if (!db::Exists(ex, db::magazines_table, db::Where<db::Magazines>{}.Id(magazine_id).Tenant(tenant)))
    throw db::NotFound();
}

// The edit body. The object key, stored name, alternative text and size are the upload's: the
// body cannot name them, so it cannot point the viewer at another object.
struct MagazineFilesUpdateRequest {
  uint32_t id{};
  std::string title, description;
  uint32_t magazine_id{};
  int32_t status_id{};
  // The optional fields stay empty when the body gives no value, and ToEntity hands that emptiness
  // on. What it means is settled by the module's update list: a body with neither downloadCount
  // nor isPublish sets download_count to null but leaves is_publish as stored.
  std::optional<int32_t> download_count;
  std::optional<std::string> file_url, width_pixel, height_pixel;
  std::optional<bool> is_publish;
  std::optional<db::Time> published_at;
  static const validator::Record<MagazineFilesUpdateRequest> fields;

  // Copies the body into an entity whose remaining members, such as file_path and file_name, keep
  // their defaults; they are absent from the module's update list, so those defaults do not
  // overwrite the upload's values. A new editable column needs a member here, an entry in fields,
  // a line in this function and a place in the update list.
  MagazineFiles ToEntity() const {
    return {.title = title,
            .description = description,
            .magazine_id = int32_t(magazine_id),
            .download_count = download_count,
            .status_id = status_id,
            .is_publish = is_publish,
            .file_url = file_url,
            .width_pixel = width_pixel,
            .height_pixel = height_pixel,
            .published_at = published_at};
  }
};
using U = MagazineFilesUpdateRequest;
// Ties each member to its JSON key and rules. The keys match those of the answer mapper, so a
// client can send back what it read under the same names. It is defined after the struct because
// its entries take pointers to the members of the finished type.
const validator::Record<U> U::fields = validator::record<U>(
    "MagazineFilesUpdateRequest", validator::field(&U::id, "id", "required"),
    validator::field(&U::title, "title", "required"), validator::field(&U::description, "description", "required"),
    validator::field(&U::magazine_id, "magazineId", "required").Refers("magazines"),
    validator::field(&U::status_id, "statusId", "required"), validator::field(&U::download_count, "downloadCount"),
    validator::field(&U::file_url, "fileUrl"), validator::field(&U::width_pixel, "widthPixel"),
    validator::field(&U::height_pixel, "heightPixel"), validator::field(&U::is_publish, "isPublish"),
    validator::field(&U::published_at, "publishedAt"));

}  // namespace

// Builds the mapper that turns a row into its JSON answer. The stored file_url column is left out:
// fileUrl is computed from file_name for each row, so a file_url written by an edit does not
// change the address a client sees.
response::Mapper<MagazineFiles> MagazineFilesResponseMapper(const std::string& domain) {
  using response::key;
  return response::Mapper<MagazineFiles>{
      key("id", &MagazineFiles::id),
      key("title", &MagazineFiles::title),
      key("description", &MagazineFiles::description),
      key("magazineId", &MagazineFiles::magazine_id),
      key("downloadCount", &MagazineFiles::download_count),
      key("filePath", &MagazineFiles::file_path),
      key<MagazineFiles>(
          "fileUrl",
          [domain](const MagazineFiles& f) {
            // The domain is captured by value because the mapper outlives this call, and the
            // reference passed in may not. A row without a stored name is handed on as an empty
            // name instead of throwing on the empty optional.
            return boost::json::value(uploads::ViewerUrl(domain, kViewerPath, f.file_name.value_or("")));
          },
          boost::json::object{{"type", "string"}}),
      key("fileName", &MagazineFiles::file_name),
      key("fileAlt", &MagazineFiles::file_alt),
      key("widthPixel", &MagazineFiles::width_pixel),
      key("heightPixel", &MagazineFiles::height_pixel),
      key("size", &MagazineFiles::size),
      key("statusId", &MagazineFiles::status_id),
      key("isPublish", &MagazineFiles::is_publish),
      key("publishedAt", &MagazineFiles::published_at),
      key("isActive", &MagazineFiles::is_active),
      key("createdAt", &MagazineFiles::created_at),
      key("updatedAt", &MagazineFiles::updated_at)};
}

namespace {

// Ties the table, the answer mapper and the edit rules into one resource, from which the store and
// the standard routes work. Upload and viewing are handled by its own methods, since they also
// deal with the object store.
class MagazineFilesModule final : public kit::Module {
 public:
  // The domain is read from cfg once, here, and cfg itself is not kept, so a later change to the
  // configuration does not reach the answers.
  MagazineFilesModule(db::Database& database, std::shared_ptr<logger::Logger> log, const config::Config& cfg,
                      const clients::MinioStorage& storage)
      : database_(database),
        log_(std::move(log)),
        storage_(storage),
        answer_(MagazineFilesResponseMapper(cfg.app.domain)),
        resource_{
            .name = "MagazineFiles",
            .group = "/magazine-files",
            .table = db::magazine_files_table,
            .tenancy = kit::Tenancy::PerTenant,
            .filters = {kit::like("title", &MagazineFiles::title),
                        kit::like("description", &MagazineFiles::description),
                        kit::number("magazineId", &MagazineFiles::magazine_id),
                        kit::number("statusId", &MagazineFiles::status_id),
                        kit::flag("isPublish", &MagazineFiles::is_publish)},
            .order = kit::Order::Requested,
            .answer = answer_,
            .create_answer = kit::CreateAnswer::None,
            // Absent optional values are written as null, except the publication's, which keep
            // what is stored; the edit leaves updated_at as it was.
            .update = kit::whole(&MagazineFiles::title, &MagazineFiles::description, &MagazineFiles::magazine_id,
                                 &MagazineFiles::status_id, &MagazineFiles::download_count, &MagazineFiles::file_url,
                                 &MagazineFiles::width_pixel, &MagazineFiles::height_pixel)
                          .WhenSet(&MagazineFiles::is_publish, &MagazineFiles::published_at)
                          .Stamp(db::UpdatedAt::Keep),
            .update_missing = kit::Missing::Success,
            .remove = kit::hard_delete_if_present,
            .access = kit::public_content,
        },
        store_(database, resource_) {}

  // The upload and viewer handlers capture this and run when requests arrive, so the module must
  // live as long as the app can call its routes.
  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<MagazineFiles>(app, docs, store_, log_)
        .List()
        .Show()
        .Upload("/:magazineId", web::Access::SignedIn, uploads::FormField{.every_field = true},
                {.summary = "Upload files to a magazine",
                 .description = "A multipart form: every file of every field is stored under "
                                "magazines/upload/{year}/{month}/ with a name the service makes, one row each for the "
                                "magazine, which must be one of the tenant's. The form values title and description "
                                "(optional) go to every row. Each file name needs an extension of letters and digits; "
                                "one without refuses the whole form (400) before anything is stored. An object store "
                                "that cannot be reached answers 503 \"The object store is unavailable, try again "
                                "later\".",
                 .form_values = {{"title", "string", "the title of every row made"},
                                 {"description", "string", "the description of every row made"}},
                 .message = "MagazineFiles successfully created"},
                [this](web::Ctx& c, const kit::Files& files) {
                  const auto magazine_id = service::PathId(c, "magazineId");
                  const auto title = c.FormValue("title"), description = c.FormValue("description");
                  Save(kit::TenantOf(c), files, magazine_id, title, description);
                  // Reached only when Save returns normally; an exception from it skips the
                  // success reply.
                  kit::Reply(c);
                })
        .Update<U>()
        .Delete()
        .Viewer("/viewer/:filename",
                {.summary = "Download a magazine file",
                 .description = "The file's bytes by stored name, for every tenant, with nosniff; images, PDF, "
                                "media and plain text inline, anything else as a sandboxed attachment."},
                [this](web::Ctx& c) { Viewer(c, c.Params("filename")); });
  }

 private:
  // Checks every name and the magazine first, then stores each object before the row that names
  // it. Throws clients::MinioConnectError when the store cannot be reached; nothing is written.
  void Save(const Tenant& tenant, const std::vector<const web::UploadedFile*>& files, int64_t magazine_id,
            const std::string& title, const std::string& description) {
    auto prepared = uploads::Prepare(files, kMagazineFiles);
    // Connecting comes before the magazine lookup, so when the store cannot be reached that error
    // is reported even if the magazine does not exist either.
    auto client = storage_.ConnectMinio();
    RequireMagazine(database_, tenant, magazine_id);
    // The callback writes the row once the object is in place. A failure between the two leaves an
    // object without a row, rather than a row whose address leads to no bytes.
    uploads::PutByField(client, *log_, prepared, [&](const uploads::PreparedFile& p) {
      // A 2048-byte file whose name has the stem "cover" gets file_alt "cover" and size "2048"; an
      // empty stem becomes ".". Publication, pixel sizes and download count are not set here and
      // are left to the edit. The magazine id is narrowed to fit its int4 column after
      // RequireMagazine has looked it up at full width.
      store_.Create(tenant, {.title = title,
                             .description = description,
                             .magazine_id = int32_t(magazine_id),
                             .status_id = 0,
                             .file_path = p.key,
                             .file_name = p.stored_name,
                             .file_alt = p.name.stem.empty() ? "." : p.name.stem,
                             .size = std::to_string(p.file->content.size()),
                             .is_active = true});
    });
    log_->Info()
        .Str("timestamp", Timestamp())
        .Str("Service:Resource", "User:All")
        .Str("data", "Successfully uploaded")
        .Msg();
  }

  // Serves the file stored as `name` (any tenant: the viewer is public) into the answer.
  void Viewer(web::Ctx& ctx, const std::string& name) {
    // The lookup captures name by reference, so it may run only while this call is in progress.
    uploads::ServeViewer(ctx, storage_, name,
                         {.table = db::magazine_files_table.name(),
                          .remembered_as = "magazine-files/" + name,
                          .look =
                              [&] {
                                // The stored name is the whole condition: tenant, is_active and
                                // is_publish play no part. Sorting by id makes the choice steady
                                // should several rows share a name, the lowest id coming first.
                                auto row = db::Get(database_, db::magazine_files_table,
                                                   db::Where<MagazineFiles>{}.Eq(&MagazineFiles::file_name, name),
                                                   {db::Asc(&MagazineFiles::id)});
                                return uploads::Found{row.file_path};
                              },
                          .log = uploads::KeyLog(*log_)});
  }

  // The database and the storage are held by reference and belong to the caller, so both must
  // outlive the module.
  db::Database& database_;
  std::shared_ptr<logger::Logger> log_;
  const clients::MinioStorage& storage_;
  // Members are built in the order they are declared: resource_ is made from answer_, and store_
  // from resource_ and database_. Moving one of them above what it needs would make it read an
  // unbuilt object, whatever order the constructor's list shows.
  const response::Mapper<MagazineFiles> answer_;
  const kit::Resource<MagazineFiles> resource_;
  kit::Store<MagazineFiles> store_;
};

}  // namespace

// The module class is private to this source, so callers get it through this function as a plain
// kit::Module that they own.
std::unique_ptr<kit::Module> NewMagazineFilesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                    const config::Config& cfg, const clients::MinioStorage& storage) {
  return std::make_unique<MagazineFilesModule>(database, std::move(log), cfg, storage);
}

}  // namespace magazine_files
