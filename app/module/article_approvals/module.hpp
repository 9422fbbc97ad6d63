#pragma once
// The legacy approval records of articles and the /article-approvals group: an approver's decision
// applied to the article (through the articles service) together with its record, and the
// records' list, show, update and delete. A record belongs to the tenant of its article: a kit
// resource whose tenancy runs through the article, with its own create.
#include <memory>

#include "app/module/approval/article_approvals.hpp"
#include "app/module/kit/module.hpp"

namespace articles {
class ArticlesService;
}
namespace users {
class ActingUser;
}

namespace article_approvals {

// Mounts the group /article-approvals.
std::unique_ptr<kit::Module> NewArticleApprovalsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                       const users::ActingUser& acting,
                                                       articles::ArticlesService& articles);

}  // namespace article_approvals
