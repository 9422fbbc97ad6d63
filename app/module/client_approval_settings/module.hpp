#pragma once
// A tenant's approval settings: one row per tenant (or the built-in defaults, which are answered
// and never stored), its default workflow and its exempt users, levels, categories and content
// types. The settings are kept and served here; no other module reads them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "app/database/entity/client_approval_settings.hpp"
#include "app/module/kit/module.hpp"
#include "utils/validator/validator.hpp"

namespace apidoc {
class Document;
}
namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace web {
class App;
}

namespace client_approval_settings {

using Tenant = std::optional<std::string>;

struct CreateClientApprovalSettingsRequest {
  bool requires_approval{};
  std::optional<uint32_t> default_workflow_id;
  bool auto_publish_articles{};
  std::optional<std::vector<uint32_t>> approval_exempt_users, approval_exempt_roles, approval_exempt_categories;
  std::optional<std::vector<std::string>> require_approval_for, skip_approval_for;
  bool is_active{};
  using R = CreateClientApprovalSettingsRequest;
  static const validator::Record<R> fields;
  db::ClientApprovalSettings ToEntity() const;
};

// Every key optional: absent or null leaves the stored value (the default workflow included: this
// record cannot clear it); a list that is present replaces the stored one, [] included.
struct UpdateClientApprovalSettingsRequest {
  std::optional<bool> requires_approval;
  std::optional<uint32_t> default_workflow_id;
  std::optional<bool> auto_publish_articles;
  std::optional<std::vector<uint32_t>> approval_exempt_users, approval_exempt_roles, approval_exempt_categories;
  std::optional<std::vector<std::string>> require_approval_for, skip_approval_for;
  std::optional<bool> is_active;
  using R = UpdateClientApprovalSettingsRequest;
  static const validator::Record<R> fields;
  // Writes the carried values into `row`; returns the columns they name.
  db::Columns ApplyTo(db::ClientApprovalSettings& row) const;
};

struct ToggleApprovalRequest {
  bool requires_approval{};
  static const validator::Record<ToggleApprovalRequest> fields;
};

struct EnableApprovalRequest {
  std::optional<uint32_t> default_workflow_id;
  std::optional<std::string> reason;
  static const validator::Record<EnableApprovalRequest> fields;
};

struct DisableApprovalRequest {
  std::string reason;
  std::string handle_action;
  static const validator::Record<DisableApprovalRequest> fields;
};

struct SetDefaultWorkflowRequest {
  std::optional<uint32_t> workflow_id;
  static const validator::Record<SetDefaultWorkflowRequest> fields;
};

// Which exempt list a list operation changes.
enum class ExemptList { Users, Roles, Categories };

// The tables the settings name by id, checked within the tenant before they are stored.
enum class Reference { Users, UserLevels, Categories };

class ClientApprovalSettingsRepository {
 public:
  ClientApprovalSettingsRepository(db::Database& database, std::shared_ptr<logger::Logger> log)
      : db_(database), log_(std::move(log)) {}

  // One statement each (array_append / array_remove on the one column), so concurrent changes all
  // stay; a tenant without a row (or no tenant) is no error and changes nothing.
  void AddExempt(const Tenant& tenant, ExemptList list, int64_t id);
  void RemoveExempt(const Tenant& tenant, ExemptList list, int64_t id);
  // Stamps the tenant and inserts; a second row of the tenant throws
  // "approval settings already exist for this client".
  db::ClientApprovalSettings Create(const Tenant& tenant, db::ClientApprovalSettings row);
  // Removes the tenant's row for good; none is no error.
  void Delete(const Tenant& tenant);
  std::optional<db::ClientApprovalSettings> FindByClientId(const std::string& client_id);
  // Writes `columns` of the tenant's row `row.id` (and updated_at); the other columns keep their
  // values, so a concurrent list change survives. False when the row is gone.
  bool Update(const Tenant& tenant, db::ClientApprovalSettings& row, const db::Columns& columns);

  // Whether every id names a row of the tenant (users and categories active or not).
  bool AllInTenant(const Tenant& tenant, Reference table, const std::vector<int64_t>& ids);
  // Whether the id names an active workflow of the tenant.
  bool WorkflowInTenant(const Tenant& tenant, int64_t id);

 private:
  db::Database& db_;
  std::shared_ptr<logger::Logger> log_;
};

class ClientApprovalSettingsService {
 public:
  ClientApprovalSettingsService(ClientApprovalSettingsRepository& repo, std::shared_ptr<logger::Logger> log)
      : repo_(repo), log_(std::move(log)) {}

  void AddExempt(const Tenant& tenant, ExemptList list, int64_t id);
  void RemoveExempt(const Tenant& tenant, ExemptList list, int64_t id);
  boost::json::object Create(const Tenant& tenant, const CreateClientApprovalSettingsRequest& req);
  void Delete(const Tenant& tenant);
  void DisableApprovalWithAutoPublish(const Tenant& tenant, const std::string& reason);
  void EnableApprovalWithTransition(const Tenant& tenant, std::optional<int64_t> workflow_id);
  // The tenant's row, or the built-in defaults (not stored).
  boost::json::object GetByClientId(const Tenant& tenant);
  void SetDefaultWorkflow(const Tenant& tenant, std::optional<int64_t> workflow_id);
  void ToggleApprovalRequirement(const Tenant& tenant, bool requires_approval);
  boost::json::object Update(const Tenant& tenant, const UpdateClientApprovalSettingsRequest& req);

 private:
  db::ClientApprovalSettings Read(const Tenant& tenant);  // throws when there is no row
  void CheckWorkflow(const Tenant& tenant, const std::optional<int64_t>& workflow_id);
  void CheckIds(const Tenant& tenant, Reference table, const std::vector<int64_t>& ids);
  void Write(const Tenant& tenant, db::ClientApprovalSettings& row, const db::Columns& columns);
  ClientApprovalSettingsRepository& repo_;
  std::shared_ptr<logger::Logger> log_;
};

// The answer record of a stored row.
boost::json::object ClientApprovalSettingsResponse(const db::ClientApprovalSettings& row);
boost::json::value ClientApprovalSettingsResponseSchema();

struct ClientApprovalSettingsModule : kit::Module {
  ClientApprovalSettingsRepository repository;
  ClientApprovalSettingsService service;
  ClientApprovalSettingsModule(db::Database& database, std::shared_ptr<logger::Logger> log)
      : repository(database, log), service(repository, std::move(log)) {}
  // Mounts the group /client-approval-settings, each route described where it is mounted.
  void Register(web::App& app, apidoc::Document& docs) override;
};
std::unique_ptr<kit::Module> NewClientApprovalSettingsModule(db::Database& database,
                                                             std::shared_ptr<logger::Logger> log);

}  // namespace client_approval_settings
