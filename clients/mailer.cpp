#include "clients/mailer.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "base/uuid.hpp"
#include "web/outside_call.hpp"

namespace clients {

namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kMailTimeoutSeconds = 30;

// Header text longer than this is encoded (and so folded), keeping lines under the 998 limit.
constexpr size_t kMaxPlainHeaderText = 900;
// Input bytes per encoded word: 45 bytes make 60 base64 characters, and with "=?UTF-8?B?" and
// "?=" the word stays within the 75 characters an encoded word may have.
constexpr size_t kEncodedWordBytes = 45;
// Input bytes per body line: 57 bytes make 76 base64 characters.
constexpr size_t kBodyLineBytes = 57;

[[noreturn]] void Fail(std::string_view format_head, const std::string& cause, std::string_view tail = "") {
  throw std::runtime_error(std::string(format_head) + cause + std::string(tail));
}

std::string Base64(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // EVP_EncodeBlock adds a NUL
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Printable ASCII that no reader could take for an encoded word goes into a header as it is.
bool SendsAsIs(std::string_view text) {
  return text.size() <= kMaxPlainHeaderText && text.find("=?") == std::string_view::npos &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// RFC 2047 "B" encoded words, one per folded line, each ending on a whole UTF-8 character.
std::string EncodedWords(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t n = std::min(kEncodedWordBytes, text.size());
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
    if (n == 0) n = std::min(kEncodedWordBytes, text.size());  // not UTF-8: cut anywhere
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(0, n)) + "?=";
    text.remove_prefix(n);
  }
  return out;
}

std::string HeaderText(std::string_view text) { return SendsAsIs(text) ? std::string(text) : EncodedWords(text); }

std::string QuotedString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// `"name" <address>`, the name encoded when it is not plain ASCII; `<address>` without a name.
std::string FormattedAddress(std::string_view name, std::string_view address) {
  std::string angle = "<" + std::string(address) + ">";
  if (name.empty()) return angle;
  return (SendsAsIs(name) ? QuotedString(name) : EncodedWords(name)) + " " + angle;
}

// Dot-separated non-empty runs of allowed characters.
bool IsDotAtom(std::string_view text, std::string_view allowed_punctuation) {
  if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
    return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           allowed_punctuation.find(c) != std::string_view::npos;
  });
}

// Why `address` cannot be a mailbox (local@domain, ASCII, no quoting), or empty when it can.
std::string AddressProblem(std::string_view address) {
  if (address.find_first_of("\r\n") != std::string_view::npos) return "invalid address: contains a line break";
  auto at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos)
    return "invalid address: needs exactly one @";
  auto local = address.substr(0, at), domain = address.substr(at + 1);
  if (local.empty()) return "invalid address: empty local part";
  if (domain.empty()) return "invalid address: empty domain";
  if (local.size() > 64 || address.size() > 254) return "invalid address: too long";
  if (!IsDotAtom(local, "!#$%&'*+-/=?^_`{|}~") || !IsDotAtom(domain, "-"))
    return "invalid address: character or dot out of place";
  return {};
}

// Why `name` with `address` cannot make a formatted address, or empty when they can. A name
// may hold any other text (it is encoded), but no reader could show a line break in it.
std::string MailboxProblem(std::string_view name, std::string_view address) {
  if (name.find_first_of("\r\n") != std::string_view::npos) return "invalid name: contains a line break";
  return AddressProblem(address);
}

// RFC 5322 date-time in UTC, with English names whatever the locale.
std::string MailDate(std::chrono::system_clock::time_point when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm u{};
  gmtime_r(&t, &u);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[u.tm_wday], u.tm_mday,
                kMonths[u.tm_mon], u.tm_year + 1900, u.tm_hour, u.tm_min, u.tm_sec);
  return out;
}

std::string Base64Lines(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += kBodyLineBytes) out += Base64(bytes.substr(i, kBodyLineBytes)) + "\r\n";
  return out;
}

size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* rest = static_cast<std::string_view*>(user);
  size_t n = std::min(size * count, rest->size());
  std::copy_n(rest->data(), n, buffer);
  rest->remove_prefix(n);
  return n;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

constexpr char kCreateFailed[] = "failed to create mail client: ";

// smtps://host:port, with the host checked by curl's URL parser rather than pasted in.
std::string ServerUrl(const config::SmtpSettings& s) {
  if (s.port < 1 || s.port > 65535) Fail(kCreateFailed, "port must be between 1 and 65535", "\n");
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) Fail(kCreateFailed, "out of memory", "\n");
  for (auto [part, value] : {std::pair{CURLUPART_SCHEME, std::string("smtps")}, std::pair{CURLUPART_HOST, s.host},
                             std::pair{CURLUPART_PORT, std::to_string(s.port)}})
    if (CURLUcode rc = curl_url_set(url.get(), part, value.c_str(), 0); rc != CURLUE_OK)
      Fail(kCreateFailed, std::string("invalid host: ") + curl_url_strerror(rc), "\n");
  char* text = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0); rc != CURLUE_OK)
    Fail(kCreateFailed, curl_url_strerror(rc), "\n");
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

SmtpConfig::SmtpConfig(const config::Config& cfg) : settings_(cfg.smtp) {}

void SmtpConfig::SendEmail(const std::string& subject, const std::string& to_address, const std::string& to_name,
                           const std::string& html_body) const {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = ServerUrl(settings_);
  std::unique_ptr<CURL, CurlDeleter> curl(global == CURLE_OK ? curl_easy_init() : nullptr);
  if (!curl) Fail(kCreateFailed, "cannot start a curl handle", "\n");

  if (auto problem = AddressProblem(settings_.from_address); !problem.empty())
    Fail("failed to set ENVELOPE FROM address: ", problem);
  if (auto problem = MailboxProblem(settings_.from_name, settings_.from_address); !problem.empty())
    Fail("failed to set formatted FROM address: ", problem);
  if (auto problem = MailboxProblem(to_name, to_address); !problem.empty())
    Fail("failed to set formatted TO address: ", problem);

  const std::string domain = settings_.from_address.substr(settings_.from_address.find('@') + 1);
  const std::string message = "Date: " + MailDate(std::chrono::system_clock::now()) + "\r\n" +
                              "From: " + FormattedAddress(settings_.from_name, settings_.from_address) + "\r\n" +
                              "To: " + FormattedAddress(to_name, to_address) + "\r\n" +
                              "Subject: " + HeaderText(subject) + "\r\n" + "Message-ID: <" + service::NewUuid() + "@" +
                              domain + ">\r\n" +
                              "MIME-Version: 1.0\r\n"
                              "Content-Type: text/html; charset=UTF-8\r\n"
                              "Content-Transfer-Encoding: base64\r\n"
                              "\r\n" +
                              Base64Lines(html_body);

  const std::string envelope_from = "<" + settings_.from_address + ">";
  std::unique_ptr<curl_slist, SlistDeleter> recipients(curl_slist_append(nullptr, ("<" + to_address + ">").c_str()));
  std::string_view unsent = message;
  char error[CURL_ERROR_SIZE] = "";

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kMailTimeoutSeconds);
  if (const char* ca_file = std::getenv("SMTP_CA_FILE"); ca_file && *ca_file)
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file);
  curl_easy_setopt(h, CURLOPT_USERNAME, settings_.username.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, settings_.password.c_str());
  curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, envelope_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadMessage);
  curl_easy_setopt(h, CURLOPT_READDATA, &unsent);

  CURLcode rc;
  {
    web::OutsideCall waiting;
    rc = curl_easy_perform(h);
  }
  if (rc != CURLE_OK) {
    // curl's own words (connect, TLS, server replies); it never repeats the credentials.
    std::string cause = *error ? error : curl_easy_strerror(rc);
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
    Fail("failed to send mail: ", cause, "\n");
  }
}

}  // namespace clients
