/*
 * Checks how TOML text becomes the service's configuration, how command-line flags override it,
 * and what the logger writes. Most configuration tests pass text to ParseConfigText and compare
 * fields, while a few read the shipped configuration through ParseConfig. Zero stands for a key
 * that was not given, and the Effective() methods turn it into a default. The logger tests capture
 * lines in memory or, where threads and process exit matter, read debug.log back from a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "app/boot/webserver.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"

namespace {

// Splitting at the last colon keeps an IPv6 host whole: "[::1]:80" gives "[::1]" and "80",
// brackets included. Text without a colon is all host, so a bare "8800" yields no port.
TEST(ParseAddress, SplitsAtTheLastColon) {
  struct Case {
    const char* raw;
    const char* host;
    const char* port;
  } cases[] = {
      {":8800", "", "8800"}, {"127.0.0.1:8800", "127.0.0.1", "8800"}, {"8800", "8800", ""}, {"[::1]:80", "[::1]", "80"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [host, port] = config::ParseAddress(c.raw);
    EXPECT_EQ(host, c.host) << c.raw;
    EXPECT_EQ(port, c.port) << c.raw;
  }
}

TEST(ParseConfig, SectionAndKeyNamesMatchRegardlessOfCase) {
  // Section and key names are mixed in case on purpose, and a dash in a key stands for the
  // underscore in its field, as idle-timeout for idle_timeout. The unknown section must be passed
  // over without an error.
  auto cfg = config::ParseConfigText(R"(
[App]
Name = "svc"
PORT = ":9000"
idle-timeout = 5
[Middleware.Cors]
Enable = true
allow-origins = "http://a.test"
[db.Postgres]
DSN = "postgresql://x"
Migrate = true
[middleware.AuditTrails]
retention = 7
[objectstorage.miniostorage]
bucket-name = "files"
[unknown]
whatever = 1
)");
  EXPECT_EQ(cfg.app.name, "svc");
  EXPECT_EQ(cfg.app.port, ":9000");
  EXPECT_EQ(cfg.app.idle_timeout, 5);
  EXPECT_TRUE(cfg.middleware.cors.enable);
  EXPECT_EQ(cfg.middleware.cors.allow_origins, "http://a.test");
  EXPECT_EQ(cfg.postgres.dsn, "postgresql://x");
  EXPECT_TRUE(cfg.postgres.migrate);
  // The key is absent from the text, so this shows that setting migrate does not touch its
  // neighbour.
  EXPECT_FALSE(cfg.postgres.seed);
  EXPECT_EQ(cfg.middleware.audit_trails.retention, 7);
  EXPECT_EQ(cfg.minio.bucket_name, "files");
}

TEST(ParseConfig, TrustedProxiesAreAListOfAddressesAndNetworks) {
  EXPECT_TRUE(config::ParseConfigText("[app]\nname = \"x\"\n").app.trusted_proxies.empty());
  const auto cfg =
      config::ParseConfigText("[APP]\nTrusted-Proxies = [\"10.0.0.5\", \"172.16.0.0/12\", \"2001:db8::/32\"]\n");
  EXPECT_EQ(cfg.app.trusted_proxies, (std::vector<std::string>{"10.0.0.5", "172.16.0.0/12", "2001:db8::/32"}));
  // The shipped configuration trusts no proxy.
  EXPECT_TRUE(config::ParseConfig("config").app.trusted_proxies.empty());
}

// A section that is present but incomplete must not fill in limits of its own: max stays 0
// although the limiter is enabled.
TEST(ParseConfig, MissingKeysKeepZeroValues) {
  auto cfg = config::ParseConfigText("[middleware.limiter]\nenable = true\n");
  EXPECT_TRUE(cfg.middleware.limiter.enable);
  EXPECT_EQ(cfg.middleware.limiter.max, 0);
  EXPECT_EQ(cfg.middleware.limiter.expiration_seconds, 0);
  EXPECT_EQ(cfg.app.body_limit, 0);
  EXPECT_EQ(cfg.logger.level, "");
}

// Zero and negative sizes both mean the default: 64 << 20 is 67,108,864 bytes in all and 1 << 20
// is 1,048,576 per object. With the cache off the sizes come out as 0 even when the text sets one,
// so callers can go by the sizes alone.
TEST(ParseConfig, TheViewersMemoryTakesItsSizesOrTheirDefaults) {
  struct Case {
    const char* text;
    config::ViewersConfig effective;
  } cases[] = {
      {"", {true, 64 << 20, 1 << 20, 10000}},
      {"[Viewers]\nCache-Bytes = 1000\nobject-bytes = 10\nnames = 5\n", {true, 1000, 10, 5}},
      {"[viewers]\ncache-bytes = 0\nobject-bytes = -1\n", {true, 64 << 20, 1 << 20, 10000}},
      {"[viewers]\ncache = false\ncache-bytes = 1000\n", {false, 0, 0, 0}},  // off: nothing is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = config::ParseConfigText(c.text).viewers.Effective();
    EXPECT_EQ(v.cache, c.effective.cache);
    EXPECT_EQ(v.cache_bytes, c.effective.cache_bytes);
    EXPECT_EQ(v.object_bytes, c.effective.object_bytes);
    EXPECT_EQ(v.names, c.effective.names);
  }
  EXPECT_EQ(config::ParseConfigText("[objectstorage.miniostorage]\nmax-idle-conns = 128\n").minio.max_idle_conns, 128);
  // The shipped configuration keeps the defaults.
  const auto shipped = config::ParseConfig("config");
  EXPECT_TRUE(shipped.viewers.cache);
  // Read through Effective(), so this holds whether the file states the size or leaves it out.
  EXPECT_EQ(shipped.viewers.Effective().cache_bytes, 64 << 20);
}

// Each bound falls back separately: a zero or negative count takes its default while the others
// keep what the text says.
TEST(ParseConfig, TheMailBoundsTakeTheirCountsOrTheirDefaults) {
  struct Case {
    const char* text;
    int64_t recipient, address, account;
  } cases[] = {
      {"", 5, 20, 3},
      {"[Limits]\nMails-Per-Recipient = 2\nmails-per-address = 7\nresets-per-account = 1\n", 2, 7, 1},
      {"[limits]\nmails-per-recipient = 0\nmails-per-address = -4\n", 5, 20, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto limits = config::ParseConfigText(c.text).limits.Effective();
    EXPECT_EQ(limits.mails_per_recipient, c.recipient);
    EXPECT_EQ(limits.mails_per_address, c.address);
    EXPECT_EQ(limits.resets_per_account, c.account);
  }
  // The shipped configuration states the defaults.
  const auto shipped = config::ParseConfig("config").limits;
  // These are the raw fields without Effective(), so a key missing from the file would show as 0
  // and fail.
  EXPECT_EQ(shipped.mails_per_recipient, 5);
  EXPECT_EQ(shipped.mails_per_address, 20);
  EXPECT_EQ(shipped.resets_per_account, 3);
}

// The level is kept as text whichever way it was written, and ParseLevel reads it later. Names
// match in any case, "2" and "warn" are the same level, and an empty level means Debug, which the
// tests below rely on when they set none.
TEST(ParseConfig, LoggerLevelTakesANameOrANumber) {
  EXPECT_EQ(config::ParseConfigText("[logger]\nlevel = 2\n").logger.level, "2");
  EXPECT_EQ(config::ParseConfigText("[logger]\nlevel = \"warn\"\n").logger.level, "warn");
  EXPECT_EQ(logger::ParseLevel("2"), logger::Level::Warn);
  EXPECT_EQ(logger::ParseLevel("WARN"), logger::Level::Warn);
  EXPECT_EQ(logger::ParseLevel(""), logger::Level::Debug);
  EXPECT_EQ(logger::ParseLevel("-1"), logger::Level::Trace);
  EXPECT_EQ(logger::ParseLevel("7"), logger::Level::Disabled);
}

// Text the TOML parser would misread (its own assumptions broken): characters beyond ASCII
// outside strings and comments, and table headers that do not begin with a key, are refused
// naming the line; so is any other text that breaks the parser's assumptions, and the process
// goes on. Inside strings and comments such characters are taken.
TEST(ParseConfig, RefusesWhatTheParserWouldMisread) {
  const std::pair<std::string, std::string> refused[] = {
      {"\xC9\xAF", "toml: a character beyond ASCII outside a string or comment (line 1)"},
      {"[app]\n\xC3\xA9 = 1\n", "toml: a character beyond ASCII outside a string or comment (line 2)"},
      {"[app]\nname = \"x\" # ok\nport = \xC3\xA9\n",
       "toml: a character beyond ASCII outside a string or comment (line 3)"},
      {"[app]\nname = '''a\nb''' \xC3\xA9\n", "toml: a character beyond ASCII outside a string or comment (line 3)"},
      // A quote inside a value is no string: what follows is read as plain text.
      {"[app]\nname = 1\"caf\xC3\xA9\"\n", "toml: a character beyond ASCII outside a string or comment (line 2)"},
      {"[~]\n", "toml: a table header without a key (line 1)"},
      {"[app]\nname = \"x\"\n [[ =]]\n", "toml: a table header without a key (line 3)"},
      {"# [ok]\n[\t#]\n", "toml: a table header without a key (line 2)"},
      {"[", "toml: a table header without a key (line 1)"},
      {"[[\n", "toml: a table header without a key (line 1)"},
      // A closing brace where an array's next value begins breaks the parser's assumptions.
      {"g=[}\n", "toml: Error while parsing value: could not determine value type (line 1)"},
      {"a=[[}]]", "toml: Error while parsing value: could not determine value type (line 1)"},
      {"a={b=[}", "toml: Error while parsing value: could not determine value type (line 1)"},
      {"[app]\nname = \"x\"\nlist = [\n  1,\n}\n",
       "toml: Error while parsing value: could not determine value type (line 5)"},
      {"[app]\nlist = [ # note\n\n  }\n", "toml: Error while parsing value: could not determine value type (line 4)"},
  };
  for (const auto& [text, message] : refused) {
    try {
      config::ParseConfigText(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const config::ConfigError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // Counterparts to the refused texts, to keep the check from being too strict: the same
  // characters in the four kinds of string and in a comment, an escaped quote that does not end
  // its string, and lines that begin with a bracket inside an array.
  for (const char* text :
       {"[app]\nname = \"caf\xC3\xA9\"\n", "[app]\nname = 'caf\xC3\xA9'\n",
        "# caf\xC3\xA9\n[app]\nname = \"a\\\"\xC3\xA9\"\n", "[app]\nname = \"\"\"\n\xC3\xA9\n\"\"\"\n",
        "[app]\nname = '''\xC3\xA9'''\n", "[app]\nextra = [ 'a' , {k = \"\xC3\xA9\"},\n\"\xC3\xA9\"]\n",
        // Brackets at the start of a line that open values, not headers.
        "[app]\nnested = [\n[1, 2],\n  [3],\n]\n[ \"limits\" ]\n"}) {
    EXPECT_NO_THROW(config::ParseConfigText(text)) << text;
  }
  // Strings keep their text exactly, in whatever quotes they were written.
  const std::pair<std::string, std::string> kept[] = {
      {"[app]\nname = 'caf\xC3\xA9 \\ \"q\"'\n", "caf\xC3\xA9 \\ \"q\""},
      {"[app]\nname = '''a\n\xF0\x9F\x91\x8B \\'''\n", "a\n\xF0\x9F\x91\x8B \\"},
      {"[app]\nname = \"\\t\xC3\xA9\" # \xC3\xA9\n", "\t\xC3\xA9"},
  };
  for (const auto& [text, name] : kept) EXPECT_EQ(config::ParseConfigText(text).app.name, name) << text;
}

// Values are not converted between types: app.port must be a string, smtp.port a number, prefork a
// boolean. A trusted proxy must be an address or network in a list, so a lone string, a number and
// a host name are all refused at load time.
TEST(ParseConfig, RefusesBrokenFilesAndWrongTypes) {
  for (const char* text :
       {"[app\nname = 1", "[app]\nport = 8800\n", "[app]\nprefork = \"yes\"\n", "[smtp]\nport = \"25\"\n",
        "[app]\ntrusted-proxies = \"10.0.0.1\"\n", "[app]\ntrusted-proxies = [1]\n",
        "[app]\ntrusted-proxies = [\"10.0.0.1\", \"proxy.lan\"]\n"}) {
    EXPECT_THROW(config::ParseConfigText(text), config::ConfigError) << text;
  }
}

// A flag that is absent keeps the configured default, and one that is present wins in both
// directions: "-migrate=false" turns off a configured true. One or two dashes are accepted, as are
// 1 and 0. After "positional" the remaining arguments are not read, so migrate stays false there.
TEST(ParseFlags, CommandLineOverridesTheConfiguredDefaults) {
  struct Case {
    std::vector<std::string> args;
    boot::Flags defaults;
    bool migrate, seed;
  } cases[] = {
      {{}, {false, false}, false, false},
      {{}, {true, true}, true, true},
      {{"-migrate"}, {false, false}, true, false},
      {{"--seed", "-migrate=true"}, {false, false}, true, true},
      {{"-migrate=false"}, {true, false}, false, false},
      {{"-seed=0", "-migrate=1"}, {false, true}, true, false},
      {{"positional", "-migrate"}, {false, false}, false, false},  // parsing stops at a non-flag
  };
  for (const auto& c : cases) {
    auto f = boot::ParseFlags(c.args, c.defaults);
    EXPECT_EQ(f.migrate, c.migrate);
    EXPECT_EQ(f.seed, c.seed);
  }
  EXPECT_THROW(boot::ParseFlags({"-other"}, {}), std::invalid_argument);
  // Flags read true/false texts strictly: no check-box "on", no empty value.
  for (const char* arg : {"-migrate=maybe", "-migrate=on", "-migrate="})
    EXPECT_THROW(boot::ParseFlags({arg}, {}), std::invalid_argument) << arg;
}

TEST(Logger, WritesJsonLinesFilteredByLevel) {
  config::Config cfg;
  cfg.logger.level = "warn";
  auto log = logger::Logger::FromConfig(cfg);
  std::vector<std::string> lines;
  log->set_capture([&](std::string_view l) { lines.emplace_back(l); });
  bool written = false;
  // Notes that it was called as well as adding raw JSON, which is how the test can tell whether a
  // filtered line still did the work of building its fields.
  const auto page = [&](std::string& out) { written = true, out += "[1,2]"; };
  log->Info().Json("rows", page).Msg("Connected the database succesfully!");
  EXPECT_FALSE(written);  // a line below the level builds none of its fields
  log->Warn().Str("k", "v\"").Json("rows", page).Bool("b", true).Err("boom").Msg("careful");
  log->Error().Msg("");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find(R"({"level":"warn","time":)"), 0u) << lines[0];
  // The error comes before the other fields although Err() is called after them; the rest keep the
  // order of their calls. The text is searched for, not compared whole, because the time before it
  // changes from run to run.
  EXPECT_NE(lines[0].find(R"("error":"boom","k":"v\"","rows":[1,2],"b":true,"message":"careful"})"), std::string::npos)
      << lines[0];
  EXPECT_NO_THROW(boost::json::parse(lines[0]));
  EXPECT_EQ(lines[1].find("message"), std::string::npos);  // an empty message is left out
}

// No level is set either, and the default lets an Info line through.
TEST(Logger, EmptyTimeFormatWritesUnixSeconds) {
  config::Config cfg;
  auto log = logger::Logger::FromConfig(cfg);
  std::string line;
  log->set_capture([&](std::string_view l) { line = l; });
  log->Info().Msg("x");
  auto pos = line.find("\"time\":");
  ASSERT_NE(pos, std::string::npos);
  // The text "time": with its quotes and colon is 7 characters, so this looks at the first
  // character of the value. A digit there means a bare number; a formatted time would begin with a
  // quote.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[pos + 7]))) << line;
}

// Lines are written by the logger's own thread: in a directory of their own, with `prettier`
// (stdout and ./debug.log), the test reads back what reached the file.
class LoggerOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("logger-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    // Must happen before a logger is made, since ./debug.log is relative to the working directory.
    // The old directory is saved first so that TearDown can go back.
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Go back before deleting, so that the process is not left in a directory that no longer
    // exists and later tests find their relative paths.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  static std::shared_ptr<logger::Logger> Prettier() {
    config::Config cfg;
    cfg.logger.prettier = true;
    return logger::Logger::FromConfig(cfg);
  }
  // Call this after the logger has been released or its process has ended; before that, lines may
  // still be waiting in the logger's thread.
  std::vector<std::string> Written() const {
    std::ifstream in(dir_ / "debug.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::filesystem::path dir_, previous_;
};

TEST_F(LoggerOutput, EveryLineOfEveryThreadIsWrittenWholeAndInItsOrder) {
  constexpr int kThreads = 4, kLines = 500;
  {
    auto log = Prettier();
    std::vector<std::thread> threads;
    // Long lines make it likelier that a write broken up by another thread would show as JSON that
    // does not parse.
    const std::string padding(200, 'x');
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) log->Info().Int("thread", t).Int("seq", i).Str("pad", padding).Msg();
      });
    // The threads use the logger and the padding by reference, so they must end before the block
    // does. The loop index is captured by value because it changes while they run.
    for (auto& th : threads) th.join();
  }  // the last owner's release writes what still waits
  std::vector<int> next(kThreads, 0);
  const auto lines = Written();
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  for (const auto& line : lines) {
    const auto o = boost::json::parse(line).as_object();
    const auto t = o.at("thread").as_int64();
    // Threads may interleave freely, but within one thread the numbers must rise by one from 0.
    // With the total of 4 * 500 = 2000 checked above, this rules out lost, repeated and reordered
    // lines.
    EXPECT_EQ(o.at("seq").as_int64(), next[t]++) << "thread " << t;
  }
}

TEST_F(LoggerOutput, AFatalLineAndEveryLineBeforeItAreOutBeforeTheProcessEnds) {
  // The block runs in a child process, which Fatal() must end with status 1 before the logger is
  // released by leaving the scope. The child writes in the same working directory, so the parent
  // can read its file afterwards and expects 100 lines plus the fatal one.
  EXPECT_EXIT(
      {
        auto log = Prettier();
        for (int i = 0; i < 100; ++i) log->Info().Int("seq", i).Msg();
        log->Fatal().Msg("the end");
      },
      ::testing::ExitedWithCode(1), "");
  const auto lines = Written();
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_NE(lines.back().find(R"("message":"the end")"), std::string::npos) << lines.back();
}

}  // namespace
