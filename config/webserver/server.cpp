// The transport: Beast connections on a few I/O threads; each complete request runs on the
// worker pool (middleware and handlers are blocking code) and its answer is written back on the
// connection's strand. Kept in one translation unit because Beast headers are slow to compile.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "config/webserver/forms.hpp"
#include "config/webserver/http_app.hpp"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// gmtime_r fills a local struct rather than shared static storage, since I/O threads and worker
// threads may call this at the same time.
std::string HttpDateNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Splits at the last colon and resolves to IPv4 only: ":8080" listens on every IPv4 address,
// "localhost:0" lets the system pick the port, and "8080" throws because text without a colon
// counts as a host. A port such as "80x" is refused because the end pointer stops at the x.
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

// Member order matters: the io_context is destroyed before the bookkeeping that the sessions'
// destructors (run when it drops its pending handlers) still touch.
struct App::Server {
  App& app;
  std::mutex mu;
  std::condition_variable drained;
  // Weak references, so the list keeps no connection alive. Each session stores its own iterator,
  // which a std::list leaves valid while others come and go.
  std::list<std::weak_ptr<Session>> sessions;
  // Sessions accepted and not yet destroyed. Accept raises it and ~Session lowers it, both under
  // mu, so a waiter on drained misses no change.
  std::atomic<int64_t> open{0};
  std::atomic<bool> stopping{false};
  bool shut = false;  // Shutdown() finished; guarded by mu
  std::vector<pid_t> children;  // pre-forked workers
  asio::thread_pool workers;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> io_threads;

  Server(App& a, unsigned worker_threads) : app(a), workers(worker_threads) {}
  // The I/O threads end first because they post requests to the worker pool; joining the pool then
  // waits for handlers still running.
  ~Server() {
    ioc.stop();
    for (auto& t : io_threads)
      if (t.joinable()) t.join();
    workers.join();
  }
  void Accept();
  void Run();
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(App::Server& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), idle_timer_(stream_.get_executor()) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ip_ = ep.address().to_string();
  }

  // self_it_ must be set before the last reference goes, as the destructor erases through it. From
  // here on the pending handlers hold the shared_ptrs that keep the session alive.
  void Start(std::list<std::weak_ptr<Session>>::iterator self_it) {
    self_it_ = self_it;
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
  }

  // Closes the connection if it waits for a next request; a busy one closes after its answer.
  void CloseIfIdle() {
    // idle_ belongs to the strand, while Shutdown calls this from another thread, so the test is
    // made on the strand.
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) self->Close();
    });
  }

  // Takes server_.mu, so a thread that holds it must not drop the last reference to a session.
  ~Session() {
    std::lock_guard lock(server_.mu);
    server_.sessions.erase(self_it_);
    if (--server_.open == 0) server_.drained.notify_all();
  }

 private:
  const Settings& settings() const { return server_.app.settings(); }

  void WaitForRequest() {
    if (server_.stopping) return Close();
    idle_ = true;
    // Bytes already in buffer_ do not make the socket readable again, so waiting for them could
    // last until the idle timeout.
    if (buffer_.size() > 0) return ReadHeader();  // a pipelined request is already here
    auto idle = settings().idle_timeout;
    if (idle.count() > 0) {
      idle_timer_.expires_after(idle);
      idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->Close();
      });
    }
    // Waits for readability without reading, so the idle timeout governs the gap between requests
    // and the read timeout starts only when bytes arrive.
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->idle_timer_.cancel();
      if (ec) return self->Close();
      self->ReadHeader();
    });
  }

  // A Beast parser serves one message, hence a fresh one each time. The deadline set here is not
  // renewed in ReadBody, so header and body share one read_timeout.
  void ReadHeader() {
    idle_ = false;
    parser_.emplace();
    parser_->header_limit(settings().header_limit);
    parser_->body_limit(settings().body_limit);
    stream_.expires_after(settings().read_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& req = parser_->get();
    // Such a client may hold its body back until told to go on. When the parser is already done
    // there is no body to ask for. The handler owns cont because async_write only refers to it.
    if (beast::iequals(req[http::field::expect], "100-continue") && !parser_->is_done()) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->OnReadError(ec);
                       self->Dispatch();
                     });
  }

  // The errors that just close come from a client that left, stalled or broke off, or from a
  // cancelled read. What remains is taken as a malformed request and gets 400.
  void OnReadError(beast::error_code ec) {
    if (ec == http::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
    if (ec == http::error::body_limit) return Refuse(413, "Request Entity Too Large");
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset || ec == http::error::partial_message)
      return Close();
    Refuse(400, "Bad Request");
  }

  // Answers a request that could not be read through the error handler alone: no middleware
  // runs for it. The connection closes afterwards.
  void Refuse(int status, const char* message) {
    Ctx::Init init;
    // The read may have failed before the header was complete; GET then fills in for the method.
    init.method = parser_ && parser_->is_header_done() ? std::string(parser_->get().method_string()) : "GET";
    init.raw_url = "/";
    init.path = "/";
    init.remote_ip = remote_ip_;
    auto ctx = std::make_shared<Ctx>(server_.app, std::move(init));
    server_.app.HandleError(*ctx, std::make_exception_ptr(HttpError(status, message)));
    keep_alive_ = false;
    Write(*ctx, 11, false);
  }

  // Moves the request out of the parser into a Ctx::Init, so the worker needs no parser state. The
  // next read starts only after the answer is written, so pipelined requests are answered one by
  // one, in order.
  void Dispatch() {
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive() && !server_.stopping;
    Ctx::Init init;
    init.method = std::string(req.method_string());
    init.raw_url = std::string(req.target());
    std::string_view target = init.raw_url;
    // /a/b?x=1 gives /a/b; without a '?' find returns npos and the whole target is the path. Both
    // views point into init.raw_url, so they must not be used once init has been moved.
    std::string_view raw_path = target.substr(0, target.find('?'));
    auto decoded = PercentDecode(raw_path, false);
    init.remote_ip = remote_ip_;
    for (const auto& f : req) init.headers.Add(std::string(f.name_string()), std::string(f.value()));
    init.body = std::move(req.body());
    unsigned version = req.version();
    bool head = req.method() == http::verb::head;
    if (!decoded || raw_path.empty() || raw_path.front() != '/') {
      init.path = "/";
      auto ctx = std::make_shared<Ctx>(server_.app, std::move(init));
      server_.app.HandleError(*ctx, std::make_exception_ptr(HttpError(400, "Bad Request")));
      keep_alive_ = false;
      return Write(*ctx, version, head);
    }
    init.path = std::move(*decoded);
    asio::post(server_.workers, [self = shared_from_this(), init = std::move(init), version, head]() mutable {
      auto ctx = std::make_shared<Ctx>(self->server_.app, std::move(init));
      self->server_.app.Handle(*ctx);
      // WriteStream blocks and so stays on this worker thread, while a plain answer goes back to
      // the strand. HEAD takes the plain path, so the stream's writer is not run for it.
      if (ctx->Stream() && !head) return self->WriteStream(ctx, version);
      asio::post(self->stream_.get_executor(), [self, ctx, version, head] { self->Write(*ctx, version, head); });
    });
  }

  // Copies or moves what it needs out of ctx before the write starts, so ctx may die on return;
  // the completion handler keeps res alive. Must run on the strand.
  void Write(Ctx& ctx, unsigned version, bool head) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version);
    res->result(static_cast<unsigned>(ctx.StatusCode()));
    res->set(http::field::date, HttpDateNow());
    if (!settings().server_header.empty()) res->set(http::field::server, settings().server_header);
    // insert keeps repeated names, such as several Set-Cookie lines, where set would replace the
    // earlier one.
    for (const auto& [k, v] : ctx.ResponseHeaders().items()) res->insert(k, v);
    // Read before the body is moved away. A HEAD answer announces this length but carries no body.
    size_t length = ctx.ResponseBody().size();
    if (!head) res->body() = std::move(ctx.ResponseBody());
    // A streamed answer to HEAD keeps the length its handler announced.
    if (!(head && ctx.Stream() && res->has_content_length())) res->content_length(length);
    res->keep_alive(keep_alive_);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !self->keep_alive_) return self->Close();
      self->stream_.expires_never();
      self->WaitForRequest();
    });
  }

  // A streamed body (Ctx::SendStream), on the worker thread: each piece is written on the strand
  // while this thread waits, so one piece at a time is held; the writer's source is read at the
  // pace the client takes it.
  void WriteStream(const std::shared_ptr<Ctx>& ctx, unsigned version) {
    auto self = shared_from_this();
    // Starts one write on the strand and waits for it.
    auto run = [this](auto start) {
      // The strand only borrows start and done from this thread's stack, so run must not return
      // while the write can still complete. A failed write comes out as an exception for the catch
      // below.
      std::promise<beast::error_code> done;
      auto finished = done.get_future();
      asio::post(stream_.get_executor(), [this, &start, &done] {
        stream_.expires_after(std::chrono::seconds(60));
        start([&done](beast::error_code ec, size_t) { done.set_value(ec); });
      });
      // A stopped server runs no more handlers: give up rather than wait for ever.
      while (finished.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout)
        if (server_.ioc.stopped()) throw std::runtime_error("server stopped");
      if (auto ec = finished.get()) throw beast::system_error(ec);
    };
    http::response<http::empty_body> res;
    http::response_serializer<http::empty_body> head{res};
    bool started = false;
    // Delayed until the first piece or the end of the stream, so a writer that fails early can
    // still get a proper error answer. Without a Content-Length from the handler the body goes out
    // chunked.
    auto send_head = [&] {
      res.version(version);
      res.result(static_cast<unsigned>(ctx->StatusCode()));
      res.set(http::field::date, HttpDateNow());
      if (!settings().server_header.empty()) res.set(http::field::server, settings().server_header);
      for (const auto& [k, v] : ctx->ResponseHeaders().items()) res.insert(k, v);
      if (!res.has_content_length()) res.chunked(true);
      res.keep_alive(keep_alive_);
      // Set before the write: if that fails, part of the header may already have gone, and no
      // second answer may follow it.
      started = true;
      run([&](auto handler) { http::async_write_header(stream_, head, handler); });
    };
    Ctx::BodySink sink = [&](std::string_view piece) {
      if (!started) send_head();
      // A chunk of length zero would end a chunked body early.
      if (piece.empty()) return;
      if (res.chunked()) {
        auto chunk = http::make_chunk(asio::const_buffer(piece.data(), piece.size()));
        run([&](auto handler) { asio::async_write(stream_, chunk, handler); });
      } else {
        run([&](auto handler) { asio::async_write(stream_, asio::const_buffer(piece.data(), piece.size()), handler); });
      }
    };
    try {
      ctx->Stream()(sink);
      // A writer that produced nothing still owes the client a header.
      if (!started) send_head();
      if (res.chunked()) run([&](auto handler) { asio::async_write(stream_, http::make_chunk_last(), handler); });
    } catch (...) {
      if (!started) {
        // Nothing has gone yet: the failure is answered like any other.
        ctx->ResponseHeaders().Remove("Content-Length");
        // Like the length, this described the stream and not the error answer that takes its
        // place.
        ctx->ResponseHeaders().Remove("Content-Disposition");
        server_.app.HandleError(*ctx, std::current_exception());
        asio::post(stream_.get_executor(), [self, ctx, version] { self->Write(*ctx, version, false); });
        return;
      }
      keep_alive_ = false;  // the answer is cut: only closing the connection tells the client
    }
    asio::post(stream_.get_executor(), [self] {
      if (!self->keep_alive_) return self->Close();
      self->stream_.expires_never();
      self->WaitForRequest();
    });
  }

  // May run more than once, since errors are ignored. It destroys nothing itself: closing the
  // socket makes pending operations fail, and the session goes when the last handler drops its
  // reference.
  void Close() {
    beast::error_code ec;
    idle_timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  App::Server& server_;
  beast::tcp_stream stream_;
  asio::steady_timer idle_timer_;
  beast::flat_buffer buffer_{8192};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_ip_;
  bool keep_alive_ = true;
  bool idle_ = false;
  std::list<std::weak_ptr<Session>>::iterator self_it_;
};

// Each connection gets its own strand, so its handlers do not overlap although several threads may
// run ioc. The next accept starts only from the handler of the last one or its retry timer, so one
// is pending at a time.
void App::Server::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open() || stopping) return;
      // Out of descriptors and the like: try again shortly rather than spin.
      auto timer = std::make_shared<asio::steady_timer>(ioc, std::chrono::milliseconds(50));
      timer->async_wait([this, timer](beast::error_code) { Accept(); });
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    std::list<std::weak_ptr<Session>>::iterator it;
    {
      // Shutdown sets stopping under this same lock before it lists the sessions, so one inserted
      // too late for that list finds stopping set in WaitForRequest and closes itself.
      std::lock_guard lock(mu);
      ++open;
      it = sessions.insert(sessions.end(), session);
    }
    session->Start(it);
    Accept();
  });
}

void App::Server::Run() {
  unsigned n = std::max(1u, app.settings().io_threads);
  for (unsigned i = 0; i < n; ++i) io_threads.emplace_back([this] { ioc.run(); });
}

App::App(Settings settings) : settings_(std::move(settings)) {}

App::~App() { Shutdown(std::chrono::milliseconds(0)); }

namespace {
// hardware_concurrency may return 0, which counts as 1 here. With no setting, 2 cores give 8
// threads and 16 cores give 32.
unsigned WorkerCount(const Settings& s) {
  if (s.worker_threads) return s.worker_threads;
  return std::max(8u, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

// Linux ends each argument in this file with a zero byte, so empty arguments and those with blanks
// come back intact.
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}
}  // namespace

// server_ is set only once the socket listens, so a failed bind leaves the App free to try again.
// Shutdown does not reset it, so an App that has started cannot start a second time.
uint16_t App::Start(const std::string& address) {
  if (server_) throw std::runtime_error("server already started");
  auto server = std::make_unique<Server>(*this, WorkerCount(settings_));
  auto endpoint = ResolveListen(address);
  server->acceptor.open(endpoint.protocol());
  server->acceptor.set_option(tcp::acceptor::reuse_address(true));
  // SO_REUSEPORT lets every worker process bind the same port; the kernel spreads new connections
  // among them. It must be set before bind.
  if (IsPreforkChild()) {
    int one = 1;
    ::setsockopt(server->acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  }
  server->acceptor.bind(endpoint);
  server->acceptor.listen(asio::socket_base::max_listen_connections);
  // When port 0 was asked for, this is the port the system chose.
  uint16_t port = server->acceptor.local_endpoint().port();
  bound_port_ = port;
  server_ = std::move(server);
  // Accept comes before Run because ioc.run returns at once when it has no work pending.
  server_->Accept();
  server_->Run();
  return port;
}

// Blocks until the server has stopped. With prefork the parent starts one copy of this program per
// core and waits on them; a child, or a server without prefork, goes straight to Start.
void App::Listen(const std::string& address) {
  if (settings_.print_routes) {
    for (const auto& r : routes_)
      std::cout << (r.method.empty() ? "USE" : r.method) << "\t" << r.pattern << "\n";
    std::cout.flush();
  }
  if (settings_.prefork && !IsPreforkChild()) {
    ResolveListen(address);  // refuse a bad address before starting anything
    auto args = OwnArguments();
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    // The parent accepts nothing itself; this Server holds the child list and the stopping flag,
    // without which Shutdown would return at once.
    server_ = std::make_unique<Server>(*this, 1);
    for (unsigned i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::setenv(kPreforkChildEnv, "1", 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        // Reached only if execv failed. _Exit skips destructors and exit handlers, which belong to
        // the parent whose memory was copied.
        std::_Exit(127);
      }
      if (pid > 0) server_->children.push_back(pid);
    }
    // The parent only watches: when a worker ends, the others are stopped and Listen returns.
    int status = 0;
    pid_t gone = ::waitpid(-1, &status, 0);
    // All are signalled before any is waited for, so they wind down side by side; the second loop
    // reaps them.
    for (pid_t child : server_->children)
      if (child != gone) ::kill(child, SIGTERM);
    for (pid_t child : server_->children)
      if (child != gone) ::waitpid(child, &status, 0);
    server_->children.clear();
    // stopping tells a requested Shutdown from a worker that ended by itself, which is reported as
    // an error.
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

// Stops accepting, closes idle connections, gives busy ones up to grace to finish, then stops the
// threads. It can last longer than grace, because joining the pool waits for running handlers. It
// must not be called from an I/O or worker thread, which would then wait for itself.
void App::Shutdown(std::chrono::milliseconds grace) {
  if (!server_) return;
  auto& s = *server_;
  {
    std::lock_guard lock(s.mu);
    // Only the first caller goes on; a later one returns at once, perhaps before the server is
    // down.
    if (s.shut || s.stopping.exchange(true)) return;
  }
  for (pid_t child : s.children) ::kill(child, SIGTERM);
  // The acceptor is not safe to use from two threads at once, so it is closed on the I/O side,
  // where its handlers run.
  asio::post(s.ioc, [&s] {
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
  for (auto& session : live) session->CloseIfIdle();
  // These references would keep the sessions from being destroyed, and open could not reach 0
  // during the wait.
  live.clear();
  {
    std::unique_lock lock(s.mu);
    s.drained.wait_for(lock, grace, [&s] { return s.open == 0; });
    s.drained.notify_all();
  }
  // Must come before workers.join: a worker blocked in WriteStream gives up only once it sees ioc
  // stopped.
  s.ioc.stop();
  for (auto& t : s.io_threads)
    if (t.joinable()) t.join();
  s.workers.join();
  std::lock_guard lock(s.mu);
  // Set last, so Listen returns only after the threads have been joined.
  s.shut = true;
  s.drained.notify_all();
}

// Counts idle connections as well as busy ones, and is 0 before Start.
int64_t App::OpenConnections() const { return server_ ? server_->open.load() : 0; }

}  // namespace web
