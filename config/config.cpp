#include "config/config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "config/logger.hpp"
#include "base/net_address.hpp"

namespace config {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The same tree with every key lower-cased; tables whose names differ only by case merge, so
// [Middleware.Cors] and [middleware.AuditTrails] both land under "middleware".
toml::table Lowered(const toml::table& in) {
  toml::table out;
  for (auto&& [k, v] : in) {
    std::string key = Lower(k.str());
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

const toml::node* FindKey(const toml::table* table, std::string_view key) {
  return table ? table->get(key) : nullptr;
}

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
      if (auto v = n->value<std::string>(); v && n->is_string()) out = *v;
      else TypeError(key, "text", *n);
    }
  }
  void Flag(std::string_view key, bool& out) const {
    if (auto* n = FindKey(table, key)) {
      if (n->is_boolean()) out = *n->value<bool>();
      else TypeError(key, "boolean", *n);
    }
  }
  void Number(std::string_view key, int64_t& out) const {
    if (auto* n = FindKey(table, key)) {
      if (n->is_integer()) out = *n->value<int64_t>();
      else TypeError(key, "integer", *n);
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
      if (n->is_string()) out = *n->value<std::string>();
      else if (n->is_integer()) out = std::to_string(*n->value<int64_t>());
      else TypeError(key, "text or integer", *n);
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

  Section viewers{FindTable(&root, {"viewers"})};
  viewers.Flag("cache", c.viewers.cache);
  viewers.Number("cache-bytes", c.viewers.cache_bytes);
  viewers.Number("object-bytes", c.viewers.object_bytes);
  viewers.Number("names", c.viewers.names);
}

// TOML allows characters beyond ASCII only inside strings and comments, and the parser reaches
// undefined behaviour on some of them elsewhere (bare keys, values), so such a file is refused
// before it is parsed, naming the line.
void RefuseNonAsciiOutsideStrings(std::string_view text) {
  enum class In { Plain, Basic, Literal, MultiBasic, MultiLiteral, Comment } in = In::Plain;
  size_t line = 1;
  const auto starts = [&](size_t i, std::string_view s) { return text.substr(i, s.size()) == s; };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Plain;
      continue;
    }
    const bool escape = c == '\\' && i + 1 < text.size() && text[i + 1] != '\n';
    switch (in) {
      case In::Plain:
        if (static_cast<unsigned char>(c) >= 0x80)
          throw ConfigError("toml: a character beyond ASCII outside a string or comment (line " +
                            std::to_string(line) + ")");
        if (c == '#') in = In::Comment;
        else if (starts(i, R"(""")")) in = In::MultiBasic, i += 2;
        else if (starts(i, "'''")) in = In::MultiLiteral, i += 2;
        else if (c == '"') in = In::Basic;
        else if (c == '\'') in = In::Literal;
        break;
      case In::Basic:
        if (escape) ++i;
        else if (c == '"') in = In::Plain;
        break;
      case In::Literal:
        if (c == '\'') in = In::Plain;
        break;
      case In::MultiBasic:
        if (escape) ++i;
        else if (starts(i, R"(""")")) in = In::Plain, i += 2;
        break;
      case In::MultiLiteral:
        if (starts(i, "'''")) in = In::Plain, i += 2;
        break;
      case In::Comment: break;
    }
  }
}

// Decodes into `out`, which keeps whatever was decoded before a failure.
void DecodeInto(std::string_view text, Config& out) {
  RefuseNonAsciiOutsideStrings(text);
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << "toml: " << e.description() << " (line " << e.source().begin.line << ")";
    throw ConfigError(msg.str());
  }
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
