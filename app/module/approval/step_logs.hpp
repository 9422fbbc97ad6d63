#pragma once
// The store of step logs: one row per action taken on an approval flow, the histories read
// from them and a few figures.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/paginator.hpp"
#include "app/database/query.hpp"
#include "app/database/time.hpp"

namespace article_approval_step_logs {

using Tenant = std::optional<std::string>;

// Narrows a list's condition by the request's filters (the routes' filter declarations).
using Filters = std::function<void(db::Where<db::ArticleApprovalStepLogs>&)>;

// History filters: "action", "start_date", "end_date" (RFC 3339 times); others are ignored.
using HistoryFilters = std::map<std::string, std::string>;

// Reads that return rows load each row's flow (without its own relations), approver and level.
// Paged histories take page and limit as given, except that a limit of 0 throws (it has no page
// count), a negative limit pages by 10 and a page below 1 is 1.
class ArticleApprovalStepLogsRepository {
 public:
  explicit ArticleApprovalStepLogsRepository(db::Executor& ex) : ex_(ex) {}
  ArticleApprovalStepLogsRepository In(db::Executor& tx) const { return ArticleApprovalStepLogsRepository(tx); }

  // Stamps the tenant (NULL without one) and processed_at (now), then inserts the rest as
  // given: zero numbers and empty texts included, absent optionals NULL.
  db::ArticleApprovalStepLogs Create(const Tenant& tenant, db::ArticleApprovalStepLogs row);
  // Writes the non-empty fields (never id, client_id, created_at) to the row with that id.
  void Update(int64_t id, db::ArticleApprovalStepLogs row);
  void Delete(const Tenant& tenant, int64_t id);
  db::ArticleApprovalStepLogs FindOne(const Tenant& tenant, int64_t id);
  // Inside a transaction: the row (of the tenant) locked FOR UPDATE, without relations, or
  // nullopt; processing checks and writes a row under this lock.
  std::optional<db::ArticleApprovalStepLogs> FindOneForUpdate(const Tenant& tenant, int64_t id);
  // A flow's rows by step_order, then processed_at.
  std::vector<db::ArticleApprovalStepLogs> GetByApprovalFlowId(const Tenant& tenant, int64_t flow_id);
  // The tenant's rows with the filters, ordered by the paging's sortBy (a column, else id); a
  // limit below 1 pages by 10, and the meta carries page, limit, count and totalPage.
  std::vector<db::ArticleApprovalStepLogs> GetAll(const Tenant& tenant, const Filters& filters,
                                                  paginator::Pagination& p);
  // An article's rows over all its flows, newest first.
  std::vector<db::ArticleApprovalStepLogs> GetApprovalHistory(const Tenant& tenant, int64_t article_id, int64_t page,
                                                              int64_t limit, paginator::Pagination& paging);
  std::vector<db::ArticleApprovalStepLogs> GetUserApprovalHistory(const Tenant& tenant, int64_t user_id, int64_t page,
                                                                  int64_t limit, const HistoryFilters& filters,
                                                                  paginator::Pagination& paging);
  std::vector<db::ArticleApprovalStepLogs> GetLevelApprovalHistory(const Tenant& tenant, int64_t user_level_id,
                                                                   int64_t page, int64_t limit,
                                                                   const HistoryFilters& filters,
                                                                   paginator::Pagination& paging);
  // An article's rows over all its flows, oldest first.
  std::vector<db::ArticleApprovalStepLogs> GetAuditTrail(const Tenant& tenant, int64_t article_id);
  // The user's newest rows, at most `limit` (none for a limit below 1).
  std::vector<db::ArticleApprovalStepLogs> GetRecentActions(const Tenant& tenant, int64_t user_id, int64_t limit);

  // "approved_count", "rejected_count", "revision_requested_count", "total_processed", "user_id",
  // "period_start", "period_end".
  boost::json::object GetUserPerformanceMetrics(const Tenant& tenant, int64_t user_id, db::Time start, db::Time end);
  // "workflow_id", "step_order", "total_processed", "approved_count", "rejected_count",
  // "approval_rate" (percent; 0 when nothing was processed).
  boost::json::object GetWorkflowStepAnalytics(const Tenant& tenant, int64_t workflow_id, int32_t step_order);

 private:
  void Load(std::vector<db::ArticleApprovalStepLogs>& rows);
  std::vector<db::ArticleApprovalStepLogs> Paged(const db::Where<db::ArticleApprovalStepLogs>& where,
                                                 const std::vector<db::Order>& order, int64_t page, int64_t limit,
                                                 paginator::Pagination& paging);
  db::Executor& ex_;
};

}  // namespace article_approval_step_logs
