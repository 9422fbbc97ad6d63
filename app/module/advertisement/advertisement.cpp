/*
 * Mounts a tenant's banners as a kit resource: the kit's store and routes handle listing, showing,
 * creating, updating and deleting from the settings given to the resource, while upload, viewer
 * and publishing run the module's own methods. Bodies are decoded into the request records, whose
 * field lists carry the validation, and the create record turns itself into a row. The content
 * file travels apart from the body: an upload stores the object and then writes its key and stored
 * name into the row. Those two columns feed both the link in the answer and the viewer's lookup.
 */
#include "app/module/advertisement/module.hpp"

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/advertisements.hpp"
#include "app/module/kit/kit.hpp"
#include "clients/object_store.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "utils/uploads/uploads.hpp"
#include "web/status.hpp"

// The table is defined here, beside the module that owns it. The viewer finds a banner by its
// content file's stored name.
namespace db {

const Table<Advertisement> advertisements_table{
    "advertisements",
    col(&Advertisement::id, "id", "serial", primary_key),
    col(&Advertisement::title, "title", "varchar"),
    col(&Advertisement::description, "description", "varchar"),
    col(&Advertisement::redirect_link, "redirect_link", "varchar"),
    col(&Advertisement::content_file_path, "content_file_path", "varchar"),
    col(&Advertisement::content_file_name, "content_file_name", "varchar", index),
    col(&Advertisement::placement, "placement", "varchar"),
    col(&Advertisement::status_id, "status_id", "int4"),
    col(&Advertisement::is_publish, "is_publish", "bool"),
    col(&Advertisement::client_id, "client_id", "uuid", index),
    col(&Advertisement::is_active, "is_active", "bool", default_sql("true")),
    col(&Advertisement::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&Advertisement::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace advertisement {
namespace {

using db::Advertisement;
using Tenant = kit::Tenant;

// Content files keep the year and month of their upload in their keys; a banner keeps one.
const uploads::Kind kContentFiles{.prefix = "advertisement/upload/", .dated = true, .single_file = true};
// Must stay equal to the resource's group plus the viewer route registered below, "/advertisement"
// and "/viewer/:filename". The answers build their links from it, so changing one without the
// other hands out addresses the viewer does not serve.
constexpr const char* kViewerPath = "/advertisement/viewer/";

// Reads the clock at each call, so the log lines of one publish request can carry slightly
// different times.
std::string Timestamp() { return db::FormatTime(db::Now()); }

// The content file's columns are the upload's: a body cannot name them. redirectLink is an
// http(s) address, so a site that links the banner never runs it.
struct AdvertisementCreateRequest {
  std::string title, description, redirect_link, placement;
  static const validator::Record<AdvertisementCreateRequest> fields;

  // A new banner is published, of status 1, without a content file.
  Advertisement ToEntity() const {
    // The body has no fields for the status and the two flags, so they are fixed here. The viewer
    // looks among active rows, so a banner stored without is_active would have its file refused.
    // The publish flag changes later through its own route.
    return {.title = title,
            .description = description,
            .redirect_link = redirect_link,
            .placement = placement,
            .status_id = 1,
            .is_publish = true,
            .is_active = true};
  }
};
using C = AdvertisementCreateRequest;
const validator::Record<C> C::fields =
    validator::record<C>("AdvertisementCreateRequest", validator::field(&C::title, "title", "required"),
                         validator::field(&C::description, "description", "required"),
                         validator::field(&C::redirect_link, "redirectLink", "required,http_url"),
                         validator::field(&C::placement, "placement", "required"));

// The body's id must be given and is otherwise unused: the path names the row.
struct AdvertisementUpdateRequest : AdvertisementCreateRequest {
  uint32_t id{};
  static const validator::Record<AdvertisementUpdateRequest> fields;
};
using U = AdvertisementUpdateRequest;
// Extends without a list of names takes over the create record's fields, so an update must carry
// the title, description, link and placement as well. The resource's update writes those four
// columns whole, which relies on their being given.
const validator::Record<U> U::fields = validator::record<U>(
    "AdvertisementUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

// The answer record: contentFileUrl is the viewer's address once a content file is stored.
response::Mapper<Advertisement> Answer(const std::string& domain) {
  using response::key;
  // The tenant and the raw storage columns are left out: a client sees the viewer's address, not
  // the object's key in the bucket.
  return response::Mapper<Advertisement>{
      key("id", &Advertisement::id),
      key("title", &Advertisement::title),
      key("description", &Advertisement::description),
      key("redirectLink", &Advertisement::redirect_link),
      key<Advertisement>(
          "contentFileUrl",
          [domain](const Advertisement& a) {
            // The stored path decides whether there is a link, and the stored name is what goes
            // into it; Upload writes the two together. The domain is captured by value because the
            // mapper outlives the argument it came from.
            return boost::json::value(
                a.content_file_path ? uploads::ViewerUrl(domain, kViewerPath, a.content_file_name.value_or("")) : "");
          },
          boost::json::object{{"type", "string"}}),
      key("placement", &Advertisement::placement),
      key("statusId", &Advertisement::status_id),
      key("isPublish", &Advertisement::is_publish),
      key("isActive", &Advertisement::is_active),
      key("createdAt", &Advertisement::created_at),
      key("updatedAt", &Advertisement::updated_at)};
}

// The mapper and the resource are members rather than file-level constants because the link in the
// answer needs the configured domain, which is known when the module is built.
class AdvertisementModule final : public kit::Module {
 public:
  // The resource's `update` names the four columns a body can carry, so an ordinary update leaves
  // the content file, the status and the publish flag as they are. Those belong to the upload and
  // publish routes.
  AdvertisementModule(db::Database& database, std::shared_ptr<logger::Logger> log, const config::Config& cfg,
                      const clients::MinioStorage& storage)
      : database_(database),
        log_(std::move(log)),
        storage_(storage),
        answer_(Answer(cfg.app.domain)),
        resource_{
            .name = "Advertisement",
            .group = "/advertisement",
            .table = db::advertisements_table,
            .tenancy = kit::Tenancy::PerTenant,
            .filters = {kit::like("title", &Advertisement::title),
                        kit::like("description", &Advertisement::description),
                        kit::like("redirectLink", &Advertisement::redirect_link),
                        kit::like("placement", &Advertisement::placement),
                        kit::number("statusId", &Advertisement::status_id)},
            .order = kit::Order::Requested,
            .answer = answer_,
            .create_answer = kit::CreateAnswer::StoredRecord,
            .update = kit::whole(&Advertisement::title, &Advertisement::description, &Advertisement::redirect_link,
                                 &Advertisement::placement),
            .update_missing = kit::Missing::Success,
            .remove = kit::soft_delete_keeping_updated_at,
            .access = kit::public_content,
        },
        store_(database, resource_) {}

  // The handlers capture `this`, so the module must live as long as the app can call them.
  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<Advertisement>(app, docs, store_, log_)
        .List()
        .Show()
        .Create<C>()
        .Upload(
            "/upload/:id", web::Access::SignedIn, uploads::FormField{.every_field = true},
            {.summary = "Upload a banner's content file",
             .description = "A multipart form with exactly one file (any field), stored under "
                            "advertisement/upload/{year}/{month}/ with a name the service makes; the banner (one of "
                            "the tenant's) then names it. A file name needs an extension of letters and digits (400 "
                            "otherwise). A banner the tenant does not have answers 400 {\"error\": true, \"msg\": "
                            "\"record not found\"}; an object store that cannot be reached 503 \"The object store is "
                            "unavailable, try again later\".",
             .message = "Advertisement successfully upload"},
            [this](web::Ctx& c, const kit::Files& files) {
              const auto id = service::PathId(c);
              // False means Upload has already written the 400 answer, so a success reply here
              // would put a second answer over it.
              if (Upload(c, kit::TenantOf(c), id, files)) kit::Reply(c);
            })
        .Viewer("/viewer/:filename",
                {.summary = "Download a banner's content file",
                 .description = "The file's bytes by stored name, for every tenant, with nosniff; images, PDF, "
                                "media and plain text inline, anything else as a sandboxed attachment. A deleted "
                                "advertisement's file answers as a name no advertisement has: 500 \"record not "
                                "found\"."},
                [this](web::Ctx& c) { Viewer(c, c.Params("filename")); })
        .Update<U>()
        .Add("PUT", "/publish/:id", web::Access::SignedIn,
             {.summary = "Publish or withdraw a banner",
              .description = "isPublish (1, t, T, TRUE, true, True or 0, f, F, FALSE, false, False) becomes the "
                             "banner's publish flag; nothing else changes, updated_at included. Any other value, or "
                             "none, answers 500 with the parser's text.",
              .query = {{"isPublish", "boolean", "the new publish flag", true}},
              .message = "Advertisement successfully publish updated"},
             [this](web::Ctx& c) {
               const auto id = service::PathId(c);
               // Parsed before anything is read or written, so a missing or malformed value ends
               // the request with the banner untouched. For example, isPublish=T gives true and
               // isPublish=0 gives false.
               const bool flag = service::RequiredQueryBool(c, "isPublish");
               UpdatePublish(kit::TenantOf(c), id, flag);
               kit::Reply(c);
             })
        .Delete();
  }

 private:
  // Checks the batch (one file) and reaches the store, finds the banner in the tenant (else the
  // bare 400 and false), then stores the object before the banner names it.
  bool Upload(web::Ctx& ctx, const Tenant& tenant, int64_t id, const std::vector<const web::UploadedFile*>& files) {
    // A batch that breaks the rules of kContentFiles, such as one with two files, is refused
    // before a connection is opened or a row is read, so there is nothing to undo.
    auto prepared = uploads::Prepare(files, kContentFiles);
    auto client = storage_.ConnectMinio();
    auto row = store_.Find(tenant, id);
    if (!row) {
      // The exception is built for its text and not thrown, because this route answers a missing
      // banner with its own 400 and bare body.
      uploads::AnswerError(ctx, web::status::kBadRequest, db::NotFound().what());
      return false;
    }
    // The callback runs once the object is stored, so a failed put leaves the banner naming its
    // previous file, or none.
    uploads::PutByField(client, *log_, prepared, [&](const uploads::PreparedFile& p) {
      // Name and key change in one update, so the row cannot pair the name of one file with the
      // path of another. Naming just these two columns also keeps a title edited during the upload
      // from being overwritten with the older copy in `row`.
      row->content_file_name = p.stored_name;
      row->content_file_path = p.key;
      store_.Update(
          tenant, id, *row,
          kit::whole(&Advertisement::content_file_name, &Advertisement::content_file_path).Stamp(db::UpdatedAt::Keep));
    });
    return true;
  }

  void UpdatePublish(const Tenant& tenant, int64_t id, bool flag) {
    log_->Info().Str("timestamp", Timestamp()).Str("Service:Resource", "UpdatePublish").Int("ids", id).Msg();
    log_->Info().Str("timestamp", Timestamp()).Str("Service:Resource", "UpdatePublish").Bool("isPublish", flag).Msg();
    // FindOne hands back the row itself, not an optional as Find does in Upload, so there is no
    // missing case to test here. The full row is needed for the log line below; the write uses one
    // column of it.
    auto row = store_.FindOne(tenant, id);
    row.is_publish = flag;
    // Logged before the write, so this line shows the intended row even if the update then fails.
    log_->Info()
        .Str("timestamp", Timestamp())
        .Str("Service:Resource", "UpdatePublish")
        .Any("result", db::advertisements_table.ToJson(row))
        .Msg();
    // A whole-column write is needed to withdraw a banner: an update that skips zero values would
    // leave out false and the banner would stay published.
    store_.Update(tenant, id, row, kit::whole(&Advertisement::is_publish).Stamp(db::UpdatedAt::Keep));
  }

  // Serves the content file stored as `name` (any tenant: the viewer is public) into the answer;
  // a deleted advertisement's answers as a name no advertisement has.
  void Viewer(web::Ctx& ctx, const std::string& name) {
    uploads::ServeViewer(
        ctx, storage_, name,
        {.table = db::advertisements_table.name(), .remembered_as = "advertisement/" + name, .look = [&] {
           // Stored names are looked up without a tenant. Should several active rows hold the same
           // name, ordering by id makes the choice definite: of banners 4 and 9, banner 4 is
           // served.
           auto row = db::Get(database_, db::advertisements_table,
                              db::Where<Advertisement>{}.Eq(&Advertisement::content_file_name, name).Active(),
                              {db::Asc(&Advertisement::id)});
           return uploads::Found{row.content_file_path};
         }});
  }

  db::Database& database_;
  std::shared_ptr<logger::Logger> log_;
  const clients::MinioStorage& storage_;
  // Members are initialised in the order they are declared: the resource takes the mapper and the
  // store takes the resource, so these three must keep this order.
  const response::Mapper<Advertisement> answer_;
  const kit::Resource<Advertisement> resource_;
  kit::Store<Advertisement> store_;
};

}  // namespace

// The database and the storage are kept by reference and must outlive the module. The
// configuration is read during construction and not kept.
std::unique_ptr<kit::Module> NewAdvertisementModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                    const config::Config& cfg, const clients::MinioStorage& storage) {
  return std::make_unique<AdvertisementModule>(database, std::move(log), cfg, storage);
}

}  // namespace advertisement
