// The object-storage client against the real store that scripts/test starts: the bucket created
// or found once per process (and again after a failed request), objects round-tripped and read
// piece by piece, and the failures a caller must be able to tell apart (store unreachable, keys
// refused, object missing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "clients/object_store.hpp"
#include "support/support.hpp"
#include "support/uploads.hpp"

namespace {

using testsupport::RandomBytes;

std::string UniqueBucket(const std::string& prefix) { return testsupport::Unique(prefix + "-"); }

// Only the bucket differs from the running test store's settings, so a test alone decides whether
// its bucket exists. Cases that need another endpoint or key overwrite it in the result before a
// storage is built from it.
config::Config StoreConfig(const std::string& bucket) {
  config::Config cfg;
  cfg.minio = testsupport::MinioSettings();
  cfg.minio.bucket_name = bucket;
  return cfg;
}

// Collects what the storage writes to its plain sink. The sink holds this object's address, so it
// must stay in place while connections are still being made.
struct Plain {
  std::mutex mu;
  std::vector<std::string> lines;
  void Attach(clients::MinioStorage& storage) {
    storage.set_plain_sink([this](std::string_view line) {
      // Lines can arrive from several threads at once. The tests read the vector without the lock,
      // which holds only because their threads are joined by then.
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
  }
};

TEST(ObjectStorage, TheFirstConnectionCreatesTheBucketAnotherProcessFindsIt) {
  auto bucket = UniqueBucket("first");
  clients::MinioStorage storage(StoreConfig(bucket));
  Plain plain;
  plain.Attach(storage);
  storage.ConnectMinio();
  storage.ConnectMinio();  // known by now: not asked again
  EXPECT_EQ(plain.lines, (std::vector<std::string>{"Successfully created " + bucket}));
  // What is known of the bucket belongs to one storage object, so a second object on the same
  // bucket has to ask the store, as another process would.
  clients::MinioStorage next_process(StoreConfig(bucket));
  Plain found;
  found.Attach(next_process);
  // A put that succeeds leaves the bucket known, so the connection after it adds no second line.
  next_process.ConnectMinio().PutObject("a.txt", "a");
  next_process.ConnectMinio();
  EXPECT_EQ(found.lines, (std::vector<std::string>{"We already own " + bucket}));
}

TEST(ObjectStorage, AFailedRequestHasTheBucketAskedForAgain) {
  testsupport::FakeStore store;  // refuses every put
  auto cfg = StoreConfig(UniqueBucket("again"));
  cfg.minio.endpoint = store.endpoint();
  clients::MinioStorage storage(cfg);
  Plain plain;
  plain.Attach(storage);
  // This connection finds the bucket and writes the first line; the refused put then makes the
  // storage forget it.
  EXPECT_THROW(storage.ConnectMinio().PutObject("a.txt", "a"), clients::MinioError);
  storage.ConnectMinio();
  storage.ConnectMinio();
  const auto line = "We already own " + cfg.minio.bucket_name;
  // Three connections, two lines: one before the refused put, one from the first connection after
  // it. A single line would mean the failure was ignored, three that the bucket is asked for every
  // time.
  EXPECT_EQ(plain.lines, (std::vector<std::string>{line, line}));
}

TEST(ObjectStorage, AStoreGoneAfterItsBucketWasFoundIsUnreachable) {
  // Held by pointer so that the store can be ended while the storage lives on.
  auto store = std::make_unique<testsupport::FakeStore>();
  auto cfg = StoreConfig(UniqueBucket("gone"));
  cfg.minio.endpoint = store->endpoint();
  clients::MinioStorage storage(cfg);
  // Has to succeed while the store is up. Otherwise the connection below would throw by itself and
  // the get would never be tried.
  storage.ConnectMinio();
  store.reset();
  // Taken as there without a question, so the first request finds the store away: the same
  // failure ConnectMinio gives, for a get and a put alike; the next connection asks again.
  EXPECT_THROW(storage.ConnectMinio().GetObject("a.txt"), clients::MinioConnectError);
  EXPECT_THROW(storage.ConnectMinio(), clients::MinioConnectError);
}

TEST(ObjectStorage, ConcurrentFirstConnectionsAllSucceed) {
  auto bucket = UniqueBucket("race");
  clients::MinioStorage storage(StoreConfig(bucket));
  Plain plain;
  plain.Attach(storage);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      // An exception leaving a thread's function would end the whole process, so failures are
      // counted and checked after the join.
      try {
        storage.ConnectMinio();
      } catch (const std::exception&) {
        ++failed;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  // Six callers, one line: the five that did not create the bucket must not report it as found
  // either.
  EXPECT_EQ(plain.lines, (std::vector<std::string>{"Successfully created " + bucket}));
}

TEST(ObjectStorage, ObjectsRoundTripAndAreReadPieceByPiece) {
  clients::MinioStorage storage(StoreConfig(UniqueBucket("roundtrip")));
  // Sizes are picked against the 1 MiB bound on a piece: 6 MiB needs at least six reads, while the
  // empty object must end the loop at its first.
  struct Case {
    std::string name, data;
  } cases[] = {
      {"articles/upload/2026/12/a.png", RandomBytes(100 * 1024)},
      {"articles/upload/2026/12/big.bin", RandomBytes(6 * 1024 * 1024)},
      {"space and ü/+plus=.txt", "text"},  // every segment encoded for the signature
      {"empty.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = storage.ConnectMinio();
    client.PutObject(c.name, c.data);
    auto reader = client.GetObject(c.name);
    EXPECT_EQ(reader.Size(), c.data.size());
    std::string back;
    size_t largest = 0;
    // An empty piece marks the end, so for empty.txt the body never runs and both back and largest
    // keep their initial values.
    for (auto piece = reader.Read(); !piece.empty(); piece = reader.Read()) {
      largest = std::max(largest, piece.size());
      back += piece;
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes, not megabytes of random
    // bytes.
    EXPECT_TRUE(back == c.data) << back.size() << " bytes back of " << c.data.size();
    EXPECT_LE(largest, 1024u * 1024u);  // never the whole object at once
  }
}

TEST(ObjectStorage, AMissingObjectIsTheStoresRefusal) {
  clients::MinioStorage storage(StoreConfig(UniqueBucket("missing")));
  auto client = storage.ConnectMinio();
  EXPECT_THROW(client.GetObject("no/such/object.png"), clients::MinioError);
  // The connection is still good for the next request.
  client.PutObject("now/there.txt", "x");
  EXPECT_EQ(client.GetObject("now/there.txt").Read(), "x");
}

TEST(ObjectStorage, ConnectionFailuresAreReportedWithoutTheKeys) {
  auto wrong_secret = StoreConfig(UniqueBucket("wrongkey"));
  wrong_secret.minio.secret_access_key = "not-the-secret-0123456789";
  auto wrong_access = StoreConfig(UniqueBucket("wrongkey"));
  wrong_access.minio.access_key_id = "unknown-access-key";
  auto down = StoreConfig(UniqueBucket("down"));
  down.minio.endpoint = "127.0.0.1:1";
  auto tls_to_plain = StoreConfig(UniqueBucket("tls"));
  tls_to_plain.minio.use_ssl = true;
  struct Case {
    const char* what;
    config::Config cfg;
  } cases[] = {{"wrong secret", wrong_secret},
               {"unknown access key", wrong_access},
               {"store down", down},
               {"TLS to a plain store", tls_to_plain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new storage for each case, so no bucket is known and ConnectMinio really has to reach the
    // store.
    clients::MinioStorage storage(c.cfg);
    Plain plain;
    plain.Attach(storage);
    try {
      storage.ConnectMinio();
      ADD_FAILURE() << "connected";
    } catch (const clients::MinioConnectError& e) {
      std::string text = e.what();
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.find(c.cfg.minio.secret_access_key), std::string::npos) << text;
      // In the wrong-secret case the configured secret is not the store's real one, so both are
      // looked for; in the other cases the two are the same.
      EXPECT_EQ(text.find(testsupport::MinioSettings().secret_access_key), std::string::npos) << text;
    }
    // Neither created nor found may be reported when the store was never usable.
    EXPECT_TRUE(plain.lines.empty());
  }
}

}  // namespace
