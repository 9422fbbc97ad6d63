#pragma once
// Fixtures of the upload tests: multipart forms as browsers send them, and an object store of
// the test's own for the failures the real store cannot be made to show.
#include <atomic>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace web {
class App;
}

namespace testsupport {

struct UploadPart {
  std::string filename, content, field = "files";
};

// A multipart/form-data POST of `parts` to `path`, with the tenant key `key` and the Authorization
// header `authorization` (each none when empty).
Request Multipart(const std::string& path, const std::vector<UploadPart>& parts, const std::string& key,
                  const std::string& authorization = "");

// A test configuration whose bucket is the suite's own: `bucket_prefix` and a unique text.
config::Config UploadConfig(const std::string& dsn, const std::string& bucket_prefix);

// The key of an object uploaded this month (UTC) under a dated kind:
// <prefix><year>/<month>/<32 hex digits>.<extension>.
std::regex DatedKeyPattern(const std::string& prefix, const std::string& extension);

// A viewer's answer: status 200, `content`, the media type `type`, nosniff, and as a sandboxed
// attachment when `attachment`, inline otherwise.
void ExpectServedSafely(const HttpResponse& view, const std::string& content, const std::string& type, bool attachment);

// The answer to an upload or a view the object store could not serve: 503 in the envelope with
// "The object store is unavailable, try again later", naming neither the store's address nor the
// transport's words.
void ExpectStoreUnavailable(const HttpResponse& r);

// A store, served by the service's HTTP layer, that has every bucket, refuses every put (500
// "disk on fire") and cuts every download after its head and 4 MB of a 10 MB body.
class FakeStore {
 public:
  FakeStore();
  ~FakeStore();
  std::string endpoint() const;
  int puts() const { return puts_; }

 private:
  std::unique_ptr<web::App> app_;
  uint16_t port_ = 0;
  std::atomic<int> puts_{0};
};

}  // namespace testsupport
