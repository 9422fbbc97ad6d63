#pragma once
// Article files: documents and images attached to articles, kept as objects in the bucket under
// a year/month path, one tenant-scoped row each (list, show, edit, soft delete), served back by
// stored name through a public viewer. A per-tenant resource on the kit with its own upload,
// delete, viewer and upload-status routes; the article answers show their files through
// ArticleFilesResponseMapper.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/module/kit/module.hpp"

namespace config {
struct Config;
}  // namespace config
namespace clients {
class MinioStorage;
}  // namespace clients
namespace db {
struct ArticleFiles;
class Executor;
}  // namespace db
namespace users {
class ActingUser;
}  // namespace users
namespace response {
template <class T>
class Mapper;
}  // namespace response

namespace article_files {

// Mounts the group /article-files. A caller without an acting user reads only the files of
// published articles.
std::unique_ptr<kit::Module> NewArticleFilesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                   const config::Config& cfg, const clients::MinioStorage& storage,
                                                   const users::ActingUser& acting);

// `ArticleFilesResponseMapper`: the answer record; fileUrl is the viewer's address on `domain`.
response::Mapper<db::ArticleFiles> ArticleFilesResponseMapper(const std::string& domain);

}  // namespace article_files
