/*
 * Serves the link routes from request to answer. A handler reads the path id and the body, the
 * service turns the request into a row and calls the repository, and the mapper shapes what is
 * read back. Writes answer with a message alone.
 */
#include <boost/json.hpp>

#include "app/database/time.hpp"
#include "app/module/article_category_details/module.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"
#include "utils/response/mapper.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace article_category_details {

using db::ArticleCategoryDetails;
namespace {
// The link's client_id is not among the keys, so answers do not show the tenant.
const response::Mapper<ArticleCategoryDetails> mapper{
    response::key("id", &ArticleCategoryDetails::id),
    response::key("article_id", &ArticleCategoryDetails::article_id),
    response::key("category_id", &ArticleCategoryDetails::category_id),
    response::key("is_active", &ArticleCategoryDetails::is_active),
    response::key("created_at", &ArticleCategoryDetails::created_at),
    response::key("updated_at", &ArticleCategoryDetails::updated_at)};

// Absent and empty text both mean that no time was given; other text has to parse.
std::optional<db::Time> TimeOf(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return db::ParseTime(*text);
}
}  // namespace

ArticleCategoryDetails ArticleCategoryDetailsCreateRequest::ToEntity() const {
  ArticleCategoryDetails e;
  e.article_id = int32_t(article_id);
  e.category_id = category_id;
  e.is_active = is_active;
  return e;
}

ArticleCategoryDetails ArticleCategoryDetailsUpdateRequest::ToEntity() const {
  ArticleCategoryDetails e;
  e.id = int32_t(id);
  e.article_id = int32_t(article_id);
  e.category_id = category_id;
  e.is_active = is_active;
  e.created_at = TimeOf(created_at);
  // Update discards this value, but parsing it still refuses a text that is no time.
  e.updated_at = TimeOf(updated_at);
  return e;
}

boost::json::value ArticleCategoryDetailsService::All(ArticleCategoryDetailsQueryRequest& req) {
  return mapper.List(repo_.GetAll(req));
}

boost::json::value ArticleCategoryDetailsService::Show(int64_t id) { return mapper.ToJson(repo_.FindOne(id)); }

void ArticleCategoryDetailsService::Save(const ArticleCategoryDetailsCreateRequest& req) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  repo_.Create(req.ToEntity());
}

// The row is picked by the path's id. ToEntity throws on an unreadable time before the repository
// is called, so nothing is written then.
void ArticleCategoryDetailsService::Update(int64_t id, const ArticleCategoryDetailsUpdateRequest& req) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  auto row = req.ToEntity();
  row.id = 0;                // the body's id is checked, never written
  row.updated_at.reset();    // updated_at is the time of the update
  repo_.Update(id, row);
}

void ArticleCategoryDetailsService::Delete(int64_t id) { repo_.Delete(id); }

// The handlers keep a reference to service, so it has to outlive the app's routes.
void RegisterArticleCategoryDetailsRoutes(web::App& app, ArticleCategoryDetailsService& service) {
  using response::Ok;
  using service::PathId;
  auto g = app.MakeGroup("/article-category-details");
  g.Get("/", [&service](web::Ctx& c) {
    // A named variable is needed because All takes the request by reference, and its paging is
    // read again below.
    ArticleCategoryDetailsQueryRequest req{paginator::Paginate(c)};
    // Runs as its own statement so that the list is read before the paging is turned into JSON; as
    // arguments of one call, their order would not be fixed.
    auto data = service.All(req);
    Ok(c, "ArticleCategoryDetails list successfully retrieved", data, req.pagination.ToJson());
  });
  g.Get("/:id", [&service](web::Ctx& c) {
    Ok(c, "ArticleCategoryDetails successfully retrieved", service.Show(PathId(c)));
  });
  g.Post("/", [&service](web::Ctx& c) {
    ArticleCategoryDetailsCreateRequest req;
    // Fills req and checks it against the record's fields; Save relies on this and does no checks
    // of its own.
    validator::ParseAndValidate(c, req);
    service.Save(req);
    Ok(c, "ArticleCategoryDetails successfully created");
  });
  g.Put("/:id", [&service](web::Ctx& c) {
    // The path id is read before the body, so a problem with it shows first.
    auto id = PathId(c);
    ArticleCategoryDetailsUpdateRequest req;
    validator::ParseAndValidate(c, req);
    service.Update(id, req);
    Ok(c, "ArticleCategoryDetails successfully updated");
  });
  g.Delete("/:id", [&service](web::Ctx& c) {
    service.Delete(PathId(c));
    Ok(c, "ArticleCategoryDetails successfully deleted");
  });
}

}  // namespace article_category_details
