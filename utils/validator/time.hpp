#pragma once
// Request fields holding a point in time: RFC 3339 text in JSON and forms.
#include <stdexcept>
#include <string>

#include <boost/json/value.hpp>

#include "app/database/time.hpp"
#include "utils/validator/validator.hpp"

namespace validator {

template <>
struct JsonCodec<db::Time> {
  static constexpr std::string_view name = "time";
  static bool Decode(const boost::json::value& jv, db::Time& out) {
    if (!jv.is_string()) return false;
    return FromText(jv.get_string(), out);
  }
  // Text that is no RFC 3339 time (a date alone, say) is a value of the wrong type: 400 naming
  // the field, not the parser's words about the text.
  static bool FromText(std::string_view text, db::Time& out) {
    try {
      out = db::ParseTime(text);
      return true;
    } catch (const db::TimeOutOfRange&) {
      throw detail::ValueOutOfRange("must be a time between 0001-01-01 and 9999-12-31");
    } catch (const std::invalid_argument&) {
      return false;
    }
  }
  static boost::json::value Encode(const db::Time& t) { return boost::json::string(db::FormatTime(t)); }
};

}  // namespace validator
