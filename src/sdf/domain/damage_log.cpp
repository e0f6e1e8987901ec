#include "sdf/domain/damage_log.h"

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
  return "unknown";
}

void DamageLog::report(DamageFinding finding) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto key = std::make_tuple(static_cast<std::uint8_t>(finding.kind), finding.message, finding.page, finding.table,
                             finding.row);
  if (!seen_.insert(std::move(key)).second) return;  // already reported
  findings_.push_back(std::move(finding));
}

std::vector<DamageFinding> DamageLog::findings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return findings_;
}

std::size_t DamageLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return findings_.size();
}

}  // namespace sdf::domain
