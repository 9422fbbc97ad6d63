#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "app/module/users/acting_user.hpp"
#include "app/module/clients/module.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"
#include "utils/response/mapper.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "base/uuid.hpp"

namespace clients {

using db::Clients;

namespace {

const auto& table = db::clients_table;

const response::Mapper<Clients> mapper{
    response::key("clientId", &Clients::id),
    response::key("name", &Clients::name),
    response::key("createdById", &Clients::created_by_id),
    response::key("isActive", &Clients::is_active),
    response::key("createdAt", &Clients::created_at),
    response::key("updatedAt", &Clients::updated_at)};

// A path key that is no UUID fails like the UUID parser does.
std::string Key(const web::Ctx& ctx) {
  std::string raw = ctx.Params("id");
  auto id = service::ParseUuid(raw);
  if (!id) throw std::invalid_argument("invalid UUID format: " + raw);
  return *id;
}

}  // namespace

Clients ClientsCreateRequest::ToEntity() const {
  Clients c;
  c.name = name;
  if (created_by_id) c.created_by_id = *created_by_id;
  c.created_at = db::Now();
  return c;
}

Clients ClientsUpdateRequest::ToEntity() const {
  Clients c;
  c.name = name;
  if (created_by_id) c.created_by_id = *created_by_id;
  c.updated_at = db::Now();
  return c;
}

ClientsQueryRequest ClientsQueryRequest::FromQuery(const web::Ctx& ctx) {
  ClientsQueryRequest q;
  q.name = service::QueryText(ctx, "name");
  q.created_by_id = service::QueryInt(ctx, "createdById");
  q.pagination = paginator::Paginate(ctx);
  return q;
}

Clients ClientsRepository::Create(Clients row) {
  db::Insert(db_, table, row);
  return row;
}

Clients ClientsRepository::FindOne(const std::string& id) {
  auto row = db::FindById(db_, table, id);
  if (!row) throw db::NotFound();
  return *row;
}

std::vector<Clients> ClientsRepository::GetAll(ClientsQueryRequest& req) {
  db::Where<Clients> where;
  where.Eq(&Clients::is_active, true);
  if (req.name) where.Contains(&Clients::name, *req.name);
  if (req.created_by_id) where.Eq(&Clients::created_by_id, *req.created_by_id);
  return db::List(db_, table, where, req.pagination);
}

void ClientsRepository::Update(const std::string& id, Clients row) {
  row.id.clear();  // the key never moves
  db::UpdateNonZero(db_, table, row, db::Where<Clients>{}.Id(id));
}

boost::json::value ClientsService::All(ClientsQueryRequest& req) { return mapper.List(repo_.GetAll(req)); }

boost::json::value ClientsService::Show(const std::string& id) { return mapper.ToJson(repo_.FindOne(id)); }

Clients ClientsService::Save(const ClientsCreateRequest& req, const std::string& authorization) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  Clients row = req.ToEntity();
  // Tenants are created outside any tenant: the acting user only has to be an active user.
  row.created_by_id = acting_.RequireUser(*log_, authorization, std::nullopt).row.id;
  row.id = service::NewUuid();
  log_->Info().Any("new data", db::clients_table.ToJson(row)).Msg();
  return repo_.Create(row);
}

void ClientsService::Update(const std::string& id, const ClientsUpdateRequest& req, const std::string& authorization) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  // A tenant is changed by its own users or by a user of no tenant.
  acting_.RequireUser(*log_, authorization, id);
  repo_.Update(id, req.ToEntity());
}

void ClientsService::Delete(const std::string& id, const std::string& authorization) {
  acting_.RequireUser(*log_, authorization, id);
  auto row = repo_.FindOne(id);
  row.is_active = false;
  row.updated_at = db::Now();
  repo_.Update(id, row);
}

void RegisterClientsRoutes(web::App& app, ClientsService& service) {
  using response::Ok;
  auto g = app.MakeGroup("/clients");
  g.Get("/", [&service](web::Ctx& c) {
    auto req = ClientsQueryRequest::FromQuery(c);
    auto data = service.All(req);
    Ok(c, "Clients list successfully retrieved", data, req.pagination.ToJson());
  });
  g.Get("/:id", [&service](web::Ctx& c) { Ok(c, "Clients successfully retrieved", service.Show(Key(c))); });
  g.Post("/", [&service](web::Ctx& c) {
    ClientsCreateRequest req;
    validator::ParseAndValidate(c, req);
    auto row = service.Save(req, service::Authorization(c));
    Ok(c, "Clients successfully created", db::clients_table.ToJson(row));
  });
  g.Put("/:id", [&service](web::Ctx& c) {
    auto id = Key(c);
    ClientsUpdateRequest req;
    validator::ParseAndValidate(c, req);
    service.Update(id, req, service::Authorization(c));
    Ok(c, "Clients successfully updated");
  });
  g.Delete("/:id", [&service](web::Ctx& c) {
    service.Delete(Key(c), service::Authorization(c));
    Ok(c, "Clients successfully deleted");
  });
}

boost::json::value ClientsResponseSchema() { return mapper.Schema(); }

}  // namespace clients
