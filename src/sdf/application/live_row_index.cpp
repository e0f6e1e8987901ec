#include "sdf/application/live_row_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <variant>

#include "sdf/domain/stored_text.h"

// Classifying a row found outside the live rows, by its table's key (the
// primary key, else the identity column):
//   dup_live       equal in every column to a live row
//   older_version  a live row's key with other values (the changed columns listed)
//   deleted        a key no live row has (a NULL key too)
//   not_live       a table without key: equal to no live row
//   dropped_table  the owner is no live table: compared with nothing
// Plausibility. Hard checks (implausible): the row does not decode; a stored
// column count outside 1..n; NULL in a NOT NULL column it stores; a datetime
// outside 1753..2100; a long-value reference that cannot be right; an unpaired
// surrogate in text; a float not finite, or nonzero with magnitude outside
// 1e-30..1e30; an identity value outside [seed, next); a numeric whose scale
// is not the declared one. Soft checks (suspect): text holding NUL or under
// 90 % printable characters, or using more than two blocks of 128 code points
// beyond ASCII; an integer further outside its column's live range [lo, hi]
// than 1000 * (hi - lo + 2); more NULLs than any live row (tables of five
// live rows or more); a carved record storing a column count no live or slot
// record stores. A check that a live row of the table fails too is ignored
// for that table: real tables hold such values.

namespace sdf::application {
namespace {

using parsing::ColumnType;
using parsing::ColumnValue;
using parsing::DecodedRow;

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::int32_t kFirstDay = -53690;  // 1753-01-01, days from 1900-01-01
constexpr std::int32_t kLastDay = 73413;    // 2100-12-31
constexpr std::uint32_t kTicksPerDay = 300u * 86400u;
constexpr std::uint64_t kShortLongValue = 4096;  // long values compared by their bytes up to this length
constexpr std::size_t kNullCountFloor = 5;        // live rows needed before NULL counts are compared
constexpr std::int64_t kRangeFactor = 1000;

std::uint64_t mix(std::uint64_t h, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

template <typename T>
std::uint64_t mix_value(std::uint64_t h, const T& value) {
  return mix(h, &value, sizeof value);
}

// Text as code points; an unpaired surrogate becomes 0xFFFFFFFF.
std::vector<std::uint32_t> code_points(const parsing::StoredText& text) {
  std::vector<std::uint32_t> out;
  if (text.single_byte) {
    out.assign(text.bytes.begin(), text.bytes.end());
    return out;
  }
  const std::size_t units = text.bytes.size() / 2;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = text.bytes[2 * i] | std::uint32_t{text.bytes[2 * i + 1]} << 8;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const std::uint32_t v = text.bytes[2 * i + 2] | std::uint32_t{text.bytes[2 * i + 3]} << 8;
      if (v >= 0xDC00 && v < 0xE000) {
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    out.push_back(u >= 0xD800 && u < 0xE000 ? 0xFFFFFFFF : u);
  }
  return out;
}

bool printable(std::uint32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\r') return true;
  return cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0) && cp != 0xFFFFFFFF;
}

std::optional<std::int64_t> integer_of(const ColumnValue& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v;
  if (const auto* v = std::get_if<std::uint64_t>(&value)) return static_cast<std::int64_t>(*v);
  return std::nullopt;
}

bool is_null(const ColumnValue& value) { return std::holds_alternative<std::monostate>(value); }

}  // namespace

const char* record_status_name(RecordStatus status) {
  switch (status) {
    case RecordStatus::DupLive: return "dup_live";
    case RecordStatus::OlderVersion: return "older_version";
    case RecordStatus::Deleted: return "deleted";
    case RecordStatus::NotLive: return "not_live";
    case RecordStatus::DroppedTable: return "dropped_table";
  }
  return "not_live";
}

const char* confidence_name(Confidence confidence) {
  switch (confidence) {
    case Confidence::Plausible: return "plausible";
    case Confidence::Suspect: return "suspect";
    case Confidence::Implausible: return "implausible";
  }
  return "implausible";
}

std::uint64_t value_digest(const ColumnValue& value) {
  std::uint64_t h = mix_value(kFnvOffset, value.index());
  return std::visit(
      [&](const auto& v) -> std::uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return h;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return mix(mix_value(kFnvOffset, std::size_t{12}), v.data(), v.size());
        } else if constexpr (std::is_same_v<T, parsing::StoredText>) {
          // The same text may be stored in either form: digest its UTF-8.
          const std::string utf8 = domain::decode_stored_text(domain::ByteView(v.bytes), v.single_byte);
          return mix(mix_value(kFnvOffset, std::size_t{12}), utf8.data(), utf8.size());
        } else if constexpr (std::is_same_v<T, domain::Bytes>) {
          return mix(h, v.data(), v.size());
        } else if constexpr (std::is_same_v<T, domain::LazyLob>) {
          h = mix_value(h, v.length());
          if (v.length() <= kShortLongValue) {
            const domain::Bytes bytes = v.read_bytes();
            h = mix(h, bytes.data(), bytes.size());
          }
          return h;
        } else if constexpr (std::is_same_v<T, parsing::DateTimeValue>) {
          return mix_value(mix_value(h, v.days), v.ticks);
        } else if constexpr (std::is_same_v<T, parsing::DecimalValue>) {
          h = mix_value(mix_value(mix_value(h, v.precision), v.scale), v.positive);
          return mix(h, v.magnitude.data(), v.magnitude.size());
        } else if constexpr (std::is_same_v<T, parsing::GuidValue>) {
          return mix(h, v.bytes.data(), v.bytes.size());
        } else if constexpr (std::is_same_v<T, parsing::MoneyValue>) {
          return mix_value(h, v.count);
        } else {
          return mix_value(h, v);
        }
      },
      value);
}

std::vector<std::uint64_t> column_digests(const DecodedRow& row) {
  std::vector<std::uint64_t> out;
  out.reserve(row.size());
  for (const auto& [name, value] : row) out.push_back(value_digest(value));
  return out;
}

std::uint64_t row_digest(const std::vector<std::uint64_t>& digests) {
  return mix(kFnvOffset, digests.data(), digests.size() * sizeof(std::uint64_t));
}

LiveRowIndex::LiveRowIndex(const parsing::TableDefinition& table, std::vector<std::size_t> key,
                           parsing::IdentityValues identity)
    : table_(table), key_(std::move(key)), identity_(identity), int_ranges_(table.columns.size()) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].auto_type == 0) identity_column_ = i;
  }
}

std::optional<std::uint64_t> LiveRowIndex::key_digest(const std::vector<std::uint64_t>& digests,
                                                      const DecodedRow& row) const {
  std::uint64_t h = kFnvOffset;
  for (std::size_t column : key_) {
    if (column >= row.size() || is_null(row[column].second)) return std::nullopt;
    h = mix_value(h, digests[column]);
  }
  return h;
}

void LiveRowIndex::add_live(const DecodedRow& row, const RowFacts& facts) {
  ++live_rows_;
  const std::vector<std::uint64_t> digests = column_digests(row);
  if (!key_.empty()) {
    if (const std::optional<std::uint64_t> key = key_digest(digests, row)) by_key_[*key] = digests;
  }
  rows_.insert(row_digest(digests));
  stored_counts_.insert(facts.stored_columns);
  std::size_t nulls = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (is_null(row[i].second)) ++nulls;
    if (const std::optional<std::int64_t> v = integer_of(row[i].second)) {
      auto& range = int_ranges_[i];
      range = range ? std::pair{std::min(range->first, *v), std::max(range->second, *v)} : std::pair{*v, *v};
    }
  }
  most_nulls_ = std::max(most_nulls_, nulls);
  const RowChecks failed = raw_checks(row, facts, false, true);
  live_failures_.insert(failed.hard.begin(), failed.hard.end());
  live_failures_.insert(failed.soft.begin(), failed.soft.end());
}

RowChecks LiveRowIndex::raw_checks(const DecodedRow& row, const RowFacts& facts, bool carved, bool live) const {
  RowChecks out;
  const auto& columns = table_.columns;
  const std::size_t n = columns.size();
  if (!facts.decoded) out.hard.push_back("decode");
  if (facts.stored_columns < 1 || facts.stored_columns > n) out.hard.push_back("column_count");
  if (facts.bad_long_value) out.hard.push_back("long_value");
  std::size_t nulls = 0;
  for (std::size_t i = 0; i < row.size() && i < n; ++i) {
    const parsing::ColumnDefinition& column = columns[i];
    const ColumnValue& value = row[i].second;
    const std::string& name = column.name;
    if (is_null(value)) {
      ++nulls;
      if (column.nullable == false && column.ordinal <= facts.stored_columns && facts.decoded) {
        out.hard.push_back("not_null(" + name + ")");
      }
      continue;
    }
    if (const auto* date = std::get_if<parsing::DateTimeValue>(&value)) {
      if (date->days < kFirstDay || date->days > kLastDay || date->ticks >= kTicksPerDay) {
        out.hard.push_back("datetime_range(" + name + ")");
      }
    } else if (const auto* number = std::get_if<double>(&value)) {
      const double magnitude = std::fabs(*number);
      if (!std::isfinite(*number) || (magnitude != 0 && (magnitude < 1e-30 || magnitude > 1e30))) {
        out.hard.push_back("float_range(" + name + ")");
      }
    } else if (const auto* decimal = std::get_if<parsing::DecimalValue>(&value)) {
      if (decimal->scale != column.scale) out.hard.push_back("numeric_scale(" + name + ")");
    } else if (const auto* text = std::get_if<parsing::StoredText>(&value)) {
      const std::vector<std::uint32_t> cps = code_points(*text);
      std::size_t shown = 0;
      std::set<std::uint32_t> blocks;
      bool nul = false;
      bool unpaired = false;
      for (std::uint32_t cp : cps) {
        if (cp == 0xFFFFFFFF) unpaired = true;
        if (cp == 0) nul = true;
        if (printable(cp)) ++shown;
        if (cp >= 0x80 && cp != 0xFFFFFFFF) blocks.insert(cp / 128);
      }
      if (unpaired) out.hard.push_back("surrogate(" + name + ")");
      if (nul || shown * 10 < cps.size() * 9) out.soft.push_back("text_printable(" + name + ")");
      if (blocks.size() > 2) out.soft.push_back("text_scripts(" + name + ")");
    }
    if (const std::optional<std::int64_t> v = integer_of(value)) {
      if (identity_column_ == i && identity_.seed && identity_.next_value && identity_.increment.value_or(1) > 0 &&
          (*v < *identity_.seed || *v >= *identity_.next_value)) {
        out.hard.push_back("identity_range(" + name + ")");
      }
      if (!live && int_ranges_[i]) {
        const auto [lo, hi] = *int_ranges_[i];
        const long double slack = static_cast<long double>(kRangeFactor) *
                                  (static_cast<long double>(hi) - static_cast<long double>(lo) + 2);
        if (static_cast<long double>(*v) < lo - slack || static_cast<long double>(*v) > hi + slack) {
          out.soft.push_back("integer_range(" + name + ")");
        }
      }
    }
  }
  if (!live && live_rows_ >= kNullCountFloor && nulls > most_nulls_) out.soft.push_back("null_count");
  if (!live && carved && stored_counts_.count(facts.stored_columns) == 0) out.soft.push_back("column_count_unseen");
  return out;
}

RowChecks LiveRowIndex::check(const DecodedRow& row, const RowFacts& facts, bool carved) const {
  RowChecks out = raw_checks(row, facts, carved, false);
  const auto live_fails = [&](const std::string& check) { return live_failures_.count(check) != 0; };
  out.hard.erase(std::remove_if(out.hard.begin(), out.hard.end(), live_fails), out.hard.end());
  out.soft.erase(std::remove_if(out.soft.begin(), out.soft.end(), live_fails), out.soft.end());
  return out;
}

RecordStatus LiveRowIndex::classify(const DecodedRow& row, std::vector<std::string>& changed) const {
  changed.clear();
  const std::vector<std::uint64_t> digests = column_digests(row);
  if (key_.empty()) return rows_.count(row_digest(digests)) != 0 ? RecordStatus::DupLive : RecordStatus::NotLive;
  const std::optional<std::uint64_t> key = key_digest(digests, row);
  if (!key) return RecordStatus::Deleted;
  const auto live = by_key_.find(*key);
  if (live == by_key_.end()) return RecordStatus::Deleted;
  for (std::size_t i = 0; i < digests.size() && i < live->second.size(); ++i) {
    if (digests[i] != live->second[i]) changed.push_back(row[i].first);
  }
  return changed.empty() ? RecordStatus::DupLive : RecordStatus::OlderVersion;
}

}  // namespace sdf::application
