#include "app/module/article_approvals/repository.hpp"

#include "app/database/query.hpp"

namespace article_approvals {

db::ArticleApprovals ArticleApprovalsRepository::Create(db::ArticleApprovals row) {
  db::Insert(ex_, db::article_approvals_table, row);
  return row;
}

}  // namespace article_approvals
