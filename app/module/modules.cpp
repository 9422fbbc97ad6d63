/*
 * Builds the feature modules as one graph of objects and mounts their routes on the web app. The
 * services and repositories that modules share live in a single heap-allocated struct, where later
 * members receive references to earlier ones, so the order of declaration is also the order of
 * dependency. The public class owns that struct, hands out the acting user and the articles
 * service from it, and mounts the route modules in a separate order that decides request matching.
 * The database must outlive the whole graph, because a reference to it is kept.
 */
#include "app/module/modules.hpp"

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/module/activity_logs/module.hpp"
#include "app/module/advertisement/module.hpp"
#include "app/module/approval/flows.hpp"
#include "app/module/approval/workflows.hpp"
#include "app/module/approval_workflow_steps/module.hpp"
#include "app/module/approval_workflows/module.hpp"
#include "app/module/article_approval_flows/module.hpp"
#include "app/module/article_approval_step_logs/module.hpp"
#include "app/module/article_approvals/module.hpp"
#include "app/module/article_categories/module.hpp"
#include "app/module/article_category_details/module.hpp"
#include "app/module/article_comments/module.hpp"
#include "app/module/article_files/module.hpp"
#include "app/module/article_kavri_ai/module.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/articles/repository.hpp"
#include "app/module/bookmarks/module.hpp"
#include "app/module/cities/module.hpp"
#include "app/module/client_approval_settings/module.hpp"
#include "app/module/clients/module.hpp"
#include "app/module/custom_static_pages/module.hpp"
#include "app/module/districts/module.hpp"
#include "app/module/feedbacks/module.hpp"
#include "app/module/magazine_files/module.hpp"
#include "app/module/magazines/module.hpp"
#include "app/module/master_menus/module.hpp"
#include "app/module/master_modules/module.hpp"
#include "app/module/provinces/module.hpp"
#include "app/module/schedules/module.hpp"
#include "app/module/subscription/module.hpp"
#include "app/module/user_levels/module.hpp"
#include "app/module/user_role_accesses/module.hpp"
#include "app/module/user_role_level_details/module.hpp"
#include "app/module/user_roles/module.hpp"
#include "app/module/users/module.hpp"
#include "web/http_app.hpp"

namespace modules {

// C++ initialises these members in the order they are declared here, whatever order the
// constructor's list uses, and destroys them in reverse. An initialiser may therefore read only
// members above its own. Moving one below something that takes it would pass on a reference to an
// object not yet built, or dereference a pointer not yet set. Reverse destruction also means that
// a user goes before the thing it uses. Since members hold references to each other, the struct is
// created once, in place, and never copied.
struct Built {
  db::Database& database;
  // Kept as its own module type rather than kit::Module, because the users service and both
  // approval workflow services take its repository().
  std::unique_ptr<user_levels::UserLevelsModule> user_levels;
  // One store held by value and shared by the acting user, the users service, the articles
  // service, the comments and the approval flows.
  users::UsersRepository users_repository;
  // Depends only on the token verifier and the users store, and is passed to many of the modules
  // below, so it has to stay above them.
  users::ActingUser acting_user;
  users::UsersService users;
  std::unique_ptr<kit::Module> clients;
  std::unique_ptr<kit::Module> master_modules, master_menus;
  std::unique_ptr<user_role_accesses::UserRoleAccessesModule> user_role_accesses;
  // Like user_role_accesses above, this is dereferenced to build user_roles and must come before
  // it.
  std::unique_ptr<user_role_level_details::UserRoleLevelDetailsRepository> user_role_level_details;
  std::unique_ptr<kit::Module> user_roles;
  // Has to precede articles, which takes its repository(); the same holds for
  // article_category_details.
  std::unique_ptr<article_categories::ArticleCategoriesModule> article_categories;
  // Both approval workflow repositories stand before both services, because each service takes its
  // own repository and the other's.
  approval_workflows::ApprovalWorkflowsRepository approval_workflows_repository;
  approval_workflow_steps::ApprovalWorkflowStepsRepository approval_workflow_steps_repository;
  approval_workflows::ApprovalWorkflowsService approval_workflows;
  approval_workflow_steps::ApprovalWorkflowStepsService approval_workflow_steps;
  std::unique_ptr<article_category_details::ArticleCategoryDetailsModule> article_category_details;
  // The articles service takes this repository and the two after it, and the approval flow modules
  // further down share some of them, so they are members here rather than private to one module.
  article_approval_flows::ArticleApprovalFlowsRepository article_approval_flows_repository;
  article_approvals::ArticleApprovalsRepository article_approvals_repository;
  articles::ArticlesRepository articles_repository;
  std::unique_ptr<kit::Module> article_files;
  // The one articles service. The approvals module, the draft publisher, the activity logs and the
  // article routes all refer to this object, so they are declared after it.
  articles::ArticlesService articles;
  std::unique_ptr<kit::Module> article_approvals;
  std::unique_ptr<kit::Module> client_approval_settings;
  std::unique_ptr<kit::Module> article_comments, bookmarks, article_kavri_ai;
  // Precedes article_approval_flows, whose construction reads this module's repository member. The
  // flows' repository that this module needs is a separate member further up, which keeps the two
  // modules from depending on each other in a circle.
  std::unique_ptr<article_approval_step_logs::ArticleApprovalStepLogsModule> article_approval_step_logs;
  std::unique_ptr<kit::Module> article_approval_flows;
  // Site content and the region lists.
  std::unique_ptr<kit::Module> cities, custom_static_pages, districts, feedbacks, provinces, schedules, subscription;
  // Takes the articles service as well as the acting user, so it cannot move above either.
  std::unique_ptr<kit::Module> activity_logs;
  std::unique_ptr<kit::Module> advertisement, magazines, magazine_files;
  // The routes of the services above that other modules share.
  std::unique_ptr<kit::Module> approval_workflows_routes, approval_workflow_steps_routes, articles_routes, users_routes;

  // Clients is a struct of references, so taking it by value copies no client. The logger pointer
  // is copied into the members that want it and they share one logger. A name such as users is
  // both a member and a namespace here; before :: the compiler does not consider data members, so
  // in users::NewUsersModule(users) the first is the namespace and the second the member.
  Built(const config::Config& cfg, db::Database& database, std::shared_ptr<logger::Logger> log, Clients outside)
      : database(database),
        user_levels(user_levels::NewUserLevelsModule(database, log)),
        users_repository(database, log),
        acting_user(outside.verifier, users_repository),
        users(users_repository, user_levels->repository(), log, outside.keycloak, outside.smtp, cfg, acting_user),
        clients(clients::NewClientsModule(database, log, acting_user)),
        master_modules(master_modules::NewMasterModulesModule(database, log)),
        master_menus(master_menus::NewMasterMenusModule(database, log)),
        user_role_accesses(user_role_accesses::NewUserRoleAccessesModule(database, log)),
        user_role_level_details(user_role_level_details::NewUserRoleLevelDetailsRepository(database)),
        user_roles(
            user_roles::NewUserRolesModule(database, log, acting_user, *user_role_accesses, *user_role_level_details)),
        article_categories(
            article_categories::NewArticleCategoriesModule(database, acting_user, outside.minio, log, cfg)),
        approval_workflows_repository(database),
        approval_workflow_steps_repository(database),
        approval_workflows(database, approval_workflows_repository, approval_workflow_steps_repository,
                           user_levels->repository(), log),
        approval_workflow_steps(database, approval_workflow_steps_repository, approval_workflows_repository,
                                user_levels->repository(), log),
        article_category_details(article_category_details::NewArticleCategoryDetailsModule(database, log, acting_user)),
        article_approval_flows_repository(database, log),
        article_approvals_repository(database),
        articles_repository(database),
        article_files(article_files::NewArticleFilesModule(database, log, cfg, outside.minio, acting_user)),
        articles(database,
                 {articles_repository, article_categories->repository(), article_category_details->repository(),
                  article_approvals_repository, article_approval_flows_repository, approval_workflows_repository,
                  users_repository},
                 log, cfg, outside.minio),
        article_approvals(article_approvals::NewArticleApprovalsModule(database, log, acting_user, articles)),
        client_approval_settings(client_approval_settings::NewClientApprovalSettingsModule(database, log)),
        article_comments(article_comments::NewArticleCommentsModule(database, log, users_repository, acting_user)),
        bookmarks(bookmarks::NewBookmarksModule(database, log, acting_user)),
        article_kavri_ai(article_kavri_ai::NewArticleKavriAIModule(database, log, acting_user, PublishDraft(articles))),
        article_approval_step_logs(article_approval_step_logs::NewArticleApprovalStepLogsModule(
            database, article_approval_flows_repository, approval_workflow_steps_repository, acting_user, log)),
        article_approval_flows(article_approval_flows::NewArticleApprovalFlowsModule(
            database, article_approval_flows_repository, approval_workflows_repository,
            approval_workflow_steps_repository, article_approval_step_logs->repository, articles_repository,
            users_repository, acting_user, log)),
        cities(cities::NewCitiesModule(database, log, acting_user)),
        custom_static_pages(custom_static_pages::NewCustomStaticPagesModule(database, log)),
        districts(districts::NewDistrictsModule(database, log, acting_user)),
        feedbacks(feedbacks::NewFeedbacksModule(database, log, acting_user)),
        provinces(provinces::NewProvincesModule(database, log, acting_user)),
        schedules(schedules::NewSchedulesModule(database, log, acting_user)),
        subscription(subscription::NewSubscriptionModule(database, log, acting_user)),
        activity_logs(activity_logs::NewActivityLogsModule(database, log, acting_user, articles)),
        advertisement(advertisement::NewAdvertisementModule(database, log, cfg, outside.minio)),
        magazines(magazines::NewMagazinesModule(database, log, cfg, outside.minio, acting_user)),
        magazine_files(magazine_files::NewMagazineFilesModule(database, log, cfg, outside.minio)),
        approval_workflows_routes(approval_workflows::NewApprovalWorkflowsModule(approval_workflows, log)),
        approval_workflow_steps_routes(
            approval_workflow_steps::NewApprovalWorkflowStepsModule(approval_workflow_steps, log)),
        articles_routes(articles::NewArticlesModule(articles, acting_user)),
        users_routes(users::NewUsersModule(users)) {}

  // A draft's content published as a new article of the tenant through the article service's
  // creation: created by the acting user, with the approval marks, flow and legacy record its
  // level asks for, and no category.
  static article_kavri_ai::PublishArticle PublishDraft(articles::ArticlesService& articles);
};

article_kavri_ai::PublishArticle Built::PublishDraft(articles::ArticlesService& articles) {
  // The closure keeps a reference to the articles service, not a copy, so it may be called only
  // while that service lives. Built ensures this by declaring the service above the module that
  // receives the closure, so the service is destroyed after it.
  return [&articles](const std::optional<std::string>& tenant, const article_kavri_ai::PublishedArticle& a,
                     const users::User& creator) {
    // Only the fields assigned below are carried over and the rest keep their defaults. A field
    // added to the published draft reaches the article only if it is also copied here.
    articles::ArticlesCreateRequest req;
    req.title = a.title;
    req.slug = a.slug;
    req.description = a.description;
    req.html_description = a.html_description;
    // The type is fixed at 1 for each published draft and does not come from the draft.
    req.type_id = 1;
    req.tags = a.tags;
    // The closure returns nothing, so its caller gets no article back; an exception from Save
    // passes through to that caller.
    articles.Save(tenant, req, creator);
  };
}

// The class declares built_ before acting_user, so the struct exists when the public reference is
// bound to the object inside it. Swapping those two declarations in the header would read an unset
// pointer.
Modules::Modules(const config::Config& cfg, db::Database& database, std::shared_ptr<logger::Logger> log,
                 Clients outside)
    : built_(std::make_unique<Built>(cfg, database, std::move(log), outside)), acting_user(built_->acting_user) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the full
// definition of Built, which the header only forward-declares.
Modules::~Modules() = default;

// The reference points into Built, so it is valid only while this object exists. It is the same
// service that the article routes use.
articles::ArticlesService& Modules::articles() { return built_->articles; }

// Mounted handlers can refer to objects inside Built, as the schedules handler does by capturing
// its module, so this object must outlive the app's handling of requests.
void Modules::Register(web::App& app, apidoc::Document& docs) {
  // Ahead of every module's routes: the one check of the access class each route declares.
  app.Use(kit::AccessCheck(built_->acting_user, built_->database));
  // The groups in their mount order: a request goes to the first route that matches it.
  // The role-level links' store serves role creation only; its route group is not mounted.
  auto& b = *built_;
  // This order decides matching while the order in Built decides construction, and the two are
  // independent. If two entries have routes that fit the same request, the earlier one answers, so
  // moving a line can change which handler runs. A new module must be added here as well as in
  // Built, or it is built but has no routes. Where a service is separate from its routes, the
  // entry is the member ending in _routes.
  const std::initializer_list<kit::Module*> mounted = {
      b.activity_logs.get(),
      b.advertisement.get(),
      b.approval_workflows_routes.get(),
      b.approval_workflow_steps_routes.get(),
      b.article_approval_flows.get(),
      b.article_approval_step_logs.get(),
      b.article_categories.get(),
      b.article_category_details.get(),
      b.article_files.get(),
      b.article_approvals.get(),
      b.articles_routes.get(),
      b.article_comments.get(),
      b.article_kavri_ai.get(),
      b.bookmarks.get(),
      b.cities.get(),
      b.client_approval_settings.get(),
      b.clients.get(),
      b.custom_static_pages.get(),
      b.districts.get(),
      b.feedbacks.get(),
      b.magazines.get(),
      b.magazine_files.get(),
      b.master_menus.get(),
      b.master_modules.get(),
      b.provinces.get(),
      b.schedules.get(),
      b.subscription.get(),
      b.user_levels.get(),
      b.user_role_accesses.get(),
      b.users_routes.get(),
      b.user_roles.get(),
  };
  // The pointers are borrowed for this call only; Built keeps ownership.
  for (kit::Module* module : mounted) module->Register(app, docs);
}

}  // namespace modules
