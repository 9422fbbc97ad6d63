// Article thumbnails: the upload behind POST /articles/thumbnail/:id and the viewer behind
// GET /articles/thumbnail/viewer/:thumbnailName, on the shared upload mechanism.
#include <boost/json.hpp>

#include "app/database/query.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/articles/service_log.hpp"
#include "clients/object_store.hpp"
#include "config/logger.hpp"
#include "utils/uploads/uploads.hpp"
#include "web/context.hpp"

namespace articles {

using db::Articles;

namespace {

// Thumbnails keep the year and month of their upload in their keys.
const uploads::Kind kThumbnails{.prefix = "articles/thumbnail/", .dated = true};

// The image served for an article without a thumbnail; nothing uploads it, the bucket holds it.
constexpr std::string_view kPlaceholderName = "empty-image.jpg";
const std::string kPlaceholderKey = kThumbnails.prefix + std::string(kPlaceholderName);

}  // namespace

void ArticlesService::SaveThumbnail(const Tenant& tenant, int64_t id,
                                    const std::vector<const web::UploadedFile*>& files) {
  Line(log_->Info(), "Methods:SaveThumbnail").Int("id", id).Msg();
  // Every name is checked before anything is written, the store reached once and the article
  // found in the tenant; then each object is stored before the row names it.
  auto prepared = uploads::Prepare(files, kThumbnails);
  auto client = storage_.ConnectMinio();
  if (prepared.empty()) return;
  auto row = stores_.articles.FindOne(tenant, id);
  uploads::PutEach(client, *log_, prepared, [&](const uploads::PreparedFile& p) {
    row.thumbnail_name = p.stored_name;
    row.thumbnail_path = p.key;
    stores_.articles.UpdateColumns(tenant, id, row, db::cols(&Articles::thumbnail_name, &Articles::thumbnail_path));
  });
}

void ArticlesService::Viewer(web::Ctx& ctx, const Tenant& tenant, const std::string& name) {
  uploads::ServeViewer(
      ctx, storage_, name,
      {.table = db::articles_table.name(),
       .remembered_as = "articles/" + tenant.value_or("") + "/" + name,
       .look =
           [&] {
             auto row = stores_.articles.FindByFilename(tenant, name);
             return uploads::Found{row.thumbnail_path, boost::json::serialize(db::articles_table.ToJson(row))};
           },
       .placeholder = std::pair{kPlaceholderName, std::string_view(kPlaceholderKey)},
       .log =
           [this](const uploads::Found* found, const std::string& key) {
             if (auto ev = log_->Info(); found && ev.Enabled())
               ev.Str("Service:Resource", "articlesService:Viewer")
                   .Any("resultThumbnail", boost::json::parse(found->detail))
                   .Msg();
             log_->Info().Str("Service:Resource", "articlesService:Viewer").Str("searchThumbnail", key).Msg();
           }});
}

}  // namespace articles
