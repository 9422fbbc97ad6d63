// Request bodies decoded into real request records and validated, as a handler does (the input
// is the Content-Type, 0x00, the body): a body is taken or refused with 400 or 422 through the
// error handler, whose answer is valid JSON; a record taken reads back from its own JSON as the
// same record and passes the rules again.
#include "app/module/users/request.hpp"
#include "support/fuzz.hpp"
#include "utils/validator/validator.hpp"

namespace {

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
    // The client's mistakes: 400 or 422, or a value of the wrong type, which is answered 500
    // with the decoder's own text (as the front ends know it), never a library's.
    const int status = ctx.StatusCode();
    const std::string& answer = ctx.ResponseBody();
    FUZZ_CHECK(status == 400 || status == 422 ||
                   (status == 500 && (answer.find(R"("messages":["json: cannot unmarshal )") != std::string::npos ||
                                      answer.find(R"("messages":["form: the value of field )") != std::string::npos)),
               answer);
    fuzz::CheckAnswer(ctx);
    return;
  }
  const boost::json::value encoded = validator::ToJson(record);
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
  return 0;
}
