#pragma once
// What the public reads of the articles. A caller without an acting user (the tenant key alone,
// which every site sends from the browser) reads an article only while it is published and not
// deleted, and the rows that hang on an article (its files, comments, category links) only while
// their article is such an article. Signed-in callers read by their own rules.
#include <string>

#include "app/database/entity/articles.hpp"
#include "app/database/query.hpp"

namespace db {

// The articles the public may read: published (is_publish true) and not deleted.
inline Where<Articles> PublicArticles() { return Where<Articles>{}.Eq(&Articles::is_publish, true).Active(); }

// Narrows `where` to the rows of `table` whose `article` column names an article the public may
// read.
template <class E, class M>
Where<E>& OfPublicArticle(Where<E>& where, const Table<E>& table, M E::*article) {
  Params params;
  const auto articles = "SELECT " + Qualified(articles_table, &Articles::id) + " FROM " + Quote(articles_table.name()) +
                        PublicArticles().Sql(articles_table, params);
  return where.Raw(Qualified(table, article) + " IN (" + articles + ")", std::move(params));
}

}  // namespace db
