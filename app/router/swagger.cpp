/*
 * Serves the API documentation viewer and the API document from memory under one wildcard route.
 * At registration the viewer's files are read into a map keyed by file name, and the built-in
 * index page is added to it. The handler shares ownership of that map and of the document string,
 * so both outlive the registering call. It takes no lock, so the caller must finish writing the
 * document before requests arrive.
 */
#include "app/router/swagger.hpp"

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <boost/json.hpp>

#include "app/middleware/client.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

namespace router {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  // Binary mode keeps the bytes as they are on disk; images would be damaged where text mode
  // translates line ends.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ContentTypeOf(const std::filesystem::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".map", "application/json"},          {".png", "image/png"}};
  // Just the last extension counts, and case matters: "swagger-ui-bundle.js" looks up ".js", while
  // ".JS" would fall back to the generic binary type.
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// The relative links resolve against /swagger/, so "./doc.json" becomes /swagger/doc.json, which
// the handler below answers from the shared string. The page is stored after the directory scan
// and so replaces an index.html found there.
constexpr const char* kIndex = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <title>API documentation</title>
  <link rel="stylesheet" type="text/css" href="./swagger-ui.css">
  <link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32">
  <style>html{box-sizing:border-box;overflow-y:scroll}*,*:before,*:after{box-sizing:inherit}body{margin:0}</style>
</head>
<body>
  <div id="swagger-ui"></div>
  <script src="./swagger-ui-bundle.js" charset="UTF-8"></script>
  <script src="./swagger-ui-standalone-preset.js" charset="UTF-8"></script>
  <script>
    window.onload = function () {
      window.ui = SwaggerUIBundle({
        url: "./doc.json",
        dom_id: "#swagger-ui",
        deepLinking: true,
        presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
        plugins: [SwaggerUIBundle.plugins.DownloadUrl],
        layout: "StandaloneLayout"
      });
    };
  </script>
</body>
</html>
)";

struct StaticFile {
  std::string body, type;
};

}  // namespace

std::shared_ptr<std::string> RegisterSwagger(web::App& app, const std::filesystem::path& dir) {
  // Only the files present at start are served, by exact name: no path from the request ever
  // reaches the file system.
  auto files = std::make_shared<std::map<std::string, StaticFile>>();
  std::error_code ec;
  // With the error code overload a missing directory yields an empty range instead of an
  // exception: the service still starts, and the index page and the document are still served.
  for (auto& entry : std::filesystem::directory_iterator(dir / "node_modules" / "swagger-ui-dist", ec)) {
    if (!entry.is_regular_file()) continue;
    auto name = entry.path().filename().string();
    if (name.ends_with(".map") || name == "package.json" || name.ends_with(".md")) continue;
    (*files)[name] = StaticFile{ReadAll(entry.path()), ContentTypeOf(entry.path())};
  }
  (*files)["index.html"] = StaticFile{kIndex, "text/html; charset=utf-8"};
  auto document = std::make_shared<std::string>();

  app.Get(
      "/swagger/*",
      [files, document](web::Ctx& c) {
        std::string name = c.Params("*");
        if (name.empty()) {
          c.Status(web::status::kMovedPermanently).Set("Location", "/swagger/index.html");
          return;
        }
        // Answered before the map lookup, so a scanned file of the same name could not hide the
        // generated document.
        if (name == "doc.json") {
          c.SendBytes(*document, "application/json");
          return;
        }
        // The name is compared as a plain key: "../x" is simply not in the map and ends in a 404.
        auto it = files->find(name);
        if (it == files->end()) throw web::HttpError(web::status::kNotFound, "Not Found");
        c.SendBytes(it->second.body, it->second.type);
      },
      middleware::kNoTenantKey, web::Access::Public);
  return document;
}

}  // namespace router
