#pragma once
// Magazines: a tenant's magazines (title, page address, a thumbnail kept in the bucket) answered
// with their files (magazine_files). A per-tenant resource on the kit with its own create (the
// acting user is the creator), thumbnail upload and public thumbnail viewer; delete is for good
// and takes the magazine's file rows with it.
#include "app/module/kit/module.hpp"

namespace config {
struct Config;
}  // namespace config
namespace clients {
class MinioStorage;
}  // namespace clients
namespace users {
class ActingUser;
}  // namespace users

namespace magazines {

// Mounts the group /magazines.
std::unique_ptr<kit::Module> NewMagazinesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const config::Config& cfg, const clients::MinioStorage& storage,
                                                const users::ActingUser& acting);

}  // namespace magazines
