// Form bodies: url-encoded pairs and multipart/form-data (the input is the Content-Type, 0x00,
// the body), and the percent-coding both rest on.
#include "web/forms.hpp"
#include "base/text.hpp"
#include "support/fuzz.hpp"

namespace {

void UrlEncoded(std::string_view body) {
  const auto pairs = web::ParseUrlEncoded(body);  // never throws
  // decode(encode(x)) == x, for a whole text and for a form written from the pairs read.
  FUZZ_CHECK(web::PercentDecode(service::PercentEncode(body), false) == std::string(body), body);
  FUZZ_CHECK(web::PercentDecode(service::PercentEncode(body), true) == std::string(body), body);
  FUZZ_CHECK(web::FormDecode(service::PercentEncode(body)) == std::string(body), body);
  std::string written;
  for (const auto& [name, value] : pairs) {
    if (name.empty() && value.empty()) continue;
    if (!written.empty()) written += '&';
    written += service::PercentEncode(name) + "=" + service::PercentEncode(value);
  }
  auto reread = web::ParseUrlEncoded(written);
  std::erase_if(reread, [](const auto& kv) { return kv.first.empty() && kv.second.empty(); });
  auto expected = pairs;
  std::erase_if(expected, [](const auto& kv) { return kv.first.empty() && kv.second.empty(); });
  FUZZ_CHECK(reread == expected, written);
  // A decoded text is never longer than the text sent.
  if (auto decoded = web::PercentDecode(body, true)) FUZZ_CHECK(decoded->size() <= body.size(), body);
}

void Multipart(std::string_view content_type, std::string_view body) {
  std::vector<web::MultipartPart> parts;
  bool split = true;
  try {
    parts = web::SplitMultipart(body, content_type);
  } catch (const web::HttpError& e) {
    FUZZ_CHECK(e.status == 400, e.what());
    split = false;
  }
  web::MultipartForm form;
  bool parsed = true;
  try {
    form = web::ParseMultipart(body, content_type);
  } catch (const web::HttpError& e) {
    FUZZ_CHECK(e.status == 400, e.what());
    parsed = false;
  }
  // The audit trail's redaction reads parts with SplitMultipart, the handlers with ParseMultipart:
  // both must see the same parts.
  FUZZ_CHECK(split == parsed, body);
  if (!parsed) return;
  FUZZ_CHECK(form.values.size() + form.files.size() == parts.size(), body);
  size_t previous_end = 0, value = 0, file = 0;
  for (const auto& p : parts) {
    FUZZ_CHECK(p.begin <= p.end && p.end <= body.size() && p.begin >= previous_end, body);
    previous_end = p.end;
    const std::string_view content = body.substr(p.begin, p.end - p.begin);
    if (!p.filename.empty()) {
      const auto& f = form.files[file++];
      FUZZ_CHECK(f.field == p.name && f.filename == p.filename && f.content == content, body);
    } else {
      const auto& [name, text] = form.values[value++];
      FUZZ_CHECK(name == p.name && text == content, body);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [content_type, body] = fuzz::SplitTwo(fuzz::Bytes(data, size));
  UrlEncoded(body);
  Multipart(content_type, body);
  (void)web::MediaType(content_type);
  return 0;
}
