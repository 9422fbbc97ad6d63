#pragma once
#include <filesystem>

namespace web {
class App;
}

namespace router {

// GET /swagger/*: the API document at /swagger/doc.json (docs/swagger/doc.json with every
// docs/swagger/paths/*.json merged into its paths) and the viewer at /swagger/index.html with
// its static files beside it.
void RegisterSwagger(web::App& app, const std::filesystem::path& dir);

}  // namespace router
