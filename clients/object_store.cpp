#include "clients/object_store.hpp"
#include "clients/object_store_answers.hpp"

#include <curl/curl.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <vector>

#include "base/text.hpp"
#include "web/outside_call.hpp"
#include "web/status.hpp"

namespace clients {
namespace minio_detail {

namespace {

// Idle connections kept for later requests when [ObjectStorage.MinioStorage] max-idle-conns does
// not say: about as many as the requests that reach the store at once, so that none of them pays a
// new connection; more than this at once are closed after use.
constexpr size_t kIdleConnections = 64;
// A transfer that moves nothing for this long is abandoned (a paused download does not count).
constexpr long kStallSeconds = 30;
// Answers of the store that are read whole (error documents, bucket answers) are cut here.
constexpr size_t kSmallAnswerLimit = 1 << 20;

CURLcode GlobalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}

std::string HexSha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace

std::string XmlText(std::string_view xml, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  auto b = xml.find(open);
  if (b == std::string_view::npos) return {};
  b += open.size();
  auto e = xml.find(close, b);
  if (e == std::string_view::npos) return {};
  // The store escapes markup characters in its texts; other references are kept as written.
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string text;
  for (auto rest = xml.substr(b, e - b); !rest.empty();) {
    bool replaced = false;
    if (rest.front() == '&')
      for (const auto& [entity, c] : kEntities)
        if (rest.starts_with(entity)) {
          text += c;
          rest.remove_prefix(entity.size());
          replaced = true;
          break;
        }
    if (!replaced) {
      text += rest.front();
      rest.remove_prefix(1);
    }
  }
  return text;
}

void AnswerHead::Read(std::string_view line) {
  auto digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (line.starts_with("HTTP/")) {  // a new answer (after 100 Continue too)
    length.reset();
    etag.clear();
    head_done = false;
    auto sp = line.find(' ');
    const auto code = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1, 3);
    status = code.size() == 3 && digits(code) ? std::stol(std::string(code)) : 0;
  } else if (line == "\r\n" || line == "\n") {
    if (status >= web::status::kOk) head_done = true;  // not a 1xx
  } else {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = service::AsciiLower(line.substr(0, colon));
    auto v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    if (name == "content-length") {
      // Only a plain decimal count that fits is a length: a sign, a fraction or an overflow
      // would announce a size the object does not have.
      length.reset();
      uint64_t n = 0;
      if (!digits(v)) return;
      for (char c : v) {
        if (n > (UINT64_MAX - uint64_t(c - '0')) / 10) return;
        n = n * 10 + uint64_t(c - '0');
      }
      length = n;
    }
    if (name == "etag") etag = std::string(v);
  }
}

// One connection handle: a multi handle driving one easy handle, so that a download can be
// read piece by piece; the multi handle keeps the connection open between requests.
struct Connection {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Connection() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Connection() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

struct Pool {
  explicit Pool(size_t most) : max_idle(most) {}
  const size_t max_idle;
  std::mutex mu;
  std::vector<std::unique_ptr<Connection>> idle;

  std::shared_ptr<Connection> Take(const std::shared_ptr<Pool>& self) {
    std::unique_ptr<Connection> c;
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        c = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (!c) {
      if (GlobalInit() != CURLE_OK) throw std::runtime_error("curl initialisation failed");
      c = std::make_unique<Connection>();
      if (!c->multi || !c->easy) throw std::runtime_error("no curl handle");
    }
    std::weak_ptr<Pool> pool = self;
    return std::shared_ptr<Connection>(c.release(), [pool](Connection* conn) {
      std::unique_ptr<Connection> owned(conn);
      if (auto p = pool.lock()) {
        std::lock_guard lock(p->mu);
        if (p->idle.size() < p->max_idle) p->idle.push_back(std::move(owned));
      }
    });
  }
};

struct Request {
  const char* method = "GET";
  std::string url;
  std::string_view body;  // sent as the payload of PUT
  bool has_body = false;
  bool head = false;
  bool stream = false;  // the answer's body is read piece by piece (Read) rather than whole
};

// One request on a connection, driven step by step: Start() returns once the answer's head
// has arrived (or the transfer ended); Next() hands out the body piece by piece.
struct Transfer : AnswerHead {
  std::shared_ptr<Connection> conn;
  const MinioStorage* storage;
  Request req;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  size_t sent = 0;
  bool done = false, paused = false, added = false;
  CURLcode result = CURLE_OK;
  std::string pending;  // received body not yet handed out

  Transfer(std::shared_ptr<Connection> c, const MinioStorage& s, Request r)
      : conn(std::move(c)), storage(&s), req(std::move(r)) {}

  ~Transfer() {
    // Removing an unfinished transfer closes its connection; a finished one stays open.
    if (added) curl_multi_remove_handle(conn->multi, conn->easy);
    if (headers) curl_slist_free_all(headers);
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    static_cast<Transfer*>(user)->Read(std::string_view(data, size * n));
    return size * n;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    bool success = web::status::IsSuccess(t->status);
    if (t->req.stream && success) {
      // One piece at a time: hold the rest in curl until the reader has taken this one.
      if (!t->pending.empty()) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
    } else if (t->pending.size() + len > kSmallAnswerLimit) {
      return len;  // an error document this long carries nothing more worth keeping
    }
    t->pending.append(data, len);
    return len;
  }

  static size_t OnRead(char* buffer, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = std::min(size * n, t->req.body.size() - t->sent);
    std::copy_n(t->req.body.data() + t->sent, len, buffer);
    t->sent += len;
    return len;
  }

  void Start() {
    const auto& cfg = storage->settings();
    CURL* h = conn->easy;
    curl_easy_reset(h);
    auto add = [&](const std::string& line) { headers = curl_slist_append(headers, line.c_str()); };
    // radosgw wants the payload's hash; this curl signs with it but does not send it.
    add("x-amz-content-sha256: " + HexSha256(req.has_body ? req.body : std::string_view()));
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    if (!req.stream) curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_AWS_SIGV4, storage->sign_.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, cfg.access_key_id.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, cfg.secret_access_key.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (req.head) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (req.has_body) {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
      curl_easy_setopt(h, CURLOPT_READDATA, this);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    if (std::string_view(req.method) != "GET" && std::string_view(req.method) != "HEAD" &&
        !(req.has_body && std::string_view(req.method) == "PUT"))
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method);
    if (curl_multi_add_handle(conn->multi, h) != CURLM_OK) throw MinioError("object storage: no curl handle");
    added = true;
    Pump([this] { return head_done; });
  }

  // Drives the transfer until `enough()` holds or it ends.
  template <class F>
  void Pump(F enough) {
    web::OutsideCall waiting;
    while (!done && !enough()) {
      int running = 0;
      curl_multi_perform(conn->multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(conn->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (done || enough()) break;
      curl_multi_poll(conn->multi, nullptr, 0, 1000, nullptr);
    }
    if (done && added) {
      curl_multi_remove_handle(conn->multi, conn->easy);
      added = false;
    }
  }

  // The transport's failure as text (no credentials: the URL carries none).
  std::string TransportError() const {
    std::string text = curl_easy_strerror(result);
    if (errbuf[0]) text += std::string(": ") + errbuf;
    return text;
  }

  // Reads the rest of the answer; throws MinioError for a transport failure or an answer
  // outside 2xx.
  void Finish() {
    Pump([] { return false; });
    Check();
  }

  void Check() const {
    if (result != CURLE_OK) throw MinioError("object storage: " + TransportError());
    if (web::status::IsSuccess(status)) return;
    std::string message = XmlText(pending, "Message");
    if (message.empty()) message = XmlText(pending, "Code");
    if (message.empty()) message = "HTTP status " + std::to_string(status);
    throw MinioError(message);
  }

  // The next piece of a streamed body into `out`; false at the end.
  bool Next(std::string& out) {
    out.clear();
    if (pending.empty()) Pump([this] { return !pending.empty(); });
    // What arrived before a failure is handed out first; the failure comes with the next call.
    if (pending.empty() && result != CURLE_OK) throw MinioError("object storage: " + TransportError());
    out.swap(pending);
    if (paused && !done) {
      paused = false;
      curl_easy_pause(conn->easy, CURLPAUSE_CONT);  // may hand the held piece over at once
    }
    return !out.empty();
  }
};

}  // namespace minio_detail

using minio_detail::Request;
using minio_detail::Transfer;

namespace {

std::string LocalTimePrefix() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

}  // namespace

// --- ObjectReader ---

ObjectReader::ObjectReader(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
ObjectReader::ObjectReader(ObjectReader&&) noexcept = default;
ObjectReader& ObjectReader::operator=(ObjectReader&&) noexcept = default;
ObjectReader::~ObjectReader() = default;

std::string_view ObjectReader::Read() {
  if (!transfer_ || !transfer_->Next(piece_)) return {};
  return piece_;
}

std::optional<uint64_t> ObjectReader::Size() const { return transfer_ ? transfer_->length : std::nullopt; }

std::string ObjectReader::ETag() const { return transfer_ ? transfer_->etag : std::string(); }

// --- MinioClient ---

MinioClient::MinioClient(const MinioStorage& storage, std::shared_ptr<minio_detail::Connection> connection, bool asked)
    : storage_(storage), connection_(std::move(connection)), asked_(asked) {}
MinioClient::MinioClient(MinioClient&&) noexcept = default;
MinioClient::~MinioClient() = default;

void MinioClient::PutObject(const std::string& object_name, std::string_view data) {
  Transfer t(connection_, storage_,
             Request{.method = "PUT", .url = storage_.Url(object_name), .body = data, .has_body = true});
  try {
    t.Start();
    t.Finish();
  } catch (const std::exception& e) {
    Failed(e, t.result != CURLE_OK);
  }
}

ObjectReader MinioClient::GetObject(const std::string& object_name) {
  auto t = std::make_unique<Transfer>(connection_, storage_,
                                      Request{.method = "GET", .url = storage_.Url(object_name), .stream = true});
  try {
    t->Start();
    if (t->result != CURLE_OK || !web::status::IsSuccess(t->status)) t->Finish();  // throws
  } catch (const std::exception& e) {
    // A missing object says nothing about the bucket.
    if (t->status == web::status::kNotFound && minio_detail::XmlText(t->pending, "Code") != "NoSuchBucket")
      throw MinioNoSuchObject(e.what());
    Failed(e, t->result != CURLE_OK);
  }
  return ObjectReader(std::move(t));
}

void MinioClient::Failed(const std::exception& e, bool unreachable) {
  storage_.bucket_known_ = false;
  if (unreachable && !asked_) throw MinioConnectError(e.what());
  throw;
}

// --- MinioStorage ---

MinioStorage::MinioStorage(const config::Config& cfg)
    : settings_(cfg.minio),
      viewers_(cfg.viewers.Effective()),
      pool_(std::make_shared<minio_detail::Pool>(cfg.minio.max_idle_conns > 0 ? size_t(cfg.minio.max_idle_conns)
                                                                              : minio_detail::kIdleConnections)),
      objects_(size_t(viewers_.cache_bytes)),
      names_(size_t(viewers_.names)) {
  base_url_ = (settings_.use_ssl ? "https://" : "http://") + settings_.endpoint;
  sign_ = "aws:amz:" + (settings_.location.empty() ? std::string("us-east-1") : settings_.location) + ":s3";
}

MinioStorage::~MinioStorage() = default;

std::optional<KeptObject> MinioStorage::Kept(const std::string& object_name) const {
  return objects_.Find(object_name);
}

void MinioStorage::Keep(const std::string& object_name, KeptObject object) const {
  if (!viewers_.cache) return;
  const size_t cost = object_name.size() + object.etag.size() + (object.bytes ? object.bytes->size() : 0) + 64;
  objects_.Put(object_name, std::move(object), cost);
}

std::optional<KeptName> MinioStorage::KeptNameOf(std::string_view name) const { return names_.Find(name); }

void MinioStorage::KeepName(std::string name, KeptName found) const {
  if (viewers_.cache) names_.Put(std::move(name), std::move(found), 1);
}

void MinioStorage::set_plain_sink(std::function<void(std::string_view)> sink) { plain_sink_ = std::move(sink); }

void MinioStorage::Plain(const std::string& text) const {
  if (plain_sink_) return plain_sink_(text);
  std::string line = LocalTimePrefix() + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string MinioStorage::Url(std::string_view object_name) const {
  std::string url = base_url_ + "/" + service::PercentEncode(settings_.bucket_name);
  if (!object_name.empty()) url += "/" + service::PercentEncode(object_name, true);
  return url;
}

MinioClient MinioStorage::ConnectMinio() const {
  if (settings_.endpoint.empty()) throw MinioConnectError("object storage: no endpoint configured");
  if (settings_.bucket_name.empty()) throw MinioConnectError("object storage: no bucket configured");
  std::shared_ptr<minio_detail::Connection> conn;
  try {
    conn = pool_->Take(pool_);
  } catch (const std::exception& e) {
    throw MinioConnectError(std::string("object storage: ") + e.what());
  }
  if (bucket_known_) return MinioClient(*this, conn, false);
  // One question at a time: the others wait for its answer (as for an outside service, since
  // the store may be slow to answer) and need not ask again.
  std::unique_lock lock(bucket_mu_, std::try_to_lock);
  if (!lock.owns_lock()) {
    web::OutsideCall waiting;
    lock.lock();
  }
  if (bucket_known_) return MinioClient(*this, conn, false);
  // Whether the bucket is there, as one cheap question on the kept-alive connection.
  auto exists = [&] {
    Transfer t(conn, *this, Request{.method = "HEAD", .url = Url(), .head = true});
    t.Start();
    t.Pump([] { return false; });
    // An unreachable store is not asked twice more (each try could wait out the time-out).
    if (t.result != CURLE_OK) throw MinioConnectError("object storage: " + t.TransportError());
    t.Check();  // throws MinioError for a refusal (missing bucket, keys refused)
  };
  try {
    exists();
    Plain("We already own " + settings_.bucket_name);
    bucket_known_ = true;
    return MinioClient(*this, conn, true);
  } catch (const MinioError&) {
    // Missing, or the question failed: try to create it.
  }
  std::string body;
  if (!settings_.location.empty() && settings_.location != "us-east-1")
    body = "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
           settings_.location + "</LocationConstraint></CreateBucketConfiguration>";
  try {
    Transfer t(conn, *this, Request{.method = "PUT", .url = Url(), .body = body, .has_body = true});
    t.Start();
    t.Finish();
    Plain("Successfully created " + settings_.bucket_name);
    bucket_known_ = true;
    return MinioClient(*this, conn, true);
  } catch (const MinioError& create_error) {
    // Another request may have created it meanwhile.
    try {
      exists();
    } catch (const MinioError&) {
      throw MinioConnectError(create_error.what());
    }
    Plain("We already own " + settings_.bucket_name);
    bucket_known_ = true;
    return MinioClient(*this, conn, true);
  }
}

}  // namespace clients
