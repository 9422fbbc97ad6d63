#pragma once
// The object-storage client: S3 over libcurl, signed with AWS Signature Version 4, path-style
// addresses (http://endpoint/bucket/object), TLS when `use-ssl` is on.
//
// Connections to the store are kept alive between requests: the storage keeps a few idle
// connection handles, a client takes one for its request and gives it back afterwards, so a
// request to the store pays no new TCP (or TLS) set-up while one is idle.
//
// Error texts name the cause (the store's message or code, or the transport's error) and never
// carry the keys.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/lru_cache.hpp"
#include "config/config.hpp"

namespace clients {

// The answer to a request that the object store could not serve for now.
inline constexpr const char* kStoreUnavailableText = "The object store is unavailable, try again later";

// ConnectMinio could not give a ready client (store unreachable, keys refused, bucket neither
// created nor found). An outage, as every MinioError but MinioNoSuchObject: the error handler
// answers them 503 kStoreUnavailableText, never with their text (it names the store's address
// and the transport's words).
struct MinioConnectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A put or get the store refused, or a transfer that failed (hung, cut, refused).
struct MinioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A get of an object the store does not hold: the request named it, the store is fine.
struct MinioNoSuchObject : MinioError {
  using MinioError::MinioError;
};

class MinioStorage;

namespace minio_detail {
struct Connection;
struct Transfer;
struct Pool;
}  // namespace minio_detail

// The bytes of one object, read piece by piece: memory stays the size of one piece whatever
// the object's size. Destroying the reader before the end abandons the transfer.
class ObjectReader {
 public:
  ObjectReader(ObjectReader&&) noexcept;
  ObjectReader& operator=(ObjectReader&&) noexcept;
  ~ObjectReader();
  // The next piece (valid until the next call), or empty at the end of the object. Throws
  // MinioError when the transfer fails part-way.
  std::string_view Read();
  // The object's size as the store announced it.
  std::optional<uint64_t> Size() const;
  // The object's entity tag as the store announced it (quotes included), or empty.
  std::string ETag() const;

 private:
  friend class MinioClient;
  explicit ObjectReader(std::unique_ptr<minio_detail::Transfer> transfer);
  std::unique_ptr<minio_detail::Transfer> transfer_;
  std::string piece_;
};

// A ready client: one kept-alive connection to the store, for one request's use (not shared
// between threads). Every object lives in the configured bucket.
class MinioClient {
 public:
  MinioClient(MinioClient&&) noexcept;
  ~MinioClient();
  // Stores `data` under `object_name` (no content type). Throws MinioError.
  void PutObject(const std::string& object_name, std::string_view data);
  // Opens the object for reading; the store's answer has arrived when it returns. Throws
  // MinioNoSuchObject for an object the store does not hold, else MinioError.
  ObjectReader GetObject(const std::string& object_name);

  const MinioStorage& storage() const { return storage_; }

 private:
  friend class MinioStorage;
  MinioClient(const MinioStorage& storage, std::shared_ptr<minio_detail::Connection> connection, bool asked);
  // A failed request: the bucket is asked for again by the next ConnectMinio. The store could
  // not be reached by a client that did not ask for the bucket itself: MinioConnectError, as
  // ConnectMinio would have thrown.
  [[noreturn]] void Failed(const std::exception& e, bool unreachable);
  const MinioStorage& storage_;
  std::shared_ptr<minio_detail::Connection> connection_;
  bool asked_;  // this client's ConnectMinio asked the store for the bucket
};

// What the viewers keep of an object they served: its bytes when it is small (null otherwise)
// and its entity tag. Objects are never rewritten (their names are random), so what is kept stays
// right.
struct KeptObject {
  std::shared_ptr<const std::string> bytes;
  std::string etag;
};

// What a viewer found for a name it was asked for: the object (none: the row names no file), the
// row as its log line shows it, and the version of the table it was read at (see
// db::Database::WriteVersion).
struct KeptName {
  std::optional<std::string> object;
  std::string detail;
  uint64_t version = 0;
  std::chrono::steady_clock::time_point at;
};

class MinioStorage {
 public:
  explicit MinioStorage(const config::Config& cfg);  // NewMinio
  ~MinioStorage();

  // A client whose bucket is known to exist. The first call of the process (and the first after a
  // request to the store failed) asks the store for the bucket, creates it in `location` when it
  // is missing (logging "Successfully created <bucket>"), and logs "We already own <bucket>" when
  // it is there; later calls only take a kept-alive connection. Throws MinioConnectError; never
  // ends the process.
  MinioClient ConnectMinio() const;

  // The viewers' memory ([viewers]): small objects with their tags, and names looked up. Both
  // are bounded; with the cache switched off nothing is kept.
  std::optional<KeptObject> Kept(const std::string& object_name) const;
  void Keep(const std::string& object_name, KeptObject object) const;
  std::optional<KeptName> KeptNameOf(std::string_view name) const;
  void KeepName(std::string name, KeptName found) const;
  // The largest object whose bytes are kept (0 with the cache off).
  uint64_t MaxKeptObject() const { return uint64_t(viewers_.object_bytes); }

  const std::string& BucketName() const { return settings_.bucket_name; }
  const config::MinioStorageConfig& settings() const { return settings_; }

  // Where the two plain log lines go (the text without a newline); standard error with a
  // date and time in front by default.
  void set_plain_sink(std::function<void(std::string_view)> sink);

 private:
  friend class MinioClient;
  friend struct minio_detail::Transfer;
  void Plain(const std::string& text) const;
  // "http(s)://endpoint/bucket[/object]" with the object's segments percent-encoded.
  std::string Url(std::string_view object_name = {}) const;

  config::MinioStorageConfig settings_;
  config::ViewersConfig viewers_;
  std::string base_url_, sign_, credentials_;
  std::shared_ptr<minio_detail::Pool> pool_;
  std::function<void(std::string_view)> plain_sink_;
  mutable std::atomic<bool> bucket_known_{false};
  mutable std::mutex bucket_mu_;  // one question for the bucket at a time
  mutable base::LruCache<KeptObject> objects_;
  mutable base::LruCache<KeptName> names_;
};

}  // namespace clients
