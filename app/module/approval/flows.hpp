#pragma once
// The store of approval flows, the approvers' queues and the per-level counts.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/paginator.hpp"
#include "app/database/time.hpp"

namespace db {
class Executor;
template <class E>
class Where;
}  // namespace db
namespace logger {
class Logger;
}

namespace article_approval_flows {

using Tenant = std::optional<std::string>;

// Narrows a list's condition by the request's filters (the routes' filter declarations).
using Filters = std::function<void(db::Where<db::ArticleApprovalFlows>&)>;

// Queue filters: "category_id", "type_id" (compared with the article's columns) and "search"
// (in the article's title or description); other keys are ignored.
using QueueFilters = std::map<std::string, std::string>;

// Reads that return flows load their four relations (article, workflow without its steps,
// submitter, step logs), one statement per relation for the whole page. Single-row reads that
// find nothing throw db::NotFound(). With a tenant, reads and writes
// see that tenant's flows only.
class ArticleApprovalFlowsRepository {
 public:
  ArticleApprovalFlowsRepository(db::Executor& ex, std::shared_ptr<logger::Logger> log)
      : ex_(ex), log_(std::move(log)) {}
  ArticleApprovalFlowsRepository In(db::Executor& tx) const { return ArticleApprovalFlowsRepository(tx, log_); }

  // Stamps the tenant (NULL without one) and inserts; current_step and status_id of 0 store 1,
  // an absent revision_requested false, zero times the time of insertion.
  db::ArticleApprovalFlows Create(const Tenant& tenant, db::ArticleApprovalFlows row);
  // Removes the flow and (cascade) its step logs; no matching row is no error.
  void Delete(const Tenant& tenant, int64_t id);
  // The article's active flow (status 1 or 4) under every tenant: the test that refuses a
  // second submission must see flows of any tenant.
  db::ArticleApprovalFlows FindActiveByArticleId(int64_t article_id);
  // The same within the request's tenant.
  db::ArticleApprovalFlows FindActiveByArticleId(const Tenant& tenant, int64_t article_id);
  // The article's newest flow (created_at descending, then lowest id), without relations.
  db::ArticleApprovalFlows FindByArticleId(const Tenant& tenant, int64_t article_id);
  db::ArticleApprovalFlows FindOne(const Tenant& tenant, int64_t id);
  // The tenant's flows with the filters, newest submission first; a limit below 1 pages by 10,
  // and the meta carries page, limit, count and totalPage.
  std::vector<db::ArticleApprovalFlows> GetAll(const Tenant& tenant, const Filters& filters, paginator::Pagination& p);

  // {"pending_count", "level_id"}.
  boost::json::object GetLevelWorkload(const Tenant& tenant, int64_t user_level_id);
  // The queue without filters; the two flags change nothing.
  std::vector<db::ArticleApprovalFlows> GetMyApprovalQueue(const Tenant& tenant, int64_t user_level_id, int64_t page,
                                                           int64_t limit, bool include_preview, bool urgent_only,
                                                           paginator::Pagination& paging);
  // Active flows waiting at a step that requires the level, more than 24 hours after submission.
  int64_t GetOverdueCountByLevel(const Tenant& tenant, int64_t user_level_id);
  // The queue: active flows (status 1 or 4, current_step > 0) whose current step requires the
  // level, oldest submission first, each flow once. A limit of 0 throws; a negative limit pages
  // by 10 and a page below 1 is 1.
  std::vector<db::ArticleApprovalFlows> GetPendingApprovals(const Tenant& tenant, int64_t user_level_id, int64_t page,
                                                            int64_t limit, const QueueFilters& filters,
                                                            paginator::Pagination& paging);
  // The queue without filters, with article and workflow only, oldest created first; its
  // paging carries page, limit and count.
  std::vector<db::ArticleApprovalFlows> GetPendingApprovalsByUserLevel(const Tenant& tenant, int64_t user_level_id,
                                                                       int64_t page, int64_t limit,
                                                                       paginator::Pagination& paging);
  // Active flows (current_step not required above 0) whose current step requires the level.
  int64_t GetPendingCountByLevel(const Tenant& tenant, int64_t user_level_id);

  // The skip-zero update: writes the non-zero numbers, present optionals and non-zero times
  // (never id, client_id, created_at) plus updated_at, addressed by id in any tenant.
  void Update(int64_t id, db::ArticleApprovalFlows row);
  // The same within the tenant; false when no flow of the tenant has the id.
  bool Update(const Tenant& tenant, int64_t id, db::ArticleApprovalFlows row);
  // The column-set update: writes exactly `columns` (0 and NULL included) plus updated_at and
  // leaves every other column alone, so a concurrent change to another column survives. False
  // when no flow (of the tenant) has the id.
  bool UpdateColumns(const Tenant& tenant, int64_t id, db::ArticleApprovalFlows row, const db::Columns& columns);

  // Inside a transaction (use In(tx)): locks the article row (FOR UPDATE), so that submissions
  // of one article take turns, then returns its active flow under any tenant, locked too, or
  // nullopt. A caller that refuses a second active flow checks this before Create.
  std::optional<db::ArticleApprovalFlows> FindActiveByArticleIdForUpdate(int64_t article_id);
  // Inside a transaction: the flow (of the tenant) locked FOR UPDATE, without relations, or
  // nullopt; state transitions read the flow they move this way. Its article row is locked
  // first (FOR UPDATE), in the order every writer of an article and its flow keeps (article,
  // flow, workflow), so a move meeting an edit or a submission of the article waits for it
  // rather than deadlocking.
  std::optional<db::ArticleApprovalFlows> FindOneForUpdate(const Tenant& tenant, int64_t id);

 private:
  enum Relations { kAll, kArticleAndWorkflow };
  void Load(std::vector<db::ArticleApprovalFlows>& rows, Relations which = kAll);
  db::ArticleApprovalFlows One(std::optional<db::ArticleApprovalFlows> row);
  std::vector<db::ArticleApprovalFlows> Queue(const Tenant& tenant, int64_t user_level_id, int64_t page, int64_t limit,
                                              const QueueFilters& filters, bool by_created_at,
                                              paginator::Pagination& paging);
  db::Executor& ex_;
  std::shared_ptr<logger::Logger> log_;
};

// The start of every submission, inside the caller's transaction: the article of the tenant is
// locked ("record not found" when it is not the tenant's) and must have no active flow under any
// tenant ("article already has an active approval flow"); the workflow (the given one, else the
// tenant's default) must be an active workflow of the tenant, held FOR SHARE, with a step 1
// ("record not found" otherwise). Then inserts the flow: at step 1, in progress, submitted by
// `user_id` now. The caller writes the article's marks.
db::ArticleApprovalFlows OpenFlow(db::Executor& tx, const ArticleApprovalFlowsRepository& flows, const Tenant& tenant,
                                  int64_t article_id, int64_t user_id, std::optional<int64_t> workflow_id);

}  // namespace article_approval_flows
