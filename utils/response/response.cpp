#include "utils/response/response.hpp"

#include <boost/json/serialize.hpp>

#include "config/logger.hpp"
#include "config/webserver/context.hpp"
#include "utils/validator/errors.hpp"

namespace response {

std::atomic<bool> IsProduction{false};

boost::json::value Response::ToJson() const {
  boost::json::object o;
  o["success"] = success;
  o["code"] = code == 0 ? 200 : code;
  o["messages"] = messages;
  if (data) o["data"] = *data;
  if (meta) o["meta"] = *meta;
  return o;
}

Error::Error(int status, boost::json::value msg) : code(status), message(std::move(msg)) {
  text = message.is_string() ? std::string(message.get_string()) : boost::json::serialize(message);
}

void Resp(web::Ctx& ctx, Response r) {
  if (r.code == 0) r.code = 200;
  ctx.Status(r.code).JSON(r.ToJson());
}

void ErrorBadRequest(web::Ctx& ctx, std::string_view message) {
  Resp(ctx, Response{.success = false, .code = 400, .messages = {boost::json::value(message)}});
}

void Ok(web::Ctx& ctx, std::string message, std::optional<boost::json::value> data,
        std::optional<boost::json::value> meta) {
  Resp(ctx, Response{.success = true,
                     .code = 200,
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
  Response r{.success = false, .code = 500};
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const validator::ValidationErrors& e) {
    std::map<std::string, std::string> fields;
    for (const auto& f : e.fields) fields[f.path] = f.message;
    boost::json::object byField;  // keys in alphabetical order
    for (const auto& [path, message] : removeTopStruct(fields)) byField[path] = message;
    r.code = 422;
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
