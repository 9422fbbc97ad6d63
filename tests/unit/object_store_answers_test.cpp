// The object store's answers as the client reads them: head lines and error documents.
#include <gtest/gtest.h>

#include "clients/object_store_answers.hpp"

namespace {

using clients::minio_detail::AnswerHead;

// Only a plain decimal count that fits announces an object's size; anything else announces none
// (a negative or overflowing count once read as a huge size).
TEST(ObjectStoreAnswers, ContentLengthIsAPlainDecimalCount) {
  const struct {
    std::string value;
    std::optional<uint64_t> length;
  } cases[] = {
      {"12", 12},
      {" 12 \t", 12},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"5, 5", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    AnswerHead head;
    head.Read("HTTP/1.1 200 OK\r\n");
    head.Read("Content-Length: " + c.value + "\r\n");
    EXPECT_EQ(head.length, c.length) << c.value;
  }
}

TEST(ObjectStoreAnswers, AHeadAfterContinueStartsOver) {
  AnswerHead head;
  for (const char* line : {"HTTP/1.1 100 Continue\r\n", "Content-Length: 3\r\n", "\r\n"}) head.Read(line);
  EXPECT_FALSE(head.head_done);
  for (const char* line : {"HTTP/1.1 404 Not Found\r\n", "ETag: \"x\"\r\n", "\r\n"}) head.Read(line);
  EXPECT_TRUE(head.head_done);
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.length, std::nullopt);
  EXPECT_EQ(head.etag, "\"x\"");
  AnswerHead garbled;
  garbled.Read("HTTP/1.1 2x0 OK\r\n");
  EXPECT_EQ(garbled.status, 0);
}

TEST(ObjectStoreAnswers, ErrorTextsAreReadWithTheirEscapesUndone) {
  const std::string document =
      "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>Key &lt;a&amp;b&gt; &quot;x&apos; &#38; "
      "missing</Message></Error>";
  EXPECT_EQ(clients::minio_detail::XmlText(document, "Code"), "NoSuchKey");
  EXPECT_EQ(clients::minio_detail::XmlText(document, "Message"), "Key <a&b> \"x' &#38; missing");
  EXPECT_EQ(clients::minio_detail::XmlText(document, "Resource"), "");
  EXPECT_EQ(clients::minio_detail::XmlText("<Code>cut", "Code"), "");
}

}  // namespace
