/*
 * Serves a tenant's magazines over HTTP: request bodies are checked and turned into rows, and rows
 * go out through one answer mapper. The module describes its table, filters, update and delete
 * rules in a kit resource, and the kit's store and routes work from that description. Rows read
 * for an answer get their files attached by LoadFiles before the mapper turns them into JSON. A
 * thumbnail upload puts the object in the bucket and then records its name and key on the row; the
 * viewer later goes from that name back to the key.
 */
#include "app/module/magazines/module.hpp"

#include <unordered_map>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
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

// The table is defined here, beside the module that owns it. The thumbnail viewer finds a
// magazine by its thumbnail's stored name.
namespace db {

// The entity's files member has no column here: LoadFiles fills it after a read. The database
// supplies the id and both timestamps, but is_active has no default, so the create handler has to
// set it.
const Table<Magazines> magazines_table{"magazines",
                                       col(&Magazines::id, "id", "serial", primary_key),
                                       col(&Magazines::title, "title", "varchar"),
                                       col(&Magazines::description, "description", "varchar"),
                                       col(&Magazines::thumbnail_name, "thumbnail_name", "varchar", index),
                                       col(&Magazines::thumbnail_path, "thumbnail_path", "varchar"),
                                       col(&Magazines::thumbnail_url, "thumbnail_url", "varchar"),
                                       col(&Magazines::page_url, "page_url", "varchar"),
                                       col(&Magazines::created_by_id, "created_by_id", "int4"),
                                       col(&Magazines::status_id, "status_id", "int4"),
                                       col(&Magazines::is_publish, "is_publish", "bool"),
                                       col(&Magazines::published_at, "published_at", "timestamptz"),
                                       col(&Magazines::client_id, "client_id", "uuid", index),
                                       col(&Magazines::is_active, "is_active", "bool"),
                                       col(&Magazines::created_at, "created_at", "timestamptz", default_sql("now()")),
                                       col(&Magazines::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace magazines {
namespace {

using db::Magazines;
using Tenant = kit::Tenant;

// Thumbnails keep the year and month of their upload in their keys; a magazine keeps one.
const uploads::Kind kThumbnails{.prefix = "magazines/thumbnail/", .dated = true, .single_file = true};
// This must stay equal to the resource's group plus the viewer route registered below (/magazines
// and /thumbnail/viewer/), or answers would carry addresses that no route serves.
constexpr const char* kViewerPath = "/magazines/thumbnail/viewer/";
// The image served for a magazine without a thumbnail; nothing uploads it, the bucket holds it.
constexpr std::string_view kPlaceholderName = "empty-image.jpg";
// Comes to magazines/thumbnail/empty-image.jpg, without the year and month that uploaded
// thumbnails have. kThumbnails must stay above it, since these constants are initialised from top
// to bottom. It is a named string because Viewer hands out a string_view into it.
const std::string kPlaceholderKey = kThumbnails.prefix + std::string(kPlaceholderName);

// The bodies' values. The thumbnail's stored name and object key are the upload's, and the
// creator is the acting user: a body names neither (createdById and thumbnailPath are ignored).
struct MagazinesCreateRequest {
  // The optional members keep an absent value apart from an empty or false one. The update rule
  // needs that difference to decide whether the publication's columns are written.
  std::string title, description;
  int32_t status_id{};
  std::optional<std::string> thumbnail_url, page_url;
  std::optional<bool> is_publish;
  std::optional<db::Time> published_at;
  static const validator::Record<MagazinesCreateRequest> fields;

  // Fills in just what a body may set; the creator, the active flag and the thumbnail's name and
  // key stay unset for the handlers. C++ requires these initialisers to follow the order in which
  // Magazines declares its members.
  Magazines ToEntity() const {
    return {.title = title,
            .description = description,
            .thumbnail_url = thumbnail_url,
            .page_url = page_url,
            .status_id = status_id,
            .is_publish = is_publish,
            .published_at = published_at};
  }
};
using C = MagazinesCreateRequest;
// The quoted names are the body's keys, so changing one changes what clients must send, while a
// member can be renamed freely. Keep this definition above U::fields, which extends it.
const validator::Record<C> C::fields = validator::record<C>(
    "MagazinesCreateRequest", validator::field(&C::title, "title", "required"),
    validator::field(&C::description, "description", "required"),
    validator::field(&C::status_id, "statusId", "required"), validator::field(&C::thumbnail_url, "thumbnailUrl"),
    validator::field(&C::page_url, "pageUrl", "http_url"), validator::field(&C::is_publish, "isPublish"),
    validator::field(&C::published_at, "publishedAt"));

// The body's id must be given and is otherwise unused: the path names the row.
struct MagazinesUpdateRequest : MagazinesCreateRequest {
  uint32_t id{};
  static const validator::Record<MagazinesUpdateRequest> fields;
};
using U = MagazinesUpdateRequest;
// Extends takes over the create body's rules, so title, description and statusId are required on
// an update as well, next to the id.
const validator::Record<U> U::fields = validator::record<U>(
    "MagazinesUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

// The answer record: thumbnailUrl is the viewer's address once a thumbnail is stored, and
// files the magazine's files (null when it has none).
response::Mapper<Magazines> Answer(const std::string& domain) {
  using response::key;
  auto files = magazine_files::MagazineFilesResponseMapper(domain);
  // The schema is taken while files still holds its mapper. The last key below moves files into
  // its lambda, and function arguments have no fixed order of evaluation, so calling Schema()
  // there could read a moved-from mapper.
  auto files_schema = boost::json::object{{"type", "array"}, {"items", files.Schema()}, {"x-nullable", true}};
  return response::Mapper<Magazines>{
      key("id", &Magazines::id),
      key("title", &Magazines::title),
      key("description", &Magazines::description),
      key("thumbnailPath", &Magazines::thumbnail_path),
      key<Magazines>(
          "thumbnailUrl",
          [domain](const Magazines& m) {
            // The test is on the object key, not on the thumbnail_url column, which is not read
            // here: a thumbnailUrl sent in a body is stored but does not show in this answer.
            // Without a key the address is an empty string, not null.
            return boost::json::value(
                m.thumbnail_path ? uploads::ViewerUrl(domain, kViewerPath, m.thumbnail_name.value_or("")) : "");
          },
          boost::json::object{{"type", "string"}}),
      key("pageUrl", &Magazines::page_url),
      key("createdById", &Magazines::created_by_id),
      key("statusId", &Magazines::status_id),
      key("isPublish", &Magazines::is_publish),
      key("publishedAt", &Magazines::published_at),
      key("isActive", &Magazines::is_active),
      key("createdAt", &Magazines::created_at),
      key("updatedAt", &Magazines::updated_at),
      key<Magazines>(
          "files", [files = std::move(files)](const Magazines& m) { return m.files ? files.List(*m.files) : nullptr; },
          std::move(files_schema))};
}

// Ties the resource description to its routes and holds the handlers the kit does not provide. The
// relations hook and the route handlers capture this, so the module must stay at one address and
// outlive the routes it registers.
class MagazinesModule final : public kit::Module {
 public:
  // The update rule by example: for a row with a page_url and is_publish true, a body that gives
  // neither leaves page_url null and is_publish still true.
  MagazinesModule(db::Database& database, std::shared_ptr<logger::Logger> log, const config::Config& cfg,
                  const clients::MinioStorage& storage, const users::ActingUser& acting)
      : database_(database),
        log_(std::move(log)),
        storage_(storage),
        acting_(acting),
        answer_(Answer(cfg.app.domain)),
        resource_{
            .name = "Magazines",
            .group = "/magazines",
            .table = db::magazines_table,
            .tenancy = kit::Tenancy::PerTenant,
            .filters = {kit::like("title", &Magazines::title), kit::like("description", &Magazines::description),
                        kit::number("createdById", &Magazines::created_by_id),
                        kit::number("statusId", &Magazines::status_id), kit::flag("isPublish", &Magazines::is_publish)},
            .order = kit::Order::Requested,
            .answer = answer_,
            .create_answer = kit::CreateAnswer::StoredRecord,
            // Absent optional values are written as null, except the publication's, which keep
            // what is stored; the creator and the thumbnail never change here.
            .update = kit::whole(&Magazines::title, &Magazines::description, &Magazines::status_id,
                                 &Magazines::thumbnail_url, &Magazines::page_url)
                          .WhenSet(&Magazines::is_publish, &Magazines::published_at),
            .update_missing = kit::Missing::Success,
            .remove = kit::hard_delete_if_present,
            .access = kit::public_content,
            .remove_with = magazine_files::RemoveByMagazine,
            .relations = [this](const Tenant& tenant, std::vector<Magazines>& rows) { LoadFiles(tenant, rows); },
        },
        store_(database, resource_) {}

  // Creation goes through Add with its own handler because it needs the request context to find
  // the acting user; list, show, update and delete follow the resource description.
  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<Magazines>(app, docs, store_, log_)
        .List()
        .Show()
        .Add("POST", "/", web::Access::SignedIn,
             apidoc::WithBody<C>({.summary = "Create Magazines",
                                  .description = "The acting user (bearer token) is the creator; without one the "
                                                 "request is refused (401).",
                                  .data = apidoc::TableSchema(db::magazines_table),
                                  .message = "Magazines successfully created",
                                  .bearer = true}),
             [this](web::Ctx& c) {
               // The body is read before the acting user is looked up, so a request with both a
               // bad body and no user is answered for the body first.
               const auto req = kit::Body<C>(c, *log_);
               const auto tenant = kit::TenantOf(c);
               const auto user = acting_.RequireOf(c, *log_);
               auto row = req.ToEntity();
               row.created_by_id = user.row.id;
               row.is_active = true;
               // The row is replaced by the stored one, so the reply carries the id and timestamps
               // the database made.
               row = store_.Create(tenant, std::move(row));
               // The table writes this reply, not answer_, in line with the TableSchema documented
               // above. It therefore has the stored thumbnail_url rather than the viewer's
               // address, and no files from LoadFiles.
               kit::Reply(c, db::magazines_table.ToJson(row));
             })
        .Update<U>()
        .Upload("/thumbnail/:id", web::Access::SignedIn, uploads::FormField{},
                {.summary = "Upload a magazine's thumbnail",
                 .description = "A multipart form with exactly one file in the field \"files\", stored under "
                                "magazines/thumbnail/{year}/{month}/ with a name the service makes; the magazine (one "
                                "of the tenant's) then names it. A file name needs an extension of letters and digits "
                                "(400 otherwise). An object store that cannot be reached answers 503 "
                                "\"The object store is unavailable, try again later\".",
                 .message = "Thumbnail of Magazines successfully created"},
                [this](web::Ctx& c, const kit::Files& files) {
                  const auto id = service::PathId(c);
                  SaveThumbnail(kit::TenantOf(c), id, files);
                  kit::Reply(c);
                })
        .Viewer("/thumbnail/viewer/:thumbnailName",
                {.summary = "Show a magazine's thumbnail",
                 .description = "The thumbnail's bytes by stored name, for every tenant, with nosniff; "
                                "\"empty-image.jpg\" is the placeholder image."},
                [this](web::Ctx& c) { Viewer(c, c.Params("thumbnailName")); })
        .Delete();
  }

 private:
  // The files of a page of magazines, in one read within the tenant.
  void LoadFiles(const Tenant& tenant, std::vector<Magazines>& rows) {
    auto files =
        magazine_files::FindByMagazines(database_, tenant, db::IdsOf(rows, [](const Magazines& m) { return m.id; }));
    // Groups the files by magazine, keeping the order in which they were read. With magazines 7
    // and 9 and two files of magazine 7, the map holds one entry, 7, with both files.
    std::unordered_map<int64_t, std::vector<db::MagazineFiles>> by_magazine;
    for (auto& f : files) by_magazine[f.magazine_id].push_back(std::move(f));
    // A magazine without an entry keeps files unset, which the answer shows as null rather than an
    // empty array; in the example that is magazine 9. Moving the vector out relies on each id
    // occurring once in rows, as the primary key ensures.
    for (auto& m : rows)
      if (auto it = by_magazine.find(m.id); it != by_magazine.end()) m.files = std::move(it->second);
  }

  // Checks the batch (one file) and reaches the store, finds the magazine in the tenant, then
  // stores the object before the magazine names it.
  void SaveThumbnail(const Tenant& tenant, int64_t id, const std::vector<const web::UploadedFile*>& files) {
    // Logged before the checks, so an upload that is then refused leaves an entry too.
    log_->Info()
        .Str("timestamp", db::FormatTime(db::Now()))
        .Str("Service:magazinesService", "Methods:SaveThumbnail")
        .Int("id", id)
        .Msg();
    // Preparing comes first because it needs neither the bucket nor the database: a bad batch is
    // refused before either is used.
    auto prepared = uploads::Prepare(files, kThumbnails);
    auto client = storage_.ConnectMinio();
    // The row is read before the object is stored, so an id that is not the tenant's does not
    // leave an object behind in the bucket.
    auto row = store_.FindOne(tenant, id);
    uploads::PutEach(client, *log_, prepared, [&](const uploads::PreparedFile& p) {
      row.thumbnail_name = p.stored_name;
      row.thumbnail_path = p.key;
      // Although the full row is passed, the update names two columns, so a title or status
      // changed since the read is not overwritten. Keep leaves updated_at as it was: a new
      // thumbnail does not count as an edit of the magazine.
      store_.Update(tenant, id, row,
                    kit::whole(&Magazines::thumbnail_name, &Magazines::thumbnail_path).Stamp(db::UpdatedAt::Keep));
    });
  }

  // Hands the shared viewer what is particular to magazines: how to find a key by name, the
  // placeholder and the log entry. The look callback captures name and this by reference, so it is
  // valid only during this call.
  void Viewer(web::Ctx& ctx, const std::string& name) {
    uploads::ServeViewer(
        ctx, storage_, name,
        {.table = db::magazines_table.name(),
         .remembered_as = "magazines/" + name,
         .look =
             [&] {
               // No tenant is part of the condition, as the viewer is public. The index on the
               // name is not declared unique, so ordering by id makes the lowest id win if two
               // rows share a name.
               auto row =
                   db::Get(database_, db::magazines_table, db::Where<Magazines>{}.Eq(&Magazines::thumbnail_name, name),
                           {db::Asc(&Magazines::id)});
               return uploads::Found{row.thumbnail_path};
             },
         .placeholder = std::pair{kPlaceholderName, std::string_view(kPlaceholderKey)},
         .log =
             [this](const uploads::Found* found, const std::string&) {
               // A null pointer means there is no lookup result to report, so nothing is logged. A
               // result without an object key is still logged, with null as its value.
               if (!found) return;
               log_->Info()
                   .Str("timestamp", db::FormatTime(db::Now()))
                   .Str("Service:Resource", "magazinesService:Viewer")
                   .Any("resultThumbnail", found->object ? boost::json::value(*found->object) : nullptr)
                   .Msg();
             }});
  }

  // The database, the storage and the acting user are held by reference and must outlive the
  // module; the logger is shared.
  db::Database& database_;
  std::shared_ptr<logger::Logger> log_;
  const clients::MinioStorage& storage_;
  const users::ActingUser& acting_;
  // Members are initialised in the order of declaration, whatever the constructor's list says:
  // resource_ takes answer_, and store_ takes resource_, so these three must keep this order.
  const response::Mapper<Magazines> answer_;
  const kit::Resource<Magazines> resource_;
  kit::Store<Magazines> store_;
};

}  // namespace

// The one way to build the module from outside, as the class is local to this file. Of cfg, the
// constructor reads the domain for the addresses in the answers.
std::unique_ptr<kit::Module> NewMagazinesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const config::Config& cfg, const clients::MinioStorage& storage,
                                                const users::ActingUser& acting) {
  return std::make_unique<MagazinesModule>(database, std::move(log), cfg, storage, acting);
}

}  // namespace magazines
