#include "web/forms.hpp"
#include "base/text.hpp"
#include "web/status.hpp"

#include <algorithm>

namespace web {
namespace {

constexpr size_t kNpos = std::string_view::npos;
// Longest boundary RFC 2046 allows.
constexpr size_t kMaxBoundary = 70;
// Upper bound of one part's header block; real clients send a few hundred bytes.
constexpr size_t kMaxPartHeaderBytes = 16 * 1024;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// With `lenient`, a bad escape is copied as written instead of failing.
std::optional<std::string> Decode(std::string_view s, bool plus_is_space, bool lenient) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (lenient) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A header value of the form `token; name=value; name="quoted value"` (Content-Type,
// Content-Disposition). Parameter names are lower-cased.
struct HeaderValue {
  std::string token;
  std::vector<std::pair<std::string, std::string>> params;

  const std::string* Param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return &v;
    return nullptr;
  }
};

// nullopt when a quoted value is not closed.
std::optional<HeaderValue> ParseHeaderValue(std::string_view s) {
  HeaderValue out;
  size_t semi = s.find(';');
  out.token = service::AsciiLower(service::TrimBlanks(s.substr(0, semi)));
  s = semi == kNpos ? std::string_view{} : s.substr(semi + 1);
  while (!s.empty()) {
    s = service::TrimBlanks(s);
    size_t stop = s.find_first_of("=;");
    std::string name = service::AsciiLower(service::TrimBlanks(s.substr(0, stop)));
    if (stop == kNpos || s[stop] == ';') {  // a parameter without a value carries nothing
      s = stop == kNpos ? std::string_view{} : s.substr(stop + 1);
      continue;
    }
    s = service::TrimBlanks(s.substr(stop + 1));
    std::string value;
    if (!s.empty() && s.front() == '"') {
      size_t i = 1;
      for (; i < s.size() && s[i] != '"'; ++i) {
        // A backslash escapes only a quote or a backslash; elsewhere it is kept, as browsers
        // send Windows paths unescaped.
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) ++i;
        value += s[i];
      }
      if (i == s.size()) return std::nullopt;
      s = s.substr(i + 1);
      size_t next = s.find(';');
      s = next == kNpos ? std::string_view{} : s.substr(next + 1);
    } else {
      size_t next = s.find(';');
      value = service::TrimBlanks(s.substr(0, next));
      s = next == kNpos ? std::string_view{} : s.substr(next + 1);
    }
    if (!name.empty()) out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

[[noreturn]] void Malformed(std::string_view reason) {
  throw HttpError(status::kBadRequest, "malformed multipart body: " + std::string(reason));
}

// The next delimiter line at or after `from`: the delimiter at the start of a line, followed by
// "--" (the close), by blanks and a line end, or by the end of input (a truncated body, which the
// caller reports). A delimiter followed by anything else is part of the content.
size_t FindDelimiterLine(std::string_view body, std::string_view delimiter, size_t from) {
  for (size_t at = body.find(delimiter, from); at != kNpos; at = body.find(delimiter, at + 1)) {
    if (at != 0 && body[at - 1] != '\n') continue;
    size_t q = at + delimiter.size();
    if (body.substr(q, 2) == "--") return at;
    while (q < body.size() && (body[q] == ' ' || body[q] == '\t')) ++q;
    if (q == body.size() || body[q] == '\n' || body.substr(q, 2) == "\r\n") return at;
  }
  return kNpos;
}

struct PartHeaders {
  std::optional<HeaderValue> disposition;
  std::string content_type;
};

// Reads the header block starting at `pos` up to and including its empty line; moves `pos` past it.
PartHeaders ReadPartHeaders(std::string_view body, size_t& pos) {
  PartHeaders out;
  const size_t start = pos;
  const std::string_view window = body.substr(0, std::min(body.size(), start + kMaxPartHeaderBytes));
  for (;;) {
    size_t eol = window.find('\n', pos);
    if (eol == kNpos) Malformed(window.size() < body.size() ? "part headers too large" : "part headers not terminated");
    std::string_view line = body.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return out;
    size_t colon = line.find(':');
    if (colon == kNpos || colon == 0 || line.front() == ' ' || line.front() == '\t') Malformed("bad part header line");
    std::string_view name = service::TrimBlanks(line.substr(0, colon)),
                     value = service::TrimBlanks(line.substr(colon + 1));
    if (service::EqualsNoCase(name, "Content-Disposition")) {
      out.disposition = ParseHeaderValue(value);
      if (!out.disposition) Malformed("unterminated quoted string in Content-Disposition");
    } else if (service::EqualsNoCase(name, "Content-Type")) {
      out.content_type = value;
    }
  }
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
  return Decode(s, plus_is_space, false);
}

std::string FormDecode(std::string_view s) { return *Decode(s, true, true); }

std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!s.empty()) {
    size_t amp = s.find('&');
    std::string_view piece = s.substr(0, amp);
    s = amp == kNpos ? std::string_view{} : s.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view value = eq == kNpos ? std::string_view{} : piece.substr(eq + 1);
    out.emplace_back(FormDecode(piece.substr(0, eq)), FormDecode(value));
  }
  return out;
}

std::string MediaType(std::string_view content_type) {
  return service::AsciiLower(service::TrimBlanks(content_type.substr(0, content_type.find(';'))));
}

std::vector<MultipartPart> SplitMultipart(std::string_view body, std::string_view content_type) {
  auto type = ParseHeaderValue(content_type);
  if (!type) Malformed("unterminated quoted string in Content-Type");
  if (!type->token.starts_with("multipart/")) Malformed("the content type is not multipart");
  const std::string* boundary = type->Param("boundary");
  if (!boundary || boundary->empty()) Malformed("no boundary parameter in the content type");
  if (boundary->size() > kMaxBoundary) Malformed("boundary longer than 70 characters");
  const std::string delimiter = "--" + *boundary;

  std::vector<MultipartPart> parts;
  size_t at = FindDelimiterLine(body, delimiter, 0);  // anything before it is preamble
  if (at == kNpos) Malformed("no opening boundary");
  for (;;) {
    size_t pos = at + delimiter.size();
    if (body.substr(pos, 2) == "--") return parts;  // the close; anything after it is epilogue
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) == "\r\n") ++pos;
    if (pos >= body.size() || body[pos] != '\n') Malformed("missing closing boundary");
    ++pos;

    PartHeaders headers = ReadPartHeaders(body, pos);
    size_t next = FindDelimiterLine(body, delimiter, pos);
    if (next == kNpos) Malformed("missing closing boundary");
    size_t end = next;
    if (end > pos) {  // the line end before the delimiter belongs to it, not to the content
      --end;
      if (end > pos && body[end - 1] == '\r') --end;
    }
    at = next;

    const HeaderValue* disposition = headers.disposition ? &*headers.disposition : nullptr;
    const std::string* name = disposition && disposition->token == "form-data" ? disposition->Param("name") : nullptr;
    if (!name || name->empty()) Malformed("part without a form-data name");
    const std::string* filename = disposition->Param("filename");
    parts.push_back({*name, filename ? *filename : std::string(), std::move(headers.content_type), pos, end});
  }
}

MultipartForm ParseMultipart(std::string_view body, std::string_view content_type) {
  MultipartForm form;
  for (auto& part : SplitMultipart(body, content_type)) {
    std::string content(body.substr(part.begin, part.end - part.begin));
    if (!part.filename.empty())
      form.files.push_back(
          {std::move(part.name), std::move(part.filename), std::move(part.content_type), std::move(content)});
    else
      form.values.emplace_back(std::move(part.name), std::move(content));
  }
  return form;
}

}  // namespace web
