// Form bodies: url-encoded pairs and multipart/form-data (the input is the Content-Type, 0x00,
// the body), and the percent-coding both rest on. The same bytes also describe a form (fields,
// file names, values), which is encoded here the way a browser submits one; the multipart parser
// reads back exactly the fields that went in.
#include <fuzzer/FuzzedDataProvider.h>

#include "base/text.hpp"
#include "support/fuzz.hpp"
#include "web/forms.hpp"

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

struct Field {
  std::string name, filename, value;  // a file when filename is not empty
};

// A name or file name as a browser writes it in Content-Disposition: quote, CR and LF escaped
// as %22, %0D and %0A (the HTML form encoding), everything else as it is. Backslashes are left
// out of the names made here: a browser sends them as they are, while the parser reads the
// quoted string's backslash escapes, and which reading is right is not settled.
std::string BrowserQuoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// A text value as a browser sends it: every line break (CR, LF or CRLF) as CRLF.
std::string BrowserLines(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string MakeName(FuzzedDataProvider& in) {
  std::string name = in.ConsumeRandomLengthString(24);
  std::erase(name, '\\');
  std::erase(name, '\0');
  return name.empty() ? "f" : name;
}

void BrowserForm(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string boundary = "----WebKitFormBoundary";
  for (int i = 0; i < 16; ++i) boundary += kAlnum[in.ConsumeIntegralInRange<size_t>(0, sizeof kAlnum - 2)];
  std::vector<Field> fields(in.ConsumeIntegralInRange<size_t>(0, 8));
  for (auto& f : fields) {
    f.name = MakeName(in);
    if (in.ConsumeBool()) f.filename = MakeName(in);
    f.value = in.ConsumeRandomLengthString(256);
  }
  std::string body;
  for (const auto& f : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + BrowserQuoted(f.name) + "\"";
    if (!f.filename.empty())
      body += "; filename=\"" + BrowserQuoted(f.filename) + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + (f.filename.empty() ? BrowserLines(f.value) : f.value) + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  for (const auto& f : fields)
    if (f.value.find(boundary) != std::string::npos) return;  // a browser's random boundary never is in a value

  web::MultipartForm form;
  try {
    form = web::ParseMultipart(body, "multipart/form-data; boundary=" + boundary);
  } catch (const web::HttpError& e) {
    fuzz::Broken("a browser's form was refused", std::string(e.what()) + "\n" + body);
  }
  size_t value = 0, file = 0;
  for (const auto& f : fields) {
    if (f.filename.empty()) {
      FUZZ_CHECK(value < form.values.size(), body);
      const auto& [name, text] = form.values[value++];
      FUZZ_CHECK(name == BrowserQuoted(f.name) && text == BrowserLines(f.value), body);
    } else {
      FUZZ_CHECK(file < form.files.size(), body);
      const auto& got = form.files[file++];
      FUZZ_CHECK(
          got.field == BrowserQuoted(f.name) && got.filename == BrowserQuoted(f.filename) && got.content == f.value,
          body);
    }
  }
  FUZZ_CHECK(value == form.values.size() && file == form.files.size(), body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [content_type, body] = fuzz::SplitTwo(fuzz::Bytes(data, size));
  UrlEncoded(body);
  Multipart(content_type, body);
  BrowserForm(data, size);
  (void)web::MediaType(content_type);
  return 0;
}
