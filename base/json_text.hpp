#pragma once
// The text of a JSON answer. Numbers read as people and front ends expect them: a double is
// written in its shortest form that reads back the same, in plain notation from 1e-6 up to 1e21
// (100, 33.333333333333336) and in exponent notation outside it (1e-07, 1e+21); a double that is
// no number (NaN, infinity) is written as null, as JSON has no word for it.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace base {

void AppendJson(const boost::json::value& value, std::string& out);
// A JSON string of `s` (quoted, escaped, bad UTF-8 as U+FFFD), and numbers as AppendJson writes them.
void AppendJsonString(std::string_view s, std::string& out);
void AppendJsonNumber(int64_t n, std::string& out);
void AppendJsonNumber(double d, std::string& out);
std::string JsonText(const boost::json::value& value);

}  // namespace base
