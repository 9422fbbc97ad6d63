// Request bodies decoded into real request records and validated, as a handler does (the input
// is the Content-Type, 0x00, the body): a body is taken or refused with 400 or 422 through the
// error handler, whose answer is valid JSON. A JSON body taken holds, under each of the record's
// keys (matched as the decoder matches them, ignoring case), the value the record carries; a key
// the body does not name leaves the field empty; and the record reads back from its own JSON as
// the same record and passes the rules again.
#include "app/module/articles/request.hpp"
#include "app/module/users/request.hpp"
#include "base/text.hpp"
#include "support/fuzz.hpp"
#include "utils/validator/validator.hpp"
#include "web/forms.hpp"

namespace {

bool IsEmpty(const boost::json::value& v) {
  return v.is_null() || (v.is_string() && v.get_string().empty()) || (v.is_bool() && !v.get_bool()) ||
         (v.is_number() && v.to_number<double>() == 0) || (v.is_array() && v.get_array().empty());
}

// The record's JSON against the body's text, key by key. Only plain values are compared: texts,
// booleans and whole numbers, sent under exactly one spelling of the key.
template <class R>
void MatchesBody(const boost::json::value& encoded, std::string_view body) {
  boost::system::error_code ec;
  const auto sent = boost::json::parse(body, ec);
  if (ec || !sent.is_object() || !encoded.is_object()) return;
  const auto schema = R::fields.Schema();
  for (const auto& [key, value] : encoded.get_object()) {
    const auto& property = schema.at("properties").at(key).as_object();
    if (property.contains("format")) continue;  // dates and times are written in their own form
    const boost::json::value* given = nullptr;
    int spellings = 0;
    for (const auto& [k, v] : sent.get_object())
      if (service::EqualsNoCase(k, key)) given = &v, ++spellings;
    const std::string where = std::string(key) + " in " + std::string(body);
    if (spellings == 0) {
      FUZZ_CHECK(IsEmpty(value), where);
    } else if (spellings == 1 && (given->is_string() || given->is_bool())) {
      FUZZ_CHECK(value == *given, where);
    } else if (spellings == 1 && (given->is_int64() || given->is_uint64()) && value.is_number()) {
      FUZZ_CHECK(value.to_number<double>() == given->to_number<double>(), where);
    }
  }
}

template <class R>
void Decode(std::string_view content_type, std::string_view body) {
  web::Ctx::Init init{.method = "POST", .raw_url = "/", .path = "/", .body = std::string(body)};
  init.headers.Add("Content-Type", std::string(content_type));
  web::Ctx ctx(fuzz::TheApp(), std::move(init));
  R record;
  try {
    validator::ParseAndValidate(ctx, record);
  } catch (...) {
    fuzz::TheApp().HandleError(ctx, std::current_exception());
    // The client's mistakes, a value of the wrong type among them: 400 or 422, never a
    // library's text.
    const int status = ctx.StatusCode();
    const std::string& answer = ctx.ResponseBody();
    FUZZ_CHECK(status == 400 || status == 422, answer);
    fuzz::CheckAnswer(ctx);
    return;
  }
  const boost::json::value encoded = validator::ToJson(record);
  if (web::MediaType(content_type) == "application/json") MatchesBody<R>(encoded, body);
  R again;
  validator::FromJsonValue(encoded, again);
  FUZZ_CHECK(validator::ToJson(again) == encoded, boost::json::serialize(encoded));
  validator::Validate(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    // Every id names a row here: the database's check is not what is fuzzed.
    fuzz::TheApp().SetReferenceCheck([](const auto&, const auto&, const auto&) {});
    return true;
  }();
  (void)installed;
  auto [content_type, body] = fuzz::SplitTwo(fuzz::Bytes(data, size));
  Decode<users::UsersCreateRequest>(content_type, body);
  Decode<users::UserLogin>(content_type, body);
  Decode<users::UserResetPassword>(content_type, body);
  Decode<users::UsersUpdateRequest>(content_type, body);
  Decode<users::UserOtpValidation>(content_type, body);
  Decode<articles::ArticlesCreateRequest>(content_type, body);
  Decode<articles::ArticlesUpdateRequest>(content_type, body);
  Decode<articles::SubmitForApprovalRequest>(content_type, body);
  return 0;
}
