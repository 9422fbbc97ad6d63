#pragma once
// What an article's answer shows beside its own columns, read for a whole page at once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/database/entity/article_files.hpp"
#include "app/module/article_category_details/module.hpp"

namespace db {
class Executor;
}  // namespace db

namespace articles {

struct PageRelations {
  // The creators' names by user id.
  std::unordered_map<int64_t, std::string> creators;
  // Each article's category links with their categories, in link id order.
  std::map<int64_t, std::vector<article_category_details::LinkWithCategory>> links;
  // Every file of the articles, active or not, by article and id.
  std::vector<db::ArticleFiles> files;
};

// The creators `creator_ids`, and the category links and files of the articles `ids`, all within
// the tenant (everyone's without one), in one statement planned once per connection: a page's
// answer costs one round trip for its relations whatever it holds.
PageRelations LoadRelations(db::Executor& ex, const std::optional<std::string>& tenant, const std::vector<int64_t>& ids,
                            const std::vector<int64_t>& creator_ids);

}  // namespace articles
