// Pure pieces of the middleware steps: fixed-window counting, origin lists, the choice of
// encoding, compressible types, compression round trips and the response-time window.
#include <dlfcn.h>

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/middleware/compress.hpp"
#include "app/middleware/cors.hpp"
#include "app/middleware/limiter.hpp"
#include "app/middleware/monitor.hpp"

namespace {

using namespace std::chrono_literals;
using middleware::ChooseEncoding;
using middleware::Compressible;

// A clock the test moves by hand.
struct ManualClock {
  // Starts away from the clock's epoch, so the first reading differs from a default-constructed
  // time_point.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The returned function reads this object through its pointer, so a later change of now is seen
  // at once. The clock must outlive whatever holds the function and stay in place; the tests
  // declare it first, so it is destroyed last.
  std::function<std::chrono::steady_clock::time_point()> fn() {
    return [this] { return now; };
  }
};

// ---------------------------------------------------------------- limiter

TEST(WindowCounter, CountsDownThenRefusesUntilTheWindowEnds) {
  ManualClock clock;
  // Two hits are allowed in each 10 s window. The hits below come at 0, 1.5, 5.5 and 10 s.
  middleware::WindowCounter counter(2, 10s, clock.fn());

  auto first = counter.Hit("1.2.3.4");
  EXPECT_TRUE(first.allowed);
  EXPECT_EQ(first.remaining, 1);
  EXPECT_EQ(first.reset_seconds, 10);

  clock.now += 1500ms;
  auto second = counter.Hit("1.2.3.4");
  EXPECT_TRUE(second.allowed);
  EXPECT_EQ(second.remaining, 0);
  EXPECT_EQ(second.reset_seconds, 9);  // 8.5 s left, rounded up: never 0 while the window runs

  clock.now += 4s;
  auto third = counter.Hit("1.2.3.4");
  EXPECT_FALSE(third.allowed);
  EXPECT_EQ(third.remaining, 0);
  // 4.5 s are left, rounded up to 5.
  EXPECT_EQ(third.reset_seconds, 5);
  EXPECT_FALSE(counter.Hit("1.2.3.4").allowed);  // refusals keep counting, still not negative

  clock.now += 4500ms;  // exactly the end of the window: a new one starts
  auto fresh = counter.Hit("1.2.3.4");
  EXPECT_TRUE(fresh.allowed);
  EXPECT_EQ(fresh.remaining, 1);
  EXPECT_EQ(fresh.reset_seconds, 10);
}

// With one hit per minute, "b" first arrives at 30 s and still gets a full 60 s, so a window
// starts at its key's first hit and not at a shared tick. At 60 s the window of "a" is over, while
// "b" has 30 s to go.
TEST(WindowCounter, KeysHaveTheirOwnWindows) {
  ManualClock clock;
  middleware::WindowCounter counter(1, 60s, clock.fn());
  EXPECT_TRUE(counter.Hit("a").allowed);
  EXPECT_FALSE(counter.Hit("a").allowed);
  clock.now += 30s;
  auto b = counter.Hit("b");
  EXPECT_TRUE(b.allowed);
  EXPECT_EQ(b.reset_seconds, 60);
  clock.now += 30s;
  EXPECT_TRUE(counter.Hit("a").allowed);
  EXPECT_FALSE(counter.Hit("b").allowed);
}

// The second batch uses 500 new keys, so no old entry is simply reused. A size of 500 and not 1000
// shows that later hits remove ended windows; nothing else here asks for a cleanup.
TEST(WindowCounter, ForgetsClientsWhoseWindowEnded) {
  ManualClock clock;
  middleware::WindowCounter counter(5, 10s, clock.fn());
  for (int i = 0; i < 500; ++i) counter.Hit("10.0.0." + std::to_string(i));
  EXPECT_EQ(counter.Size(), 500u);
  clock.now += 25s;
  for (int i = 0; i < 500; ++i) counter.Hit("10.1.0." + std::to_string(i));
  EXPECT_EQ(counter.Size(), 500u);
}

// ---------------------------------------------------------------- CORS origin list

TEST(ParseAllowOrigins, TrimsDropsEmptiesAndLowerCases) {
  EXPECT_EQ(
      middleware::ParseAllowOrigins(" http://a.test ,HTTPS://B.Test:8443,, http://[::1]:3000,\thttp://127.0.0.1 "),
      (std::vector<std::string>{"http://a.test", "https://b.test:8443", "http://[::1]:3000", "http://127.0.0.1"}));
  EXPECT_TRUE(middleware::ParseAllowOrigins("").empty());
  EXPECT_TRUE(middleware::ParseAllowOrigins(" , ,").empty());
}

// Each bad entry follows a good one, so a single bad entry must fail the whole list. Even a lone
// trailing slash is refused, since an origin has no path; ports 0 and 99999 are out of range.
TEST(ParseAllowOrigins, RefusesWildcardsAndWhatIsNoOrigin) {
  for (const char* bad : {"*", "http://a.test/", "http://a.test/app", "ftp://x", "http://", "a.test", "//a.test",
                          "http://a.test:99999", "http://a.test:0", "http://a.test:", "http://user@a.test",
                          "http://a.test?x=1", "http://a.test#top", "http://a%2Eb", "http:a.test"}) {
    SCOPED_TRACE(bad);
    try {
      middleware::ParseAllowOrigins(std::string("http://ok.test, ") + bad);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // The message must name the offending entry. The quotes are part of the search, so a short
      // entry such as * is not found by chance in other text.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + bad + "\""), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------- compression choices

TEST(ChooseEncoding, FollowsWeightsThenPrefersBrotliGzipDeflate) {
  // An empty result means no encoding. A missing weight counts as 1, so plain gzip beats
  // "br;q=0.1". The star stands only for encodings not named: in "*;q=0.5, br;q=0" br stays
  // excluded and gzip is the first one left at 0.5.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"identity", ""},
      {"gzip, deflate, br", "br"},
      {"deflate, gzip", "gzip"},
      {"DEFLATE", "deflate"},
      {"gzip;q=0.5, deflate;q=0.8", "deflate"},
      {"br;q=0.1, gzip", "gzip"},
      {"br;q=0, gzip;q=0", ""},
      {"br; q=0 , gzip ; Q=0.3", "gzip"},
      {"*", "br"},
      {"*;q=0.5, br;q=0", "gzip"},
      {"*;q=0", ""},
      {"gzip;q=1.0", "gzip"},
      {"br;q=2, gzip;q=0.1", "gzip"},  // an invalid weight ignores its element
      {"br;q=abc, deflate", "deflate"},
      {"compress, x-foo", ""},
      {",, gzip ,", "gzip"},
  };
  for (const auto& [header, want] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(ChooseEncoding(header), want);
  }
}

// Case, outer blanks and parameters do not matter. The long openxmlformats type contains "xml" but
// is no "+xml" type, so a plain substring search would wrongly accept it. "application/+json" has
// nothing before its suffix and is refused.
TEST(Compressible, TextJsonScriptXmlSvgButNotBinaries) {
  for (const char* yes : {"text/plain; charset=utf-8", "text/html", "TEXT/CSS", "application/json",
                          "application/problem+json", "application/javascript", "text/javascript", "application/xml",
                          "application/atom+xml", "image/svg+xml", " application/json ; x=y"}) {
    EXPECT_TRUE(Compressible(yes)) << yes;
  }
  for (const char* no :
       {"", "json", "image/png", "image/jpeg", "application/zip", "application/gzip", "application/octet-stream",
        "application/pdf", "video/mp4", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
        "application/+json"}) {
    EXPECT_FALSE(Compressible(no)) << no;
  }
}

// ---------------------------------------------------------------- round trips

std::string Inflate(const std::string& data, int window_bits) {
  // Zeroed because inflateInit2 reads the allocator fields; null there selects zlib's own
  // allocator.
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) throw std::runtime_error("inflateInit2");
  // The single inflate call needs room for the whole result. 1 MiB is ample for the test text of
  // about 14 KB; a larger result would not reach Z_STREAM_END and would throw below.
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  // Checked only after inflateEnd, so the decoder's memory is released on failure too.
  if (rc != Z_STREAM_END) throw std::runtime_error("inflate: " + std::to_string(rc));
  return out;
}

// The decoder is loaded at run time: only the encoder is a link dependency of the code base.
std::string BrotliDecode(const std::string& data, size_t expected_size) {
  // Static, so the library is loaded once and stays loaded for later calls.
  static void* lib = dlopen("libbrotlidec.so.1", RTLD_NOW);
  if (!lib) throw std::runtime_error("libbrotlidec.so.1 not found");
  // decltype takes the signature from the header without evaluating the name, so no link reference
  // to the decoder arises.
  auto decompress = reinterpret_cast<decltype(&BrotliDecoderDecompress)>(dlsym(lib, "BrotliDecoderDecompress"));
  // One spare byte lets a result that is one byte too long show up in the comparison, and keeps
  // the buffer non-empty when nothing is expected.
  std::string out(expected_size + 1, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t size = out.size();
  if (decompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                 reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    throw std::runtime_error("brotli decode failed");
  out.resize(size);
  return out;
}

// An encoding other than "br" or "gzip" is read as zlib data. Automatic header detection (32 added
// to the window bits) would accept either wrapper and hide a swapped one.
std::string Decode(const std::string& encoding, const std::string& data, size_t expected_size) {
  if (encoding == "br") return BrotliDecode(data, expected_size);
  // Strict window bits: gzip must carry the gzip wrapper, deflate the zlib one (not raw deflate).
  return Inflate(data, encoding == "gzip" ? 16 + 15 : 15);
}

TEST(Compress, RoundTripsEveryEncodingAtEveryLevel) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "{\"id\":" + std::to_string(i) + ",\"title\":\"Ünïcode line\"},";
  for (const char* encoding : {"br", "gzip", "deflate"}) {
    // Level 0 means "store only" to zlib, yet the size check below wants a quarter at most, so
    // Compress must not hand a 0 straight through for gzip and deflate.
    for (int64_t level : {0, 1, 2, 7}) {
      SCOPED_TRACE(std::string(encoding) + " level " + std::to_string(level));
      std::string packed = middleware::Compress(text, encoding, level);
      EXPECT_LT(packed.size(), text.size() / 4);
      EXPECT_EQ(Decode(encoding, packed, text.size()), text);
    }
  }
  // Empty input must still give a complete gzip stream, or Inflate would throw.
  EXPECT_EQ(Decode("gzip", middleware::Compress("", "gzip", 0), 0), "");
  EXPECT_THROW(middleware::Compress(text, "zstd", 0), std::invalid_argument);
}

// ---------------------------------------------------------------- response times

TEST(ResponseTimes, CountsMeanAndMaxOverTheLastMinute) {
  ManualClock clock;
  middleware::ResponseTimes times(clock.fn());
  EXPECT_EQ(times.Get().count, 0u);
  // With nothing recorded the mean is 0, not the result of dividing by zero.
  EXPECT_EQ(times.Get().mean_ms, 0);

  times.Record(10ms);
  times.Record(30ms);
  clock.now += 30s;
  times.Record(20ms);
  auto s = times.Get();
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.total, 3u);
  // (10 + 30 + 20) / 3 = 20.
  EXPECT_DOUBLE_EQ(s.mean_ms, 20);
  EXPECT_DOUBLE_EQ(s.max_ms, 30);

  clock.now += 30s;  // the first second has left the window
  s = times.Get();
  // At 60 s the first two times are exactly a minute old and no longer count; the 20 ms one,
  // recorded at 30 s, remains. The total covers all recorded times and does not shrink.
  EXPECT_EQ(s.count, 1u);
  EXPECT_DOUBLE_EQ(s.max_ms, 20);
  EXPECT_EQ(s.total, 3u);

  clock.now += 60s;  // the bucket the first two used is reused, not added to
  times.Record(5ms);
  s = times.Get();
  EXPECT_EQ(s.count, 1u);
  // Had the old bucket been added to, the mean would be (10 + 30 + 5) / 3 = 15.
  EXPECT_DOUBLE_EQ(s.mean_ms, 5);
  EXPECT_EQ(s.total, 4u);
}

}  // namespace
