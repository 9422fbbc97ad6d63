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
// url-encoded and multipart forms field by field (a multipart body that does not parse is
// replaced by a placeholder, since its fields cannot be told apart), anything else as JSON when it
// is a JSON object or array (secrets at any depth). Other bodies, and bodies without secrets,
// are returned byte for byte.
std::string Redact(std::string_view body, std::string_view content_type = {});

}  // namespace middleware
