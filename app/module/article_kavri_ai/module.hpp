#pragma once
// Drafts written by the outside AI writing service: stored, listed, read, replaced and withdrawn
// inside the tenant that stored them, and published as articles of that tenant. A per-tenant
// resource on the kit with its own create and publish.
#include <functional>
#include <optional>
#include <string>

#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}  // namespace users
namespace users {
struct User;
}

namespace article_kavri_ai {

// What a published draft gives the new article.
struct PublishedArticle {
  std::string title, slug, description, html_description, tags;
};
// Creates the article in the tenant, created by the acting user, through the article service's
// own creation (creator, approval marks, approval entry).
using PublishArticle =
    std::function<void(const std::optional<std::string>& tenant, const PublishedArticle&, const users::User& creator)>;

// Mounts the group /article-kavri-ai.
std::unique_ptr<kit::Module> NewArticleKavriAIModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                     const users::ActingUser& acting, PublishArticle publish);

}  // namespace article_kavri_ai
