#pragma once
// Article files: documents and images attached to articles, kept as objects in the bucket under
// a year/month path, one tenant-scoped row each (list, show, edit, soft delete), served back by
// stored name through a public viewer. A per-tenant resource on the kit with its own upload,
// delete, viewer and upload-status routes; the article answers read their files through
// FindByArticles and ArticleFilesResponseMapper.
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
namespace response {
template <class T>
class Mapper;
}  // namespace response

namespace article_files {

// Mounts the group /article-files.
std::unique_ptr<kit::Module> NewArticleFilesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                   const config::Config& cfg, const clients::MinioStorage& storage);

// Every file of these articles within the tenant, active or not, by article and id, in one
// statement planned once per connection: the article answers call it once per page.
std::vector<db::ArticleFiles> FindByArticles(db::Executor& ex, const std::optional<std::string>& tenant,
                                             const std::vector<int64_t>& article_ids);

// `ArticleFilesResponseMapper`: the answer record; fileUrl is the viewer's address on `domain`.
response::Mapper<db::ArticleFiles> ArticleFilesResponseMapper(const std::string& domain);

}  // namespace article_files
