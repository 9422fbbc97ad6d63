#pragma once
// Subscriptions: the addresses visitors of a tenant's public site leave to subscribe. The site
// posts them anonymously; listing, reading, changing and deleting them needs a signed-in user of
// the tenant or of no tenant. Nothing is ever sent to the addresses.
#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}  // namespace users

namespace subscription {

// Mounts the group /subscription.
std::unique_ptr<kit::Module> NewSubscriptionModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                   const users::ActingUser& acting);

}  // namespace subscription
