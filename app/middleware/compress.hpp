#pragma once
// Compression of answers the client accepts compressed.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "web/context.hpp"

namespace middleware {

// Answers shorter than this are sent as they are: the framing would eat the gain.
inline constexpr size_t kMinCompressSize = 200;

// The coding to use for an Accept-Encoding value: "br", "gzip", "deflate", or empty for none.
// The client's highest q-value wins; equal weights prefer br, then gzip, then deflate. q=0
// refuses a coding; "*" stands for every coding not named.
std::string ChooseEncoding(std::string_view accept_encoding);

// Whether a Content-Type is worth compressing: text, JSON, JavaScript, XML and SVG.
bool Compressible(std::string_view content_type);

// `data` compressed with `encoding` ("br", "gzip" or "deflate", the zlib format) at a
// `[middleware.compress]` level: 0 default, 1 best speed, 2 best compression.
std::string Compress(std::string_view data, std::string_view encoding, int64_t level);

// `[middleware.compress]`; level -1 never compresses.
web::Handler NewCompress(const config::CompressConfig& cfg);

}  // namespace middleware
