// The article list's statement is planned once per connection: whatever the caller (without a
// level, a level of the tenant, a level of no tenant's), the filters and the page, no run of it
// plans for its own values, and the loads of the page's files and category links that follow it
// keep the connection in that mode.
#include <gtest/gtest.h>

#include <memory>

#include "app/database/database.hpp"
#include "app/database/entity/article_files.hpp"
#include "app/database/query.hpp"
#include "app/module/article_category_details/module.hpp"
#include "app/module/article_files/module.hpp"
#include "app/module/articles/repository.hpp"
#include "config/logger.hpp"
#include "support/support.hpp"

namespace {

using db::Articles;

TEST(ArticleListPlans, EveryShapeRunsOnAGenericPlan) {
  const auto dsn = testsupport::CreateEmptyDatabase("listplans");
  // One connection, so the statements it has prepared are the ones the list ran.
  db::Database d(testsupport::TestConfig(dsn), std::make_shared<logger::Logger>(), 1);
  ASSERT_TRUE(d.ConnectDatabase());
  ASSERT_TRUE(d.MigrateModels());
  const auto tenant = testsupport::CreateTenant(d), other = testsupport::CreateTenant(d);
  const int64_t top = testsupport::InsertLevel(d, tenant, 1), low = testsupport::InsertLevel(d, tenant, 3),
                foreign = testsupport::InsertLevel(d, other, 2);
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(testsupport::InsertArticle(d, tenant));

  articles::ArticlesRepository repo(d);
  struct Shape {
    std::optional<int64_t> level;
    bool filtered;
    int64_t page;
    std::string sort_by;
  };
  const Shape shapes[] = {
      {std::nullopt, false, 1, ""}, {low, false, 1, ""},      {low, true, 1, ""},
      {low, false, 2, ""},          {low, false, 1, "title"},
  };
  // Each shape three times, with another level or tenant each time where the shape has one.
  for (const auto& shape : shapes) {
    for (int run = 0; run < 3; ++run) {
      auto level = shape.level;
      if (level && run == 1) level = top;
      if (level && run == 2) level = foreign;
      articles::ArticlesQueryRequest req;
      if (shape.filtered) req.filters = [](db::Where<Articles>& w) { w.Eq(&Articles::status_id, int32_t(1)); };
      req.pagination.Limit = 2;
      req.pagination.Page = shape.page;
      req.pagination.Offset = (shape.page - 1) * 2;
      req.pagination.SortBy = shape.sort_by;
      req.pagination.Sort = "desc";
      const auto rows = repo.GetAll(articles::Tenant(run == 2 && !shape.level ? other : tenant), level, req);
      EXPECT_LE(rows.size(), 2u);
    }
  }

  const auto lists = d.Exec(
      "SELECT generic_plans, custom_plans, statement FROM pg_prepared_statements WHERE statement LIKE 'SELECT c.n, "
      "p.*%'");
  EXPECT_EQ(lists.size(), std::size(shapes));
  for (const auto& row : lists) {
    EXPECT_EQ(row[0].as<int64_t>(), 3) << row[2].c_str();
    EXPECT_EQ(row[1].as<int64_t>(), 0) << row[2].c_str();
  }

  // A page's relation loads do not switch the connection back to per-call plans (a SET each).
  article_files::FindByArticles(d, tenant, ids);
  article_category_details::ArticleCategoryDetailsRepository(d).FindByArticleIds(tenant, ids);
  EXPECT_EQ(d.Exec("SHOW plan_cache_mode")[0][0].as<std::string>(), "force_generic_plan");
}

}  // namespace
