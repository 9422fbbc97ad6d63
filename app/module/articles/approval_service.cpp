// The approval operations of the articles service: submission by hand, an article's approval
// status, the approver's queue, the waiting list, and the operations no route serves yet.
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/relations.hpp"
#include "app/module/approval/flows.hpp"
#include "app/module/approval/workflows.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/articles/service_log.hpp"
#include "config/logger.hpp"

namespace articles {

using db::Articles;

namespace {

// The description of the summary statistics route quotes this text, so the two have to change
// together.
constexpr const char* kNoActingUser = "user not found from auth token";

// Turns a missing user into an exception, so that callers can go on with a plain reference. The
// reference is good only as long as the user behind `acting` lives.
const users::User& Require(const ArticlesService::Acting& acting) {
  if (!acting) throw std::runtime_error(kNoActingUser);
  return *acting;
}

// An entry's article part; both lists offer every entry for approval.
QueueEntry EntryOf(const Articles& a) {
  // Fields not set here keep the struct's defaults. The waiting list adds only a time and a step,
  // so its entries answer with 0 total steps and an empty priority, workflow name and estimated
  // time.
  QueueEntry e;
  e.id = a.id;
  e.title = a.title;
  e.slug = a.slug;
  e.description = a.description;
  e.can_approve = true;
  return e;
}

}  // namespace

// Opens the flow first and then copies its outcome to the article. Both writes go through the same
// transaction, so a failure of the second must not leave a flow behind that the article knows
// nothing of.
void ArticlesService::SubmitForApproval(const Tenant& tenant, int64_t id, const Acting& acting,
                                        std::optional<int64_t> workflow_id) {
  // Checked before the transaction opens, so a request without a user writes nothing.
  const auto& user = Require(acting);
  // Workflow ids live in an int4 column: a larger number names none.
  if (workflow_id && *workflow_id > std::numeric_limits<int32_t>::max()) throw db::NotFound();
  database_.Transaction([&](db::Tx& tx) {
    const auto flow = article_approval_flows::OpenFlow(tx, stores_.flows, tenant, id, user.row.id, workflow_id);
    // Only the approval columns: the article's content and its approval step stay as they are.
    Articles marks;
    // `marks` is an otherwise blank article. The column list in the update is what keeps its empty
    // title, slug and other fields from overwriting the stored ones.
    marks.status_id = db::kFlowInProgress;
    // Taken from the flow and not from the argument, which is empty when the caller named no
    // workflow.
    marks.workflow_id = flow.workflow_id;
    stores_.articles.In(tx).UpdateColumns(tenant, id, marks, db::cols(&Articles::status_id, &Articles::workflow_id));
  });
  // Logged after the transaction has returned, so a submission that threw is not reported as done.
  Line(log_->Info(), "Methods:SubmitForApproval").Int("Article submitted for approval", id).Msg();
}

// Reads the article, its flow, the flow's workflow and that workflow's steps in turn, each lookup
// using the result of the one before. An article without a flow is a normal answer here, not an
// error.
ApprovalStatus ArticlesService::GetApprovalStatus(const Tenant& tenant, int64_t id) {
  // The row itself is not needed. The lookup stands outside the try block so that a NotFound from
  // it reaches the caller and is not answered as "not_submitted".
  stores_.articles.FindOne(tenant, id);
  ApprovalStatus out;
  out.article_id = id;
  db::ArticleApprovalFlows flow;
  // Only the flow lookup is covered: a NotFound for the workflow or its steps further down must
  // not pass for an article that was never submitted.
  try {
    flow = stores_.flows.FindByArticleId(tenant, id);
  } catch (const db::NotFound&) {
    out.status = "not_submitted";
    return out;
  }
  const auto workflow = stores_.workflows.FindOne(tenant, flow.workflow_id);
  // The next step's level is picked by position below, which needs the steps in order from step 1
  // without gaps.
  const auto steps = stores_.workflows.GetWorkflowSteps(tenant, workflow.id);
  out.workflow_id = workflow.id;
  out.workflow_name = workflow.name;
  out.current_step = flow.current_step;
  out.total_steps = int64_t(steps.size());
  out.status = StatusWord(flow.status_id);
  out.submitted_at = flow.created_at;
  out.last_action_at = flow.updated_at;
  // Needs total_steps filled in first. In progress at step 2 of 4, the progress is 25 and
  // next_step names the level of steps[1]; at step 4 of 4 the progress is 75 and next_step stays
  // null.
  out.progress = ApprovalProgress(flow.status_id, flow.current_step, out.total_steps);
  // The level that acts at the step the flow waits at, while a later step follows it.
  if (flow.status_id == db::kFlowInProgress && flow.current_step >= 1 && flow.current_step < out.total_steps)
    out.next_step = steps[size_t(flow.current_step - 1)].required_user_level.name;
  return out;
}

// Loads one page of flows for the user's level, drops those that do not count, gathers the ids the
// rest refer to, reads names and step counts for the whole page, and only then builds the entries.
// This keeps the number of statements the same however many rows the page has.
std::vector<QueueEntry> ArticlesService::GetPendingApprovals(const Tenant& tenant, const Acting& acting, int64_t page,
                                                             int64_t limit, std::optional<int64_t> type_id,
                                                             paginator::Pagination& paging) {
  const auto& user = Require(acting);
  article_approval_flows::QueueFilters filters;
  if (type_id) filters["type_id"] = std::to_string(*type_id);
  // `paging` is filled before the flows are sifted below, so its total can exceed what is shown
  // and a page can hold fewer entries than `limit`.
  const auto flows = stores_.flows.GetPendingApprovals(tenant, user.row.user_level_id, page, limit, filters, paging);

  // A flow counts when its article is the tenant's and its workflow is active and the tenant's.
  const auto mine = [&](const std::optional<std::string>& owner) { return !tenant || owner == tenant; };
  // Holds pointers into `flows`, which therefore has to stay alive and unchanged until the entries
  // are built.
  std::vector<const db::ArticleApprovalFlows*> shown;
  for (const auto& f : flows)
    if (f.article.id != 0 && mine(f.article.client_id) && f.workflow.id != 0 && f.workflow.is_active.value_or(false) &&
        mine(f.workflow.client_id))
      shown.push_back(&f);

  // The page's step counts, authors and categories, one statement each.
  std::vector<int64_t> workflow_ids, author_ids, category_ids;
  // A category id of 0 and a null creator both mean there is none, so neither is looked up.
  for (const auto* f : shown) {
    workflow_ids.push_back(f->workflow_id);
    if (f->article.created_by_id) author_ids.push_back(*f->article.created_by_id);
    if (f->article.category_id != 0) category_ids.push_back(f->article.category_id);
  }
  // Counts one per step row read. A workflow without step rows gets no key here.
  std::unordered_map<int64_t, int64_t> step_counts;
  for (const auto& s : db::FindIn(database_, db::approval_workflow_steps_table, &db::ApprovalWorkflowSteps::workflow_id,
                                  workflow_ids, tenant))
    ++step_counts[s.workflow_id];
  std::unordered_map<int64_t, std::string> authors, categories;
  // Skipped when the page names no author, as is the category lookup below when it names no
  // category.
  if (!author_ids.empty())
    for (auto& u :
         db::FindAll(database_, db::users_table, db::Where<db::Users>{}.In(&db::Users::id, author_ids).Tenant(tenant)))
      authors.emplace(u.id, std::move(u.fullname));
  if (!category_ids.empty())
    for (auto& c :
         db::FindAll(database_, db::article_categories_table,
                     db::Where<db::ArticleCategories>{}.In(&db::ArticleCategories::id, category_ids).Tenant(tenant)))
      categories.emplace(c.id, std::move(c.title));
  // An id without a row, such as an author who is not the tenant's, gives an empty name and leaves
  // the entry in the list.
  const auto text_of = [](const std::unordered_map<int64_t, std::string>& names, int64_t key) {
    auto it = names.find(key);
    return it == names.end() ? std::string() : it->second;
  };

  // Read once, so that all entries of the page are aged against the same moment.
  const auto now = db::Now();
  std::vector<QueueEntry> out;
  out.reserve(shown.size());
  for (const auto* f : shown) {
    const auto& a = f->article;
    QueueEntry e = EntryOf(a);
    e.category_name = a.category_id != 0 ? text_of(categories, a.category_id) : "";
    e.author_name = a.created_by_id ? text_of(authors, *a.created_by_id) : "";
    e.submitted_at = f->created_at;
    e.current_step = f->current_step;
    // For a workflow without step rows, operator[] adds the key with 0, which is the right count.
    e.total_steps = step_counts[f->workflow_id];
    // The age has to be set before the priority: a flow opened 100 hours ago is 4 days old, which
    // makes it "high".
    e.days_in_queue = DaysInQueue(f->created_at, now);
    e.priority = PriorityOf(e.days_in_queue);
    e.workflow_name = f->workflow.name;
    // A fixed text, not worked out from the steps or the age.
    e.estimated_time = "2-3 days";
    out.push_back(std::move(e));
  }
  return out;
}

// Lists articles, not flows: the rows are what the article list gives a signed-in user of this
// level. Without a flow to read, the creation time stands in for the submission time and the step
// is set to 1.
std::vector<QueueEntry> ArticlesService::GetArticlesWaitingForApproval(const Tenant& tenant, const Acting& acting,
                                                                       int64_t page, int64_t limit,
                                                                       paginator::Pagination& paging) {
  const auto& user = Require(acting);
  ArticlesQueryRequest req;
  req.pagination.Page = page;
  req.pagination.Limit = limit;
  const auto rows = stores_.articles.GetAll(tenant, ListReader::SignedIn(user.row.user_level_id), req);
  // Copied after the read, so that what GetAll leaves in the request's paging reaches the caller.
  paging = req.pagination;
  std::vector<QueueEntry> out;
  out.reserve(rows.size());
  for (const auto& a : rows) {
    QueueEntry e = EntryOf(a);
    e.submitted_at = a.created_at;
    e.current_step = 1;
    out.push_back(std::move(e));
  }
  return out;
}

// The article's own marks are asked first, then its workflow; either can lift the requirement, and
// whatever is left undecided needs approval.
bool ArticlesService::CheckApprovalRequired(const Tenant& tenant, int64_t id, int64_t, int64_t) {
  const auto article = stores_.articles.FindOne(tenant, id);
  // A null mark counts as not set.
  if (article.approval_exempt.value_or(false) || article.bypass_approval.value_or(false)) return false;
  if (article.workflow_id) {
    // A workflow that cannot be read decides nothing: approval stays required.
    try {
      const auto workflow = stores_.workflows.FindOne(tenant, *article.workflow_id);
      // Only a stored false lifts the requirement. A null says nothing, and the auto_publish test
      // after it still gets its turn.
      if (workflow.requires_approval && !*workflow.requires_approval) return false;
      if (workflow.auto_publish.value_or(false)) return false;
    } catch (const std::exception&) {
    }
  }
  return true;
}

// Marks the article as approved and published and records an already finished flow for it, in one
// transaction. The checks come before the first write.
void ArticlesService::AutoApproveArticle(const Tenant& tenant, int64_t id, const std::string& reason) {
  database_.Transaction([&](db::Tx& tx) {
    auto store = stores_.articles.In(tx);
    const auto article = store.FindOneForUpdate(tenant, id);
    if (!article) throw db::NotFound();
    // The finished flow names the workflow and the creator: without them nothing is written.
    if (article->workflow_id.value_or(0) == 0)
      throw std::runtime_error("article has no workflow to record the approval in");
    // Null and 0 are both refused, here and for the workflow above, because the flow below
    // dereferences both fields.
    if (article->created_by_id.value_or(0) == 0)
      throw std::runtime_error("article has no creator to record the approval for");

    // One moment for the publication, the submission and the completion, so that the article and
    // its flow agree.
    const auto now = db::Now();
    Articles marks;
    marks.status_id = db::kFlowApproved;
    marks.is_publish = true;
    marks.published_at = now;
    marks.current_approval_step = 0;
    store.UpdateColumns(tenant, id, marks,
                        db::cols(&Articles::status_id, &Articles::is_publish, &Articles::published_at,
                                 &Articles::current_approval_step));

    db::ArticleApprovalFlows flow;
    flow.article_id = int32_t(id);
    flow.workflow_id = *article->workflow_id;
    flow.status_id = db::kFlowApproved;
    flow.submitted_by_id = *article->created_by_id;
    flow.submitted_at = now;
    flow.completed_at = now;
    // Caught only to be logged. The rethrow makes the transaction fail, so the article does not
    // stay published without a flow.
    try {
      stores_.flows.In(tx).Create(tenant, flow);
    } catch (const std::exception& e) {
      log_->Error().Err(e).Msg("Failed to create approval flow for auto-approved article");
      throw;
    }
  });
  log_->Info()
      .Str("article_id", std::to_string(id))
      .Str("client_id", tenant.value_or(""))
      .Str("reason", reason)
      .Msg("Article auto-approved");
}

// Fixed settings that are the same for each tenant apart from the echoed id; no store is read.
// Both times are a default db::Time and not the moment of a real change.
boost::json::object ArticlesService::GetClientApprovalSettings(const Tenant& tenant) {
  return {{"clientId", tenant.value_or("")},
          {"requiresApproval", true},
          {"defaultWorkflowId", nullptr},
          {"defaultWorkflowName", nullptr},
          {"autoPublishArticles", false},
          {"approvalExemptUsers", nullptr},
          {"approvalExemptRoles", nullptr},
          {"approvalExemptCategories", nullptr},
          {"requireApprovalFor", nullptr},
          {"skipApprovalFor", nullptr},
          {"isActive", true},
          {"createdAt", db::Codec<db::Time>::Json(db::Time{})},
          {"updatedAt", db::Codec<db::Time>::Json(db::Time{})}};
}

void ArticlesService::SetArticleApprovalExempt(const Tenant& tenant, int64_t id, bool exempt,
                                               const std::string& reason) {
  // A value set in `marks` is stored only if its column is listed as well, so the two have to grow
  // together. Granting the exemption writes three columns; lifting it writes approval_exempt alone
  // and leaves the bypass mark and the step as they are.
  Articles marks;
  marks.approval_exempt = exempt;
  auto columns = db::cols(&Articles::approval_exempt);
  if (exempt) {
    marks.bypass_approval = true;
    marks.current_approval_step = 0;
    columns.push_back(db::KeyOf(&Articles::bypass_approval));
    columns.push_back(db::KeyOf(&Articles::current_approval_step));
  }
  stores_.articles.UpdateColumns(tenant, id, marks, columns);
  log_->Info()
      .Str("article_id", std::to_string(id))
      .Str("client_id", tenant.value_or(""))
      .Bool("exempt", exempt)
      .Str("reason", reason)
      .Msg("Article approval exemption updated");
}

}  // namespace articles
