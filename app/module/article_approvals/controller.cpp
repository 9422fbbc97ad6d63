/*
 * Maps the five routes of the group to ArticleApprovalsService. A handler reads the tenant and its
 * input from the request, makes one service call and wraps the result in a success answer. Nothing
 * is caught here, so failed validation and missing records leave the handlers as exceptions.
 */
#include <boost/json.hpp>

#include "app/module/article_approvals/module.hpp"
#include "web/http_app.hpp"
#include "app/database/paginator.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace article_approvals {

// The handlers keep a reference to the service, so it must outlive the app's routes.
void RegisterArticleApprovalsRoutes(web::App& app, ArticleApprovalsService& service) {
  using response::Ok;
  using service::PathId;
  using service::Tenant;
  auto g = app.MakeGroup("/article-approvals");
  g.Get("/", [&service](web::Ctx& c) {
    ArticleApprovalsQueryRequest req{.article_id = service::QueryInt(c, "articleId"),
                                     .approval_by = service::QueryInt(c, "approvalBy"),
                                     .status_id = service::QueryInt(c, "statusId"),
                                     .approval_at_level = service::QueryInt(c, "approvalAtLevel"),
                                     .message = service::QueryText(c, "message"),
                                     .pagination = paginator::Paginate(c)};
    // Has to come before the answer is built: the call takes req by reference and counts the
    // matches, and the next line reads the paging from it.
    auto data = service.All(Tenant(c), req);
    Ok(c, "ArticleApprovals list successfully retrieved", std::move(data), req.pagination.ToJson());
  });
  g.Get("/:id", [&service](web::Ctx& c) {
    Ok(c, "ArticleApprovals successfully retrieved", service.Show(Tenant(c), PathId(c)));
  });
  g.Post("/", [&service](web::Ctx& c) {
    ArticleApprovalsCreateRequest req;
    validator::ParseAndValidate(c, req);
    // The Authorization header is passed on because Save finds the acting user from it.
    const auto stored = service.Save(Tenant(c), req, service::Authorization(c));
    Ok(c, "ArticleApprovals successfully created", db::article_approvals_table.ToJson(stored));
  });
  g.Put("/:id", [&service](web::Ctx& c) {
    // The record to change is named by the path; the id in the body is required but does not
    // select a row.
    const auto id = PathId(c);
    ArticleApprovalsUpdateRequest req;
    validator::ParseAndValidate(c, req);
    service.Update(Tenant(c), id, req);
    Ok(c, "ArticleApprovals successfully updated");
  });
  g.Delete("/:id", [&service](web::Ctx& c) {
    service.Delete(Tenant(c), PathId(c));
    Ok(c, "ArticleApprovals successfully deleted");
  });
}

}  // namespace article_approvals
