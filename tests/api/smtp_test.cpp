// The mail client against the stand-in that scripts/test starts (SMTP_HOST...): what arrives in
// its maildir, read back through its own mail parser, and each way a mail can fail.
#include "clients/mailer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/support.hpp"

namespace {

using testsupport::ErrorOf;

std::string UniqueAddress(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "@example.test";
}

// Matches on the envelope, not the To header, and the recipient list must be exactly this one
// address, so a message that also went to someone else is not found. Gives nullopt when nothing
// matches.
std::optional<testsupport::Mail> MailTo(const std::string& address) {
  for (auto& m : testsupport::ReadMail())
    if (m.envelope_to == std::vector<std::string>{address}) return m;
  return std::nullopt;
}

// How many messages carry `subject`: tests in other processes mail the same stand-in, so a test
// that expects nothing to be sent counts only its own subject.
size_t MailsWithSubject(const std::string& subject) {
  size_t n = 0;
  for (const auto& m : testsupport::ReadMail()) n += m.subject == subject;
  return n;
}

// A loopback port that nothing listens on.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks the kernel to pick a free port at bind; getsockname then reads the
  // choice back. The socket never listens, and it is closed before the port is handed out.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class SmtpTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_ = testsupport::SmtpSettings();
    // A fatal failure in SetUp keeps the test body from running, so no test tries to mail port 0.
    ASSERT_NE(settings_.port, 0) << "SMTP_PORT is not set: run through scripts/test";
  }

  // A client of the stand-in, with `change` applied to the settings first.
  clients::SmtpConfig Client(const std::function<void(config::SmtpSettings&)>& change = {}) const {
    config::Config cfg;
    cfg.smtp = settings_;
    // An empty std::function converts to false; calling it would throw std::bad_function_call.
    if (change) change(cfg.smtp);
    return clients::SmtpConfig(cfg);
  }

  config::SmtpSettings settings_;
};

TEST_F(SmtpTest, DeliversHeadersAndBodyAsAReaderSeesThem) {
  const std::string long_subject =
      "Kode OTP Anda: — ÿ 日本語のテキスト, long enough to need several encoded words: ünïcödé ✓";
  struct Case {
    std::string label, subject, to_name, html;
    std::string to_header;  // the To value before the address, when the name is sent quoted
  };
  // The bodies mix CRLF with bare LF and hold a line of a single dot, which in SMTP ends the
  // message: unless it is escaped, the rest of the body is lost. The run of 300 characters checks
  // that a long body line reads back unbroken.
  const Case cases[] = {
      {"plain ASCII", "Your code", "Sam Doe", "<p class=\"note\" title='x'>Hello &amp; welcome, <b>123456</b></p>",
       "\"Sam Doe\" "},
      {"non-ASCII everywhere", long_subject, "Zoë Ünal",
       "<html><body><h1>Hai Zoë!</h1>\r\n<p>Kode: <b>654321</b> — 日本語</p>\n.\n.line after a dot\r\n</body></html>",
       ""},
      {"specials in the name", "Re: [ZORVI] \"quoted\" subject", "O'Neil \"The Rock\" \\ Jr., <x>",
       std::string(300, 'x') + "<a href=\"https://example.test/?a=1&b=2\">link</a>",
       "\"O'Neil \\\"The Rock\\\" \\\\ Jr., <x>\" "},
      {"text that looks encoded", "Use =?UTF-8?B?eA==?= literally", "=?UTF-8?B?eA==?=", "<p>=?UTF-8?B?eA==?=</p>", ""},
      {"no name", "No name", "", "", ""},
      // (Only the subject: Python's parser, unlike RFC 2047, keeps the space between the encoded
      // words of a display name, so a name that needs several words does not read back whole.)
      {"longer than a header line may be", std::string(1200, 's'), "Sam", "<p>x</p>", ""},
  };
  const auto sender_domain = settings_.from_address.substr(settings_.from_address.find('@'));
  const auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh recipient for each case, so MailTo can only find the message this case sent.
    const auto to = UniqueAddress("mail");
    client.SendEmail(c.subject, to, c.to_name, c.html);
    auto mail = MailTo(to);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->envelope_from, settings_.from_address);
    EXPECT_EQ(mail->subject, c.subject);
    EXPECT_EQ(mail->from, "\"" + settings_.from_name + "\" <" + settings_.from_address + ">");
    EXPECT_EQ(mail->from_name, settings_.from_name);
    EXPECT_EQ(mail->to_name, c.to_name);
    // Without a name the address stands alone in angle brackets. With a name, the raw header is
    // compared only where the case gives its quoted form; the other cases rely on the decoded
    // to_name checked above.
    if (c.to_name.empty()) {
      EXPECT_EQ(mail->to, "<" + to + ">");
    } else if (!c.to_header.empty()) {
      EXPECT_EQ(mail->to, c.to_header + "<" + to + ">");
    }
    EXPECT_EQ(mail->html, c.html);
    EXPECT_EQ(mail->defects, std::vector<std::string>{});
    EXPECT_EQ(mail->Header("MIME-Version"), "1.0");
    EXPECT_EQ(mail->Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_FALSE(mail->Header("Date").empty());
    EXPECT_TRUE(mail->Header("Message-ID").starts_with("<")) << mail->Header("Message-ID");
    EXPECT_TRUE(mail->Header("Message-ID").ends_with(sender_domain + ">")) << mail->Header("Message-ID");
  }
}

TEST_F(SmtpTest, EveryMailHasItsOwnMessageId) {
  // Both mails go to one address, so they can be collected together by recipient.
  const auto to = UniqueAddress("twice");
  const auto client = Client();
  client.SendEmail("one", to, "", "<p>1</p>");
  client.SendEmail("two", to, "", "<p>2</p>");
  std::vector<std::string> ids;
  for (const auto& m : testsupport::ReadMail())
    if (m.envelope_to == std::vector<std::string>{to}) ids.push_back(m.Header("Message-ID"));
  // Must stop the test on a wrong count, since the next line indexes both entries.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(SmtpTest, ALineBreakInTheSubjectCannotAddHeaders) {
  const auto to = UniqueAddress("inject");
  const auto victim = UniqueAddress("victim");
  // Written out unchanged, the CRLF would end the Subject line and turn the rest into a Bcc header
  // of its own.
  const auto subject = "Hi\r\nBcc: " + victim;
  Client().SendEmail(subject, to, "Eve", "<p>x</p>");
  auto mail = MailTo(to);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->Header("Bcc"), "");
  // Looks through every header, so the address is also caught under a name other than Bcc.
  for (const auto& [name, value] : mail->headers) EXPECT_EQ(value.find(victim), std::string::npos) << name;
  EXPECT_FALSE(MailTo(victim));
}

TEST_F(SmtpTest, InvalidAddressesAndNamesAreRefusedBeforeConnecting) {
  const std::string bad_addresses[] = {
      "victim@example.test\r\nBcc: x@example.test",
      "victim@example.test\n",
      "no-at-sign",
      "a@b@example.test",
      "@example.test",
      "someone@",
      "some one@example.test",
      "<someone@example.test>",
      "someone@exa mple.test",
      "some..one@example.test",
      "",
  };
  // One subject for every attempt below, so a single count at the end covers them all.
  const auto subject = UniqueAddress("refused");
  for (const auto& address : bad_addresses) {
    SCOPED_TRACE(address);
    // Each address is tried as the recipient with a good sender, then as the sender with a good
    // recipient; the expected prefix tells which of the two was refused. Eleven addresses make 22
    // attempts.
    for (const auto& [prefix, from, to] :
         {std::tuple{std::string("failed to set formatted TO address: "), settings_.from_address, address},
          std::tuple{std::string("failed to set ENVELOPE FROM address: "), address, UniqueAddress("ok")}}) {
      auto client = Client([&](config::SmtpSettings& s) { s.from_address = from; });
      auto error = ErrorOf([&] { client.SendEmail(subject, to, "Name", "<p>x</p>"); });
      EXPECT_TRUE(error.starts_with(prefix)) << error;
      // Text beyond the prefix means that a reason follows it.
      EXPECT_GT(error.size(), prefix.size()) << "names no cause";
      EXPECT_FALSE(error.ends_with("\n")) << error;
    }
  }
  // Specials such as quotes and commas are allowed in a name, as the delivery test shows; what is
  // refused here is a line break, even a lone CR.
  for (const std::string name : {"Eve\r\nBcc: x@example.test", "Eve\n", "\r"}) {
    SCOPED_TRACE(name);
    for (const auto& [prefix, from_name, to_name] :
         {std::tuple{std::string("failed to set formatted TO address: "), settings_.from_name, name},
          std::tuple{std::string("failed to set formatted FROM address: "), name, std::string("Name")}}) {
      auto client = Client([&](config::SmtpSettings& s) { s.from_name = from_name; });
      auto error = ErrorOf([&] { client.SendEmail(subject, UniqueAddress("name"), to_name, "<p>x</p>"); });
      EXPECT_TRUE(error.starts_with(prefix)) << error;
    }
  }
  EXPECT_EQ(MailsWithSubject(subject), 0u);
}

TEST_F(SmtpTest, PortOutsideTheRangeFailsToCreateTheClient) {
  // The values just outside both ends, and -1. Cut to 16 bits, 65536 would become 0 and -1 would
  // become 65535, a usable port, so the check has to see the full 64-bit value.
  for (int64_t port : {int64_t{0}, int64_t{-1}, int64_t{65536}}) {
    SCOPED_TRACE(port);
    auto client = Client([&](config::SmtpSettings& s) { s.port = port; });
    // The client is built outside ErrorOf, so the error has to come from SendEmail and not from
    // the constructor.
    EXPECT_EQ(ErrorOf([&] { client.SendEmail("x", UniqueAddress("port"), "", "x"); }),
              "failed to create mail client: port must be between 1 and 65535\n");
  }
}

TEST_F(SmtpTest, ABadHostFailsToCreateTheClient) {
  // Within a URL a slash would start a path and an at sign would end the user part, so such text
  // would not be read as a host alone.
  for (std::string host : {"", "mail.example.test/path", "user@mail.example.test", "bad host"}) {
    SCOPED_TRACE(host);
    auto client = Client([&](config::SmtpSettings& s) { s.host = host; });
    auto error = ErrorOf([&] { client.SendEmail("x", UniqueAddress("host"), "", "x"); });
    EXPECT_TRUE(error.starts_with("failed to create mail client: ")) << error;
    EXPECT_TRUE(error.ends_with("\n")) << error;
  }
}

TEST_F(SmtpTest, SendFailuresNameCurlsCauseAndNeverThePassword) {
  // Contains the real password, so a message that echoes the attempted one fails both searches
  // below.
  const auto wrong_password = "wrong-" + settings_.password + "-Zq9";
  struct Case {
    std::string label;
    std::function<void(config::SmtpSettings&)> change;
  };
  // The changes run when Client is called in the loop, so FreePort picks its port just before the
  // send that needs it.
  const Case cases[] = {
      {"wrong password", [&](config::SmtpSettings& s) { s.password = wrong_password; }},
      {"unknown user", [&](config::SmtpSettings& s) { s.username = "nobody"; }},
      {"nothing listening", [](config::SmtpSettings& s) { s.port = FreePort(); }},
  };
  const auto subject = UniqueAddress("failing");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto client = Client(c.change);
    auto error = ErrorOf([&] { client.SendEmail(subject, UniqueAddress("fail"), "", "<p>x</p>"); });
    EXPECT_TRUE(error.starts_with("failed to send mail: ")) << error;
    // The prefix and newline alone are the length of a message without a cause.
    EXPECT_GT(error.size(), std::string("failed to send mail: \n").size()) << "names no cause";
    EXPECT_TRUE(error.ends_with("\n")) << error;
    EXPECT_EQ(error.find(wrong_password), std::string::npos) << error;
    EXPECT_EQ(error.find(settings_.password), std::string::npos) << error;
  }
  EXPECT_EQ(MailsWithSubject(subject), 0u);
}

// Sets an environment variable for one scope; the tests run on one thread.
class EnvOverride {
 public:
  // Copies the old value, because setenv may invalidate the pointer getenv returned. A null value
  // unsets the variable. Only the pointer to the name is kept, so the name must outlive the
  // object.
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvOverride() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  // Empty optional means the variable was not set, which differs from set to an empty string; the
  // destructor restores either state.
  std::optional<std::string> old_;
};

TEST_F(SmtpTest, AnUntrustedCertificateIsRefused) {
  const auto to = UniqueAddress("untrusted");
  {
    EnvOverride no_ca("SMTP_CA_FILE", nullptr);  // the stand-in's certificate is self-signed
    // The client is both built and used while the override is in force. The block's end restores
    // the variable before the next check, which needs the certificate trusted so that only the
    // host name is wrong.
    auto error = ErrorOf([&] { Client().SendEmail("x", to, "", "<p>x</p>"); });
    EXPECT_TRUE(error.starts_with("failed to send mail: ")) << error;
  }
  {
    // A trusted certificate for another name: it names 127.0.0.1 only.
    auto error = ErrorOf(
        [&] { Client([](config::SmtpSettings& s) { s.host = "localhost"; }).SendEmail("x", to, "", "<p>x</p>"); });
    EXPECT_TRUE(error.starts_with("failed to send mail: ")) << error;
  }
  // Both attempts used this recipient, so one lookup covers them.
  EXPECT_FALSE(MailTo(to));
}

}  // namespace
