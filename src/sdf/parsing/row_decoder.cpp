#include "sdf/parsing/row_decoder.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdf/domain/stored_text.h"
#include "sdf/parsing/page_layout.h"

// Row record, integers little-endian. n columns, of which nb are bit columns
// (Bit) and nv variable columns (NVarChar, NText, VarBinary, Image); every
// other type, Unknown included, is a fixed column. Each class keeps the order
// of the table's column list.
//   offset          length          field
//   0               4               not read
//   4               N = (n+7)/8     null bitmap: bit (ordinal - 1) set = NULL
//   4+N             B = (nb+7)/8    bit area: bit k = value of the k-th bit column
//   4+N+B           sum of widths   fixed area: fixed columns back to back
//   after that      2*nv            offset array, one u16 per variable column
//   after that      to row end      variable data area
// Bit i of the null bitmap and the bit area is bit i%8 of byte i/8. A column
// whose null bit lies past the bitmap, or whose ordinal is 0, is not NULL.
// Fixed widths: TinyInt 1, SmallInt 2, Int 4, BigInt/DateTime/Float/Money 8,
// UniqueIdentifier 16, Numeric 19, Binary its size (1 when 0), Unknown its
// size (4 when 0).
// Offset entry i: bits 0..14 start of column i's data in the data area, bit 15
// its single-byte-text flag; the data ends where entry i+1 starts, the last
// column's at the row's end. The offset array is not read when every variable
// column is NULL.
// Values: SmallInt/Int/BigInt signed; TinyInt unsigned; Float an IEEE double;
// Money a signed 64-bit count of 1/10000; DateTime u32 ticks of 1/300 s then
// i32 days from 1900-01-01; Numeric precision, scale, sign (1 = not negative),
// 16-byte unsigned magnitude; UniqueIdentifier 16 bytes as stored.
// Long values (NText, Image): the column data is u32 declared length, 4 bytes
// not read, then the in-row part (layout: see lob_chain_registry.cpp).
// Bytes that are missing or out of place leave their column NULL.
//
// Engine files: rows written by the database engine have the same parts, but
// sized over the columns the row stores and placed by SysColumnPosition:
//   offset          length          field
//   0               4               k: number of columns stored in this row
//   4               N = (k+7)/8     null bitmap: bit (ordinal - 1); bits past k
//                                   are padding (often set) and never read
//   4+N             B               bit area: bit `position` = a bit column's value
//   4+N+B           F               fixed area: a fixed column at `position`
//   after that      2*V             offset array: a variable column's entry at `position`
//   after that      to row end      variable data area
// A row written before columns were added stores fewer than the table has:
// columns with ordinal > k (and ordinal 0) are NULL and take no room. Over the
// stored columns, B = (highest bit position + 8) / 8, F = highest position +
// width of a fixed column, V = highest variable position + 1 (each 0 without
// such columns). Positions follow no class order. A variable column's data runs
// from its entry's start to the next entry's start, or to the row's end for
// entry V - 1. Rows whose variable columns are all NULL may end before the
// offset array, which is then not read, as in plain files.
// Engine types: NChar is fixed, `size` bytes of UTF-16LE with the padding
// spaces kept (they are part of the value); Real is fixed, a 4-byte IEEE
// single read as a double; RowVersion is fixed, its 8 bytes as stored; a
// column of an unlisted type code is fixed (width its size, 4 when 0) when
// SysColumnFixed is set and variable otherwise, and its value is its bytes.

namespace sdf::parsing {
namespace {

constexpr std::uint64_t kBitmapStart = 4;
constexpr std::uint16_t kOffsetMask = 0x7FFF;
constexpr std::uint16_t kSingleByteText = 0x8000;
constexpr std::uint64_t kLobHeaderSize = 8;  // declared length + 4 bytes not read

enum class ColumnClass { Bit, Variable, Fixed };

ColumnClass class_of(const ColumnDefinition& column, FileLayout layout) {
  switch (column.type) {
    case ColumnType::Bit:
      return ColumnClass::Bit;
    case ColumnType::NVarChar:
    case ColumnType::NText:
    case ColumnType::VarBinary:
    case ColumnType::Image:
      return ColumnClass::Variable;
    case ColumnType::Unknown:  // plain files place every unlisted code in the fixed area
      return layout == FileLayout::Engine && !column.fixed ? ColumnClass::Variable : ColumnClass::Fixed;
    default:
      return ColumnClass::Fixed;
  }
}

std::uint64_t fixed_width(const ColumnDefinition& column) {
  switch (column.type) {
    case ColumnType::TinyInt:
      return 1;
    case ColumnType::SmallInt:
      return 2;
    case ColumnType::Int:
    case ColumnType::Real:
      return 4;
    case ColumnType::BigInt:
    case ColumnType::DateTime:
    case ColumnType::Float:
    case ColumnType::Money:
    case ColumnType::RowVersion:
      return 8;
    case ColumnType::UniqueIdentifier:
      return 16;
    case ColumnType::Numeric:
      return 19;
    case ColumnType::Binary:
      return column.size == 0 ? 1 : column.size;
    case ColumnType::NChar:
      return column.size;
    case ColumnType::Unknown:
      return column.size == 0 ? 4 : column.size;
    default:
      return 0;  // bit and variable columns take no room in the fixed area
  }
}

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
      return static_cast<double>(static_cast<std::int64_t>(read_u64(data, 0))) / 10000.0;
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
                            const ILobChainRegistry& lob_registry) {
  switch (column.type) {
    case ColumnType::NVarChar:
      return domain::decode_stored_text(data, single_byte_text);
    case ColumnType::NText:
    case ColumnType::Image: {
      std::shared_ptr<const domain::ILazyLobSource> source =
          data.size() >= kLobHeaderSize
              ? lob_registry.create_source(data.subview(kLobHeaderSize, data.size() - kLobHeaderSize),
                                           read_u32(data, 0))
              : lob_registry.create_source(ByteView(), 0);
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

RowDecoder::RowDecoder(std::shared_ptr<const ILobChainRegistry> lob_registry, FileLayout layout)
    : lob_registry_(std::move(lob_registry)), layout_(layout) {}

DecodedRow RowDecoder::decode_row(const TableDefinition& table, ByteView row) const {
  return layout_ == FileLayout::Engine ? decode_engine(table, row) : decode_plain(table, row);
}

DecodedRow RowDecoder::decode_plain(const TableDefinition& table, ByteView row) const {
  const std::vector<ColumnDefinition>& columns = table.columns;
  const std::uint64_t length = row.size();

  std::vector<std::size_t> bit_columns;
  std::vector<std::size_t> variable_columns;
  std::vector<std::size_t> fixed_columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    switch (class_of(columns[i], FileLayout::Plain)) {
      case ColumnClass::Bit: bit_columns.push_back(i); break;
      case ColumnClass::Variable: variable_columns.push_back(i); break;
      case ColumnClass::Fixed: fixed_columns.push_back(i); break;
    }
  }
  RowValues values(columns);

  const std::uint64_t bitmap_size = (columns.size() + 7) / 8;
  const std::uint64_t bit_area_size = (bit_columns.size() + 7) / 8;
  const ByteView bitmap = domain::fits(kBitmapStart, bitmap_size, length)
                              ? row.subview(kBitmapStart, bitmap_size) : ByteView();
  const ByteView bit_area = domain::fits(kBitmapStart + bitmap_size, bit_area_size, length)
                                ? row.subview(kBitmapStart + bitmap_size, bit_area_size) : ByteView();
  auto is_null = [&](std::size_t column) {
    const std::uint16_t ordinal = columns[column].ordinal;
    if (ordinal == 0) return false;
    const std::uint64_t bit = ordinal - 1u;
    return bit / 8 < bitmap.size() && bit_at(bitmap, bit);
  };

  std::uint64_t offset = kBitmapStart + bitmap_size + bit_area_size;
  for (std::size_t column : fixed_columns) {
    const std::uint64_t width = fixed_width(columns[column]);
    // A NULL or misfit column still takes its width, so later columns stay in place.
    if (!is_null(column) && domain::fits(offset, width, length)) {
      values.store(column, decode_fixed(columns[column], row.subview(offset, width)));
    }
    offset += width;
  }

  for (std::size_t k = 0; k < bit_columns.size(); ++k) {
    if (is_null(bit_columns[k])) continue;
    if (k / 8 >= bit_area.size()) continue;  // bit area missing from a short row
    values.store(bit_columns[k], bit_at(bit_area, k));
  }

  bool any_variable = false;
  for (std::size_t column : variable_columns) any_variable = any_variable || !is_null(column);
  const std::uint64_t nv = variable_columns.size();
  if (!any_variable) return values.finish();
  if (!domain::fits(offset, 2 * nv, length)) return values.finish();  // no offset array
  const std::uint64_t data_start = offset + 2 * nv;
  const ByteView data = row.subview(data_start, length - data_start);
  for (std::uint64_t i = 0; i < nv; ++i) {
    const std::size_t column = variable_columns[i];
    if (is_null(column)) continue;
    const std::uint16_t entry = read_u16(row, offset + 2 * i);
    const std::uint64_t start = entry & kOffsetMask;
    const std::uint64_t end = i + 1 < nv ? read_u16(row, offset + 2 * (i + 1)) & kOffsetMask : data.size();
    if (start > end || end > data.size()) continue;  // offsets out of order or past the row
    values.store(column, decode_variable(columns[column], data.subview(start, end - start),
                                         (entry & kSingleByteText) != 0, *lob_registry_));
  }
  return values.finish();
}

DecodedRow RowDecoder::decode_engine(const TableDefinition& table, ByteView row) const {
  const std::vector<ColumnDefinition>& columns = table.columns;
  const std::uint64_t length = row.size();
  RowValues values(columns);
  if (!domain::fits(0, kBitmapStart, length)) return values.finish();  // no column count
  const std::uint64_t stored = read_u32(row, 0);
  const std::uint64_t bitmap_size = (stored + 7) / 8;
  if (!domain::fits(kBitmapStart, bitmap_size, length)) return values.finish();  // bitmap cut short
  const ByteView bitmap = row.subview(kBitmapStart, bitmap_size);

  // Only the stored columns take room; the areas end after their highest positions.
  std::vector<std::size_t> bit_columns;
  std::vector<std::size_t> variable_columns;
  std::vector<std::size_t> fixed_columns;
  std::uint64_t bit_area_size = 0;
  std::uint64_t fixed_area_size = 0;
  std::uint64_t variable_count = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnDefinition& column = columns[i];
    if (column.ordinal == 0 || column.ordinal > stored) continue;  // not stored in this row: NULL
    const std::uint64_t position = column.position;
    switch (class_of(column, FileLayout::Engine)) {
      case ColumnClass::Bit:
        bit_columns.push_back(i);
        bit_area_size = std::max(bit_area_size, position / 8 + 1);
        break;
      case ColumnClass::Variable:
        variable_columns.push_back(i);
        variable_count = std::max(variable_count, position + 1);
        break;
      case ColumnClass::Fixed:
        fixed_columns.push_back(i);
        fixed_area_size = std::max(fixed_area_size, position + fixed_width(column));
        break;
    }
  }
  // Stored columns have ordinals 1..k, so their null bits all lie in the bitmap.
  auto is_null = [&](std::size_t column) { return bit_at(bitmap, columns[column].ordinal - 1u); };

  const std::uint64_t bit_area_start = kBitmapStart + bitmap_size;
  const std::uint64_t fixed_area_start = bit_area_start + bit_area_size;
  const std::uint64_t offsets_start = fixed_area_start + fixed_area_size;

  for (std::size_t column : bit_columns) {
    if (is_null(column)) continue;
    const std::uint64_t bit = columns[column].position;
    if (bit_area_start + bit / 8 >= length) continue;  // bit area cut short
    values.store(column, bit_at(row.subview(bit_area_start, length - bit_area_start), bit));
  }

  for (std::size_t column : fixed_columns) {
    if (is_null(column)) continue;
    const std::uint64_t offset = fixed_area_start + columns[column].position;
    const std::uint64_t width = fixed_width(columns[column]);
    if (!domain::fits(offset, width, length)) continue;  // runs past the row
    values.store(column, decode_fixed(columns[column], row.subview(offset, width)));
  }

  bool any_variable = false;
  for (std::size_t column : variable_columns) any_variable = any_variable || !is_null(column);
  if (!any_variable) return values.finish();
  if (!domain::fits(offsets_start, 2 * variable_count, length)) return values.finish();  // no offset array
  const std::uint64_t data_start = offsets_start + 2 * variable_count;
  const ByteView data = row.subview(data_start, length - data_start);
  for (std::size_t column : variable_columns) {
    if (is_null(column)) continue;
    const std::uint64_t position = columns[column].position;
    const std::uint16_t entry = read_u16(row, offsets_start + 2 * position);
    const std::uint64_t start = entry & kOffsetMask;
    const std::uint64_t end = position + 1 < variable_count
                                  ? read_u16(row, offsets_start + 2 * (position + 1)) & kOffsetMask
                                  : data.size();
    if (start > end || end > data.size()) continue;  // offsets out of order or past the row
    values.store(column, decode_variable(columns[column], data.subview(start, end - start),
                                         (entry & kSingleByteText) != 0, *lob_registry_));
  }
  return values.finish();
}

}  // namespace sdf::parsing
