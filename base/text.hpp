#pragma once
// Small helpers shared by the services.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// A URL slug: the text lower-cased (full Unicode case mapping), each blank (U+0020) replaced by
// "-", then every character dropped that is not a letter, a decimal digit or "-" (in any script).
// "Hello World!" -> "hello-world".
std::string MakeSlug(std::string_view text);

// `length` decimal digits, each drawn uniformly from the OS's cryptographic random source; ""
// for 0 or less. Throws std::runtime_error when the random source fails.
std::string GenerateNumericCode(int length);

// Text made safe to place inside HTML elements and quoted attributes.
std::string HtmlEscape(std::string_view text);

// Comparisons that ignore the case of ASCII letters (header names, JSON keys).
bool EqualsNoCase(std::string_view a, std::string_view b);
bool ContainsNoCase(std::string_view text, std::string_view word);
// The text with its ASCII capitals lower-cased, other bytes as they are (header names, tokens).
std::string AsciiLower(std::string_view text);
// The text without the blanks (spaces and tabs: HTTP's optional white space) at its ends.
std::string_view TrimBlanks(std::string_view text);
// The text without ASCII white space (blanks, line ends, vertical tabs, form feeds) at its ends.
std::string_view TrimSpace(std::string_view text);

// Percent-encodes every byte but the unreserved ones (letters, digits, "-", ".", "_", "~"), and
// "/" too unless `keep_slash`: one path segment, or a path of segments.
std::string PercentEncode(std::string_view text, bool keep_slash = false);

// Text PostgreSQL's text columns and the outside services take as sent: well-formed UTF-8
// without NUL.
bool IsStorableText(std::string_view text);
// The text with each ill-formed UTF-8 sequence or NUL replaced by U+FFFD.
std::string StorableText(std::string_view text);

// How a true/false text is read. `Strict` (query filters, command-line flags): "1", "t", "T",
// "TRUE", "true", "True" are true, "0", "f", "F", "FALSE", "false", "False" false. `Form` (form
// values): those, plus "on" (what a ticked HTML check box sends) for true and "" for false.
enum class BoolText { Strict, Form };
// The text as `reading` reads it; anything else is nullopt.
std::optional<bool> ParseBool(std::string_view text, BoolText reading = BoolText::Strict);

// A list of messages inside an error text: "[" then the messages separated by single blanks, "]".
std::string BracketList(const std::vector<std::string>& messages);

}  // namespace service
