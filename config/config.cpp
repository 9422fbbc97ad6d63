#include "config/config.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// The TOML parser states its own assumptions with TOML_ASSERT; a build with NDEBUG takes them for
// granted, and some malformed files break them ("g=[}"), which is undefined behaviour. Here
// they are always checked, and a broken one is counted, not thrown: many sit in noexcept
// functions, where a throw would end the process. The parser's own checks that follow refuse
// such text as a parse error naming its line; a file that broke one is refused even if the
// parser took it.
namespace config {
namespace {
thread_local int broken_parser_assumptions = 0;
}  // namespace
}  // namespace config
#ifdef NDEBUG
#define CONFIG_RESTORE_NDEBUG
#undef NDEBUG
#endif
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : static_cast<void>(++::config::broken_parser_assumptions))
#include <toml++/toml.h>
#ifdef CONFIG_RESTORE_NDEBUG
#define NDEBUG
#undef CONFIG_RESTORE_NDEBUG
#endif

#include "base/net_address.hpp"
#include "base/text.hpp"
#include "config/logger.hpp"

namespace config {
namespace {

// The same tree with every key lower-cased; tables whose names differ only by case merge, so
// [Middleware.Cors] and [middleware.AuditTrails] both land under "middleware".
toml::table Lowered(const toml::table& in) {
  toml::table out;
  for (auto&& [k, v] : in) {
    std::string key = service::AsciiLower(k.str());
    if (const auto* sub = v.as_table()) {
      auto lowered = Lowered(*sub);
      if (auto* existing = out.get_as<toml::table>(key)) {
        for (auto&& [k2, v2] : lowered) existing->insert_or_assign(k2, v2);
      } else {
        out.insert_or_assign(key, std::move(lowered));
      }
    } else {
      out.insert_or_assign(key, v);
    }
  }
  return out;
}

const toml::node* FindKey(const toml::table* table, std::string_view key) { return table ? table->get(key) : nullptr; }

const toml::table* FindTable(const toml::table* root, std::initializer_list<std::string_view> path) {
  const toml::table* t = root;
  for (auto part : path) {
    const toml::node* n = FindKey(t, part);
    t = n ? n->as_table() : nullptr;
    if (!t) return nullptr;
  }
  return t;
}

[[noreturn]] void TypeError(std::string_view key, std::string_view want, const toml::node& n) {
  std::ostringstream msg;
  msg << "toml: cannot decode " << n.type() << " into " << want << " field '" << key << "' (line "
      << n.source().begin.line << ")";
  throw ConfigError(msg.str());
}

// Readers for one section: each fills its field when the key is present, and refuses a value of
// the wrong type.
struct Section {
  const toml::table* table;

  void Text(std::string_view key, std::string& out) const {
    if (auto* n = FindKey(table, key)) {
      if (auto v = n->value<std::string>(); v && n->is_string())
        out = *v;
      else
        TypeError(key, "text", *n);
    }
  }
  void Flag(std::string_view key, bool& out) const {
    if (auto* n = FindKey(table, key)) {
      if (n->is_boolean())
        out = *n->value<bool>();
      else
        TypeError(key, "boolean", *n);
    }
  }
  void Number(std::string_view key, int64_t& out) const {
    if (auto* n = FindKey(table, key)) {
      if (n->is_integer())
        out = *n->value<int64_t>();
      else
        TypeError(key, "integer", *n);
    }
  }
  // A list of texts.
  void TextList(std::string_view key, std::vector<std::string>& out) const {
    if (auto* n = FindKey(table, key)) {
      const auto* list = n->as_array();
      if (!list) TypeError(key, "list of texts", *n);
      out.clear();
      for (const auto& item : *list) {
        if (!item.is_string()) TypeError(key, "list of texts", item);
        out.push_back(*item.value<std::string>());
      }
    }
  }
  // A text or a number, kept as text (the logger's level).
  void TextOrNumber(std::string_view key, std::string& out) const {
    if (auto* n = FindKey(table, key)) {
      if (n->is_string())
        out = *n->value<std::string>();
      else if (n->is_integer())
        out = std::to_string(*n->value<int64_t>());
      else
        TypeError(key, "text or integer", *n);
    }
  }
};

void Decode(const toml::table& root, Config& c) {
  Section app{FindTable(&root, {"app"})};
  app.Text("name", c.app.name);
  app.Text("host", c.app.host);
  app.Text("domain", c.app.domain);
  app.Text("port", c.app.port);
  app.Text("external-port", c.app.external_port);
  app.Flag("print-routes", c.app.print_routes);
  app.Flag("prefork", c.app.prefork);
  app.Flag("production", c.app.production);
  app.Number("idle-timeout", c.app.idle_timeout);
  app.Number("body-limit", c.app.body_limit);
  app.Text("frontend-url", c.app.frontend_url);
  app.Text("local-token-key", c.app.local_token_key);
  app.TextList("trusted-proxies", c.app.trusted_proxies);
  try {
    (void)net::AddressSet(c.app.trusted_proxies);  // a bad entry stops the start here
  } catch (const std::invalid_argument& e) {
    throw ConfigError(e.what());
  }

  Section pg{FindTable(&root, {"db", "postgres"})};
  pg.Text("dsn", c.postgres.dsn);
  pg.Text("log-mode", c.postgres.log_mode);
  pg.Flag("migrate", c.postgres.migrate);
  pg.Flag("seed", c.postgres.seed);
  pg.Number("max-open-conns", c.postgres.max_open_conns);

  Section log{FindTable(&root, {"logger"})};
  log.Text("time-format", c.logger.time_format);
  log.TextOrNumber("level", c.logger.level);
  log.Flag("prettier", c.logger.prettier);

  auto& m = c.middleware;
  Section compress{FindTable(&root, {"middleware", "compress"})};
  compress.Flag("enable", m.compress.enable);
  compress.Number("level", m.compress.level);
  Section{FindTable(&root, {"middleware", "recover"})}.Flag("enable", m.recover.enable);
  Section monitor{FindTable(&root, {"middleware", "monitor"})};
  monitor.Flag("enable", m.monitor.enable);
  monitor.Text("path", m.monitor.path);
  Section{FindTable(&root, {"middleware", "pprof"})}.Flag("enable", m.pprof.enable);
  Section cors{FindTable(&root, {"middleware", "cors"})};
  cors.Flag("enable", m.cors.enable);
  cors.Text("allow-origins", m.cors.allow_origins);
  Section limiter{FindTable(&root, {"middleware", "limiter"})};
  limiter.Flag("enable", m.limiter.enable);
  limiter.Number("max", m.limiter.max);
  limiter.Number("expiration_seconds", m.limiter.expiration_seconds);
  Section csrf{FindTable(&root, {"middleware", "csrf"})};
  csrf.Flag("enable", m.csrf.enable);
  csrf.Text("cookie-name", m.csrf.cookie_name);
  csrf.Text("cookie-same-site", m.csrf.cookie_same_site);
  csrf.Flag("cookie-secure", m.csrf.cookie_secure);
  csrf.Flag("cookie-session-only", m.csrf.cookie_session_only);
  csrf.Flag("cookie-http-only", m.csrf.cookie_http_only);
  Section audit{FindTable(&root, {"middleware", "audittrails"})};
  audit.Flag("enable", m.audit_trails.enable);
  audit.Number("retention", m.audit_trails.retention);

  Section minio{FindTable(&root, {"objectstorage", "miniostorage"})};
  minio.Text("endpoint", c.minio.endpoint);
  minio.Text("access-key-id", c.minio.access_key_id);
  minio.Text("secret-access-key", c.minio.secret_access_key);
  minio.Flag("use-ssl", c.minio.use_ssl);
  minio.Text("bucket-name", c.minio.bucket_name);
  minio.Text("location", c.minio.location);
  minio.Number("max-idle-conns", c.minio.max_idle_conns);

  Section kc{FindTable(&root, {"keycloak"})};
  kc.Text("endpoint", c.keycloak.endpoint);
  kc.Text("realm", c.keycloak.realm);
  kc.Text("client-id", c.keycloak.client_id);
  kc.Text("client-secret", c.keycloak.client_secret);
  kc.Text("admin-username", c.keycloak.admin_username);
  kc.Text("admin-password", c.keycloak.admin_password);

  Section smtp{FindTable(&root, {"smtp"})};
  smtp.Text("host", c.smtp.host);
  smtp.Number("port", c.smtp.port);
  smtp.Text("username", c.smtp.username);
  smtp.Text("password", c.smtp.password);
  smtp.Text("from-address", c.smtp.from_address);
  smtp.Text("from-name", c.smtp.from_name);

  Section limits{FindTable(&root, {"limits"})};
  limits.Number("page-rows", c.limits.page_rows);
  limits.Number("upload-files", c.limits.upload_files);
  limits.Number("list-ids", c.limits.list_ids);
  limits.Number("levels-per-tenant", c.limits.levels_per_tenant);
  limits.Number("mails-per-recipient", c.limits.mails_per_recipient);
  limits.Number("mails-per-address", c.limits.mails_per_address);
  limits.Number("resets-per-account", c.limits.resets_per_account);

  Section viewers{FindTable(&root, {"viewers"})};
  viewers.Flag("cache", c.viewers.cache);
  viewers.Number("cache-bytes", c.viewers.cache_bytes);
  viewers.Number("object-bytes", c.viewers.object_bytes);
  viewers.Number("names", c.viewers.names);
}

// The TOML parser reaches undefined behaviour on some characters beyond ASCII where it does not
// expect them (its tables of Unicode blanks are wrong), and on a table header that does not
// begin with a key. So it is given text of ASCII only that reads as `text` does: characters
// beyond ASCII in strings become \U escapes (literal strings become basic ones to hold them), in
// comments blanks. Elsewhere, where TOML allows none, they refuse the file naming the line, and
// so does such a header ("[~]", "[[", "[" alone).
std::string ParserText(std::string_view text) {
  enum class In { Plain, Basic, Literal, MultiBasic, MultiLiteral, Comment } in = In::Plain;
  size_t line = 1;
  int depth = 0;           // open brackets and braces of values
  bool line_start = true;  // only blanks so far on this line
  char before = '\n';      // the last character outside strings and blanks
  bool key_side = true;    // no `=` yet on this line: dots join keys, not digits
  std::string out;
  out.reserve(text.size());
  const auto starts = [&](size_t i, std::string_view s) { return text.substr(i, s.size()) == s; };
  const auto refuse = [&](const std::string& what) {
    throw ConfigError("toml: " + what + " (line " + std::to_string(line) + ")");
  };
  // The UTF-8 sequence at `i` as an escape; `i` is left on its last byte.
  const auto escape_at = [&](size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (more == 0 || lead >= 0xF8 || i + more >= text.size()) refuse("text that is not UTF-8");
    uint32_t point = lead & (0x3F >> more);
    for (size_t k = i + 1; k <= i + more; ++k) {
      if ((byte(k) & 0xC0) != 0x80) refuse("text that is not UTF-8");
      point = (point << 6) | (byte(k) & 0x3F);
    }
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\U%08X", static_cast<unsigned>(point));
    out += escaped;
    i += more;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    if (c == '\n') {
      ++line;
      line_start = true;
      before = '\n';
      if (depth == 0) key_side = true;
      if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Plain;
      out += c;
      continue;
    }
    const bool escape = c == '\\' && i + 1 < text.size() && text[i + 1] != '\n';
    const bool header = in == In::Plain && line_start && depth == 0 && c == '[';
    if (c != ' ' && c != '\t') line_start = false;
    if (header) {
      size_t k = i + 1;
      if (k < text.size() && text[k] == '[') ++k;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
      const char first = k < text.size() ? text[k] : '\n';
      const bool key = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') ||
                       (first >= '0' && first <= '9') || first == '_' || first == '-' || first == '"' ||
                       first == '\'' || first == ']';
      if (!key) refuse("a table header without a key");
      out += text.substr(i, k - i);
      i = k - 1;  // the header's name is read as plain text from here
      before = '[';
      continue;
    }
    switch (in) {
      case In::Plain: {
        if (!ascii) refuse("a character beyond ASCII outside a string or comment");
        if (c == '[' || c == '{')
          ++depth;
        else if ((c == ']' || c == '}') && depth > 0)
          --depth;
        // A quote opens a string only where a key or value begins; elsewhere (`1"x"`) the parser
        // reads on as plain text, and so does this scan.
        const char prior = before;
        const bool opens =
            std::string_view("\n=[,{").find(prior) != std::string_view::npos || (prior == '.' && key_side);
        if (c == '=' && depth == 0) key_side = false;
        // So does a bracket or brace where no value begins (`+[`): what follows is no value.
        if (c != ' ' && c != '\t') before = (c == '[' || c == '{') && !opens ? '?' : c;
        // Three quotes open a multi-line string only where a value begins; where a key does, they
        // are an empty key and a stray quote, and the parser stops there.
        const bool value = prior == '=' || ((prior == '[' || prior == ',') && depth > 0);
        if (c == '#') {
          in = In::Comment;
        } else if (opens && (starts(i, R"(""")") || starts(i, "'''"))) {
          if (value) {
            in = c == '"' ? In::MultiBasic : In::MultiLiteral;
            out += R"(""")";
            i += 2;
            continue;
          }
          out += c;  // the empty key; `before` is the quote, so the third opens nothing
          ++i;
        } else if (opens && c == '"') {
          in = In::Basic;
        } else if (opens && c == '\'') {
          in = In::Literal;
          out += '"';
          continue;
        }
        out += c;
        break;
      }
      case In::Basic:
      case In::MultiBasic:
        if (escape) {
          if (static_cast<unsigned char>(text[i + 1]) >= 0x80) refuse("an escape of a character beyond ASCII");
          out += text.substr(i, 2);
          ++i;
        } else if (!ascii) {
          escape_at(i);
        } else if (in == In::Basic && c == '"') {
          in = In::Plain, before = c, out += c;
        } else if (in == In::MultiBasic && starts(i, R"(""")")) {
          in = In::Plain, before = c, out += R"(""")", i += 2;
        } else {
          out += c;
        }
        break;
      case In::Literal:
      case In::MultiLiteral:
        if (in == In::Literal && c == '\'') {
          in = In::Plain, before = c, out += '"';
        } else if (in == In::MultiLiteral && starts(i, "'''")) {
          in = In::Plain, before = c, out += R"(""")", i += 2;
        } else if (!ascii) {
          escape_at(i);
        } else if (c == '\\' || c == '"') {
          out += '\\', out += c;
        } else {
          out += c;
        }
        break;
      case In::Comment:
        out += ascii ? c : ' ';
        break;
    }
  }
  return out;
}

// Decodes into `out`, which keeps whatever was decoded before a failure.
void DecodeInto(std::string_view text, Config& out) {
  const std::string ascii = ParserText(text);
  toml::table root;
  broken_parser_assumptions = 0;
  try {
    root = toml::parse(ascii);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << "toml: " << e.description() << " (line " << e.source().begin.line << ")";
    throw ConfigError(msg.str());
  }
  if (broken_parser_assumptions > 0) throw ConfigError("toml: malformed text the parser cannot read");
  Decode(Lowered(root), out);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("open " + path.string() + ": no such file or directory");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::filesystem::path ProjectRoot() {
  if (const char* env = std::getenv("APP_ROOT"); env && *env) return env;
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  for (auto d = dir; !d.empty(); d = d.parent_path()) {
    if (std::filesystem::is_directory(d / "config" / "toml", ec)) return d;
    if (d == d.parent_path()) break;
  }
  return dir;
}

Config ParseConfigText(std::string_view toml_text) {
  Config c;
  DecodeInto(toml_text, c);
  return c;
}

Config ParseConfig(const std::string& name) {
  return ParseConfigText(ReadFile(ProjectRoot() / "config" / "toml" / (name + ".toml")));
}

bool IsPreforkChild() {
  const char* v = std::getenv(kPreforkChildEnv);
  return v && std::string_view(v) == "1";
}

Config NewConfig() {
  Config c;
  try {
    DecodeInto(ReadFile(ProjectRoot() / "config" / "toml" / "config.toml"), c);
  } catch (const std::exception& e) {
    if (IsPreforkChild()) return c;
    logger::Default().Panic().Err(e).Msg("config not found");
  }
  return c;
}

std::pair<std::string, std::string> ParseAddress(std::string_view raw) {
  auto pos = raw.rfind(':');
  if (pos == std::string_view::npos) return {std::string(raw), ""};
  return {std::string(raw.substr(0, pos)), std::string(raw.substr(pos + 1))};
}

}  // namespace config
