#include "app/database/time.hpp"

#include <cstdio>
#include <stdexcept>

namespace db {

using namespace std::chrono;

namespace {
// The zero value `Time{}` is "no time": a record's time that was never set, a relation that was
// not loaded. It travels, in answers and in the database alike, as the zero date-time the front
// ends know, 0001-01-01T00:00:00Z, and that text reads back as `Time{}`. (So the Unix epoch
// itself is no storable instant; the zero-value rules treat it as unset anyway.)
constexpr Time kZeroDateTime{sys_days{std::chrono::year(1) / January / 1}};
}  // namespace

std::string FormatTime(Time t) {
  if (t == Time{}) t = kZeroDateTime;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                        unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                        int(hms.seconds().count()));
  std::string out(buf, n);
  if (auto micros = hms.subseconds().count(); micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06d", int(micros));
    std::string_view frac(buf);
    out += frac.substr(0, frac.find_last_not_of('0') + 1);
  }
  return out + "Z";
}

namespace {

// A cursor over the text that fails the whole parse on the first surprise.
struct Reader {
  std::string_view text;
  size_t pos = 0;

  [[noreturn]] void Fail() const { throw std::invalid_argument("invalid time: \"" + std::string(text) + "\""); }
  bool AtEnd() const { return pos == text.size(); }
  char Peek() const { return AtEnd() ? '\0' : text[pos]; }
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++pos;
    return true;
  }
  void Expect(char c) {
    if (!Accept(c)) Fail();
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  int Digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (!IsDigit(Peek())) Fail();
      value = value * 10 + (text[pos++] - '0');
    }
    return value;
  }
  int Ranged(int count, int max) {
    int value = Digits(count);
    if (value > max) Fail();
    return value;
  }
};

}  // namespace

Time ParseTime(std::string_view text) {
  Reader r{text};
  const int year = r.Digits(4);
  r.Expect('-');
  const int month = r.Digits(2);
  r.Expect('-');
  const int day = r.Digits(2);
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (!ymd.ok()) r.Fail();
  if (!r.Accept('T') && !r.Accept('t') && !r.Accept(' ')) r.Fail();
  const int hour = r.Ranged(2, 23);
  r.Expect(':');
  const int minute = r.Ranged(2, 59);
  r.Expect(':');
  const int second = r.Ranged(2, 59);
  int64_t micros = 0;
  if (r.Accept('.')) {
    int kept = 0;
    const size_t start = r.pos;
    while (Reader::IsDigit(r.Peek())) {
      const int digit = r.Digits(1);
      if (kept < 6) micros = micros * 10 + digit, ++kept;
    }
    if (r.pos == start) r.Fail();
    for (; kept < 6; ++kept) micros *= 10;
  }
  seconds offset{0};
  if (!r.Accept('Z') && !r.Accept('z')) {
    const char sign = r.Peek();
    if (sign != '+' && sign != '-') r.Fail();
    ++r.pos;
    const int oh = r.Ranged(2, 23);
    int om = 0, os = 0;
    if (r.Accept(':')) {
      om = r.Ranged(2, 59);
      if (r.Accept(':')) os = r.Ranged(2, 59);
    } else if (Reader::IsDigit(r.Peek())) {
      om = r.Ranged(2, 59);
    }
    offset = hours(oh) + minutes(om) + seconds(os);
    if (sign == '-') offset = -offset;
  }
  if (!r.AtEnd()) r.Fail();
  const Time t = Time{sys_days{ymd}} + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros) - offset;
  if (!InRange(t)) throw TimeOutOfRange("time out of range: \"" + std::string(text) + "\"");
  return t == kZeroDateTime ? Time{} : t;
}

bool InRange(Time t) {
  static const Time first{sys_days{std::chrono::year{1} / 1 / 1}};
  static const Time end{sys_days{std::chrono::year{10000} / 1 / 1}};
  return t >= first && t < end;
}

}  // namespace db
