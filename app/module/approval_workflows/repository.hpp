#pragma once
// The store of approval workflow definitions (and, for one read, their steps).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "utils/paginator/paginator.hpp"

namespace db {
class Executor;
}

namespace approval_workflows {

using Tenant = std::optional<std::string>;

// The list's filters (all optional) and its paging.
struct ApprovalWorkflowsQueryRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<bool> is_active;
  std::optional<bool> is_default;
  paginator::Pagination pagination;
};

// Every read sees active workflows only; with a tenant, only that tenant's. Reads that find
// nothing throw db::NotFound().
class ApprovalWorkflowsRepository {
 public:
  explicit ApprovalWorkflowsRepository(db::Executor& ex) : ex_(ex) {}
  // The same store with its statements inside the caller's transaction.
  ApprovalWorkflowsRepository In(db::Executor& tx) const { return ApprovalWorkflowsRepository(tx); }

  // Stamps the tenant (NULL without one) and inserts; empty optional columns take their defaults.
  db::ApprovalWorkflows Create(const Tenant& tenant, db::ApprovalWorkflows row);
  // Deactivates the workflow (its steps stay); no matching row is no error.
  void Delete(const Tenant& tenant, int64_t id);
  // The tenant's default: the active row with is_default and the smallest id, steps loaded.
  db::ApprovalWorkflows FindDefault(const Tenant& tenant);
  db::ApprovalWorkflows FindOne(const Tenant& tenant, int64_t id);
  // Lists with the filters, ordered by the paging's sortBy (a column, else id); steps loaded in
  // one further statement. A limit below 1 pages by 10.
  std::vector<db::ApprovalWorkflows> GetAll(const Tenant& tenant, ApprovalWorkflowsQueryRequest& req);
  // FindDefault under the name the article create uses.
  db::ApprovalWorkflows GetDefault(const Tenant& tenant) { return FindDefault(tenant); }
  // The steps of an active workflow of the tenant, by step_order, active or not, each with its
  // required level; an inactive, missing or foreign workflow gives an empty list.
  std::vector<db::ApprovalWorkflowSteps> GetWorkflowSteps(const Tenant& tenant, int64_t workflow_id);
  // Makes `id` the tenant's only default (one transaction). Needs a tenant.
  void SetDefault(const Tenant& tenant, int64_t id);
  // Writes name when not empty and the optional columns that are present; never id, client_id,
  // created_at. No matching row is no error.
  void Update(const Tenant& tenant, int64_t id, db::ApprovalWorkflows row);

  // Inside a transaction: locks the workflow row (FOR UPDATE) of the tenant, active or not, so
  // that writers of its steps take turns; nullopt when there is none.
  std::optional<db::ApprovalWorkflows> LockForUpdate(const Tenant& tenant, int64_t id);
  // Inside a transaction: the active workflow of the tenant locked FOR SHARE (without its steps),
  // so that it stays active and its steps stay put while the caller starts a flow on it; throws
  // db::NotFound(). Flows opened under it hold it until they commit, so replacing or deactivating
  // the workflow (which takes FOR UPDATE) waits for them and then sees them.
  db::ApprovalWorkflows LockForShare(const Tenant& tenant, int64_t id);

  // For the workflow definitions service: the workflow of the tenant whatever its is_active,
  // without steps; throws "record not found".
  db::ApprovalWorkflows FindOneAnyState(const Tenant& tenant, int64_t id);
  // For the workflow definitions service: how many approval flows (of any tenant) run through
  // the workflow and are active (status 1 or 4).
  int64_t CountActiveFlows(int64_t id);

 private:
  void LoadSteps(std::vector<db::ApprovalWorkflows>& rows);
  db::ApprovalWorkflows WithSteps(std::optional<db::ApprovalWorkflows> row);
  db::Executor& ex_;
};

}  // namespace approval_workflows
