#pragma once
// The configuration record: read once from config/toml/<name>.toml, never written afterwards.
// A key that the file leaves out keeps the zero value of its type; each reader decides what
// that means.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace config {

struct AppConfig {
  std::string name, host, domain, port, external_port;
  bool print_routes{}, prefork{}, production{};
  int64_t idle_timeout{}, body_limit{};
  std::string frontend_url, local_token_key;
  // Addresses or networks (CIDR) of the proxies in front of the service, whose X-Forwarded-For
  // names the client; empty: the connection's peer is the client.
  std::vector<std::string> trusted_proxies;
};

struct PostgresConfig {
  std::string dsn, log_mode;
  bool migrate{}, seed{};
  int64_t max_open_conns{};  // connections of this process's pool; 0: the default (16)
};

struct LoggerConfig {
  std::string time_format;
  std::string level;  // a level name or its number; empty means debug
  bool prettier{};
};

struct SwitchConfig {
  bool enable{};
};
struct CompressConfig {
  bool enable{};
  int64_t level{};
};
struct MonitorConfig {
  bool enable{};
  std::string path;
};
struct CorsConfig {
  bool enable{};
  std::string allow_origins;
};
struct LimiterConfig {
  bool enable{};
  int64_t max{}, expiration_seconds{};
};
struct CsrfConfig {
  bool enable{};
  std::string cookie_name, cookie_same_site;
  bool cookie_secure{}, cookie_session_only{}, cookie_http_only{};
};
struct AuditTrailsConfig {
  bool enable{};
  int64_t retention{};
};
struct MiddlewareConfig {
  CompressConfig compress;
  SwitchConfig recover;
  MonitorConfig monitor;
  SwitchConfig pprof;
  CorsConfig cors;
  LimiterConfig limiter;
  CsrfConfig csrf;
  AuditTrailsConfig audit_trails;
};

struct MinioStorageConfig {
  std::string endpoint, access_key_id, secret_access_key;
  bool use_ssl{};
  std::string bucket_name, location;
  int64_t max_idle_conns{};  // kept-alive connections to the store; 0 or less takes 64
};

// The file viewers' memory in each process ([viewers]); 0 or less takes the default.
struct ViewersConfig {
  bool cache = true;       // false: every view asks the database and the store
  int64_t cache_bytes{};   // every kept object together (64 MiB)
  int64_t object_bytes{};  // the largest object kept; larger ones are always streamed (1 MiB)
  int64_t names{};         // stored names remembered with the object they name (10000)
  // The values in force: each as configured, or its default; all 0 when the cache is off.
  constexpr ViewersConfig Effective() const {
    if (!cache) return {false, 0, 0, 0};
    return {true, cache_bytes > 0 ? cache_bytes : 64 << 20, object_bytes > 0 ? object_bytes : 1 << 20,
            names > 0 ? names : 10000};
  }
};

struct KeycloakSettings {
  std::string endpoint, realm, client_id, client_secret, admin_username, admin_password;
};

struct SmtpSettings {
  std::string host;
  int64_t port{};
  std::string username, password, from_address, from_name;
};

// Bounds on the work one request may ask for ([limits]); 0 or less takes the default.
struct LimitsConfig {
  int64_t page_rows{};          // rows of one list page, "every row" (a negative limit) included
  int64_t upload_files{};       // files of one upload request
  int64_t list_ids{};           // entries of one comma-separated id list
  int64_t levels_per_tenant{};  // user levels one tenant holds (each is a total the article writes keep)
  // Mails within a quarter hour: to one address, asked for from one client address, and
  // forgotten-password requests for one account.
  int64_t mails_per_recipient{}, mails_per_address{}, resets_per_account{};
  // The bounds in force: each value as configured, or its default.
  constexpr LimitsConfig Effective() const {
    const auto or_default = [](int64_t value, int64_t fallback) { return value > 0 ? value : fallback; };
    return {or_default(page_rows, 1000),        or_default(upload_files, 20),       or_default(list_ids, 100),
            or_default(levels_per_tenant, 500), or_default(mails_per_recipient, 5), or_default(mails_per_address, 20),
            or_default(resets_per_account, 3)};
  }
};

struct Config {
  AppConfig app;
  PostgresConfig postgres;  // [db.postgres]
  LoggerConfig logger;
  MiddlewareConfig middleware;
  MinioStorageConfig minio;  // [ObjectStorage.MinioStorage]
  KeycloakSettings keycloak;
  SmtpSettings smtp;
  LimitsConfig limits;
  ViewersConfig viewers;
};

// Thrown for a file that cannot be read or decoded; what() is the reader's or decoder's text.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The project's root: $APP_ROOT when set, else the first of the working directory and its
// parents that holds config/toml.
std::filesystem::path ProjectRoot();

// Reads config/toml/<name>.toml under the project's root. Throws ConfigError.
Config ParseConfig(const std::string& name);
// Decodes TOML text; section and key names match regardless of case, unknown keys are ignored.
Config ParseConfigText(std::string_view toml_text);

// Loads "config"; on failure logs "config not found" at panic level (which stops the process),
// except in a pre-fork worker, which carries on with what was decoded.
Config NewConfig();

// The environment variable that marks a pre-forked worker process ("1"), and whether this
// process is one.
inline constexpr const char* kPreforkChildEnv = "PREFORK_CHILD";
bool IsPreforkChild();

// Splits a listen address at its last ':' into host and port.
std::pair<std::string, std::string> ParseAddress(std::string_view raw);

}  // namespace config
