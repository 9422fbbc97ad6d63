#pragma once
// Feedbacks: messages visitors of a tenant's public site send (with the sender's name and
// address), and a calendar of how many arrived per day over a year. The site posts them
// anonymously; listing, reading, changing and deleting them needs a signed-in user of the tenant
// or of no tenant.
#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}  // namespace users

namespace feedbacks {

// Mounts the group /feedbacks.
std::unique_ptr<kit::Module> NewFeedbacksModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting);

}  // namespace feedbacks
