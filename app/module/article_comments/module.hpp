#pragma once
// Article comments: readers and staff comment on articles; a review sets a comment's status and
// whether it is public. Open to every caller of the tenant; only the create needs the acting user
// (the author). A per-tenant resource on the kit with its own create, list and review.
#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}  // namespace users
namespace users {
class UsersRepository;
}

namespace article_comments {

// Mounts the group /article-comments.
std::unique_ptr<kit::Module> NewArticleCommentsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                      users::UsersRepository& users, const users::ActingUser& acting);

}  // namespace article_comments
