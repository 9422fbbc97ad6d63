#pragma once
// How the object-storage client reads the store's answers, apart from the transfer that
// carried them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clients::minio_detail {

// The head of one of the store's answers, read line by line as curl hands the lines over; a
// status line starts a new answer (the one after 100 Continue).
struct AnswerHead {
  long status = 0;                 // 0 when the status line has no three-digit code
  std::optional<uint64_t> length;  // Content-Length, when it is a decimal count that fits
  std::string etag;                // as sent, quotes included
  bool head_done = false;          // the empty line after a final (not 1xx) status arrived
  void Read(std::string_view line);
};

// The text of the first <tag> element in an S3 error document (markup entities decoded), or empty.
std::string XmlText(std::string_view xml, std::string_view tag);

}  // namespace clients::minio_detail
