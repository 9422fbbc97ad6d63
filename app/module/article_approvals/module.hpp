#pragma once
// The legacy approval records of articles and the /article-approvals group: an approver's decision
// applied to the article (through the articles service) together with its record, and the
// records' list, show, update and delete. A record belongs to the tenant of its article: a kit
// resource whose tenancy runs through the article, with its own create.
#include <memory>

#include "app/database/entity/article_approvals.hpp"
#include "app/module/kit/module.hpp"

namespace articles {
class ArticlesService;
}
namespace db {
class Executor;
}
namespace users {
class ActingUser;
}

namespace article_approvals {

// The records' store as the articles service uses it: a new article's record is written in the
// transaction that stores the article.
class ArticleApprovalsRepository {
 public:
  explicit ArticleApprovalsRepository(db::Executor& ex) : ex_(ex) {}
  ArticleApprovalsRepository In(db::Executor& tx) const { return ArticleApprovalsRepository(tx); }

  // Inserts the record unchanged and returns it with its id and created_at.
  db::ArticleApprovals Create(db::ArticleApprovals row);

 private:
  db::Executor& ex_;
};

// Mounts the group /article-approvals.
std::unique_ptr<kit::Module> NewArticleApprovalsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                       const users::ActingUser& acting,
                                                       articles::ArticlesService& articles);

}  // namespace article_approvals
