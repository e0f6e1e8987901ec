/*
 * Names each damage kind, turns findings into one-line text, and keeps a read's findings in a log
 * that takes each distinct finding once, under a mutex, in the order first reported.
 */
#include "sdf/domain/damage_log.h"

#include <string>
#include <utility>

namespace sdf::domain {

std::string_view damage_kind_name(DamageKind kind) {
  switch (kind) {
    case DamageKind::PagePastEnd: return "page past end";
    case DamageKind::MissingPage: return "missing page";
    case DamageKind::WrongPageKind: return "wrong page kind";
    case DamageKind::ColumnOutOfPlace: return "column out of place";
    case DamageKind::RowCountMismatch: return "row count mismatch";
    case DamageKind::BadValue: return "bad value";
    case DamageKind::Layout: return "layout";
    case DamageKind::Truncated: return "truncated";
    case DamageKind::LinkLoop: return "link loop";
    case DamageKind::OverLimit: return "over limit";
    case DamageKind::OverlappingRecords: return "overlapping records";
    case DamageKind::CheckValueMismatch: return "check value mismatch";
    case DamageKind::Inconsistent: return "inconsistent";
  }
  // Reached only for a value outside the listed members, such as a number cast to DamageKind.
  return "unknown";
}

// Tries the names of the kinds in enum order and returns the first kind whose name matches
// exactly.
std::optional<DamageKind> damage_kind_of(std::string_view name) {
  for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(DamageKind::OverlappingRecords); ++k) {
    if (damage_kind_name(static_cast<DamageKind>(k)) == name) return static_cast<DamageKind>(k);
  }
  return std::nullopt;
}

// Absent parts are left out: table T, no row, page 7, MissingPage and message m give "table T:
// page 7: missing page: m".
std::string describe_finding(const DamageFinding& finding) {
  std::string out;
  if (finding.table) out += "table " + *finding.table + ": ";
  if (finding.row) out += "row " + std::to_string(*finding.row) + ": ";
  if (finding.page) out += "page " + std::to_string(*finding.page) + ": ";
  return out + std::string(damage_kind_name(finding.kind)) + ": " + finding.message;
}

void DamageLog::report(DamageFinding finding) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The key holds every field of the finding, so only a finding equal in all of them is dropped.
  auto key = std::make_tuple(static_cast<std::uint8_t>(finding.kind), finding.message, finding.page, finding.table,
                             finding.row);
  if (!seen_.insert(std::move(key)).second) return;  // already reported
  findings_.push_back(std::move(finding));
}

std::vector<DamageFinding> DamageLog::findings() const {
  // Returns a copy, so the caller can walk it while other threads go on reporting.
  std::lock_guard<std::mutex> lock(mutex_);
  return findings_;
}

std::size_t DamageLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return findings_.size();
}

DamageFinding over_limit_finding(const std::string& table, std::uint64_t row, const std::string& column,
                                 std::uint64_t length, std::uint64_t limit) {
  // No page is named; length 5000 and limit 4096 for column c give "column c: long value of 5000
  // bytes is over max_value_bytes (4096), not read".
  return {DamageKind::OverLimit,
          "column " + column + ": long value of " + std::to_string(length) + " bytes is over max_value_bytes (" +
              std::to_string(limit) + "), not read",
          std::nullopt, table, row};
}

}  // namespace sdf::domain
