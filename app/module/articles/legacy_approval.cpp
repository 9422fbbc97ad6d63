// The older level-by-level approval of articles: one decision moves the article up the level
// hierarchy, publishes it at the top, or rejects it.
#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "app/module/articles/module.hpp"
#include "config/logger.hpp"

namespace articles {

namespace {
constexpr int32_t kWaiting = 1, kApprove = 2, kReject = 3;
}  // namespace

void ArticlesService::UpdateApproval(const Tenant& tenant, int64_t id, int32_t status_id, int32_t level_id,
                                     int32_t level_number, int32_t parent_level_id,
                                     const std::function<void(db::Tx&)>& record) {
  database_.Transaction([&](db::Tx& tx) {
    auto store = stores_.articles.In(tx);
    auto row = store.FindOneForUpdate(tenant, id);
    if (!row) throw db::NotFound();
    if (auto ev = log_->Info(); ev.Enabled())
      ev.Str("timestamp", db::FormatTime(db::Now()))
          .Str("Service:articlesService", "Methods:UpdateApproval")
          .Int("statusId", status_id)
          .Msg();

    if (status_id == kApprove) {
      if (level_number == 2 || level_number == 3) {
        row->need_approval_from = parent_level_id;
        row->status_id = kWaiting;
      } else {
        row->need_approval_from.reset();
        row->status_id = kApprove;
        row->is_publish = true;
        row->published_at = db::Now();
        row->is_draft = false;
        row->drafted_at.reset();
      }
      const auto level = std::to_string(level_id);
      const auto& before = row->has_approved_by;
      row->has_approved_by = before && !before->empty() ? *before + "," + level : level;
    } else if (status_id == kReject) {
      row->status_id = kReject;
      row->need_approval_from.reset();
      row->has_approved_by.reset();
    }
    // The row is locked and read in this transaction, so writing the decision's columns from it
    // loses no concurrent change.
    store.UpdateColumns(tenant, id, *row,
                        db::cols(&db::Articles::status_id, &db::Articles::need_approval_from,
                                 &db::Articles::has_approved_by, &db::Articles::is_publish, &db::Articles::published_at,
                                 &db::Articles::is_draft, &db::Articles::drafted_at));
    if (record) record(tx);
  });
}

}  // namespace articles
