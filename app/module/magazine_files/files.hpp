#pragma once
// What the magazines module uses of magazine files: a page's files in one read, their removal
// with their magazine, and the file answer record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/database/entity/magazine_files.hpp"
#include "utils/response/mapper.hpp"

namespace db {
class Executor;
}

namespace magazine_files {

using Tenant = std::optional<std::string>;

// Every file of these magazines within the tenant, active or not, by magazine and id: one
// statement whatever the number of magazines.
std::vector<db::MagazineFiles> FindByMagazines(db::Executor& ex, const Tenant& tenant,
                                               const std::vector<int64_t>& magazine_ids);

// Removes the magazine's file rows within the tenant on `ex` (its transaction); objects stay.
void RemoveByMagazine(db::Executor& ex, const Tenant& tenant, int64_t magazine_id);

// `MagazineFilesResponseMapper`: the answer record; fileUrl is the viewer's address on `domain`.
response::Mapper<db::MagazineFiles> MagazineFilesResponseMapper(const std::string& domain);

}  // namespace magazine_files
