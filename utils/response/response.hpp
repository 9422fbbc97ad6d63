#pragma once
// The answer envelope and the one error handler that turns any failure into it.
#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "web/status.hpp"

namespace web {
class Ctx;
}

namespace response {

struct Response {
  bool success = false;
  int code = 0;  // 0 is sent as 200
  boost::json::array messages;
  std::optional<boost::json::value> data;
  std::optional<boost::json::value> meta;

  boost::json::value ToJson() const;
};

// The service's own error: the operation chooses the answer's status and message.
struct Error : std::exception {
  bool success = false;
  int code = web::status::kInternalServerError;
  boost::json::value message;
  std::string text;

  Error(int status, boost::json::value msg);
  Error(int status, std::string_view msg) : Error(status, boost::json::value(msg)) {}
  Error(int status, const char* msg) : Error(status, boost::json::value(msg)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// Set once from `production` of [app]; true silences the error handler's log line.
extern std::atomic<bool> IsProduction;

// Sets the status to the envelope's code (0 becomes 200) and writes the envelope as JSON.
void Resp(web::Ctx& ctx, Response r);
// 400 with the message alone.
void ErrorBadRequest(web::Ctx& ctx, std::string_view message);
// The application's single error handler.
void ErrorHandler(web::Ctx& ctx, std::exception_ptr error);

// Drops everything up to and including the first '.' of each key.
std::map<std::string, std::string> removeTopStruct(const std::map<std::string, std::string>& fields);

// Shorthand for the common success answers.
void Ok(web::Ctx& ctx, std::string message, std::optional<boost::json::value> data = std::nullopt,
        std::optional<boost::json::value> meta = std::nullopt);

}  // namespace response
