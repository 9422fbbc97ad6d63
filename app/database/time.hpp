#pragma once
// Points in time as the database layer sees them: `timestamptz` columns hold UTC instants with
// microsecond resolution, which is exactly what PostgreSQL stores.
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace db {

using Time = std::chrono::sys_time<std::chrono::microseconds>;

// The current instant at the database's resolution.
inline Time Now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// RFC 3339 in UTC with the fraction trimmed of trailing zeros (none when whole):
// "2026-12-17T03:59:43.12Z".
std::string FormatTime(Time t);

// Reads RFC 3339 ("T" or a space between date and time, any number of fraction digits, "Z" or
// a numeric offset) and PostgreSQL's text output ("2026-12-17 03:59:43.12+00", "+05:30").
// Digits past microseconds are dropped. Throws std::invalid_argument for anything else, and
// TimeOutOfRange (an std::invalid_argument too) for an instant outside InRange.
Time ParseTime(std::string_view text);

// The instants every time column takes and FormatTime writes: 0001-01-01T00:00:00Z up to
// 9999-12-31T23:59:59.999999Z (the year 0, which the four digits allow, is none of PostgreSQL's).
bool InRange(Time t);
struct TimeOutOfRange : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

}  // namespace db
