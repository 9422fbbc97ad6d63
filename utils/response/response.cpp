#include "utils/response/response.hpp"

#include <boost/json/serialize.hpp>
#include <pqxx/except>

#include "app/database/errors.hpp"
#include "clients/object_store.hpp"
#include "config/logger.hpp"
#include "utils/validator/errors.hpp"
#include "web/context.hpp"
#include "web/status.hpp"

namespace response {

namespace {
constexpr const char* kBadValue = "The request holds a value that cannot be stored";
constexpr const char* kDatabaseFault = "Internal Server Error";

// The first line of a server's error text without its severity ("ERROR:  relation ... does not
// exist"); kDatabaseFault when nothing is left.
std::string PrimaryMessage(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  for (std::string_view severity : {"ERROR:", "FATAL:", "PANIC:"})
    if (text.starts_with(severity)) text.remove_prefix(severity.size());
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text.empty() ? kDatabaseFault : std::string(text);
}
}  // namespace

std::atomic<bool> IsProduction{false};

boost::json::value Response::ToJson() const {
  boost::json::object o;
  o["success"] = success;
  o["code"] = code == 0 ? web::status::kOk : code;
  o["messages"] = messages;
  if (data) o["data"] = *data;
  if (meta) o["meta"] = *meta;
  return o;
}

Error::Error(int status, boost::json::value msg) : code(status), message(std::move(msg)) {
  text = message.is_string() ? std::string(message.get_string()) : boost::json::serialize(message);
}

void Resp(web::Ctx& ctx, Response r) {
  if (r.code == 0) r.code = web::status::kOk;
  ctx.Status(r.code).JSON(r.ToJson());
}

void ErrorBadRequest(web::Ctx& ctx, std::string_view message) {
  Resp(ctx, Response{.success = false, .code = web::status::kBadRequest, .messages = {boost::json::value(message)}});
}

void Ok(web::Ctx& ctx, std::string message, std::optional<boost::json::value> data,
        std::optional<boost::json::value> meta) {
  Resp(ctx, Response{.success = true,
                     .code = web::status::kOk,
                     .messages = {boost::json::value(message)},
                     .data = std::move(data),
                     .meta = std::move(meta)});
}

std::map<std::string, std::string> removeTopStruct(const std::map<std::string, std::string>& fields) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : fields) {
    auto dot = key.find('.');
    out[dot == std::string::npos ? key : key.substr(dot + 1)] = value;
  }
  return out;
}

void ErrorHandler(web::Ctx& ctx, std::exception_ptr error) {
  Response r{.success = false, .code = web::status::kInternalServerError};
  std::string text;
  // The database away is an outage, whatever the failing step: 503 without the driver's text (it
  // names the server's host and port).
  const auto unavailable = [&](const std::exception& e, const char* answer = db::kUnavailableText) {
    r.code = web::status::kServiceUnavailable;
    r.messages.push_back(boost::json::value(answer));
    text = e.what();
  };
  try {
    std::rethrow_exception(error);
  } catch (const db::Unavailable& e) {
    unavailable(e);
  } catch (const validator::ValidationErrors& e) {
    std::map<std::string, std::string> fields;
    for (const auto& f : e.fields) fields[f.path] = f.message;
    boost::json::object byField;  // keys in alphabetical order
    for (const auto& [path, message] : removeTopStruct(fields)) byField[path] = message;
    r.code = web::status::kUnprocessableEntity;
    r.messages.push_back(std::move(byField));
    text = e.what();
  } catch (const web::HttpError& e) {
    r.code = e.status;
    r.messages.push_back(boost::json::value(e.what()));
    text = e.what();
  } catch (const Error& e) {
    r.code = e.code;
    r.messages.push_back(e.message);
    text = e.text;
  } catch (const db::TransactionConflict& e) {
    unavailable(e);
  } catch (const db::StateConflict& e) {
    // The rows are not in the state the request needs, maybe since another request just now.
    r.code = web::status::kConflict;
    r.messages.push_back(boost::json::value(e.what()));
    text = e.what();
  } catch (const clients::MinioNoSuchObject& e) {
    r.messages.push_back(boost::json::value(e.what()));
    text = e.what();
  } catch (const clients::MinioError& e) {
    // The object store away, hung or failing is an outage, whatever the failing step; its text
    // names the store's address and the transport's words, so only the log has it.
    unavailable(e, clients::kStoreUnavailableText);
  } catch (const clients::MinioConnectError& e) {
    unavailable(e, clients::kStoreUnavailableText);
  } catch (const pqxx::sql_error& e) {
    if (db::IsUnavailable(e) || db::IsConflict(e)) {
      // A statement undone by a deadlock or a serialization failure outside the transaction
      // runner's retries is nobody's fault either: 503, it may pass when sent again.
      unavailable(e);
    } else {
      // A value the database refuses (out of range, not of the column's type, not UTF-8) came from
      // the request: the client's fault, told in plain words. Any other database failure (a
      // constraint, a trigger's refusal) answers 500 as the store's errors do, with the server's
      // one-line message only: the lines after it quote the statement, the values and where it
      // failed. The whole text goes to the log.
      const bool bad_value = dynamic_cast<const pqxx::data_exception*>(&e) != nullptr;
      r.code = bad_value ? web::status::kBadRequest : web::status::kInternalServerError;
      r.messages.push_back(boost::json::value(bad_value ? std::string(kBadValue) : PrimaryMessage(e.what())));
      text = e.what();
    }
  } catch (const pqxx::broken_connection& e) {
    unavailable(e);
  } catch (const pqxx::failure& e) {
    // A deadlock or serialization failure (their own types in libpqxx) outside the runner's
    // retries: 503 as above. Any other database failure is the server's: 500 without the
    // database's text.
    if (db::IsConflict(e)) {
      unavailable(e);
    } else {
      r.messages.push_back(boost::json::value(kDatabaseFault));
      text = e.what();
    }
  } catch (const std::exception& e) {
    r.messages.push_back(boost::json::value(e.what()));
    text = e.what();
  } catch (...) {
    text = "unknown error";
    r.messages.push_back(boost::json::value(text));
  }
  if (!IsProduction) logger::Default().Error().Err(text).Msg("ErrorHandler: request failed");
  Resp(ctx, std::move(r));
}

}  // namespace response
