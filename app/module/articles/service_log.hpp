#pragma once
// The article service's log lines carry their time and the service and method they come from.
#include "app/database/time.hpp"
#include "config/logger.hpp"

namespace articles {

inline logger::Event Line(logger::Event ev, const char* method) {
  if (ev.Enabled()) ev.Str("timestamp", db::FormatTime(db::Now())).Str("Service:articlesService", method);
  return ev;
}

}  // namespace articles
