/*
 * Mounts the HTTP routes for approval workflow steps and turns request bodies into step entities
 * for the service. A body is parsed against its record's field list, converted by ToEntity or
 * ToStepOrders, and passed on with the caller's tenant; results go back as JSON through
 * kit::Reply. Handlers catch nothing themselves, so a refusal thrown by the service leaves through
 * them. The filter list is shared by the route's description and its handler, which keeps the
 * documented query and the one read in step.
 */
#include <boost/json.hpp>

#include "app/module/approval_workflow_steps/module.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "utils/validator/validator.hpp"

namespace approval_workflow_steps {

namespace {

using db::ApprovalWorkflowSteps;

// POST / and each element of POST /bulk. An approver "role" is a user level here.
struct CreateApprovalWorkflowStepsRequest {
  // Unsigned in the request but signed in the entity, which is why ToEntity passes it through
  // service::ColumnId instead of assigning it.
  uint32_t workflow_id{};
  // Positions count from 1; the update path relies on this by using 0 for a position that was not
  // sent.
  int32_t step_order{};
  std::string step_name;
  std::optional<std::string> description;  // accepted, not stored
  // Ends up in required_user_level_id, and the service looks it up among the tenant's user levels
  // before storing the step.
  uint32_t approver_role_id{};
  // A plain bool, so a body without the key creates a step that cannot be skipped.
  bool is_optional{};
  bool requires_comment{};               // accepted, not stored
  bool auto_approve{};                   // accepted, not stored
  std::optional<int32_t> timeout_hours;  // accepted, not stored

  // One list shared by all instances. It is defined after the struct because it is built from
  // pointers to the struct's members.
  static const validator::Record<CreateApprovalWorkflowStepsRequest> fields;

  // A new step: active, `can_skip` from isOptional, no auto-approval hours.
  ApprovalWorkflowSteps ToEntity() const {
    // Members not assigned below keep the entity's own defaults.
    ApprovalWorkflowSteps s;
    // The JSON key goes along with the value, so the conversion knows the field by the name the
    // client used.
    s.workflow_id = service::ColumnId(workflow_id, "workflowId");
    s.step_order = step_order;
    s.step_name = step_name;
    s.required_user_level_id = service::ColumnId(approver_role_id, "approverRoleId");
    // Both true and false are written for a new step, unlike in an update, where an absent key
    // leaves the column alone.
    s.can_skip = is_optional;
    s.is_active = true;
    return s;
  }
};
using C = CreateApprovalWorkflowStepsRequest;
// Each entry ties a member to its JSON key and its rules. On strings min and max bound the length,
// on numbers the value: a two-letter stepName is refused, and timeoutHours passes at 1 and 720 but
// not at 0 or 721. Fields that are not stored are still checked, so a bad value in one of them
// refuses the request.
const validator::Record<C> C::fields = validator::record<C>(
    "CreateApprovalWorkflowStepsRequest", validator::field(&C::workflow_id, "workflowId", "required"),
    validator::field(&C::step_order, "stepOrder", "required,min=1"),
    validator::field(&C::step_name, "stepName", "required,min=3,max=100"),
    validator::field(&C::description, "description", "max=500"),
    validator::field(&C::approver_role_id, "approverRoleId", "required"),
    validator::field(&C::is_optional, "isOptional"), validator::field(&C::requires_comment, "requiresComment"),
    validator::field(&C::auto_approve, "autoApprove"),
    validator::field(&C::timeout_hours, "timeoutHours", "min=1,max=720"));

// PUT /:id: every key optional; rules apply to present values only.
struct UpdateApprovalWorkflowStepsRequest {
  // Being optional, the member tells an absent key from a sent value until ToEntity folds absence
  // into 0.
  std::optional<int32_t> step_order;
  std::optional<std::string> step_name;
  std::optional<std::string> description;  // accepted, not stored
  std::optional<uint32_t> approver_role_id;
  // Three states matter here: absent leaves can_skip as it is, while true and false are both
  // written.
  std::optional<bool> is_optional;
  std::optional<bool> requires_comment;  // accepted, not stored
  std::optional<bool> auto_approve;      // accepted, not stored
  std::optional<int32_t> timeout_hours;  // accepted, not stored

  static const validator::Record<UpdateApprovalWorkflowStepsRequest> fields;

  // The fields to write: step_order, step_name, required_user_level_id when present (zero
  // otherwise, which the update skips), can_skip when present.
  ApprovalWorkflowSteps ToEntity() const {
    // The entity serves as a patch, not as a whole step: workflow_id is left unset, and the
    // service also clears it before writing.
    ApprovalWorkflowSteps s;
    // Zero can stand for an absent position because min=1 refuses a sent 0. A body with stepOrder
    // 3 gives 3, and one without the key gives 0, which the service reads as no move.
    s.step_order = step_order.value_or(0);
    // The empty string marks an absent name in the same way, as min=3 keeps a sent empty name from
    // getting this far.
    s.step_name = step_name.value_or("");
    // The conversion runs only for a sent id; the service skips its level lookup when this is 0.
    s.required_user_level_id = approver_role_id ? service::ColumnId(*approver_role_id, "approverRoleId") : 0;
    // The optional is copied whole, because a plain bool would leave no way to tell false from
    // absent.
    s.can_skip = is_optional;
    return s;
  }
};
using U = UpdateApprovalWorkflowStepsRequest;
// No key carries the required rule, which is what makes partial updates possible; otherwise the
// bounds equal those for creation.
const validator::Record<U> U::fields = validator::record<U>(
    "UpdateApprovalWorkflowStepsRequest", validator::field(&U::step_order, "stepOrder", "min=1"),
    validator::field(&U::step_name, "stepName", "min=3,max=100"),
    validator::field(&U::description, "description", "max=500"),
    validator::field(&U::approver_role_id, "approverRoleId"), validator::field(&U::is_optional, "isOptional"),
    validator::field(&U::requires_comment, "requiresComment"), validator::field(&U::auto_approve, "autoApprove"),
    validator::field(&U::timeout_hours, "timeoutHours", "min=1,max=720"));

// One workflow for the whole batch: the service overwrites the workflow id of each element with
// this one.
struct BulkCreateApprovalWorkflowStepsRequest {
  uint32_t workflow_id{};
  // Elements use the same record as a single creation, so both routes accept the same step shape.
  std::vector<CreateApprovalWorkflowStepsRequest> steps;

  static const validator::Record<BulkCreateApprovalWorkflowStepsRequest> fields;
};
using Bulk = BulkCreateApprovalWorkflowStepsRequest;
// On a list min and max bound the number of elements, so 20 steps pass and 21 are refused.
const validator::Record<Bulk> Bulk::fields = validator::record<Bulk>(
    "BulkCreateApprovalWorkflowStepsRequest", validator::field(&Bulk::workflow_id, "workflowId", "required"),
    validator::field(&Bulk::steps, "steps", "required,min=1,max=20"));

// Names an existing step and the position it should move to.
struct StepOrderRequest {
  uint32_t id{};
  int32_t step_order{};

  static const validator::Record<StepOrderRequest> fields;
};
const validator::Record<StepOrderRequest> StepOrderRequest::fields =
    validator::record<StepOrderRequest>("StepOrderRequest", validator::field(&StepOrderRequest::id, "id", "required"),
                                        validator::field(&StepOrderRequest::step_order, "stepOrder", "required,min=1"));

// Only the steps that move need to be listed; the service reads the positions of the others itself
// and checks the combined result.
struct ReorderApprovalWorkflowStepsRequest {
  std::vector<StepOrderRequest> step_orders;

  static const validator::Record<ReorderApprovalWorkflowStepsRequest> fields;

  // (step id, new order) pairs in the order given.
  std::vector<std::pair<uint32_t, int32_t>> ToStepOrders() const {
    // The given order is kept because the service checks the pairs one after another, and the
    // first bad pair decides the error the client sees.
    std::vector<std::pair<uint32_t, int32_t>> out;
    for (const auto& e : step_orders) out.emplace_back(e.id, e.step_order);
    return out;
  }
};
using Reorder = ReorderApprovalWorkflowStepsRequest;
// At least one pair is required, so a reorder that changes nothing does not get as far as opening
// a transaction.
const validator::Record<Reorder> Reorder::fields = validator::record<Reorder>(
    "ReorderApprovalWorkflowStepsRequest", validator::field(&Reorder::step_orders, "stepOrders", "required,min=1"));

// The list's filters, declared once: they read the query and describe it in the document. An id
// or a position filters only when it is above 0 and fits its column.
const std::vector<kit::Filter<ApprovalWorkflowSteps>> filters{
    kit::number_at_least("workflowId", &ApprovalWorkflowSteps::workflow_id, 1, false),
    kit::flag("isActive", &ApprovalWorkflowSteps::is_active),
    kit::number_at_least("userLevelId", &ApprovalWorkflowSteps::required_user_level_id, 1, false),
    kit::number_at_least("stepOrder", &ApprovalWorkflowSteps::step_order, 1),
    kit::contains("stepName", &ApprovalWorkflowSteps::step_name)};

}  // namespace

// Kept outside the unnamed namespace because the module's header declares it for use by other
// files.
boost::json::array StepsJson(const std::vector<ApprovalWorkflowSteps>& steps) {
  boost::json::array out;
  for (const auto& s : steps) out.emplace_back(db::ToJson(s));
  return out;
}

namespace {

// Thin adapter between the router and the service. It holds the service by reference, so the
// service must outlive both the module and the handlers it registers.
class ApprovalWorkflowStepsModule final : public kit::Module {
 public:
  ApprovalWorkflowStepsModule(ApprovalWorkflowStepsService& service, std::shared_ptr<logger::Logger> log)
      : service_(service), log_(std::move(log)) {}
  void Register(web::App& app, apidoc::Document& docs) override;

 private:
  ApprovalWorkflowStepsService& service_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace

// Callers get the kit::Module interface only, which lets the concrete class stay private to this
// file.
std::unique_ptr<kit::Module> NewApprovalWorkflowStepsModule(ApprovalWorkflowStepsService& service,
                                                            std::shared_ptr<logger::Logger> log) {
  return std::make_unique<ApprovalWorkflowStepsModule>(service, std::move(log));
}

// Mounts and describes each route in one call, so a path cannot be served without its entry in the
// document. Reading needs a signed-in user; every route that takes a body, and deletion, needs
// RankedTop.
void ApprovalWorkflowStepsModule::Register(web::App& app, apidoc::Document& docs) {
  // A local name for the service lets the handlers capture it without capturing this, so they
  // depend on the service's lifetime and not on the module's.
  auto& svc = service_;
  // The list handler captures this by copy and so holds its own share of the logger after Register
  // has returned.
  const auto& log = log_;
  using apidoc::WithBody;
  using service::Tenant;
  using service::WithPathNumber;
  // These texts go to WithPathNumber together with the parameter's name; each names the kind of id
  // that the path expected.
  const std::string kBadId = "Invalid ID format";
  const std::string kBadWorkflowId = "Invalid workflow ID format";
  const std::string kBadRoleId = "Invalid role ID format";
  const auto step = apidoc::TableSchema(db::approval_workflow_steps_table);
  const auto steps = boost::json::object{{"type", "array"}, {"items", step}};
  kit::Group g(app, docs, "ApprovalWorkflowSteps", "/approval-workflow-steps");

  g.Add("GET", "/", web::Access::SignedIn,
        {.summary = "List workflow steps",
         .description = "The tenant's steps ordered by workflow then position, filtered by workflow, required "
                        "level, position, name and isActive, one page at a time.",
         .query = kit::FilterParams(filters, false),
         .data = steps,
         .paged = true,
         .message = "ApprovalWorkflowSteps list successfully retrieved"},
        [&svc, log](web::Ctx& c) {
          // The query is read once here, and the values are applied later, when GetAll uses narrow
          // to restrict its statement.
          const auto values = kit::FilterValues(c, filters);
          const auto paging = paginator::Paginate(c);
          // The tenant is logged as null when the caller has none, so the optional is tested
          // before it is read.
          log->Info().Any("clientId", Tenant(c) ? boost::json::value(*Tenant(c)) : nullptr).Msg();
          // GetAll fills this through a reference, so ToJson must not be called before it has
          // returned.
          paginator::Pagination meta;
          // Holds the values by reference, which works because they live in this handler until
          // after GetAll is done.
          const auto narrow = [&values](db::Where<ApprovalWorkflowSteps>& w) { kit::ApplyFilters(filters, values, w); };
          auto rows = svc.GetAll(Tenant(c), narrow, paging.Page, paging.Limit, meta);
          kit::Reply(c, StepsJson(rows), meta.ToJson());
        });
  // WithPathNumber turns the path text into the id before the inner handler runs, so the handler
  // deals with a number only.
  g.Add("GET", "/:id", web::Access::SignedIn,
        {.summary = "Show a step",
         .description = "The tenant's step with its workflow and required level.",
         .data = step,
         .message = "ApprovalWorkflowSteps successfully retrieved"},
        WithPathNumber("id", kBadId,
                       [&svc](web::Ctx& c, uint32_t id) { kit::Reply(c, db::ToJson(svc.FindOne(Tenant(c), id))); }));
  g.Add("POST", "/", web::Access::RankedTop,
        WithBody<C>({.summary = "Add a step",
                     .description = "Adds a step at a free position of the tenant's active workflow; its level must "
                                    "be a level of the tenant.",
                     .data = step,
                     .message = "ApprovalWorkflowSteps successfully created"}),
        [&svc](web::Ctx& c) {
          // The parsed body is kept in a local while the entity is built from it; the reply then
          // carries the step that the service returned, not the request.
          const auto req = kit::Parsed<C>(c);
          kit::Reply(c, db::ToJson(svc.Create(Tenant(c), req.ToEntity())));
        });
  g.Add("PUT", "/:id", web::Access::RankedTop,
        WithBody<U>({.summary = "Update a step",
                     .description = "Writes the present fields; a new position must be free, and a step at which "
                                    "active approval flows stand keeps its position.",
                     .message = "ApprovalWorkflowSteps successfully updated"}),
        WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
          // The patch made by ToEntity goes straight to the service, which decides between a move
          // and a plain field change under the workflow's lock.
          svc.Update(Tenant(c), id, kit::Parsed<U>(c).ToEntity());
          kit::Reply(c);
        }));
  g.Add("DELETE", "/:id", web::Access::RankedTop,
        {.summary = "Delete a step",
         .description = "Removes the step unless active approval flows stand at it; the other steps keep their "
                        "positions.",
         .message = "ApprovalWorkflowSteps successfully deleted"},
        WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
          svc.Delete(Tenant(c), id);
          kit::Reply(c);
        }));
  // The extra path segment keeps this apart from /:id, which matches a single segment.
  g.Add("GET", "/workflow/:workflowId", web::Access::SignedIn,
        {.summary = "Steps of a workflow",
         .description = "All steps of the tenant's active workflow by position.",
         .data = steps,
         .message = "ApprovalWorkflowSteps by workflow successfully retrieved"},
        WithPathNumber("workflowId", kBadWorkflowId, [&svc](web::Ctx& c, uint32_t id) {
          kit::Reply(c, StepsJson(svc.GetByWorkflowID(Tenant(c), id)));
        }));
  g.Add("GET", "/role/:roleId", web::Access::SignedIn,
        {.summary = "Steps of a level",
         .description = "The tenant's active steps that require the level, by workflow then position.",
         .data = steps,
         .message = "ApprovalWorkflowSteps by role successfully retrieved"},
        WithPathNumber("roleId", kBadRoleId, [&svc](web::Ctx& c, uint32_t id) {
          kit::Reply(c, StepsJson(svc.GetStepsByUserLevel(Tenant(c), id)));
        }));
  g.Add("POST", "/bulk", web::Access::RankedTop,
        WithBody<Bulk>({.summary = "Check a batch of steps",
                        .description = "Checks 1 to 20 new steps; stores none and always fails (\"BulkCreate method "
                                       "not implemented yet\" when every step passes)."}),
        [&svc](web::Ctx& c) {
          const auto req = kit::Parsed<Bulk>(c);
          std::vector<ApprovalWorkflowSteps> steps;
          // Every element is converted before the service sees the batch, so an id that cannot be
          // converted fails ahead of the duplicate and position checks.
          for (const auto& s : req.steps) steps.push_back(s.ToEntity());
          // No reply follows because control does not come back from this call.
          svc.BulkCreate(Tenant(c), req.workflow_id, std::move(steps));  // always fails
        });
  g.Add("PUT", "/workflow/:workflowId/reorder", web::Access::RankedTop,
        WithBody<Reorder>({.summary = "Renumber steps",
                           .description = "Gives the named steps their new positions in one transaction; positions "
                                          "stay distinct across the workflow, and a step at which active approval "
                                          "flows stand keeps its position.",
                           .message = "ApprovalWorkflowSteps successfully reordered"}),
        WithPathNumber("workflowId", kBadWorkflowId, [&svc](web::Ctx& c, uint32_t id) {
          // The workflow comes from the path and the pairs from the body; the service refuses a
          // pair whose step belongs to a different workflow.
          svc.ReorderSteps(Tenant(c), id, kit::Parsed<Reorder>(c).ToStepOrders());
          kit::Reply(c);
        }));
}

}  // namespace approval_workflow_steps
