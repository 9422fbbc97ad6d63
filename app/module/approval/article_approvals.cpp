/*
 * Defines the table of approval records and inserts rows through the executor the repository was
 * built on. A repository bound to a transaction with `In` therefore has its record committed or
 * rolled back together with the caller's other writes.
 */
#include "app/module/approval/article_approvals.hpp"

#include "app/database/entity/article_approvals.hpp"
#include "app/database/query.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<ArticleApprovals> article_approvals_table{
    "article_approvals",
    col(&ArticleApprovals::id, "id", "serial", primary_key),
    col(&ArticleApprovals::article_id, "article_id", "int4", nullable, index),
    col(&ArticleApprovals::approval_by, "approval_by", "int4", nullable),
    col(&ArticleApprovals::status_id, "status_id", "int4", nullable),
    col(&ArticleApprovals::message, "message", "varchar", nullable),
    col(&ArticleApprovals::approval_at_level, "approval_at_level", "int4"),
    col(&ArticleApprovals::client_id, "client_id", "uuid"),
    col(&ArticleApprovals::created_at, "created_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db

namespace article_approvals {

// Taken by value because the insert fills the generated columns into this copy; callers must use
// the returned row to get them.
db::ArticleApprovals ArticleApprovalsRepository::Create(db::ArticleApprovals row) {
  db::Insert(ex_, db::article_approvals_table, row);
  return row;
}

}  // namespace article_approvals
