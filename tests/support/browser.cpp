/*
 * Runs headless Chromium as a child process and speaks the DevTools protocol with it in
 * NUL-terminated JSON over one socket pair. Call sends a command and reads messages until the
 * answer with its id arrives, passing the others to Note, which collects event names and page
 * errors. Evaluate strings such calls together to open a page, await its load and run a script.
 * Stop undoes whatever has been set up so far and serves both the destructor and a failing
 * constructor. The buffer and counters have no lock, so one thread at a time may use a Browser.
 */
#include "support/browser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called right after the failing call, before anything that could
// change it. The constructor builds its error before calling Stop for that reason.
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

Browser::Browser() {
  // mkdtemp replaces the six X in place with characters that make the name unique, hence the
  // writable string, which afterwards holds the real folder.
  std::string folder = (std::filesystem::temp_directory_path() / "browser-profile-XXXXXX").string();
  if (!::mkdtemp(folder.data())) throw SystemError("mkdtemp");
  profile_ = folder;

  // One socket pair carries both directions: the browser reads commands from its fd 3 and
  // writes answers to its fd 4, each message ended by a NUL byte.
  int ends[2];
  // Both ends are close-on-exec, so the browser inherits neither by accident. The copies that dup2
  // makes in the child lack that flag and survive the exec as 3 and 4.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    auto error = SystemError("socketpair");
    Stop();
    throw error;
  }
  const std::vector<std::string> args = {"chromium",
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-dev-shm-usage",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-extensions",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--mute-audio",
                                         "--remote-debugging-pipe",
                                         "--user-data-dir=" + profile_.string(),
                                         "about:blank"};
  // The pointers refer into args, which must stay alive until the exec. The list is built before
  // the fork, because the child of a process with several threads should not allocate memory.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    // A process group of its own, so that the browser's helper processes can be ended with it.
    ::setpgid(0, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(devnull, fd);
    // If the pair were 3 and 4, copying 4 onto 4 would do nothing and leave its close-on-exec flag
    // set, so the browser would lose its answer channel. A copy numbered 10 or higher rules that
    // out.
    const int end = ::fcntl(ends[1], F_DUPFD, 10);  // clear of 3 and 4 before taking them
    ::dup2(end, 3);
    ::dup2(end, 4);
    ::close_range(5, ~0U, 0);  // nothing else of the test process (listening sockets) leaks in
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  // The parent has closed its copy of the browser's end, so once the browser is gone a read
  // returns 0 and is reported at once instead of at the deadline.
  channel_ = ends[0];
  if (pid_ < 0) {
    auto error = SystemError("fork");
    pid_ = -1;
    Stop();
    throw error;
  }
  try {
    // The first command doubles as the start check. When the exec fails, the child exits with 127,
    // the channel closes, and the error comes well before the 60 seconds are over.
    Call("Browser.getVersion", {}, "", Clock::now() + std::chrono::seconds(60));
  } catch (const std::exception& e) {
    Stop();
    throw std::runtime_error(std::string("chromium did not start: ") + e.what());
  }
}

Browser::~Browser() { Stop(); }

// May be called at any stage and more than once, since each part is skipped unless it was set up
// and is reset afterwards. The constructor calls it before throwing because the destructor does
// not run for an object that was never completed.
void Browser::Stop() {
  if (pid_ > 0) {
    if (channel_ >= 0) {
      try {
        Call("Browser.close", {}, "", Clock::now() + std::chrono::seconds(10));
      } catch (const std::exception&) {  // it may exit before answering
      }
    }
    // Wait for the browser to exit without reaping it: while it is unreaped its process group id
    // cannot be reused, so ending the group afterwards hits only its own leftover helpers.
    siginfo_t info{};
    // Up to 100 pauses of 100 ms, about ten seconds. With WNOHANG, waitid succeeds even when
    // nothing has exited, so si_pid is zeroed first and tells the two outcomes apart.
    for (int i = 0; i < 100; ++i) {
      info.si_pid = 0;
      if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (channel_ >= 0) {
    ::close(channel_);
    channel_ = -1;
  }
  if (!profile_.empty()) {
    // The error code overload keeps a file that cannot be removed from throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
    profile_.clear();
  }
}

// A read may bring half a message or several. Complete ones are taken from pending_ first, without
// looking at the deadline; after reading one message, its NUL and half of the next, the first is
// returned and the half waits for more bytes.
boost::json::object Browser::NextMessage(Deadline deadline) {
  for (;;) {
    if (auto end = pending_.find('\0'); end != std::string::npos) {
      auto message = boost::json::parse(std::string_view(pending_).substr(0, end));
      pending_.erase(0, end + 1);
      return std::move(message.as_object());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("no answer from the browser in time");
    pollfd p{channel_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) throw SystemError("poll");
    // A timeout or an interrupted poll goes back to the top, where the remaining time is computed
    // afresh.
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(channel_, buffer, sizeof buffer);
    if (n == 0) throw std::runtime_error("the browser closed its pipe");
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("read");
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// A message without a method, such as the late answer to a command that had already timed out, is
// dropped. An uncaught page error is kept as its description, or as the whole details in JSON when
// it has none.
void Browser::Note(const boost::json::object& event) {
  const auto* method = event.if_contains("method");
  if (!method || !method->is_string()) return;
  events_seen_.insert(std::string(method->as_string()));
  if (*method == "Runtime.exceptionThrown") {
    const auto& details = event.at("params").at("exceptionDetails").as_object();
    const auto* exception = details.if_contains("exception");
    const auto* description = exception ? exception->as_object().if_contains("description") : nullptr;
    page_errors_.push_back(description && description->is_string() ? std::string(description->as_string())
                                                                   : boost::json::serialize(details));
  }
}

boost::json::object Browser::Call(const std::string& method, boost::json::object params, const std::string& session,
                                  Deadline deadline) {
  const int64_t id = ++next_id_;
  boost::json::object command{{"id", id}, {"method", method}, {"params", std::move(params)}};
  // Without a session the command addresses the browser itself; with one, the page that session is
  // attached to.
  if (!session.empty()) command["sessionId"] = session;
  std::string text = boost::json::serialize(command);
  text.push_back('\0');
  // A send may take just part of the text, so the loop continues from where it stopped.
  // MSG_NOSIGNAL turns a vanished browser into an exception instead of a SIGPIPE that would end
  // the test process.
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(channel_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError("send to the browser");
    sent += static_cast<size_t>(n);
  }
  for (;;) {
    auto message = NextMessage(deadline);
    const auto* answer_id = message.if_contains("id");
    if (!answer_id || !answer_id->is_int64() || answer_id->as_int64() != id) {
      Note(message);
      continue;
    }
    if (const auto* error = message.if_contains("error"))
      throw std::runtime_error(method + ": " + boost::json::serialize(*error));
    return std::move(message["result"].as_object());
  }
}

// Returns at once if the event was already noted, so a caller that needs a new one must clear
// events_seen_ first.
void Browser::WaitForEvent(const std::string& method, Deadline deadline) {
  while (!events_seen_.contains(method)) Note(NextMessage(deadline));
}

boost::json::value Browser::Evaluate(const std::string& url, const std::string& expression,
                                     std::chrono::seconds limit) {
  // One deadline covers all the steps below, so a slow page load leaves less time for the script.
  const auto deadline = Clock::now() + limit;
  const auto target = Call("Target.createTarget", {{"url", "about:blank"}}, "", deadline).at("targetId");
  const std::string session(Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "", deadline)
                                .at("sessionId")
                                .as_string());
  // Chromium reports page and runtime events just to sessions that enabled them, so this has to
  // come before the navigation or the load event and early script errors could be missed.
  Call("Page.enable", {}, session, deadline);
  Call("Runtime.enable", {}, session, deadline);
  // A failed navigation is a normal answer with an errorText, which Call does not treat as an
  // error, so it is checked here.
  const auto navigation = Call("Page.navigate", {{"url", url}}, session, deadline);
  if (const auto* error = navigation.if_contains("errorText"))
    throw std::runtime_error("could not open " + url + ": " + boost::json::serialize(*error));
  // The new document's load event comes after the navigation's answer; none seen before counts.
  events_seen_.clear();
  WaitForEvent("Page.loadEventFired", deadline);
  auto answer = Call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                     session, deadline);
  if (const auto* details = answer.if_contains("exceptionDetails"))
    throw std::runtime_error("the script failed in the page: " + boost::json::serialize(*details));
  const auto& result = answer.at("result").as_object();
  // A script that yields undefined has no value in its answer; the caller then gets a JSON null.
  const auto* value = result.if_contains("value");
  return value ? *value : boost::json::value();
}

}  // namespace testsupport
