/*
 * Mounts the /approval-workflows routes and turns requests into calls on the shared workflows
 * service. On a route with a body, kit::Parsed yields the request record, ToEntity and Steps turn
 * it into database records, the service does the work and kit::Reply sends the outcome. The field
 * lists tie JSON keys to members and hold the rules on the body's shape; whatever depends on the
 * tenant or on stored rows is left to the service. One g.Add call carries both a handler and its
 * text for the document, so the two are changed together. The handlers keep no state of their own
 * between requests.
 */
#include <boost/json.hpp>

#include "app/module/approval_workflow_steps/module.hpp"
#include "app/module/approval_workflows/module.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "utils/validator/validator.hpp"

namespace approval_workflows {

namespace {

using db::ApprovalWorkflows;

// One step of a workflow body. Its fields are judged by the service, not by rules here.
struct ApprovalWorkflowStepRequest {
  // Starts at 0, which lies outside the 1..n numbering, so a step that leaves its order out can be
  // told from one that gives a real position.
  int32_t step_order{};
  std::string step_name;
  uint32_t required_user_level_id{};
  // The optional members keep a key that was left out apart from an explicit false or 0; ToEntity
  // passes that difference on unchanged.
  std::optional<bool> can_skip;
  std::optional<int32_t> auto_approve_after_hours;
  std::optional<bool> is_active;

  // Only declared here, since the list is built from pointers to this struct's members and is
  // defined once the struct is complete.
  static const validator::Record<ApprovalWorkflowStepRequest> fields;

  // The step record of workflow `workflow_id` (0 while the workflow does not exist yet).
  db::ApprovalWorkflowSteps ToEntity(uint32_t workflow_id) const {
    db::ApprovalWorkflowSteps s;
    // Both ids pass through service::ColumnId on their way into the record. The label handed over
    // with each one names the value concerned, and for the level it is the JSON key the client
    // sent.
    s.workflow_id = service::ColumnId(workflow_id, "workflow id");
    s.step_order = step_order;
    s.step_name = step_name;
    s.required_user_level_id = service::ColumnId(required_user_level_id, "requiredUserLevelId");
    s.can_skip = can_skip;
    s.auto_approve_after_hours = auto_approve_after_hours;
    s.is_active = is_active;
    return s;
  }
};
using Step = ApprovalWorkflowStepRequest;
// No field carries a rule, so a missing name or level passes this list and reaches the service as
// an empty string or 0. The quoted keys are what clients send; renaming one breaks them, while
// renaming a member does not.
const validator::Record<Step> Step::fields =
    validator::record<Step>("ApprovalWorkflowStepRequest", validator::field(&Step::step_order, "stepOrder"),
                            validator::field(&Step::step_name, "stepName"),
                            validator::field(&Step::required_user_level_id, "requiredUserLevelId"),
                            validator::field(&Step::can_skip, "canSkip"),
                            validator::field(&Step::auto_approve_after_hours, "autoApproveAfterHours"),
                            validator::field(&Step::is_active, "isActive"));

// PUT /:id: the workflow's own keys, no steps.
struct ApprovalWorkflowsUpdateRequest {
  std::string name, description;
  // Unset means the body did not name the flag. ToEntity copies the optionals as they are, so
  // {"isActive": false} and a body without isActive give the service different records.
  std::optional<bool> is_active, is_default, requires_approval, auto_publish;

  static const validator::Record<ApprovalWorkflowsUpdateRequest> fields;

  // The workflow record (created_at and updated_at left to the store).
  ApprovalWorkflows ToEntity() const {
    ApprovalWorkflows w;
    w.name = name;
    w.description = description;
    w.is_active = is_active;
    w.is_default = is_default;
    w.requires_approval = requires_approval;
    w.auto_publish = auto_publish;
    return w;
  }
};
using U = ApprovalWorkflowsUpdateRequest;
// Only name and description are required. This list is also the base of the two create records
// below, so a rule changed here applies to POST and to both with-steps routes too.
const validator::Record<U> U::fields = validator::record<U>(
    "ApprovalWorkflowsUpdateRequest", validator::field(&U::name, "name", "required"),
    validator::field(&U::description, "description", "required"), validator::field(&U::is_active, "isActive"),
    validator::field(&U::is_default, "isDefault"), validator::field(&U::requires_approval, "requiresApproval"),
    validator::field(&U::auto_publish, "autoPublish"));

// POST /: the workflow's keys (the update record's) and its steps, which may be left out.
struct ApprovalWorkflowsCreateRequest : ApprovalWorkflowsUpdateRequest {
  std::vector<ApprovalWorkflowStepRequest> steps;

  // Hides the inherited list of the same name. Without it C::fields would mean the update record's
  // list, and the steps of a body would not be read.
  static const validator::Record<ApprovalWorkflowsCreateRequest> fields;

  // The step records of the body, in list order.
  std::vector<db::ApprovalWorkflowSteps> Steps(uint32_t workflow_id = 0) const {
    std::vector<db::ApprovalWorkflowSteps> out;
    // Each step gets the same workflow id and keeps its place in the list. That place matters,
    // because the service numbers steps 1..n in list order.
    for (const auto& s : steps) out.push_back(s.ToEntity(workflow_id));
    return out;
  }
};
using C = ApprovalWorkflowsCreateRequest;
// Variables of one source file are initialized in the order of their definitions, so the list of
// U, defined above, is ready when this one extends it. Keep the two in this order.
const validator::Record<C> C::fields = validator::record<C>("ApprovalWorkflowsCreateRequest", validator::Extends<U>(),
                                                            validator::field(&C::steps, "steps"));

// POST /with-steps and PUT /:id/with-steps: the same with at least one step.
struct ApprovalWorkflowsWithStepsCreateRequest : ApprovalWorkflowsCreateRequest {
  static const validator::Record<ApprovalWorkflowsWithStepsCreateRequest> fields;
};
using WithSteps = ApprovalWorkflowsWithStepsCreateRequest;
// Extends the list of U and not that of C, so that steps is declared once, with its stricter rule,
// and not a second time without one. The record type is spelled out in field because &C::steps is
// a pointer to a member of C and would not lead to WithSteps by itself. With min=1, an empty steps
// array is refused before a handler runs the service.
const validator::Record<WithSteps> WithSteps::fields =
    validator::record<WithSteps>("ApprovalWorkflowsWithStepsCreateRequest", validator::Extends<U>(),
                                 validator::field<WithSteps>(&C::steps, "steps", "required,min=1"));

// The list's filters, declared once: they read the query and describe it in the document.
const std::vector<kit::Filter<ApprovalWorkflows>> filters{
    kit::contains("name", &ApprovalWorkflows::name), kit::contains("description", &ApprovalWorkflows::description),
    kit::flag("isActive", &ApprovalWorkflows::is_active), kit::flag("isDefault", &ApprovalWorkflows::is_default)};

// Holds what the handlers need and hands it to them in Register.
class ApprovalWorkflowsModule final : public kit::Module {
 public:
  ApprovalWorkflowsModule(ApprovalWorkflowsService& service, std::shared_ptr<logger::Logger> log)
      : service_(service), log_(std::move(log)) {}
  void Register(web::App& app, apidoc::Document& docs) override;

 private:
  // Not owned: the service must outlive the module and the handlers it has mounted.
  ApprovalWorkflowsService& service_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace

// The one way in from outside, as the module class is local to this file and callers see only
// kit::Module.
std::unique_ptr<kit::Module> NewApprovalWorkflowsModule(ApprovalWorkflowsService& service,
                                                        std::shared_ptr<logger::Logger> log) {
  return std::make_unique<ApprovalWorkflowsModule>(service, std::move(log));
}

void ApprovalWorkflowsModule::Register(web::App& app, apidoc::Document& docs) {
  // The local references let handlers capture the service and the logger without capturing this.
  // Capturing svc by reference reaches the service object itself, not the local name, so it stays
  // valid after Register returns. Capturing log by value copies the shared_ptr, so the list
  // handler keeps the logger alive on its own.
  auto& svc = service_;
  const auto& log = log_;
  using apidoc::WithBody;
  using service::Tenant;
  using service::WithPathNumber;
  const std::string kBadId = "Invalid ID format";
  const auto workflow = apidoc::TableSchema(db::approval_workflows_table);
  const auto steps =
      boost::json::object{{"type", "array"}, {"items", apidoc::TableSchema(db::approval_workflow_steps_table)}};
  // Paths given to Add are relative to this prefix. Routes that read ask for SignedIn, and routes
  // that write ask for RankedTop; a new route should pick its access by the same split.
  kit::Group g(app, docs, "ApprovalWorkflows", "/approval-workflows");

  g.Add("GET", "/", web::Access::SignedIn,
        {.summary = "List approval workflows",
         .description = "Lists the tenant's active workflows with their steps, filtered by name, description, "
                        "isActive and isDefault, one page at a time.",
         .query = kit::FilterParams(filters, true),
         .data = boost::json::object{{"type", "array"}, {"items", workflow}},
         .paged = true,
         .message = "ApprovalWorkflows list successfully retrieved"},
        [&svc, log](web::Ctx& c) {
          // The filter list has static storage, so the handler uses it without a capture. The same
          // list describes the query above, which keeps the documented and the accepted filters
          // equal.
          const auto values = kit::FilterValues(c, filters);
          auto pagination = paginator::Paginate(c);
          // Logs the tenant's id, or a JSON null when the request has no tenant.
          log->Info().Any("clientId", Tenant(c) ? boost::json::value(*Tenant(c)) : nullptr).Msg();
          boost::json::array data;
          // Captures values by reference, which holds because narrow is used only while this
          // handler runs. It adds the request's filters to the condition that the service builds.
          const auto narrow = [&values](db::Where<ApprovalWorkflows>& w) { kit::ApplyFilters(filters, values, w); };
          for (const auto& w : svc.GetAll(Tenant(c), narrow, pagination)) data.emplace_back(db::ToJson(w));
          // The paging data is turned into JSON only after GetAll has had the pagination object,
          // so what the service records there reaches the reply.
          kit::Reply(c, std::move(data), pagination.ToJson());
        });
  // The word default also fits the shape of /:id, where it would not pass as a number. This route
  // is mounted ahead of that one.
  g.Add("GET", "/default", web::Access::SignedIn,
        {.summary = "Show the default workflow",
         .description = "The tenant's active default workflow with the smallest id, with its steps.",
         .data = workflow,
         .message = "Default ApprovalWorkflows successfully retrieved"},
        [&svc](web::Ctx& c) { kit::Reply(c, db::ToJson(svc.GetDefault(Tenant(c)))); });
  g.Add("GET", "/:id", web::Access::SignedIn,
        {.summary = "Show an approval workflow",
         .description = "The tenant's active workflow with its steps.",
         .data = workflow,
         .message = "ApprovalWorkflows successfully retrieved"},
        WithPathNumber("id", kBadId,
                       [&svc](web::Ctx& c, uint32_t id) { kit::Reply(c, db::ToJson(svc.FindOne(Tenant(c), id))); }));
  g.Add("GET", "/:id/with-steps", web::Access::SignedIn,
        {.summary = "Show a workflow and its steps",
         .description = "The tenant's active workflow and all its steps by order, each with its workflow and "
                        "required level.",
         .data = boost::json::object{{"type", "object"}, {"properties", {{"workflow", workflow}, {"steps", steps}}}},
         .message = "ApprovalWorkflows with steps successfully retrieved"},
        WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
          // These names hide the two schemas of the same name above; inside the handler they are
          // the loaded workflow and its steps. The steps go through the steps module's own
          // StepsJson, which gives them the same form as elsewhere.
          auto [workflow, steps] = svc.GetWorkflowWithSteps(Tenant(c), id);
          kit::Reply(c, boost::json::object{{"workflow", db::ToJson(workflow)},
                                            {"steps", approval_workflow_steps::StepsJson(steps)}});
        }));
  g.Add("POST", "/", web::Access::RankedTop,
        WithBody<C>({.summary = "Create an approval workflow",
                     .description = "Checks the steps (numbered 1..n in list order; a step may leave its order out) "
                                    "and stores the workflow with its steps in one transaction. Each step's level "
                                    "must be a level of the tenant.",
                     .data = workflow,
                     .message = "ApprovalWorkflows successfully created"}),
        [&svc](web::Ctx& c) {
          const auto req = kit::Parsed<C>(c);
          // Steps is called without an id, so each step record carries workflow id 0: the workflow
          // has no id until it is stored.
          kit::Reply(c, db::ToJson(svc.Create(Tenant(c), req.ToEntity(), req.Steps())));
        });
  g.Add("POST", "/with-steps", web::Access::RankedTop,
        WithBody<WithSteps>({.summary = "Create a workflow with steps",
                             .description = "As POST /approval-workflows, with at least one step required.",
                             .data = workflow,
                             .message = "ApprovalWorkflows with steps successfully created"}),
        [&svc](web::Ctx& c) {
          // Parsed must name the same record type as WithBody. Here it is the one whose rules
          // demand a step; ToEntity and Steps are inherited and work as in the plain create.
          const auto req = kit::Parsed<WithSteps>(c);
          kit::Reply(c, db::ToJson(svc.CreateWorkflowWithSteps(Tenant(c), req.ToEntity(), req.Steps())));
        });
  g.Add("PUT", "/:id", web::Access::RankedTop,
        WithBody<U>({.summary = "Update an approval workflow",
                     .description = "Writes the body's fields to the tenant's active workflow; isDefault true adds a "
                                    "default without clearing others; isActive false is refused while active "
                                    "approval flows run through the workflow.",
                     .message = "ApprovalWorkflows successfully updated"}),
        WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
          // The body type has no steps, so this route passes on only the workflow's own fields.
          svc.Update(Tenant(c), id, kit::Parsed<U>(c).ToEntity());
          kit::Reply(c);
        }));
  g.Add("PUT", "/:id/with-steps", web::Access::RankedTop,
        WithBody<WithSteps>({.summary = "Replace a workflow's steps",
                             .description = "Checks the steps first, then writes the workflow's fields and replaces "
                                            "all its steps (numbered 1..n) in one transaction; refused while active "
                                            "approval flows run through the workflow.",
                             .message = "ApprovalWorkflows with steps successfully updated"}),
        WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
          const auto req = kit::Parsed<WithSteps>(c);
          // The workflow already exists, so the steps take the id from the path: for PUT
          // /12/with-steps each step record carries workflow id 12. The body has no say in which
          // workflow is changed.
          svc.UpdateWorkflowWithSteps(Tenant(c), id, req.ToEntity(), req.Steps(id));
          kit::Reply(c);
        }));
  g.Add("PUT", "/:id/set-default", web::Access::RankedTop,
        {.summary = "Make a workflow the default",
         .description = "Clears the tenant's other defaults and sets this one, in one transaction.",
         .message = "ApprovalWorkflows successfully set as default"},
        WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
          // The handler passes on only the tenant and the id; clearing the other defaults is up to
          // the service, in its transaction. The reply carries no data, as on the other PUT
          // routes.
          svc.SetDefault(Tenant(c), id);
          kit::Reply(c);
        }));
  g.Add("PUT", "/:id/activate", web::Access::RankedTop,
        {.summary = "Activate a workflow",
         .description = "Activates the tenant's workflow when its steps are numbered 1..n and complete.",
         .message = "ApprovalWorkflows successfully activated"},
        WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
          svc.ActivateWorkflow(Tenant(c), id);
          kit::Reply(c);
        }));
  g.Add("PUT", "/:id/deactivate", web::Access::RankedTop,
        {.summary = "Deactivate a workflow",
         .description = "Deactivates the workflow unless it is the tenant's default or active approval flows run "
                        "through it.",
         .message = "ApprovalWorkflows successfully deactivated"},
        WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
          svc.DeactivateWorkflow(Tenant(c), id);
          kit::Reply(c);
        }));
  g.Add("DELETE", "/:id", web::Access::RankedTop,
        {.summary = "Delete an approval workflow",
         .description = "Deactivates the workflow unless it is the tenant's default or active approval flows run "
                        "through it.",
         .message = "ApprovalWorkflows successfully deleted"},
        WithPathNumber("id", kBadId, [&svc](web::Ctx& c, uint32_t id) {
          // Calls the service's own Delete and not DeactivateWorkflow, although the two routes are
          // described with the same effect, so a change to one has to be weighed for the other.
          svc.Delete(Tenant(c), id);
          kit::Reply(c);
        }));
}

}  // namespace approval_workflows
