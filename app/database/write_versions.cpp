/*
 * Keeps 64 process-wide counters, each shared by the tables whose names hash to it. WrittenTables
 * scans a statement's text into a bit mask of slots, NoteWritten bumps the counter of each set
 * bit, and WriteVersion reads one. Bumping before the commit would let a reader store old rows
 * under the new number.
 */
#include "app/database/write_versions.hpp"

#include <array>
#include <atomic>
#include <cctype>
#include <cstddef>

namespace db {

namespace {

// Slot i is bit i of the uint64_t mask, so this size and WriteSlot's modulus must stay equal.
std::array<std::atomic<uint64_t>, 64> write_versions{};

size_t WriteSlot(std::string_view table) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : table) hash = (hash ^ c) * 16777619u;
  return hash % 64;
}

}  // namespace

uint64_t WrittenTables(std::string_view sql) {
  if (sql.starts_with("SELECT")) return 0;
  uint64_t slots = 0;
  for (std::string_view verb : {"UPDATE ", "DELETE FROM ", "TRUNCATE "}) {
    for (auto at = sql.find(verb); at != std::string_view::npos; at = sql.find(verb, at + 1)) {
      // Not a row lock (FOR UPDATE) or an upsert's update of the row it inserts anyway.
      const auto before = sql.substr(0, at);
      if (verb == "UPDATE " && (before.ends_with("FOR ") || before.ends_with("DO "))) continue;
      auto rest = sql.substr(at + verb.size());
      // Drops the quote so that "users" and users hash to the same slot.
      if (rest.starts_with('"')) rest.remove_prefix(1);
      size_t n = 0;
      while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
      if (n > 0) slots |= uint64_t(1) << WriteSlot(rest.substr(0, n));
    }
  }
  return slots;
}

uint64_t WriteVersion(std::string_view table) {
  return write_versions[WriteSlot(table)].load(std::memory_order_acquire);
}

void NoteWritten(uint64_t slots) {
  for (size_t i = 0; slots != 0; ++i, slots >>= 1)
    if (slots & 1) write_versions[i].fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace db
