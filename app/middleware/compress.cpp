/*
 * Compresses finished answers as a step of the middleware chain. The handler lets the rest of the
 * chain run first, then checks the body size, the response headers and the request's
 * Accept-Encoding, and replaces the body in place once a coding is agreed. Choosing the coding,
 * judging the content type and running the libraries are plain functions without shared state; the
 * handler itself keeps only the configured level.
 */
#include "app/middleware/compress.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include <brotli/encode.h>
#include <zlib.h>

#include "base/text.hpp"

namespace middleware {
namespace {

// The q-value of one Accept-Encoding element's parameters ("q=0.5"); 1 when absent, -1 when
// malformed (the element is then ignored).
double QValue(std::string_view params) {
  // Parameters other than q are skipped and the first q decides: for "level=1; q=0.5" the first
  // round drops level=1 and the second returns 0.5.
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = service::TrimBlanks(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (p.size() < 2 || std::tolower(static_cast<unsigned char>(p[0])) != 'q' || p[1] != '=') continue;
    std::string_view num = service::TrimBlanks(p.substr(2));
    double q = -1;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), q);
    // from_chars has to consume the whole number, so "0.5x" gives -1, just as "1.5" and a bare
    // "q=" do.
    if (ec != std::errc() || end != num.data() + num.size() || q < 0 || q > 1) return -1;
    return q;
  }
  return 1;
}

// Compression levels of `[middleware.compress]` mapped to each library's scale:
//   level   zlib (gzip, deflate)   brotli quality
//   0       6 (zlib's default)     4 (a good speed/size balance for dynamic answers)
//   1       1 (best speed)         1
//   2       9 (best compression)   11
// Any other value is treated as 0.
int ZlibLevel(int64_t level) { return level == 1 ? 1 : level == 2 ? 9 : 6; }
int BrotliQuality(int64_t level) { return level == 1 ? 1 : level == 2 ? BROTLI_MAX_QUALITY : 4; }

std::string Zlib(std::string_view data, int level, bool gzip) {
  z_stream zs{};
  // windowBits 15 gives the zlib format (RFC 1950) that browsers expect for "deflate"; +16 gzip.
  if (deflateInit2(&zs, level, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("compress: zlib init failed");
  // deflateBound depends on the stream's settings, so it is asked after deflateInit2. With that
  // much room a single deflate call with Z_FINISH can complete, which is why there is no loop; a
  // result other than Z_STREAM_END counts as failure.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // Ended before rc is checked, so that the throwing path frees the stream too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("compress: zlib deflate failed");
  return out;
}

std::string Brotli(std::string_view data, int quality) {
  // size goes in as the room in out and comes back as the number of bytes written, hence the
  // second resize.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("compress: brotli failed");
  out.resize(size);
  return out;
}

}  // namespace

std::string ChooseEncoding(std::string_view accept_encoding) {
  static constexpr std::array<std::string_view, 3> kPreferred{"br", "gzip", "deflate"};
  std::array<double, 3> q{-1, -1, -1};  // -1: not named
  double wildcard = -1;
  std::string_view rest = accept_encoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view element = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    size_t semi = element.find(';');
    std::string coding = service::AsciiLower(service::TrimBlanks(element.substr(0, semi)));
    double weight = semi == std::string_view::npos ? 1 : QValue(element.substr(semi + 1));
    // A skipped element leaves the earlier weights alone. A coding named twice keeps its last
    // valid weight.
    if (coding.empty() || weight < 0) continue;
    if (coding == "*") wildcard = weight;
    for (size_t i = 0; i < kPreferred.size(); ++i)
      if (coding == kPreferred[i]) q[i] = weight;
  }
  std::string best;
  double best_q = 0;
  for (size_t i = 0; i < kPreferred.size(); ++i) {
    // A named coding uses its own weight even when that is 0: "gzip;q=0, *;q=0.5" refuses gzip,
    // while br and deflate get 0.5 and br wins.
    double w = q[i] >= 0 ? q[i] : wildcard;
    // Strictly greater, so a tie keeps the earlier entry of kPreferred, and a weight of 0 or -1
    // cannot beat the initial 0 and leaves best empty.
    if (w > best_q) {
      best_q = w;
      best = kPreferred[i];
    }
  }
  return best;
}

bool Compressible(std::string_view content_type) {
  std::string type = service::AsciiLower(service::TrimBlanks(content_type.substr(0, content_type.find(';'))));
  size_t slash = type.find('/');
  if (slash == std::string::npos) return false;
  std::string_view top = std::string_view(type).substr(0, slash);
  std::string_view sub = std::string_view(type).substr(slash + 1);
  // The size test asks for something in front of the suffix: "svg+xml" passes, a bare "+xml" does
  // not.
  auto suffix = [&](std::string_view s) { return sub.size() > s.size() && sub.ends_with(s); };
  // Matching whole subtypes or structured suffixes, not substrings: "openxmlformats" documents
  // are zip archives.
  return top == "text" || sub == "json" || suffix("+json") || sub == "xml" || suffix("+xml") || sub == "javascript" ||
         sub == "x-javascript" || sub == "ecmascript";
}

std::string Compress(std::string_view data, std::string_view encoding, int64_t level) {
  if (encoding == "br") return Brotli(data, BrotliQuality(level));
  if (encoding == "gzip") return Zlib(data, ZlibLevel(level), true);
  if (encoding == "deflate") return Zlib(data, ZlibLevel(level), false);
  throw std::invalid_argument("compress: unknown encoding " + std::string(encoding));
}

web::Handler NewCompress(const config::CompressConfig& cfg) {
  if (!cfg.enable || cfg.level == -1) return [](web::Ctx& ctx) { ctx.Next(); };
  const int64_t level = cfg.level;
  return [level](web::Ctx& ctx) {
    // An exception leaves through here untouched: error answers are built later, uncompressed.
    ctx.Next();
    std::string& body = ctx.ResponseBody();
    // An answer that already has a Content-Encoding is left alone: coding it again would make the
    // header wrong.
    if (body.size() < kMinCompressSize || !ctx.GetRespHeader("Content-Encoding").empty() ||
        !Compressible(ctx.GetRespHeader("Content-Type")))
      return;
    std::string encoding = ChooseEncoding(ctx.Get("Accept-Encoding"));
    if (encoding.empty()) return;
    // Compress builds a new string, so if it throws the body is unchanged and no header has been
    // set yet.
    body = Compress(body, encoding, level);
    ctx.Set("Content-Encoding", encoding);
    ctx.Append("Vary", "Accept-Encoding");
  };
}

}  // namespace middleware
