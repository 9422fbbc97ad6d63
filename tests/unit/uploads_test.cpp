// What an uploaded file's name may contribute, the stored names and keys built around it, and
// the media type a viewer gives a key.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "utils/response/response.hpp"
#include "utils/uploads/uploads.hpp"
#include "web/context.hpp"

namespace {

TEST(Uploads, ClientNamesAreReducedToASafeBaseName) {
  struct Case {
    std::string sent, base, stem, extension;
  } cases[] = {
      {"My Photo.JPG", "My Photo.JPG", "My Photo", "jpg"},
      {"archive.tar.gz", "archive.tar.gz", "archive.tar", "gz"},
      {"../../etc/passwd.png", "passwd.png", "passwd", "png"},
      {"C:\\Users\\me\\scan.PDF", "scan.PDF", "scan", "pdf"},
      {"a%2f..%2fb.png", "a%2f..%2fb.png", "a%2f..%2fb", "png"},  // kept as text, never decoded
      {"bad\x01\tname\x7f.png", "badname.png", "badname", "png"},
      {".png", ".png", "", "png"},
      {"page.html", "page.html", "page", "html"},
      {"image.svg", "image.svg", "image", "svg"},
      {"photo.jpg.", "photo.jpg", "photo", "jpg"},  // trailing dots carry nothing
      // Past 255 bytes the stem is shortened, never the extension, and never inside a character.
      {std::string(254, 'a') + ".jpg", std::string(251, 'a') + ".jpg", std::string(251, 'a'), "jpg"},
      {std::string(250, 'a') + ".html.pdf", std::string(250, 'a') + ".pdf", std::string(250, 'a'), "pdf"},
      {std::string(249, 'a') + "\xC3\xA9\xC3\xA9.png", std::string(249, 'a') + "\xC3\xA9.png",
       std::string(249, 'a') + "\xC3\xA9", "png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto name = uploads::ReadClientName(c.sent);
    EXPECT_EQ(name.base, c.base);
    EXPECT_EQ(name.stem, c.stem);
    EXPECT_EQ(name.extension, c.extension);
  }
}

TEST(Uploads, NamesWithoutAUsableExtensionAreRefusedWith400) {
  for (std::string sent :
       {"README", "..", "../..", "dir/", "scan 1.t x", "x.ph%p", "x.", "a.b/c", "x.averyveryverylongextension"}) {
    SCOPED_TRACE(sent);
    try {
      uploads::ReadClientName(sent);
      ADD_FAILURE() << "accepted";
    } catch (const response::Error& e) {
      EXPECT_EQ(e.code, 400);
    }
  }
}

TEST(Uploads, StoredNamesAreRandomAndKeysFollowTheKindsLayout) {
  web::UploadedFile a{.field = "files", .filename = "../x/Report 2024.PDF", .content = "1"};
  web::UploadedFile b{.field = "files", .filename = "Report 2024.PDF", .content = "2"};
  auto dated = uploads::Prepare({&a, &b}, {.prefix = "articles/upload/", .dated = true});
  ASSERT_EQ(dated.size(), 2u);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::string folder =
      "articles/upload/" + std::to_string(tm.tm_year + 1900) + "/" + std::to_string(tm.tm_mon + 1) + "/";
  std::set<std::string> names;
  for (const auto& p : dated) {
    EXPECT_TRUE(std::regex_match(p.stored_name, std::regex("[0-9a-f]{32}\\.pdf"))) << p.stored_name;
    EXPECT_EQ(p.key, folder + p.stored_name);
    names.insert(p.stored_name);
  }
  EXPECT_EQ(names.size(), 2u);  // the same client name never shares an object
  auto flat = uploads::Prepare({&a}, {.prefix = "articles/category/thumbnail/", .dated = false});
  EXPECT_TRUE(std::regex_match(flat.at(0).key, std::regex("articles/category/thumbnail/[0-9a-f]{32}\\.pdf")));

  // One bad name stops the whole batch before any name is given out.
  web::UploadedFile bad{.field = "files", .filename = "README"};
  EXPECT_THROW(uploads::Prepare({&a, &bad}, {.prefix = "p/"}), response::Error);
}

TEST(Uploads, MediaTypesByTheKeysExtension) {
  struct Case {
    std::string key, type;
  } cases[] = {
      {"a/b/x.png", "image/png"},
      {"a/b/x.JPG", "image/jpeg"},  // looked up in lower case too
      {"a/b/x.pdf", "application/pdf"},
      {"a/b/x.svg", "image/svg+xml"},
      {"a/b/x.html", "text/html; charset=utf-8"},
      {"a/b/x", "application/octet-stream"},
      {"a.b/x", "application/octet-stream"},  // a dot in a folder is no extension
      {"a/b/x.", "application/octet-stream"},
      {"a/b/x.unknownext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(uploads::ContentTypeOf(c.key), c.type) << c.key;
}

TEST(Uploads, ViewerUrlsEncodeTheName) {
  EXPECT_EQ(uploads::ViewerUrl("http://h", "/magazines/thumbnail/viewer/", "a b/../c?.png#x"),
            "http://h/magazines/thumbnail/viewer/a%20b%2F..%2Fc%3F.png%23x");
  EXPECT_EQ(uploads::ViewerUrl("http://h", "/article-categories/thumbnail/viewer/", "12"),
            "http://h/article-categories/thumbnail/viewer/12");
}

}  // namespace
