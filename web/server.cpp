// The transport: Beast connections on one io_context served by a fixed number of threads; a
// complete request runs (middleware and handlers are blocking code) on the thread that read it,
// which then starts writing the answer. Kept in one translation unit because Beast headers are
// slow to compile.
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "web/forms.hpp"
#include "web/http_app.hpp"
#include "web/outside_call.hpp"
#include "web/status.hpp"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string HttpDateNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Received data the connection holds at most: a request's head must fit (the parser refuses a
// head over its own limit first), and a body is read in pieces of up to this much.
constexpr std::size_t kReadBuffer = 256 << 10;
// What a connection reads a head into, and keeps of its buffer between requests: large enough
// for most heads, so a keep-alive connection reads request after request into the same memory.
// More is given back once a large request is done.
constexpr std::size_t kIdleBuffer = 8192;
// A request body or an answer at least this large leaves memory that the process may give back.
constexpr std::size_t kLargeBody = 256 << 10;
// How often at most freed memory is given back to the system while requests are being served.
constexpr auto kTrimEvery = std::chrono::seconds(2);

// Gives memory freed by requests back to the system (glibc keeps it in each thread's arena, to
// be reused by the next large request). Called after large requests, at most every kTrimEvery:
// trimming drops the free pages, which the next large request then faults in again, so doing it
// after every one would cost more than the request.
void TrimFreedMemory(bool now) {
  static std::atomic<int64_t> last{0};
  const int64_t t = std::chrono::steady_clock::now().time_since_epoch().count();
  int64_t before = last.load();
  const int64_t every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTrimEvery).count();
  if (!now && t - before < every) return;
  if (!last.compare_exchange_strong(before, t) && !now) return;
  malloc_trim(0);
}

tcp::endpoint ResolveListen(const std::string& address) {
  auto pos = address.rfind(':');
  std::string host = pos == std::string::npos ? address : address.substr(0, pos);
  std::string port = pos == std::string::npos ? "" : address.substr(pos + 1);
  if (port.empty()) throw std::runtime_error("listen " + address + ": missing port in address");
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  if (*end != '\0' || p < 0 || p > 65535) throw std::runtime_error("listen " + address + ": invalid port");
  if (host.empty()) return {asio::ip::address_v4::any(), static_cast<uint16_t>(p)};
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(tcp::v4(), host, port);
  if (results.empty()) throw std::runtime_error("listen " + address + ": no such host");
  return results.begin()->endpoint();
}

}  // namespace

class Session;

// The threads that serve requests. Each reads a request, runs the chain and the handler, and
// starts writing the answer, all on one thread with no hand-off. `target` threads run at any
// time; a thread waiting on an outside service (OutsideCall) does not count, and another thread
// takes its place. When the call returns the pool is one over, and the first thread to finish its
// current piece of work steps aside: it waits (kSpareWait at most) to take the place of the next
// thread that waits on an outside service, so that a request to the object store does not cost a
// new thread each time, and leaves when none came.
class Threads final : public OutsideCall::Pool {
 public:
  Threads(asio::io_context& ioc, unsigned target) : ioc_(ioc), target_(int(target)) {}

  void Start() {
    for (int i = 0; i < target_; ++i) {
      active_.fetch_add(1);
      Spawn();
    }
  }

  void Enter() override {
    if (active_.fetch_sub(1) - 1 < target_) {
      active_.fetch_add(1);
      {
        std::lock_guard lock(mu_);
        if (spare_ > called_) {
          ++called_;
          call_.notify_one();
          return;
        }
      }
      Spawn();
    }
  }
  void Leave() override { active_.fetch_add(1); }

  // Waits until every thread has left; call after the io_context stopped.
  void Join() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    call_.notify_all();
    gone_.wait(lock, [this] { return live_ == 0; });
  }

 private:
  static constexpr auto kSpareWait = std::chrono::seconds(2);

  // A surplus thread waits to be called in place of one that waits on an outside service (the
  // caller has counted it active again); false when none called in time, or the pool stops.
  bool WaitAsSpare() {
    std::unique_lock lock(mu_);
    ++spare_;
    const bool called = call_.wait_for(lock, kSpareWait, [this] { return called_ > 0 || stopping_; }) && called_ > 0;
    --spare_;
    if (called) --called_;
    return called;
  }

  void Spawn() {
    {
      std::lock_guard lock(mu_);
      ++live_;
    }
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    OutsideCall::SetThreadPool(this);
    while (true) {
      int now = active_.load();
      if (now > target_ && active_.compare_exchange_strong(now, now - 1)) {
        if (WaitAsSpare()) continue;
        break;
      }
      std::size_t ran = 1;
      try {
        ran = ioc_.run_one();
      } catch (...) {
        // A handler let an exception out (the application answers its own errors); the thread
        // keeps serving.
      }
      if (ran == 0) {
        active_.fetch_sub(1);
        break;
      }
    }
    OutsideCall::SetThreadPool(nullptr);
    std::lock_guard lock(mu_);
    if (--live_ == 0) gone_.notify_all();
  }

  asio::io_context& ioc_;
  const int target_;
  std::atomic<int> active_{0};  // threads serving, not waiting on an outside service
  std::mutex mu_;
  std::condition_variable gone_;
  std::condition_variable call_;
  int live_ = 0;
  int spare_ = 0;   // threads waiting to be called
  int called_ = 0;  // calls not yet taken by a spare thread
  bool stopping_ = false;
};

// Member order matters: the io_context is destroyed before the bookkeeping that the sessions'
// destructors (run when it drops its pending handlers) still touch.
struct App::Server {
  App& app;
  std::mutex mu;
  std::condition_variable drained;
  std::list<std::weak_ptr<Session>> sessions;
  std::atomic<int64_t> open{0};
  std::atomic<bool> stopping{false};
  bool shut = false;            // Shutdown() finished; guarded by mu
  std::vector<pid_t> children;  // pre-forked workers
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  // On a strand of its own: its handlers and the stop's close never run at once.
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  Threads threads;
  bool running = false;

  Server(App& a, unsigned thread_count) : app(a), threads(ioc, thread_count) {}
  ~Server() { Stop(); }
  // Connections taken from the backlog in one go at most, before the acceptor waits again.
  static constexpr int kAcceptBatch = 256;
  void Accept();
  void AcceptFailed();
  void Open(tcp::socket socket);
  void Run() {
    running = true;
    threads.Start();
  }
  // Ends serving: the threads leave once what they run returns.
  void Stop() {
    work.reset();
    ioc.stop();
    if (running) threads.Join();
    running = false;
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(App::Server& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), idle_timer_(stream_.get_executor()) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ip_ = ep.address().to_string();
  }

  void Start(std::list<std::weak_ptr<Session>>::iterator self_it) {
    self_it_ = self_it;
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // Reads and writes are tried here first (ReadHeadNow, ReadBody, Send): one that would wait
      // says so instead.
      beast::error_code ec;
      self->stream_.socket().non_blocking(true, ec);
      self->WaitForRequest();
    });
  }

  // At a stop: ends the connection if it waits for a next request (see EndIdle); a request being
  // read must arrive whole within kLinger, else the connection closes with it unread (the normal
  // read time-out is longer than the stop's grace, so a stalled client would hold the stop for all
  // of it); a request being handled is answered, then the connection closes.
  void CloseIfIdle() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) self->EndIdle();
      if (self->reading_) self->LimitRead();
    });
  }

  ~Session() {
    {
      std::lock_guard lock(server_.mu);
      server_.sessions.erase(self_it_);
      if (--server_.open > 0) return;
      server_.drained.notify_all();
    }
    // No connection is left: the process is idle, so what the requests freed goes back to the
    // system.
    TrimFreedMemory(true);
  }

 private:
  const Settings& settings() const { return server_.app.settings(); }

  void WaitForRequest() {
    // Requests pipelined behind the last answer are not started once the server stops.
    if (server_.stopping) return Finish();
    idle_ = true;
    skipped_ = 0;
    DropEmptyLines();
    if (buffer_.size() > 0) return ReadHeader();  // a pipelined request is already here
    if (buffer_.capacity() > kIdleBuffer) buffer_.shrink_to_fit();
    WatchIdle();
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (!self->idle_) return;  // the idle time-out or a stop has taken the connection over
      if (ec) return self->Close();
      self->ReadHeader();
    });
  }

  // The idle time-out. One wait of the timer stays pending from one request to the next: when it
  // fires it ends a connection idle for the whole time-out, or waits again for what is left. So a
  // busy connection neither arms nor cancels a timer per request (each cancel is a handler run
  // on some thread).
  void WatchIdle() {
    const auto idle = settings().idle_timeout;
    if (idle.count() <= 0) return;
    idle_since_ = std::chrono::steady_clock::now();
    if (!idle_watched_) WaitIdle(idle_since_ + idle);
  }
  void WaitIdle(std::chrono::steady_clock::time_point due) {
    idle_watched_ = true;
    idle_timer_.expires_at(due);
    idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->idle_watched_ = false;
      if (ec || !self->idle_) return;  // cancelled, or serving: the next wait for a request sets it
      const auto due = self->idle_since_ + self->settings().idle_timeout;
      if (std::chrono::steady_clock::now() < due) return self->WaitIdle(due);
      self->EndIdle();
    });
  }

  // Ends a connection that waits for a next request (idle time-out, stop). Closing is safe only
  // while no byte of a request has arrived: the client (a proxy reusing the connection) then
  // finds it closed before anything of its request was read, so the request did nothing and may
  // be sent again elsewhere. A request whose first bytes are already here is read and answered
  // instead, with `Connection: close` when the server stops. Nothing is read between this check
  // and the close: a request arriving later meets a closed connection, unread.
  void EndIdle() {
    idle_timer_.cancel();
    beast::error_code ec;
    if (stream_.socket().available(ec) > 0 && !ec) return ReadHeader();
    Close();
  }

  void LimitRead() {
    idle_timer_.expires_after(kLinger);
    idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && self->reading_) self->Close();
    });
  }

  void ReadHeader() {
    idle_ = false;
    reading_ = true;
    parser_.emplace();
    parser_->header_limit(settings().header_limit);
    parser_->body_limit(settings().body_limit);
    if (ReadHeadNow()) return;
    // Not whole yet: the rest is waited for, under the read deadline.
    stream_.expires_after(settings().read_timeout);
    if (!parser_->got_some()) return ReadStart();
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  // Reads the head from what the socket holds now, without waiting (a request usually arrives in
  // one piece, so it is read on the thread that saw it come, with no timer set or handler queued).
  // False when more must be waited for; true when the request went on or failed.
  bool ReadHeadNow() {
    auto& socket = stream_.socket();
    beast::error_code ec;
    if (buffer_.size() < kIdleBuffer) {
      const size_t n = socket.read_some(buffer_.prepare(kIdleBuffer - buffer_.size()), ec);
      if (!ec) buffer_.commit(n);
    }
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      OnReadError(ec);
      return true;
    }
    DropEmptyLines();
    if (skipped_ > kEmptyLineBytes) {
      Refuse(status::kBadRequest, "Bad Request");
      return true;
    }
    const auto* data = static_cast<const char*>(buffer_.data().data());
    if (buffer_.size() == 0 || (buffer_.size() == 1 && data[0] == '\r')) return false;
    ec = {};
    while (!ec && !parser_->is_header_done()) http::read_some(socket, buffer_, *parser_, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
    OnHeader(ec);
    return true;
  }

  // Reads up to the request line, past the empty lines a client may send before it (some send one
  // after a request's body), then the head. The parser takes no empty line, so they are dropped
  // here: up to kEmptyLineBytes of them, under the head's read deadline.
  void ReadStart() {
    DropEmptyLines();
    if (skipped_ > kEmptyLineBytes) return Refuse(status::kBadRequest, "Bad Request");
    const auto* data = static_cast<const char*>(buffer_.data().data());
    if (buffer_.size() == 0 || (buffer_.size() == 1 && data[0] == '\r')) {
      return stream_.async_read_some(buffer_.prepare(kIdleBuffer - buffer_.size()),
                                     [self = shared_from_this()](beast::error_code ec, size_t n) {
                                       if (ec) return self->OnReadError(ec);
                                       self->buffer_.commit(n);
                                       self->ReadStart();
                                     });
    }
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  // Drops whole empty lines (CRLF or a bare LF) at the front of the received data.
  void DropEmptyLines() {
    const auto* data = static_cast<const char*>(buffer_.data().data());
    const size_t size = buffer_.size();
    size_t at = 0;
    while (at < size) {
      if (data[at] == '\n')
        at += 1;
      else if (data[at] == '\r' && at + 1 < size && data[at + 1] == '\n')
        at += 2;
      else
        break;
    }
    buffer_.consume(at);
    skipped_ += at;
  }

  // How the body is framed decides where the next request starts, so a head whose framing this
  // server could read differently from a proxy in front of it is refused, and the connection
  // closes (nothing behind it is read as a request): Transfer-Encoding whose last coding is not
  // chunked (the parser would read no body and take the body's bytes as the next request),
  // Transfer-Encoding with Content-Length, or in an HTTP/1.0 request. A coding before chunked
  // is one this server does not decode.
  std::optional<std::pair<int, const char*>> FramingFault() const {
    const auto& req = parser_->get();
    std::vector<std::string_view> codings;
    bool any = false;
    for (auto range = req.equal_range(http::field::transfer_encoding); range.first != range.second; ++range.first) {
      any = true;
      std::string_view list = range.first->value();
      while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (!item.empty()) codings.push_back(item);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      }
    }
    if (!any) return std::nullopt;
    const std::pair<int, const char*> bad{status::kBadRequest, "Bad Request"};
    if (codings.empty() || !beast::iequals(codings.back(), "chunked")) return bad;
    if (req.find(http::field::content_length) != req.end() || req.version() < 11) return bad;
    if (codings.size() > 1) return std::pair<int, const char*>{kNotImplemented, "Not Implemented"};
    return std::nullopt;
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    if (auto fault = FramingFault()) return Refuse(fault->first, fault->second);
    auto& req = parser_->get();
    if (beast::iequals(req[http::field::expect], "100-continue") && !parser_->is_done()) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    if (parser_->is_done()) return Dispatch();  // no body: nothing more to wait for
    ReadBody();
  }

  // The body is read here, on the thread that read the head, in pieces as large as the socket
  // holds, for as long as data is there; only when none has come yet does the connection wait for
  // more (one asynchronous read, under the deadline the head's read set). No piece is handed to
  // another thread or resets a timer.
  void ReadBody() {
    auto& socket = stream_.socket();
    beast::error_code ec;
    socket.non_blocking(true, ec);
    while (!ec && !parser_->is_done()) http::read_some(socket, buffer_, *parser_, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      return stream_.async_read_some(buffer_.prepare(kReadBuffer - buffer_.size()),
                                     [self = shared_from_this()](beast::error_code ec, size_t n) {
                                       if (ec) return self->OnReadError(ec);
                                       self->buffer_.commit(n);
                                       self->ReadBody();
                                     });
    }
    if (ec) return OnReadError(ec);
    Dispatch();
  }

  void OnReadError(beast::error_code ec) {
    if (ec == http::error::header_limit)
      return Refuse(status::kHeaderFieldsTooLarge, "Request Header Fields Too Large");
    if (ec == http::error::body_limit) return Refuse(status::kPayloadTooLarge, "Request Entity Too Large");
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
        ec == http::error::partial_message)
      return Close();
    Refuse(status::kBadRequest, "Bad Request");
  }

  // Answers a request that could not be read through the error handler alone: no middleware
  // runs for it. The connection closes afterwards.
  void Refuse(int status, const char* message) {
    reading_ = false;
    Ctx::Init init;
    init.method = parser_ && parser_->is_header_done() ? std::string(parser_->get().method_string()) : "GET";
    init.raw_url = "/";
    init.path = "/";
    init.remote_ip = remote_ip_;
    Ctx ctx(server_.app, std::move(init));
    server_.app.HandleError(ctx, std::make_exception_ptr(HttpError(status, message)));
    keep_alive_ = false;
    Write(ctx, 11, false);
  }

  // Runs the request here, on the thread that read it; the answer's write starts before this
  // returns. The connection's strand keeps its other handlers (the idle timer, a stop) apart.
  void Dispatch() {
    reading_ = false;
    stream_.expires_never();
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    Ctx::Init init;
    init.method = std::string(req.method_string());
    init.raw_url = std::string(req.target());
    std::string_view target = init.raw_url;
    std::string_view raw_path = target.substr(0, target.find('?'));
    auto decoded = PercentDecode(raw_path, false);
    init.remote_ip = remote_ip_;
    for (const auto& f : req) init.headers.Add(std::string(f.name_string()), std::string(f.value()));
    init.body = std::move(req.body());
    unsigned version = req.version();
    bool head = req.method() == http::verb::head;
    if (!decoded || raw_path.empty() || raw_path.front() != '/') {
      init.path = "/";
      Ctx ctx(server_.app, std::move(init));
      server_.app.HandleError(ctx, std::make_exception_ptr(HttpError(status::kBadRequest, "Bad Request")));
      keep_alive_ = false;
      return Write(ctx, version, head);
    }
    init.path = std::move(*decoded);
    bool large = init.body.size() >= kLargeBody;
    {
      Ctx ctx(server_.app, std::move(init));
      server_.app.Handle(ctx);
      // A large answer was built from many small pieces (rows, JSON values) that are free again.
      large = large || ctx.ResponseBody().size() >= kLargeBody;
      if (ctx.Held() && !head)
        WriteHeld(ctx, version);
      else if (ctx.Stream() && !head)
        WriteStream(ctx, version);
      else
        Write(ctx, version, head);
    }
    if (large) TrimFreedMemory(false);
  }

  // The head of an answer as the handler set it.
  template <class Head>
  void SetHead(Head& res, Ctx& ctx, unsigned version) {
    res.version(version);
    res.result(static_cast<unsigned>(ctx.StatusCode()));
    res.set(http::field::date, HttpDateNow());
    if (!settings().server_header.empty()) res.set(http::field::server, settings().server_header);
    for (const auto& [k, v] : ctx.ResponseHeaders().items()) res.insert(k, v);
  }

  void Write(Ctx& ctx, unsigned version, bool head) {
    // A request that arrived before a stop is still answered; the answer says the connection
    // closes, so the client does not send another on it.
    if (server_.stopping) keep_alive_ = false;
    auto res = std::make_shared<http::response<http::string_body>>();
    SetHead(*res, ctx, version);
    size_t length = ctx.ResponseBody().size();
    if (!head) res->body() = std::move(ctx.ResponseBody());
    // A streamed answer to HEAD keeps the length its handler announced; 304 has no body to measure.
    if (ctx.StatusCode() != status::kNotModified && !(head && ctx.Stream() && res->has_content_length()))
      res->content_length(length);
    res->keep_alive(keep_alive_);
    Send(res);
  }

  // A held body (Ctx::SendHeld): written from the shared memory as it is, with the Content-Length
  // the handler set, like any answer held whole.
  void WriteHeld(Ctx& ctx, unsigned version) {
    if (server_.stopping) keep_alive_ = false;
    auto res = std::make_shared<http::response<http::span_body<const char>>>();
    SetHead(*res, ctx, version);
    std::shared_ptr<const std::string> held = ctx.Held();
    res->body() = {held->data(), held->size()};
    if (!res->has_content_length()) res->content_length(held->size());
    res->keep_alive(keep_alive_);
    Send(res, held);
  }

  // Writes `res` (and keeps `also` alive until it is written), then reads the next request. The
  // answer is written here while the socket takes it (a small one leaves at once); only the rest
  // of one the client is slow to take is written asynchronously, given 60 s.
  template <class Response>
  void Send(std::shared_ptr<Response> res, std::shared_ptr<const void> also = nullptr) {
    auto sr = std::make_shared<http::response_serializer<typename Response::body_type>>(*res);
    beast::error_code ec;
    while (!ec && !sr->is_done()) http::write_some(stream_.socket(), *sr, ec);
    if (!ec) return Sent(true);
    if (ec != asio::error::would_block && ec != asio::error::try_again) return Close();
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *sr, [self = shared_from_this(), res, sr, also](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->stream_.expires_never();
      self->Sent(false);
    });
  }

  // After an answer has gone: the end of the connection, or its next request. A request
  // pipelined behind an answer written on this thread is started from the queue, so a long
  // pipeline does not nest one request's call inside the last one's.
  void Sent(bool here) {
    if (!keep_alive_) return Finish();
    if (here && buffer_.size() > 0)
      return asio::post(stream_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
    WaitForRequest();
  }

  // A streamed body (Ctx::SendStream), written piece by piece from this thread: this request's
  // strand runs nothing else meanwhile, so the writes are plain blocking ones (each piece given 60 s
  // to leave), one piece is held at a time, and the source is read at the pace the client takes it.
  // The thread counts as waiting on an outside service while it streams, so a long download never
  // holds a thread that other requests need.
  void WriteStream(Ctx& ctx, unsigned version) {
    OutsideCall outside;
    stream_.expires_never();
    const int fd = stream_.socket().native_handle();
    http::response_header<> res;
    bool started = false, chunked = false;
    auto send_head = [&] {
      SetHead(res, ctx, version);
      chunked = res.find(http::field::content_length) == res.end();
      if (chunked) res.set(http::field::transfer_encoding, "chunked");
      if (!keep_alive_) res.set(http::field::connection, "close");
      started = true;
      std::ostringstream head;
      head << res;
      SendAll(fd, head.str());
    };
    Ctx::BodySink sink = [&](std::string_view piece) {
      if (!started) send_head();
      if (piece.empty()) return;
      if (!chunked) return SendAll(fd, piece);
      char size[24];
      SendAll(fd, std::string_view(size, std::snprintf(size, sizeof size, "%zx\r\n", piece.size())));
      SendAll(fd, piece);
      SendAll(fd, "\r\n");
    };
    try {
      ctx.Stream()(sink);
      if (!started) send_head();
      if (chunked) SendAll(fd, "0\r\n\r\n");
    } catch (...) {
      if (!started) {
        // Nothing has gone yet: the failure is answered like any other.
        ctx.ResponseHeaders().Remove("Content-Length");
        ctx.ResponseHeaders().Remove("Content-Disposition");
        ctx.ResponseHeaders().Remove("ETag");
        server_.app.HandleError(ctx, std::current_exception());
        return Write(ctx, version, false);
      }
      return Close();  // the answer is cut: only closing the connection tells the client
    }
    if (!keep_alive_ || server_.stopping) return Finish();
    WaitForRequest();
  }

  // Writes all of `data` to the socket, waiting at most 60 s each time it cannot take more.
  static void SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(size_t(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, 60'000);
        if (ready == 0) throw std::runtime_error("client stopped reading");
        if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category());
      } else {
        throw std::system_error(n < 0 ? errno : EPIPE, std::generic_category());
      }
    }
  }

  void Close() {
    beast::error_code ec;
    idle_ = reading_ = false;
    idle_timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  // Ends the connection after the answers already due. Closing a socket while the client's
  // further requests (pipelined ones that will not be started) wait unread in it makes the kernel
  // reset the connection, and a reset can destroy answers that the client has not read yet. So
  // the sending side is shut first (the client reads every answer, then the end), and whatever
  // still comes is read and dropped until the client closes too, for at most kLinger.
  void Finish() {
    if (finishing_) return;
    finishing_ = true;
    idle_ = false;
    idle_timer_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    stream_.expires_after(kLinger);
    Discard();
  }
  void Discard() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kIdleBuffer), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();  // the client's end, a failure, or kLinger passed
      self->Discard();
    });
  }
  static constexpr std::chrono::seconds kLinger{2};
  static constexpr int kNotImplemented = 501;
  // Empty lines accepted before a request line.
  static constexpr size_t kEmptyLineBytes = 64;

  App::Server& server_;
  beast::tcp_stream stream_;
  asio::steady_timer idle_timer_;
  beast::flat_buffer buffer_{kReadBuffer};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_ip_;
  bool keep_alive_ = true;
  bool idle_ = false;
  bool reading_ = false;                              // a request has begun to arrive and is not yet whole
  bool idle_watched_ = false;                         // a wait of idle_timer_ for the idle time-out is pending
  std::chrono::steady_clock::time_point idle_since_;  // when the connection last began to wait for a request
  bool finishing_ = false;                            // the last answer is out; the rest of the input is being dropped
  size_t skipped_ = 0;                                // bytes of empty lines dropped before the request being read
  std::list<std::weak_ptr<Session>>::iterator self_it_;
};

void App::Server::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) return AcceptFailed();
    if (stopping) return;
    Open(std::move(socket));
    // Every connection that waits in the backlog is taken now. Each accepted one's requests
    // take a place in the queue of work, and the next accept would wait behind all of them: when
    // hundreds of clients connect at once, one accept per turn of the queue would leave the
    // last of them unanswered for seconds while their first requests wait in the kernel.
    for (int n = 0; n < kAcceptBatch && !stopping; ++n) {
      tcp::socket next = acceptor.accept(asio::make_strand(ioc), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec) return AcceptFailed();
      Open(std::move(next));
    }
    Accept();
  });
}

void App::Server::AcceptFailed() {
  if (!acceptor.is_open() || stopping) return;
  // Out of descriptors and the like: try again shortly rather than spin.
  auto timer = std::make_shared<asio::steady_timer>(acceptor.get_executor(), std::chrono::milliseconds(50));
  timer->async_wait([this, timer](beast::error_code) { Accept(); });
}

void App::Server::Open(tcp::socket socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto session = std::make_shared<Session>(*this, std::move(socket));
  std::list<std::weak_ptr<Session>>::iterator it;
  {
    std::lock_guard lock(mu);
    ++open;
    it = sessions.insert(sessions.end(), session);
  }
  session->Start(it);
}

App::App(Settings settings) : settings_(std::move(settings)) {}

App::~App() { Shutdown(std::chrono::milliseconds(0)); }

namespace {
unsigned ThreadCount(const Settings& s) {
  if (s.threads) return s.threads;
  return std::max(8u, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}
}  // namespace

uint16_t App::Start(const std::string& address) {
  if (server_) throw std::runtime_error("server already started");
  auto server = std::make_unique<Server>(*this, ThreadCount(settings_));
  auto endpoint = ResolveListen(address);
  server->acceptor.open(endpoint.protocol());
  server->acceptor.set_option(tcp::acceptor::reuse_address(true));
  if (config::IsPreforkChild()) {
    int one = 1;
    ::setsockopt(server->acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  }
  server->acceptor.bind(endpoint);
  server->acceptor.listen(asio::socket_base::max_listen_connections);
  // Connections are taken without waiting once one has come (App::Server::Accept).
  server->acceptor.non_blocking(true);
  uint16_t port = server->acceptor.local_endpoint().port();
  bound_port_ = port;
  server_ = std::move(server);
  server_->Accept();
  server_->Run();
  return port;
}

void App::Listen(const std::string& address) {
  if (settings_.print_routes) {
    for (const auto& r : routes_) std::cout << (r.method.empty() ? "USE" : r.method) << "\t" << r.pattern << "\n";
    std::cout.flush();
  }
  if (settings_.prefork && !config::IsPreforkChild()) {
    ResolveListen(address);  // refuse a bad address before starting anything
    auto args = OwnArguments();
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    server_ = std::make_unique<Server>(*this, 1);
    for (unsigned i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::setenv(config::kPreforkChildEnv, "1", 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        std::_Exit(127);
      }
      if (pid > 0) server_->children.push_back(pid);
    }
    // The parent only watches: when a worker ends, the others are stopped and Listen returns.
    int status = 0;
    pid_t gone = ::waitpid(-1, &status, 0);
    for (pid_t child : server_->children)
      if (child != gone) ::kill(child, SIGTERM);
    for (pid_t child : server_->children)
      if (child != gone) ::waitpid(child, &status, 0);
    server_->children.clear();
    if (!server_->stopping) throw std::runtime_error("prefork: a worker process exited");
    std::lock_guard lock(server_->mu);
    server_->shut = true;
    server_->drained.notify_all();
    return;
  }
  Start(address);
  std::unique_lock lock(server_->mu);
  server_->drained.wait(lock, [this] { return server_->shut; });
}

void App::Shutdown(std::chrono::milliseconds grace) {
  if (!server_) return;
  auto& s = *server_;
  {
    std::lock_guard lock(s.mu);
    if (s.shut || s.stopping.exchange(true)) return;
  }
  for (pid_t child : s.children) ::kill(child, SIGTERM);
  asio::post(s.acceptor.get_executor(), [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
  });
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(s.mu);
    for (auto& w : s.sessions)
      if (auto session = w.lock()) live.push_back(std::move(session));
  }
  // Outside the lock: dropping the last reference runs a session's destructor, which takes it.
  // A connection busy with a request closes after its answer; one reading a request closes
  // after answering it; an idle one closes now.
  for (auto& session : live) session->CloseIfIdle();
  live.clear();
  {
    std::unique_lock lock(s.mu);
    s.drained.wait_for(lock, grace, [&s] { return s.open == 0; });
    s.drained.notify_all();
  }
  s.Stop();
  std::lock_guard lock(s.mu);
  s.shut = true;
  s.drained.notify_all();
}

int64_t App::OpenConnections() const { return server_ ? server_->open.load() : 0; }

bool App::Stopping() const { return server_ && server_->stopping.load(); }

}  // namespace web

namespace web {
namespace {
thread_local OutsideCall::Pool* current_pool = nullptr;
}

void OutsideCall::SetThreadPool(Pool* pool) { current_pool = pool; }

// Only the outermost call of a thread counts: a call made while the thread already waits outside
// (a store read while a download streams) must not start yet another thread.
OutsideCall::OutsideCall() : pool_(current_pool) {
  if (!pool_) return;
  current_pool = nullptr;
  pool_->Enter();
}

OutsideCall::~OutsideCall() {
  if (!pool_) return;
  pool_->Leave();
  current_pool = pool_;
}

}  // namespace web
