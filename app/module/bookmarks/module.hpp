#pragma once
// Bookmarks: a signed-in user marks articles of the tenant, toggles the mark, and reads their own
// marks and a summary. Every operation is the acting user's own: reads and deletes by id see only
// that user's rows. The handlers answer their input errors themselves, with status 200.
#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}  // namespace users

namespace bookmarks {

// Mounts the group /bookmarks behind the user middleware.
std::unique_ptr<kit::Module> NewBookmarksModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting);

}  // namespace bookmarks
