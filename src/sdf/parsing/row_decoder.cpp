#include "sdf/parsing/row_decoder.h"

#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdf/domain/stored_text.h"
#include "sdf/parsing/page_layout.h"

// Row record: a null bitmap, a bit area, a fixed area, an offset array and a
// variable data area; where each lies and which columns a row stores are the
// file's rules (plain_file_rules.cpp, engine_file_rules.cpp). Bit i of the null
// bitmap and the bit area is bit i%8 of byte i/8. Which area a type is stored
// in, and its width in the fixed area: column_class.h.
// Offset entry i: bits 0..14 start of its column's data in the data area, bit
// 15 its single-byte-text flag; the data ends where entry i+1 starts, the last
// entry's at the row's end. The offset array is not read when every variable
// column is NULL.
// Values: SmallInt/Int/BigInt signed; TinyInt unsigned; Float an IEEE double;
// Real an IEEE single read as a double; Money a signed 64-bit count of
// 1/10000; DateTime u32 ticks of 1/300 s then i32 days from 1900-01-01;
// Numeric precision, scale, sign (1 = not negative), 16-byte unsigned
// magnitude; UniqueIdentifier 16 bytes as stored; NChar `size` bytes of
// UTF-16LE with the padding spaces kept (they are part of the value);
// Binary, RowVersion and Unknown their bytes as stored.
// Long values (NText, Image): the column data is u32 declared length, 4 bytes
// not read, then the in-row part (layout: see lob_source_factory.cpp).
// Bytes that are missing or out of place leave their column NULL, and are
// reported; so is a long value whose reference cannot be resolved.

namespace sdf::parsing {
namespace {

constexpr std::uint16_t kOffsetMask = 0x7FFF;
constexpr std::uint16_t kSingleByteText = 0x8000;
constexpr std::uint64_t kLobHeaderSize = 8;  // declared length + 4 bytes not read

bool bit_at(ByteView bits, std::uint64_t index) { return (bits[index / 8] >> (index % 8)) & 1; }

// REQUIRES: data.size() == fixed_width(column)
ColumnValue decode_fixed(const ColumnDefinition& column, ByteView data) {
  switch (column.type) {
    case ColumnType::TinyInt:
      return std::uint64_t{data[0]};
    case ColumnType::SmallInt:
      return std::int64_t{static_cast<std::int16_t>(read_u16(data, 0))};
    case ColumnType::Int:
      return std::int64_t{static_cast<std::int32_t>(read_u32(data, 0))};
    case ColumnType::BigInt:
      return static_cast<std::int64_t>(read_u64(data, 0));
    case ColumnType::Float:
      return read_double(data, 0);
    case ColumnType::Real: {
      const std::uint32_t bits = read_u32(data, 0);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return static_cast<double>(value);
    }
    case ColumnType::NChar:
      return domain::decode_stored_text(data, false);
    case ColumnType::Money:
      return MoneyValue{static_cast<std::int64_t>(read_u64(data, 0))};
    case ColumnType::DateTime:
      return DateTimeValue{static_cast<std::int32_t>(read_u32(data, 4)), read_u32(data, 0)};
    case ColumnType::UniqueIdentifier:
      return GuidValue{read_16_bytes(data, 0)};
    case ColumnType::Numeric:
      return DecimalValue{data[0], data[1], static_cast<std::uint8_t>(data[2] == 1 ? 1 : 0),
                          read_16_bytes(data, 3)};
    default:  // Binary, RowVersion, Unknown
      return data.to_bytes();
  }
}

ColumnValue decode_variable(const ColumnDefinition& column, ByteView data, bool single_byte_text,
                            const ILobSourceFactory& lob_sources, std::vector<domain::DamageFinding>* faults) {
  switch (column.type) {
    case ColumnType::NVarChar:
      return domain::decode_stored_text(data, single_byte_text);
    case ColumnType::NText:
    case ColumnType::Image: {
      std::shared_ptr<const domain::ILazyLobSource> source =
          data.size() >= kLobHeaderSize
              ? lob_sources.create_source(data.subview(kLobHeaderSize, data.size() - kLobHeaderSize),
                                           read_u32(data, 0), faults)
              : lob_sources.create_source(ByteView(), 0, faults);
      return domain::LazyLob(std::move(source), column.type == ColumnType::NText, single_byte_text);
    }
    default:  // VarBinary, Unknown
      return data.to_bytes();
  }
}

DecodedRow assemble(const std::vector<ColumnDefinition>& columns, std::vector<ColumnValue>& values) {
  DecodedRow row;
  row.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) row.emplace_back(columns[i].name, std::move(values[i]));
  return row;
}

// The values of one row under construction. A decoded value lands at the
// first column carrying the decoded column's ordinal.
class RowValues {
 public:
  explicit RowValues(const std::vector<ColumnDefinition>& columns)
      : columns_(columns), values_(columns.size()) {
    for (std::size_t i = 0; i < columns.size(); ++i) first_with_ordinal_.emplace(columns[i].ordinal, i);
  }
  void store(std::size_t column, ColumnValue value) {
    values_[first_with_ordinal_.at(columns_[column].ordinal)] = std::move(value);
  }
  DecodedRow finish() { return assemble(columns_, values_); }

 private:
  const std::vector<ColumnDefinition>& columns_;
  std::vector<ColumnValue> values_;
  std::unordered_map<std::uint16_t, std::size_t> first_with_ordinal_;  // keeps the first
};

}  // namespace

RowDecoder::RowDecoder(std::shared_ptr<const ILobSourceFactory> lob_sources,
                       std::shared_ptr<const IFileRules> rules)
    : lob_sources_(std::move(lob_sources)), rules_(std::move(rules)) {}

DecodedRow RowDecoder::decode_row(const TableDefinition& table, ByteView row,
                                  std::vector<domain::DamageFinding>* faults) const {
  const std::vector<ColumnDefinition>& columns = table.columns;
  RowValues values(columns);
  auto out_of_place = [&](std::size_t column, const char* why) {
    if (faults == nullptr) return;
    faults->push_back({domain::DamageKind::ColumnOutOfPlace, "column " + columns[column].name + ": " + why,
                       std::nullopt, std::nullopt, std::nullopt});
  };
  const std::optional<RowPlacement> placed = rules_->place_row(table, row);
  if (!placed) return values.finish();  // the row stores no column
  auto is_null = [&](std::size_t column) {
    const std::uint16_t ordinal = columns[column].ordinal;
    if (ordinal == 0) return false;
    const std::uint64_t bit = ordinal - 1u;
    return bit / 8 < placed->null_bitmap.size() && bit_at(placed->null_bitmap, bit);
  };

  bool any_variable = false;
  for (const ColumnPlace& place : placed->columns) {
    if (is_null(place.column)) continue;
    const ColumnDefinition& column = columns[place.column];
    if (place.column_class == ColumnClass::Variable) {
      any_variable = true;
    } else if (place.column_class == ColumnClass::Bit) {
      if (place.at / 8 >= placed->bit_area.size()) {  // bit area missing or cut short
        out_of_place(place.column, "its bit lies past the row's end, read as NULL");
        continue;
      }
      values.store(place.column, bit_at(placed->bit_area, place.at));
    } else {
      const std::uint64_t width = fixed_width(column);
      if (!domain::fits(place.at, width, row.size())) {  // runs past the row
        out_of_place(place.column, "its bytes run past the row's end, read as NULL");
        continue;
      }
      values.store(place.column, decode_fixed(column, row.subview(place.at, width)));
    }
  }

  if (!any_variable) return values.finish();
  const std::uint64_t offsets = placed->offsets_start;
  const std::uint64_t count = placed->offset_count;
  if (!domain::fits(offsets, 2 * count, row.size())) {  // no offset array
    for (const ColumnPlace& place : placed->columns) {
      if (place.column_class != ColumnClass::Variable || is_null(place.column)) continue;
      out_of_place(place.column, "the row's offset array runs past its end, read as NULL");
    }
    return values.finish();
  }
  const std::uint64_t data_start = offsets + 2 * count;
  const ByteView data = row.subview(data_start, row.size() - data_start);
  for (const ColumnPlace& place : placed->columns) {
    if (place.column_class != ColumnClass::Variable || is_null(place.column)) continue;
    const std::uint16_t entry = read_u16(row, offsets + 2 * place.at);
    const std::uint64_t start = entry & kOffsetMask;
    const std::uint64_t end = place.at + 1 < count ? read_u16(row, offsets + 2 * (place.at + 1)) & kOffsetMask
                                                   : data.size();
    if (start > end || end > data.size()) {  // offsets out of order or past the row
      out_of_place(place.column, "its offsets lie out of order or past the row's end, read as NULL");
      continue;
    }
    const std::size_t before = faults != nullptr ? faults->size() : 0;
    values.store(place.column, decode_variable(columns[place.column], data.subview(start, end - start),
                                               (entry & kSingleByteText) != 0, *lob_sources_, faults));
    if (faults != nullptr) {
      for (std::size_t f = before; f < faults->size(); ++f) {
        (*faults)[f].message = "column " + columns[place.column].name + ": " + (*faults)[f].message;
      }
    }
  }
  return values.finish();
}

}  // namespace sdf::parsing
