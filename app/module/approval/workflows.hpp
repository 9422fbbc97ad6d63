#pragma once
// The store of approval workflow definitions (and, for one read, their steps).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "app/database/paginator.hpp"

namespace db {
class Executor;
template <class E>
class Where;
}  // namespace db

namespace approval_workflows {

// The outcome of a check: valid when there are no messages.
struct Verdict {
  bool valid = true;
  std::vector<std::string> messages;
};

using Tenant = std::optional<std::string>;
// Narrows a list's condition by the request's filters (the routes' filter declarations).
using Filters = std::function<void(db::Where<db::ApprovalWorkflows>&)>;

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
  std::vector<db::ApprovalWorkflows> GetAll(const Tenant& tenant, const Filters& filters, paginator::Pagination& p);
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

  // The workflow row is the one lock between the approval engine and the edits of a workflow:
  // every write of a workflow or its steps first takes it FOR UPDATE (LockForUpdate), every
  // operation that reads the steps to open or move a flow first takes it FOR SHARE
  // (LockForNewFlow, LockForMove). So a deactivation counts the flows after the submissions it
  // waited for, and a step is deleted or moved only after the flows moving onto it have landed.

  // Inside a transaction: locks the workflow row (FOR UPDATE) of the tenant, active or not;
  // nullopt when there is none.
  std::optional<db::ApprovalWorkflows> LockForUpdate(const Tenant& tenant, int64_t id);
  // Inside a transaction: the workflow a new flow starts on, locked FOR SHARE (without its steps):
  // `id`, else the tenant's default; it must be an active workflow of the tenant, else
  // db::NotFound(). A default read before a concurrent change committed (deactivated, or another
  // made the default) is read again after it.
  db::ApprovalWorkflows LockForNewFlow(const Tenant& tenant, std::optional<int64_t> id);
  // Inside a transaction: locks the workflow row FOR SHARE, active or not, before a flow on it is
  // moved. No tenant condition: the caller has read the flow within the tenant.
  void LockForMove(int64_t id);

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
