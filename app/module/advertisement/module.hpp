#pragma once
// Advertisements: a tenant's banners (title, where it leads, where it is shown, published or
// not) with one content file kept in the bucket and served by stored name through a public
// viewer. A per-tenant resource on the kit with its own upload, viewer and publish switch;
// delete is soft and keeps updated_at.
#include "app/module/kit/module.hpp"

namespace config {
struct Config;
}  // namespace config
namespace clients {
class MinioStorage;
}  // namespace clients

namespace advertisement {

// Mounts the group /advertisement.
std::unique_ptr<kit::Module> NewAdvertisementModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                    const config::Config& cfg, const clients::MinioStorage& storage);

}  // namespace advertisement
