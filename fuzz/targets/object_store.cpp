// The object store's answers as the client reads them (the input is head lines, 0x00, two texts
// split by 0x00): the head's status, length and entity tag, read line by line as curl hands the
// lines over, are the ones a strict reading of the same lines gives; an error document written
// the way the store writes one (its texts escaped) gives back the texts that went in, and any
// document reads without fault.
#include <charconv>
#include <optional>

#include "base/text.hpp"
#include "clients/object_store_answers.hpp"
#include "support/fuzz.hpp"

namespace {

std::string EscapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The strict reading: a status line is "HTTP/<version> <three digits>..."; a field is
// "name: value" with blanks around the value and the line end not part of it; Content-Length
// counts only as a whole unsigned decimal number that fits in 64 bits.
struct Strict {
  long status = 0;
  std::optional<uint64_t> length;
  std::string etag;
  bool done = false;

  void Line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      *this = Strict{};
      const auto sp = line.find(' ');
      if (sp != std::string_view::npos && line.size() >= sp + 4) {
        long code = 0;
        const char* first = line.data() + sp + 1;
        auto [end, ec] = std::from_chars(first, first + 3, code);
        if (ec == std::errc() && end == first + 3 && first[0] != '-' && first[0] != '+') status = code;
      }
      return;
    }
    if (line == "\r\n" || line == "\n") {
      if (status >= 200) done = true;
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto name = service::AsciiLower(line.substr(0, colon));
    auto value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    const auto last = value.find_last_not_of(" \t\r\n");
    value = last == std::string_view::npos ? std::string_view() : value.substr(0, last + 1);
    if (name == "content-length") {
      length.reset();
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (!value.empty() && value.front() != '-' && value.front() != '+' && ec == std::errc() &&
          end == value.data() + value.size())
        length = n;
    }
    if (name == "etag") etag = std::string(value);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [head, texts] = fuzz::SplitTwo(fuzz::Bytes(data, size));
  clients::minio_detail::AnswerHead read;
  Strict strict;
  // curl hands over one line at a time, each with its line end.
  while (!head.empty()) {
    const auto end = head.find('\n');
    const auto line = head.substr(0, end == std::string_view::npos ? head.size() : end + 1);
    head.remove_prefix(line.size());
    read.Read(line);
    strict.Line(line);
    FUZZ_CHECK(read.status == strict.status, line);
    FUZZ_CHECK(read.length == strict.length, line);
    FUZZ_CHECK(read.etag == strict.etag, line);
    FUZZ_CHECK(read.head_done == strict.done, line);
  }

  auto [code, message] = fuzz::SplitTwo(texts);
  const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + EscapeXml(code) +
                               "</Code><Message>" + EscapeXml(message) + "</Message><RequestId>tx1</RequestId></Error>";
  FUZZ_CHECK(clients::minio_detail::XmlText(document, "Code") == code, document);
  FUZZ_CHECK(clients::minio_detail::XmlText(document, "Message") == message, document);
  FUZZ_CHECK(clients::minio_detail::XmlText(document, "Resource").empty(), document);
  // Any text: what is read out is never longer than the text.
  FUZZ_CHECK(clients::minio_detail::XmlText(texts, "Message").size() <= texts.size(), texts);
  return 0;
}
