// The article list's statement is planned once per connection: whatever the caller (the public, a
// level of the tenant, a level of no tenant's), the filters and the page, no run of it
// plans for its own values, and the load of the page's creators, files and category links that
// follows it keeps the connection in that mode.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/database/database.hpp"
#include "app/database/entity/article_files.hpp"
#include "app/database/query.hpp"
#include "app/module/articles/relations.hpp"
#include "app/module/articles/repository.hpp"
#include "config/logger.hpp"
#include "support/support.hpp"

namespace {

using db::Articles;

// A fresh migrated database on one connection, so the statements it has prepared are the ones
// the test ran.
std::unique_ptr<db::Database> OneConnection(const std::string& prefix) {
  auto d = std::make_unique<db::Database>(testsupport::TestConfig(testsupport::CreateEmptyDatabase(prefix)),
                                          std::make_shared<logger::Logger>(), 1);
  if (!d->ConnectDatabase() || !d->MigrateModels()) throw std::runtime_error("no test database");
  return d;
}

TEST(ArticleListPlans, EveryShapeRunsOnAGenericPlan) {
  const auto handle = OneConnection("listplans");
  auto& d = *handle;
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
      const auto reader = level ? articles::ListReader::SignedIn(level) : articles::ListReader::Public();
      const auto rows = repo.GetAll(articles::Tenant(run == 2 && !shape.level ? other : tenant), reader, req);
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

  // A page's relations do not switch the connection back to per-call plans (a SET each), and
  // their one statement is planned once too, with a tenant or without.
  for (const auto& t : {articles::Tenant(tenant), articles::Tenant(other), articles::Tenant()})
    articles::LoadRelations(d, t, ids, {1});
  EXPECT_EQ(d.Exec("SHOW plan_cache_mode")[0][0].as<std::string>(), "force_generic_plan");
  const auto relations =
      d.Exec("SELECT generic_plans, custom_plans FROM pg_prepared_statements WHERE statement LIKE 'SELECT k.kind, %'");
  ASSERT_EQ(relations.size(), 1u);
  EXPECT_EQ(relations[0][0].as<int64_t>(), 3);
  EXPECT_EQ(relations[0][1].as<int64_t>(), 0);
}

// The relations of a page come back each in its own order and only within the tenant: a
// creator's name, the links with their categories by link id, the files by article and id
// (inactive ones too); nothing of an article or creator not asked for; a relation that has no
// rows reads as empty, not as a row of NULLs.
TEST(ArticleListPlans, APageReadsItsRelationsWithinItsTenant) {
  const auto handle = OneConnection("listrelations");
  auto& d = *handle;
  const auto tenant = testsupport::CreateTenant(d), other = testsupport::CreateTenant(d);
  const int64_t a = testsupport::InsertArticle(d, tenant), b = testsupport::InsertArticle(d, tenant),
                bare = testsupport::InsertArticle(d, tenant), foreign = testsupport::InsertArticle(d, other),
                unasked = testsupport::InsertArticle(d, tenant);
  const auto one = [&](const std::string& sql, const db::Params& params) {
    return d.Exec(sql + " RETURNING id", params)[0][0].as<int64_t>();
  };
  const auto user = [&](const std::string& tenant_id, const std::string& name) {
    const auto login = testsupport::Unique("u");
    return one(
        "INSERT INTO users (username, email, fullname, user_role_id, user_level_id, keycloak_id, created_by_id, "
        "client_id) VALUES ($1, $5, $2, 1, $4, $1, 0, $3)",
        {login, name, tenant_id, std::to_string(testsupport::InsertLevel(d, tenant_id, 2)), login + "@x.test"});
  };
  const int64_t writer = user(tenant, "Writer One"), stranger = user(other, "Stranger");
  const auto category = [&](const std::string& tenant_id, const std::string& title) {
    return one("INSERT INTO article_categories (title, slug, client_id) VALUES ($1, $1, $2)", {title, tenant_id});
  };
  const int64_t news = category(tenant, testsupport::Unique("news")),
                sport = category(tenant, testsupport::Unique("sport"));
  const auto link = [&](int64_t article, int64_t cat) {
    return one("INSERT INTO article_category_details (article_id, category_id) VALUES ($1, $2)",
               {std::to_string(article), std::to_string(cat)});
  };
  const int64_t b_sport = link(b, sport), a_sport = link(a, sport), a_news = link(a, news);
  link(foreign, news);  // the link takes its article's tenant
  const auto file = [&](int64_t article, const std::string& tenant_id, bool active) {
    return one("INSERT INTO article_files (article_id, file_name, client_id, is_active) VALUES ($1, $2, $3, $4)",
               {std::to_string(article), testsupport::Unique("f"), tenant_id, active ? "true" : "false"});
  };
  const int64_t b_file = file(b, tenant, true), a_file = file(a, tenant, false), a_file2 = file(a, tenant, true);
  file(foreign, other, true);
  file(unasked, tenant, true);

  using Pairs = std::vector<std::pair<int64_t, int64_t>>;
  const auto links_of = [](const articles::PageRelations& r) {
    Pairs out;
    for (const auto& [article, items] : r.links)
      for (const auto& item : items) {
        EXPECT_TRUE(item.category.has_value());
        out.emplace_back(article, item.link.id);
      }
    return out;
  };
  const auto files_of = [](const articles::PageRelations& r) {
    Pairs out;
    for (const auto& f : r.files) out.emplace_back(f.article_id, f.id);
    return out;
  };

  auto mine = articles::LoadRelations(d, tenant, {a, b, bare, foreign}, {writer, stranger});
  EXPECT_EQ(mine.creators, (std::unordered_map<int64_t, std::string>{{writer, "Writer One"}}));
  EXPECT_EQ(links_of(mine), (Pairs{{a, a_sport}, {a, a_news}, {b, b_sport}}));
  ASSERT_EQ(mine.links[a].size(), 2u);
  EXPECT_EQ(mine.links[a][0].category->id, sport);
  EXPECT_EQ(files_of(mine), (Pairs{{a, a_file}, {a, a_file2}, {b, b_file}}));

  const auto bare_only = articles::LoadRelations(d, tenant, {bare}, {});
  EXPECT_TRUE(bare_only.creators.empty());
  EXPECT_TRUE(bare_only.links.empty());
  EXPECT_TRUE(bare_only.files.empty());

  // Without a tenant every tenant's rows are read.
  const auto everyone = articles::LoadRelations(d, std::nullopt, {foreign}, {writer, stranger});
  EXPECT_EQ(everyone.creators.size(), 2u);
  EXPECT_EQ(everyone.links.at(foreign).size(), 1u);
  EXPECT_EQ(everyone.files.size(), 1u);
}

}  // namespace
