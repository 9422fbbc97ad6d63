#pragma once
// Magazine files: the downloadable files of a tenant's magazines, each an object in the bucket
// under a year/month key and a row (list, show, edit, hard delete), uploaded to a magazine of the
// tenant and served back by stored name through a public viewer. A per-tenant resource on the kit
// with its own upload and viewer; files.hpp lends the magazines module its files' read and answer.
#include "app/module/kit/module.hpp"

namespace config {
struct Config;
}  // namespace config
namespace clients {
class MinioStorage;
}  // namespace clients

namespace magazine_files {

// Mounts the group /magazine-files.
std::unique_ptr<kit::Module> NewMagazineFilesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                    const config::Config& cfg, const clients::MinioStorage& storage);

}  // namespace magazine_files
