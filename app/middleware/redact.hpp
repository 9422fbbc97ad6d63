#pragma once
// Secrets in the bodies the audit trail records. One rule set for every body format the service
// parses (JSON, url-encoded and multipart forms): the value of a secret key is blanked.
#include <string>
#include <string_view>

namespace middleware {

// Names containing "password" or "token", and the names "otpCode" and "codeRequest", all compared
// without regard to case: the JSON decoder takes a key of any case for its field (OTPCODE fills
// otpCode), so the redaction must catch every spelling a handler would read.
bool IsSecretKey(std::string_view key);

// The body with the value of every secret key replaced by empty text, read by its content type:
// url-encoded and multipart forms field by field, anything else as JSON (secrets at any depth).
// A body that may name a secret but does not parse (a multipart body whose parts cannot be told
// apart, JSON with a trailing comma, a byte-order mark or a comment, a form or plain text sent as
// JSON) is replaced by a placeholder with its length: without a parse its secrets cannot be
// found. Bodies without a secret key word are returned byte for byte.
std::string Redact(std::string_view body, std::string_view content_type = {});

}  // namespace middleware
