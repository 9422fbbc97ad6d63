// The HTTP server's reading of a connection: the real server runs in this process, and the input
// is sent as one client's bytes (then the client's side is shut). Every answer the server gives
// is compared with what a strict reading of the same bytes expects, worked out here apart from
// the server: request by request, the method, target and body each answered request echoes are
// the ones that request carries, in order; a head whose body length cannot be told for sure
// (Transfer-Encoding other than chunked alone, with Content-Length, a bad Content-Length, a body
// over the limit) gets at most one error answer and nothing after it, so no byte of its body is
// ever answered as a request of its own. Where the strict reading finds something it does not
// judge (a form it would refuse but the server may take, as the server is free to), the
// comparison ends there.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/fuzz.hpp"

namespace {

constexpr uint64_t kBodyLimit = 1024;
constexpr uint32_t kHeaderLimit = 2048;

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Every request is answered 200 with its method, target and body, hex-encoded.
uint16_t ServerPort() {
  static const uint16_t port = [] {
    web::Settings settings;
    settings.body_limit = kBodyLimit;
    settings.header_limit = kHeaderLimit;
    settings.threads = 2;
    settings.read_timeout = std::chrono::seconds(5);
    auto* app = new web::App(settings);
    response::IsProduction = true;
    app->SetErrorHandler(response::ErrorHandler);
    app->Use([](web::Ctx& c) {
      c.SendBytes(Hex(c.Method()) + " " + Hex(c.OriginalURL()) + " " + Hex(c.Body()), "text/plain");
    });
    return app->Start("127.0.0.1:0");
  }();
  return port;
}

// What the server may do at one point of the input.
struct Expected {
  // kCutShort: the body has not arrived whole; the server may wait for it (no answer) or refuse
  // the head at once (a count it reads more strictly), but never serve it.
  enum Kind { kAnswer, kRefuse, kUnjudged, kCutShort } kind;
  std::string echo;   // kAnswer: the answer's body
  bool last = false;  // kAnswer: the request asked to close the connection
};

bool IsTchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated elements of a list header's values, empty ones left out.
std::vector<std::string> ListElements(const std::vector<std::string_view>& values) {
  std::vector<std::string> out;
  for (auto value : values) {
    while (true) {
      const auto comma = value.find(',');
      auto item = Trim(value.substr(0, comma));
      if (!item.empty()) out.push_back(service::AsciiLower(item));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A chunked body at the front of `in`: its data and the bytes it took; kRefuse when it is
// malformed, kUnjudged when it is cut short or uses extensions or trailers.
std::optional<Expected::Kind> ReadChunked(std::string_view in, std::string& data, size_t& used) {
  size_t at = 0;
  while (true) {
    const auto eol = in.find("\r\n", at);
    if (eol == std::string_view::npos) return Expected::kUnjudged;
    const auto size_text = in.substr(at, eol - at);
    if (size_text.empty()) return Expected::kRefuse;
    uint64_t size = 0;
    for (char c : size_text) {
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) return Expected::kUnjudged;  // an extension, or no size at all
      if (size > (uint64_t(1) << 40)) return Expected::kRefuse;
      size = size * 16 + uint64_t(digit);
    }
    at = eol + 2;
    if (size == 0) {
      if (in.substr(at, 2) != "\r\n") return Expected::kUnjudged;  // trailers, or cut short
      used = at + 2;
      return std::nullopt;
    }
    if (data.size() + size > kBodyLimit) return Expected::kRefuse;
    if (in.size() < at + size + 2) return Expected::kUnjudged;
    data.append(in.substr(at, size));
    at += size;
    if (in.substr(at, 2) != "\r\n") return Expected::kRefuse;
    at += 2;
  }
}

// The strict reading of a whole connection's input.
std::vector<Expected> Expect(std::string_view in) {
  std::vector<Expected> out;
  while (true) {
    size_t skipped = 0;
    while (!in.empty() && (in.starts_with("\r\n") || in.front() == '\n')) {
      const size_t n = in.front() == '\n' ? 1 : 2;
      in.remove_prefix(n);
      skipped += n;
    }
    if (skipped > 64) return out.push_back({Expected::kRefuse}), out;
    if (in.empty()) return out;
    const auto head_end = in.find("\r\n\r\n");
    if (head_end == std::string_view::npos || head_end + 4 > kHeaderLimit / 2)
      return out.push_back({Expected::kUnjudged}), out;
    const std::string_view head = in.substr(0, head_end + 2);
    // Bare CR or LF, control characters: judged by rules this reading leaves to the server.
    for (size_t i = 0; i < head.size(); ++i) {
      const unsigned char c = head[i];
      if ((c == '\r' && head[i + 1] != '\n') || (c == '\n' && (i == 0 || head[i - 1] != '\r')) ||
          (c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f)
        return out.push_back({Expected::kUnjudged}), out;
    }
    // The request line: method SP target SP HTTP/1.1, with a plain ASCII origin-form target.
    const auto line_end = head.find("\r\n");
    const auto line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.substr(sp2 + 1) != "HTTP/1.1")
      return out.push_back({Expected::kUnjudged}), out;
    const auto method = line.substr(0, sp1);
    const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (method.empty() || method == "HEAD" || target.empty() || target.front() != '/')
      return out.push_back({Expected::kUnjudged}), out;
    for (char c : method)
      if (!IsTchar(c)) return out.push_back({Expected::kUnjudged}), out;
    for (size_t i = 0; i < target.size(); ++i) {
      const unsigned char c = target[i];
      if (c <= 0x20 || c >= 0x7f || c == '%') return out.push_back({Expected::kUnjudged}), out;
    }
    // Header fields.
    std::vector<std::string_view> te, cl, connection;
    bool unjudged = false;
    for (size_t at = line_end + 2; at < head.size();) {
      const auto eol = head.find("\r\n", at);
      const auto field = head.substr(at, eol - at);
      at = eol + 2;
      const auto colon = field.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        unjudged = true;  // obs-fold, or no field at all
        break;
      }
      const auto name = field.substr(0, colon);
      for (char c : name)
        if (!IsTchar(c)) unjudged = true;
      const auto value = Trim(field.substr(colon + 1));
      const auto lower = service::AsciiLower(name);
      if (lower == "transfer-encoding") te.push_back(value);
      if (lower == "content-length") cl.push_back(value);
      if (lower == "connection") connection.push_back(value);
      if (lower == "expect" || lower == "upgrade") unjudged = true;
    }
    if (unjudged) return out.push_back({Expected::kUnjudged}), out;
    in.remove_prefix(head_end + 4);
    // The body's length.
    std::string body;
    if (!te.empty()) {
      if (!cl.empty() || ListElements(te) != std::vector<std::string>{"chunked"})
        return out.push_back({Expected::kRefuse}), out;
      size_t used = 0;
      if (auto bad = ReadChunked(in, body, used)) return out.push_back({*bad}), out;
      in.remove_prefix(used);
    } else if (!cl.empty()) {
      // Repeats of one and the same count may be taken as that count (or refused).
      const auto counts = ListElements(cl);
      if (counts.empty() || std::any_of(counts.begin(), counts.end(), [&](const auto& c) {
            return c != counts[0] || !AllDigits(c) || c.size() > 15;
          }))
        return out.push_back({Expected::kRefuse}), out;
      const uint64_t length = std::stoull(counts[0]);
      if (length > kBodyLimit) return out.push_back({Expected::kRefuse}), out;
      if (in.size() < length) return out.push_back({Expected::kCutShort}), out;
      body = std::string(in.substr(0, length));
      in.remove_prefix(length);
    }
    const auto options = ListElements(connection);
    const bool last = std::find(options.begin(), options.end(), "close") != options.end();
    out.push_back({Expected::kAnswer, Hex(method) + " " + Hex(target) + " " + Hex(body), last});
    if (last) return out;
  }
}

struct Answer {
  int status = 0;
  std::string body;
};

// The server's answers, each framed by its Content-Length, up to the first `judged` of them: the
// answers from an unjudged request on are not read (one to HEAD has a length and no body).
std::vector<Answer> ReadAnswers(std::string_view raw, size_t judged) {
  std::vector<Answer> out;
  while (!raw.empty() && out.size() < judged) {
    const auto head_end = raw.find("\r\n\r\n");
    FUZZ_CHECK(head_end != std::string_view::npos && (raw.starts_with("HTTP/1.1 ") || raw.starts_with("HTTP/1.0 ")),
               raw);
    const auto head = raw.substr(0, head_end + 2);
    Answer a;
    a.status = std::stoi(std::string(head.substr(9, 3)));
    if (a.status < 200) {  // an interim answer (100 Continue) has no body
      raw.remove_prefix(head_end + 4);
      continue;
    }
    const auto at = service::AsciiLower(head).find("\r\ncontent-length: ");
    FUZZ_CHECK(at != std::string::npos, head);
    const auto length = std::stoull(std::string(head.substr(at + 18, head.find("\r\n", at + 2) - at - 18)));
    raw.remove_prefix(head_end + 4);
    FUZZ_CHECK(raw.size() >= length, raw);
    a.body = std::string(raw.substr(0, length));
    raw.remove_prefix(length);
    out.push_back(std::move(a));
  }
  return out;
}

// Sends `bytes` on a new connection, shuts the sending side, and reads until the server closes.
std::string Exchange(std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  FUZZ_CHECK(fd >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(ServerPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect");
  std::string out;
  char buffer[16384];
  size_t sent = 0;
  bool shut = false;
  while (true) {
    pollfd p{fd, short(POLLIN | (shut ? 0 : POLLOUT)), 0};
    // A server that neither answers nor closes for this long is left: what it answered is still
    // compared (a stall is not what this target judges, and the run's time-out is 10 s).
    if (::poll(&p, 1, 6000) <= 0) {
      std::fprintf(stderr, "no answer and no close within 6 s\n");
      break;
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
      if (n <= 0 || sent == bytes.size()) {
        ::shutdown(fd, SHUT_WR);
        shut = true;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, size_t(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::Bytes(data, size);
  const auto expected = Expect(in);
  const auto unjudged = std::find_if(expected.begin(), expected.end(),
                                     [](const Expected& e) { return e.kind == Expected::kUnjudged; });
  const size_t judged = unjudged == expected.end() ? SIZE_MAX : size_t(unjudged - expected.begin());
  const auto answers = ReadAnswers(Exchange(in), judged);
  for (size_t i = 0; i < answers.size(); ++i) {
    FUZZ_CHECK(i < expected.size(), "an answer to no request: " + answers[i].body);
    const auto& e = expected[i];
    if (e.kind == Expected::kUnjudged) break;
    if (e.kind == Expected::kCutShort) {
      FUZZ_CHECK(answers[i].status >= 400, "a request whose body was cut short was served: " + answers[i].body);
      FUZZ_CHECK(i + 1 == answers.size(), "a request was answered after a refused one");
      break;
    }
    if (e.kind == Expected::kRefuse) {
      FUZZ_CHECK(answers[i].status >= 400, "a request whose body length is unclear was served: " + answers[i].body);
      FUZZ_CHECK(i + 1 == answers.size(), "a request was answered after a refused one");
      break;
    }
    if (answers[i].status >= 400) {
      // Refusing more than the strict reading does is the server's right; it then closes.
      FUZZ_CHECK(i + 1 == answers.size(), "a request was answered after a refused one");
      break;
    }
    FUZZ_CHECK(answers[i].status == 200 && answers[i].body == e.echo,
               "answered " + answers[i].body + ", expected " + e.echo);
  }
  return 0;
}
