#pragma once
// The store of the legacy approval records of articles, as the articles service writes them.
#include "app/database/entity/article_approvals.hpp"

namespace db {
class Executor;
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

}  // namespace article_approvals
