#pragma once
// The store of the legacy approval records (one row per recorded decision). Not tenant-scoped.
#include "app/database/entity/article_approvals.hpp"

namespace db {
class Executor;
}

namespace article_approvals {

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
