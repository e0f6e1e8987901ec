#include "sdf/parsing/row_decoder.h"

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

namespace sdf::parsing {
namespace {

constexpr std::uint64_t kBitmapStart = 4;
constexpr std::uint16_t kOffsetMask = 0x7FFF;
constexpr std::uint16_t kSingleByteText = 0x8000;
constexpr std::uint64_t kLobHeaderSize = 8;  // declared length + 4 bytes not read

enum class ColumnClass { Bit, Variable, Fixed };

ColumnClass class_of(ColumnType type) {
  switch (type) {
    case ColumnType::Bit:
      return ColumnClass::Bit;
    case ColumnType::NVarChar:
    case ColumnType::NText:
    case ColumnType::VarBinary:
    case ColumnType::Image:
      return ColumnClass::Variable;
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
      return 4;
    case ColumnType::BigInt:
    case ColumnType::DateTime:
    case ColumnType::Float:
    case ColumnType::Money:
      return 8;
    case ColumnType::UniqueIdentifier:
      return 16;
    case ColumnType::Numeric:
      return 19;
    case ColumnType::Binary:
      return column.size == 0 ? 1 : column.size;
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
    case ColumnType::Money:
      return static_cast<double>(static_cast<std::int64_t>(read_u64(data, 0))) / 10000.0;
    case ColumnType::DateTime:
      return DateTimeValue{static_cast<std::int32_t>(read_u32(data, 4)), read_u32(data, 0)};
    case ColumnType::UniqueIdentifier:
      return GuidValue{read_16_bytes(data, 0)};
    case ColumnType::Numeric:
      return DecimalValue{data[0], data[1], static_cast<std::uint8_t>(data[2] == 1 ? 1 : 0),
                          read_16_bytes(data, 3)};
    default:  // Binary, Unknown
      return data.to_bytes();
  }
}

ColumnValue decode_variable(const ColumnDefinition& column, ByteView data, bool single_byte_text,
                            const ILobChainRegistry& lob_registry) {
  switch (column.type) {
    case ColumnType::NVarChar:
      return domain::decode_stored_text(data, single_byte_text);
    case ColumnType::VarBinary:
      return data.to_bytes();
    default: {  // NText, Image
      std::shared_ptr<const domain::ILazyLobSource> source =
          data.size() >= kLobHeaderSize
              ? lob_registry.create_source(data.subview(kLobHeaderSize, data.size() - kLobHeaderSize),
                                           read_u32(data, 0))
              : lob_registry.create_source(ByteView(), 0);
      return domain::LazyLob(std::move(source), column.type == ColumnType::NText, single_byte_text);
    }
  }
}

DecodedRow assemble(const std::vector<ColumnDefinition>& columns, std::vector<ColumnValue>& values) {
  DecodedRow row;
  row.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) row.emplace_back(columns[i].name, std::move(values[i]));
  return row;
}

}  // namespace

RowDecoder::RowDecoder(std::shared_ptr<const ILobChainRegistry> lob_registry)
    : lob_registry_(std::move(lob_registry)) {}

DecodedRow RowDecoder::decode_row(const TableDefinition& table, ByteView row) const {
  const std::vector<ColumnDefinition>& columns = table.columns;
  const std::uint64_t length = row.size();

  std::vector<std::size_t> bit_columns;
  std::vector<std::size_t> variable_columns;
  std::vector<std::size_t> fixed_columns;
  std::unordered_map<std::uint16_t, std::size_t> first_with_ordinal;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    switch (class_of(columns[i].type)) {
      case ColumnClass::Bit: bit_columns.push_back(i); break;
      case ColumnClass::Variable: variable_columns.push_back(i); break;
      case ColumnClass::Fixed: fixed_columns.push_back(i); break;
    }
    first_with_ordinal.emplace(columns[i].ordinal, i);  // keeps the first
  }
  std::vector<ColumnValue> values(columns.size());
  // A decoded value lands at the first column carrying the decoded column's ordinal.
  auto store = [&](std::size_t column, ColumnValue value) {
    values[first_with_ordinal.at(columns[column].ordinal)] = std::move(value);
  };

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
      store(column, decode_fixed(columns[column], row.subview(offset, width)));
    }
    offset += width;
  }

  for (std::size_t k = 0; k < bit_columns.size(); ++k) {
    if (is_null(bit_columns[k])) continue;
    if (k / 8 >= bit_area.size()) continue;  // bit area missing from a short row
    store(bit_columns[k], bit_at(bit_area, k));
  }

  bool any_variable = false;
  for (std::size_t column : variable_columns) any_variable = any_variable || !is_null(column);
  const std::uint64_t nv = variable_columns.size();
  if (!any_variable) return assemble(columns, values);
  if (!domain::fits(offset, 2 * nv, length)) return assemble(columns, values);  // no offset array
  const std::uint64_t data_start = offset + 2 * nv;
  const ByteView data = row.subview(data_start, length - data_start);
  for (std::uint64_t i = 0; i < nv; ++i) {
    const std::size_t column = variable_columns[i];
    if (is_null(column)) continue;
    const std::uint16_t entry = read_u16(row, offset + 2 * i);
    const std::uint64_t start = entry & kOffsetMask;
    const std::uint64_t end = i + 1 < nv ? read_u16(row, offset + 2 * (i + 1)) & kOffsetMask : data.size();
    if (start > end || end > data.size()) continue;  // offsets out of order or past the row
    store(column, decode_variable(columns[column], data.subview(start, end - start),
                                  (entry & kSingleByteText) != 0, *lob_registry_));
  }
  return assemble(columns, values);
}

}  // namespace sdf::parsing
