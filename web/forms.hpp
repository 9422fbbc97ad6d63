#pragma once
// Request bodies and query strings: percent-decoding, url-encoded pairs and multipart/form-data.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/context.hpp"

namespace web {

// Decodes %XX escapes (and '+' as a blank when asked); nullopt on a bad escape ("%zz", "%4").
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space);

// A name or value of a url-encoded form as ParseUrlEncoded reads it: '+' is a blank and a bad
// escape is kept as written. Whatever else reads such a form (the audit redaction) reads names
// through this, so it sees the names the decoders see.
std::string FormDecode(std::string_view s);

// "a=1&b=x+y&c" -> (a,1), (b,"x y"), (c,""). Empty pieces are skipped and a bad escape is kept
// as written, so this never throws: it reads query strings of any client.
std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(std::string_view s);

// The media type of a Content-Type value, lower-cased, without parameters or blanks:
// "Application/JSON; charset=utf-8" -> "application/json".
std::string MediaType(std::string_view content_type);

// Parses a multipart/form-data body (RFC 7578) with the boundary named in `content_type`. Parts
// with a non-empty filename become files, the others values. Throws HttpError 400 with the reason
// on malformed or truncated input.
MultipartForm ParseMultipart(std::string_view body, std::string_view content_type);

// One part of a multipart body where it lies in the body: its content is
// body.substr(begin, end - begin).
struct MultipartPart {
  std::string name, filename, content_type;
  size_t begin = 0, end = 0;
};
// The parts in order, as ParseMultipart reads them (and with its errors).
std::vector<MultipartPart> SplitMultipart(std::string_view body, std::string_view content_type);

}  // namespace web
