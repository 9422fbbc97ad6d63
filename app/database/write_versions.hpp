#pragma once
// Which tables this process has changed: the numbers a cache of rows checks to know them stale.
#include <cstdint>
#include <string_view>

namespace db {

// A number that moves each time a statement of this process that updates or deletes rows of
// `table` has committed, in any database (tables may share a number: then a change of either moves
// it; inserts do not). A cache of rows keeps the number read before it read them, and knows them
// stale once it has moved. Other processes' changes do not move it.
uint64_t WriteVersion(std::string_view table);
// The slots (a bit each) of the tables that `sql` updates or deletes from.
uint64_t WrittenTables(std::string_view sql);
// Moves the numbers of those slots (after the statements committed).
void NoteWritten(uint64_t slots);

}  // namespace db
