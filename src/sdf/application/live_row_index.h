#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sdf/parsing/column_value.h"
#include "sdf/parsing/table_header_page.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::application {

// How a recovered row relates to the live rows of its table.
enum class RecordStatus { DupLive, OlderVersion, Deleted, NotLive, DroppedTable };
enum class Confidence { Plausible, Suspect, Implausible };

const char* record_status_name(RecordStatus status);
const char* confidence_name(Confidence confidence);

// A digest of one value, equal for equal values (text whatever its stored
// form; a long value by its length and, when short, its bytes).
std::uint64_t value_digest(const parsing::ColumnValue& value);

// The checks one row fails: hard ones make it implausible, soft ones
// suspect. Each is "check" or "check(column)".
struct RowChecks {
  std::vector<std::string> hard;
  std::vector<std::string> soft;
};

// What a row's bytes said beyond its values.
struct RowFacts {
  std::uint64_t stored_columns = 0;  // k: the columns the row stores
  bool decoded = true;               // no column out of place, no fragment missing
  bool bad_long_value = false;       // a long-value reference that cannot be right
};

// The live rows of one table, kept as digests: by key (the primary key, else
// the identity column) for classification, and the ranges and counts the
// plausibility checks compare with. Built from one walk over the table.
class LiveRowIndex {
 public:
  // `key`: the indexes of the key's columns, empty when the table has none.
  LiveRowIndex(const parsing::TableDefinition& table, std::vector<std::size_t> key,
               parsing::IdentityValues identity);

  // Adds one live row; its failed checks are then ignored for the table.
  void add_live(const parsing::DecodedRow& row, const RowFacts& facts);

  // The checks a recovered row fails, less those the live rows fail too.
  // `carved`: the row was carved, so a stored column count no live or slot
  // record has makes it suspect.
  RowChecks check(const parsing::DecodedRow& row, const RowFacts& facts, bool carved) const;
  // Notes the stored column count of a record read through a slot.
  void note_slot_record(const RowFacts& facts) { stored_counts_.insert(facts.stored_columns); }

  // Classifies a row of the live table; `changed` receives the columns that
  // differ from the live row of its key.
  RecordStatus classify(const parsing::DecodedRow& row, std::vector<std::string>& changed) const;

  std::uint64_t live_rows() const { return live_rows_; }

 private:
  RowChecks raw_checks(const parsing::DecodedRow& row, const RowFacts& facts, bool carved, bool live) const;
  std::optional<std::uint64_t> key_digest(const std::vector<std::uint64_t>& digests,
                                          const parsing::DecodedRow& row) const;

  const parsing::TableDefinition& table_;
  std::vector<std::size_t> key_;
  parsing::IdentityValues identity_;
  std::optional<std::size_t> identity_column_;
  std::uint64_t live_rows_ = 0;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> by_key_;  // key digest -> column digests
  std::unordered_set<std::uint64_t> rows_;                                  // row digests (tables without key)
  std::set<std::string> live_failures_;
  std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> int_ranges_;
  std::size_t most_nulls_ = 0;
  std::set<std::uint64_t> stored_counts_;
};

// The digest of a whole row from its column digests.
std::uint64_t row_digest(const std::vector<std::uint64_t>& column_digests);
std::vector<std::uint64_t> column_digests(const parsing::DecodedRow& row);

}  // namespace sdf::application
