#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace sdf::domain {

// What a reader found wrong with the file while reading it: something the file
// names that is not there or not what it should be. Decoders stay tolerant (they
// skip what cannot be valid and read on); each skip that loses or changes data
// is reported here, so a caller can tell a complete result from a partial one.
enum class DamageKind : std::uint8_t {
  PagePastEnd,        // a page the file names lies past the end of the file
  MissingPage,        // a link or a long value's page list names a page the file lacks
  WrongPageKind,      // a named page exists but is of another kind or owner
  ColumnOutOfPlace,   // a column's bytes lie outside its row: read as NULL
  RowCountMismatch,   // a table yields fewer or more rows than the count it stores
  BadValue,           // a value that cannot be converted (kept as None or its bytes)
  Layout,             // the header says the engine wrote the file but its page map is unusable
  Truncated,          // the file ends inside a page or before pages it needs
  LinkLoop,           // a chain or page list comes back to what it, or another record, already holds
  OverLimit,          // the file declares more than the format allows: the excess is not read
  OverlappingRecords, // a page's slots name bytes another record holds: those records are not read
  CheckValueMismatch, // a page's bytes do not give the check value it stores: they changed after writing
  Inconsistent,       // what the file stores about itself (counts, page ids, ordinals) disagrees with what is read
};

std::string_view damage_kind_name(DamageKind kind);
// The kind of a name damage_kind_name gives; none for any other text.
std::optional<DamageKind> damage_kind_of(std::string_view name);

struct DamageFinding {
  DamageKind kind;
  std::string message;              // what, in words: "link names page id 3071, not in the file"
  std::optional<std::uint64_t> page;  // physical page number, when one is concerned
  std::optional<std::string> table;
  std::optional<std::uint64_t> row;   // 0-based row index within the table walk

  bool operator==(const DamageFinding&) const = default;
};

// One line: where (table, row, page) and what: "table T: row 3: page 7: kind: message".
std::string describe_finding(const DamageFinding& finding);
// A long value read as NULL because it is longer than a caller's limit
// (max_value_bytes): column `column` of row `row` of `table`.
DamageFinding over_limit_finding(const std::string& table, std::uint64_t row, const std::string& column,
                                 std::uint64_t length, std::uint64_t limit);

// The findings of one open database, shared by every component that reads it.
// Safe to use from several threads. A finding equal to one already kept is not
// kept again, so a table read twice reports its damage once.
class DamageLog {
 public:
  void report(DamageFinding finding);
  std::vector<DamageFinding> findings() const;  // in the order first reported
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<DamageFinding> findings_;
  std::set<std::tuple<std::uint8_t, std::string, std::optional<std::uint64_t>, std::optional<std::string>,
                      std::optional<std::uint64_t>>>
      seen_;
};

}  // namespace sdf::domain
