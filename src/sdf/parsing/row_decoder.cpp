#include "sdf/parsing/row_decoder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "sdf/domain/stored_text.h"
#include "sdf/parsing/byte_readers.h"

// Row record: a null bitmap, a bit area, a fixed area, an offset array and a
// variable data area; where each lies and which columns a row stores:
// row_placement.cpp. Bit i of the null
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

// The values of one row, written into a row that may hold the previous row
// of the table: text and bytes reuse its storage. A decoded value lands at the
// first column carrying the decoded column's ordinal; a column left unwritten
// is NULL.
class RowWriter {
 public:
  RowWriter(DecodedRow& out, std::vector<std::size_t>& slot, std::vector<bool>& written)
      : out_(out), slot_(slot), written_(written) {
    std::fill(written_.begin(), written_.end(), false);
  }
  void store(std::size_t column, ColumnValue value) { at(column) = std::move(value); }
  void store_text(std::size_t column, ByteView stored, bool single_byte, TextForm form) {
    ColumnValue& value = at(column);
    if (form == TextForm::Stored) {
      StoredText* text = std::get_if<StoredText>(&value);
      if (text == nullptr) text = &value.emplace<StoredText>();
      text->bytes.assign(stored.begin(), stored.end());
      text->single_byte = single_byte;
      return;
    }
    std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr) text = &value.emplace<std::string>();
    domain::decode_stored_text_into(stored, single_byte, *text);
  }
  void store_bytes(std::size_t column, ByteView stored) {
    ColumnValue& value = at(column);
    domain::Bytes* bytes = std::get_if<domain::Bytes>(&value);
    if (bytes == nullptr) bytes = &value.emplace<domain::Bytes>();
    bytes->assign(stored.begin(), stored.end());
  }
  void finish() {
    for (std::size_t i = 0; i < out_.size(); ++i) {
      if (!written_[i]) out_[i].second = std::monostate();
    }
  }

 private:
  ColumnValue& at(std::size_t column) {
    const std::size_t slot = slot_[column];
    written_[slot] = true;
    return out_[slot].second;
  }

  DecodedRow& out_;
  const std::vector<std::size_t>& slot_;
  std::vector<bool>& written_;
};

// REQUIRES: data.size() == fixed_width(column)
void decode_fixed(const ColumnDefinition& column, std::size_t index, ByteView data, TextForm form, RowWriter& out) {
  switch (column.type) {
    case ColumnType::TinyInt:
      return out.store(index, std::uint64_t{data[0]});
    case ColumnType::SmallInt:
      return out.store(index, std::int64_t{static_cast<std::int16_t>(read_u16(data, 0))});
    case ColumnType::Int:
      return out.store(index, std::int64_t{static_cast<std::int32_t>(read_u32(data, 0))});
    case ColumnType::BigInt:
      return out.store(index, static_cast<std::int64_t>(read_u64(data, 0)));
    case ColumnType::Float:
      return out.store(index, read_double(data, 0));
    case ColumnType::Real: {
      const std::uint32_t bits = read_u32(data, 0);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return out.store(index, static_cast<double>(value));
    }
    case ColumnType::NChar:
      return out.store_text(index, data, false, form);
    case ColumnType::Money:
      return out.store(index, MoneyValue{static_cast<std::int64_t>(read_u64(data, 0))});
    case ColumnType::DateTime:
      return out.store(index, DateTimeValue{static_cast<std::int32_t>(read_u32(data, 4)), read_u32(data, 0)});
    case ColumnType::UniqueIdentifier:
      return out.store(index, GuidValue{read_16_bytes(data, 0)});
    case ColumnType::Numeric:
      return out.store(index, DecimalValue{data[0], data[1], static_cast<std::uint8_t>(data[2] == 1 ? 1 : 0),
                                           read_16_bytes(data, 3)});
    default:  // Binary, RowVersion, Unknown
      return out.store_bytes(index, data);
  }
}

void decode_variable(const ColumnDefinition& column, std::size_t index, ByteView data, bool single_byte_text,
                     TextForm form, const ILobSourceFactory& lob_sources, std::vector<domain::DamageFinding>* faults,
                     RowWriter& out) {
  switch (column.type) {
    case ColumnType::NVarChar:
      return out.store_text(index, data, single_byte_text, form);
    case ColumnType::NText:
    case ColumnType::Image: {
      std::shared_ptr<const domain::ILazyLobSource> source =
          data.size() >= kLobHeaderSize
              ? lob_sources.create_source(data.subview(kLobHeaderSize, data.size() - kLobHeaderSize),
                                           read_u32(data, 0), faults)
              : lob_sources.create_source(ByteView(), 0, faults);
      return out.store(index, domain::LazyLob(std::move(source), column.type == ColumnType::NText, single_byte_text));
    }
    default:  // VarBinary, Unknown
      return out.store_bytes(index, data);
  }
}

// Gives `out` the table's column names, keeping them when it holds them already.
void name_columns(const std::vector<ColumnDefinition>& columns, DecodedRow& out) {
  bool named = out.size() == columns.size();
  for (std::size_t i = 0; named && i < columns.size(); ++i) named = out[i].first == columns[i].name;
  if (named) return;
  out.clear();
  out.reserve(columns.size());
  for (const ColumnDefinition& column : columns) out.emplace_back(column.name, std::monostate());
}

}  // namespace

RowDecoder::RowDecoder(std::shared_ptr<const ILobSourceFactory> lob_sources, RowFormat format)
    : lob_sources_(std::move(lob_sources)), format_(format) {}

void RowDecoder::decode_row_into(const TableDefinition& table, ByteView row, DecodedRow& out, RowScratch& scratch,
                                 std::vector<domain::DamageFinding>* faults, TextForm text_form) const {
  const std::vector<ColumnDefinition>& columns = table.columns;
  if (scratch.table_ != &table || scratch.format_ != format_) {
    scratch.placer_ = make_row_placer(format_, table);
    std::unordered_map<std::uint16_t, std::size_t> first_with_ordinal;  // keeps the first
    for (std::size_t i = 0; i < columns.size(); ++i) first_with_ordinal.emplace(columns[i].ordinal, i);
    scratch.slot_.resize(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) scratch.slot_[i] = first_with_ordinal.at(columns[i].ordinal);
    scratch.written_.assign(columns.size(), false);
    scratch.table_ = &table;
    scratch.format_ = format_;
  }
  name_columns(columns, out);
  RowWriter values(out, scratch.slot_, scratch.written_);
  auto out_of_place = [&](std::size_t column, const char* why) {
    if (faults == nullptr) return;
    faults->push_back({domain::DamageKind::ColumnOutOfPlace, "column " + columns[column].name + ": " + why,
                       std::nullopt, std::nullopt, std::nullopt});
  };
  const RowPlacement* placed = scratch.placer_->place(row);
  if (placed == nullptr) return values.finish();  // the row stores no column
  auto is_null = [&](std::size_t column) {
    const std::uint16_t ordinal = columns[column].ordinal;
    if (ordinal == 0) return false;
    const std::uint64_t bit = ordinal - 1u;
    return bit / 8 < placed->null_bitmap.size() && bit_at(placed->null_bitmap, bit);
  };

  // A column not asked for is skipped by its place alone; its value would land
  // at its slot, so that is the column asked about.
  const std::vector<bool>* wanted = scratch.wanted_;
  auto skipped = [&](std::size_t column) { return wanted != nullptr && !(*wanted)[scratch.slot_[column]]; };

  bool any_variable = false;
  for (const ColumnPlace& place : placed->columns) {
    if (skipped(place.column) || is_null(place.column)) continue;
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
      decode_fixed(column, place.column, row.subview(place.at, width), text_form, values);
    }
  }

  if (!any_variable) return values.finish();
  const std::uint64_t offsets = placed->offsets_start;
  const std::uint64_t count = placed->offset_count;
  if (!domain::fits(offsets, 2 * count, row.size())) {  // no offset array
    for (const ColumnPlace& place : placed->columns) {
      if (place.column_class != ColumnClass::Variable || skipped(place.column) || is_null(place.column)) continue;
      out_of_place(place.column, "the row's offset array runs past its end, read as NULL");
    }
    return values.finish();
  }
  const std::uint64_t data_start = offsets + 2 * count;
  const ByteView data = row.subview(data_start, row.size() - data_start);
  for (const ColumnPlace& place : placed->columns) {
    if (place.column_class != ColumnClass::Variable || skipped(place.column) || is_null(place.column)) continue;
    const std::uint16_t entry = read_u16(row, offsets + 2 * place.at);
    const std::uint64_t start = entry & kOffsetMask;
    const std::uint64_t end = place.at + 1 < count ? read_u16(row, offsets + 2 * (place.at + 1)) & kOffsetMask
                                                   : data.size();
    if (start > end || end > data.size()) {  // offsets out of order or past the row
      out_of_place(place.column, "its offsets lie out of order or past the row's end, read as NULL");
      continue;
    }
    const std::size_t before = faults != nullptr ? faults->size() : 0;
    decode_variable(columns[place.column], place.column, data.subview(start, end - start),
                    (entry & kSingleByteText) != 0, text_form, *lob_sources_, faults, values);
    if (faults != nullptr) {
      for (std::size_t f = before; f < faults->size(); ++f) {
        (*faults)[f].message = "column " + columns[place.column].name + ": " + (*faults)[f].message;
      }
    }
  }
  values.finish();
}

}  // namespace sdf::parsing
