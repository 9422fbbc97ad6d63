#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace web {
class App;
}

namespace router {

// GET /swagger/*: the viewer at /swagger/index.html with its static files (from `dir`'s
// node_modules) beside it, and the API document at /swagger/doc.json: the text the caller puts
// into the returned string once every route is mounted (before the server listens).
std::shared_ptr<std::string> RegisterSwagger(web::App& app, const std::filesystem::path& dir);

}  // namespace router
