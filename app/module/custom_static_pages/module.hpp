#pragma once
// Custom static pages: a tenant's free-standing pages (title, description, slug, HTML body). The
// sites ask for a page by its slug; the staff's front end lists, creates, edits and deletes them.
#include "app/module/kit/module.hpp"

namespace custom_static_pages {

// Mounts the group /custom-static-pages.
std::unique_ptr<kit::Module> NewCustomStaticPagesModule(db::Database& database, std::shared_ptr<logger::Logger> log);

}  // namespace custom_static_pages
