#include "sdf/parsing/catalog_row_decoder.h"

#include <algorithm>

#include "sdf/parsing/page_layout.h"

// Catalog record: one reassembled record of the system catalog, describing a
// table, column, index or constraint. Integers little-endian; offsets from the
// start of the record. Every offset follows from kCatalogProperties:
//   offset  width  field
//   0       4      number of stored properties (38 in every file seen); not read
//   4       5      null bitmap: property k is null when bit k%8 of byte 4 + k/8 is set
//   9       2      bit area: the i-th bit-valued property in table order is bit
//                  i%8 of byte 9 + i/8 (SysColumnFixed is bit 3)
//   11      58     fixed area: every fixed-size property of every object type, in
//                  table order, each as wide as its storage class, whether or not it
//                  belongs to this record's object type
//   69      20     variable offset table: one u16 per variable property, in table order
//   89      ...    variable area
// Storage classes (CatalogProperty::value_type): 0 fixed 1 byte, 2 fixed 2 bytes,
// 3 and 4 fixed 4 bytes, 10 fixed 8 bytes, 8/11/12 variable, 15 bit (no bytes);
// any other code is fixed with no bytes.
// Variable property k runs from the end of property k - 1 (0 for the first) to
// offset table entry k + 1, or to the end of the record for the last one; entry 0
// is not read and bit 15 of an entry is not part of the offset.
// SysObjectType (fixed, offset 11) says which object a record describes: 1 table,
// 2 index, 4 column, 8 constraint. A property is read only when its object type
// matches or is 0xFF (every object); other values let only the latter apply.
// Text values (owner, name) end at the first zero byte, one character per byte.
// A catalog record is a row of the catalog table (row layout: row_decoder.cpp)
// with all 38 properties stored, so engine files need no rule of their own here.

namespace sdf::parsing {
namespace {

using domain::ByteView;

constexpr std::uint8_t kEveryObject = 0xFF;
constexpr std::uint64_t kNullBitmapStart = 4;
constexpr std::uint16_t kOffsetMask = 0x7FFF;  // bit 15 of an offset table entry is not the offset

enum class Storage { Fixed, Variable, Bit };

constexpr Storage storage_of(std::uint8_t value_type) {
  switch (value_type) {
    case 8: case 11: case 12: return Storage::Variable;
    case 15: return Storage::Bit;
    default: return Storage::Fixed;
  }
}

constexpr std::uint64_t fixed_width(std::uint8_t value_type) {
  switch (value_type) {
    case 0: return 1;
    case 2: return 2;
    case 3: case 4: return 4;
    case 10: return 8;
    default: return 0;
  }
}

constexpr std::uint64_t count_of(Storage storage) {
  std::uint64_t n = 0;
  for (const CatalogProperty& p : kCatalogProperties) n += storage_of(p.value_type) == storage ? 1 : 0;
  return n;
}

constexpr std::uint64_t fixed_width_before(std::size_t index) {
  std::uint64_t width = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (storage_of(kCatalogProperties[i].value_type) == Storage::Fixed) {
      width += fixed_width(kCatalogProperties[i].value_type);
    }
  }
  return width;
}

consteval std::uint8_t id_of(std::string_view name) {
  for (const CatalogProperty& p : kCatalogProperties) {
    if (p.name == name) return p.property_id;
  }
  throw "unknown catalog property";  // fails the build
}

constexpr bool ids_match_positions() {
  for (std::size_t i = 0; i < kCatalogProperties.size(); ++i) {
    if (kCatalogProperties[i].property_id != i) return false;
  }
  return true;
}

constexpr std::uint64_t kNullBitmapWidth = (kCatalogProperties.size() + 7) / 8;
constexpr std::uint64_t kBitAreaWidth = (count_of(Storage::Bit) + 7) / 8;
constexpr std::uint64_t kFixedAreaStart = kNullBitmapStart + kNullBitmapWidth + kBitAreaWidth;
constexpr std::uint64_t kOffsetTableStart = kFixedAreaStart + fixed_width_before(kCatalogProperties.size());
constexpr std::uint64_t kVariableCount = count_of(Storage::Variable);
constexpr std::uint64_t kVariableAreaStart = kOffsetTableStart + 2 * kVariableCount;

static_assert(ids_match_positions(), "property ids are the positions in the table");
static_assert(kFixedAreaStart == 11 && kOffsetTableStart == 69 && kVariableAreaStart == 89,
              "catalog record layout documented above");

constexpr std::uint8_t kObjectType = id_of("SysObjectType");
constexpr std::uint8_t kObjectOwner = id_of("SysObjectOwner");
constexpr std::uint8_t kObjectName = id_of("SysObjectName");
constexpr std::uint8_t kCedbInfo = id_of("SysObjectCedbInfo");
constexpr std::uint8_t kObjectVersion = id_of("SysObjectVersion");
constexpr std::uint8_t kTablePageId = id_of("SysTablePageId");
constexpr std::uint8_t kColumnType = id_of("SysColumnType");
constexpr std::uint8_t kColumnSize = id_of("SysColumnSize");
constexpr std::uint8_t kColumnPrecision = id_of("SysColumnPrecision");
constexpr std::uint8_t kColumnScale = id_of("SysColumnScale");
constexpr std::uint8_t kObjectOrdinal = id_of("SysObjectOrdinal");
constexpr std::uint8_t kColumnPosition = id_of("SysColumnPosition");
constexpr std::uint8_t kColumnFixed = id_of("SysColumnFixed");
constexpr std::uint8_t kColumnNullable = id_of("SysColumnNullable");
constexpr std::uint8_t kColumnAutoType = id_of("SysColumnAutoType");
constexpr std::uint8_t kColumnDefault = id_of("SysColumnDefault");
constexpr std::uint8_t kIndexKey = id_of("SysIndexKey");
constexpr std::uint8_t kIndexUnique = id_of("SysIndexUnique");
constexpr std::uint8_t kIndexNullOption = id_of("SysIndexNullOption");
constexpr std::uint8_t kIndexPositional = id_of("SysIndexPositional");
constexpr std::uint8_t kConstraintType = id_of("SysConstraintType");
constexpr std::uint8_t kConstraintIndex = id_of("SysConstraintIndex");
constexpr std::uint8_t kConstraintTargetIndex = id_of("SysConstraintTargetIndex");
constexpr std::uint8_t kConstraintTargetTable = id_of("SysConstraintTargetTable");
constexpr std::uint8_t kConstraintOnDelete = id_of("SysConstraintOnDelete");
constexpr std::uint8_t kConstraintOnUpdate = id_of("SysConstraintOnUpdate");
constexpr std::uint8_t kConstraintKey = id_of("SysConstraintKey");
constexpr std::uint8_t kConstraintColumn = id_of("SysConstraintColumn");
constexpr std::uint16_t kSingleByteText = 0x8000;
constexpr std::uint64_t kBitAreaStart = kNullBitmapStart + kNullBitmapWidth;
constexpr std::uint64_t kObjectTypeOffset = kFixedAreaStart + fixed_width_before(kObjectType);

CatalogObjectKind kind_of(std::uint16_t object_type) {
  switch (object_type) {
    case 1: return CatalogObjectKind::Table;
    case 2: return CatalogObjectKind::Index;
    case 4: return CatalogObjectKind::Column;
    case 8: return CatalogObjectKind::Constraint;
    default: return CatalogObjectKind::Other;
  }
}

// The object type that selects properties: unknown types select only those of every object.
std::uint8_t filter_type(std::uint16_t object_type) {
  return kind_of(object_type) == CatalogObjectKind::Other ? 0 : static_cast<std::uint8_t>(object_type);
}

// REQUIRES: record.size() >= kVariableAreaStart
bool is_null(ByteView record, std::uint8_t property_id) {
  return ((record[kNullBitmapStart + property_id / 8] >> (property_id % 8)) & 1) != 0;
}

// REQUIRES: width <= 8 and offset + width <= record.size()
std::uint64_t read_unsigned(ByteView record, std::uint64_t offset, std::uint64_t width) {
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < width; ++i) value |= std::uint64_t{record[offset + i]} << (8 * i);
  return value;
}

std::string text_of(ByteView value) {
  const std::uint8_t* zero = std::find(value.begin(), value.end(), std::uint8_t{0});
  return std::string(value.begin(), zero);
}

// Text up to its terminator: a zero byte, or a zero UTF-16 unit.
CatalogText stored_text_of(ByteView value, bool single_byte) {
  CatalogText text{{}, single_byte};
  if (single_byte) {
    text.bytes.assign(value.begin(), std::find(value.begin(), value.end(), std::uint8_t{0}));
    return text;
  }
  std::uint64_t end = 0;
  while (end + 1 < value.size() && (value[end] != 0 || value[end + 1] != 0)) end += 2;
  text.bytes.assign(value.begin(), value.begin() + end);
  return text;
}

void keep_variable(CatalogRow& row, std::uint8_t id, ByteView value, bool single_byte) {
  if (id == kObjectOwner) row.owner = text_of(value);
  if (id == kObjectName) row.name = text_of(value);
  if (id == kColumnDefault) row.column_default = stored_text_of(value, single_byte);
  if (id == kIndexKey) row.index_key = value.to_bytes();
  if (id == kConstraintIndex) row.constraint_index = text_of(value);
  if (id == kConstraintTargetIndex) row.constraint_target_index = text_of(value);
  if (id == kConstraintTargetTable) row.constraint_target_table = text_of(value);
  if (id == kConstraintKey) row.constraint_key = value.to_bytes();
  if (id == kConstraintColumn) row.constraint_column = text_of(value);
}

void keep_fixed(CatalogRow& row, std::uint8_t id, ByteView record, std::uint64_t offset,
                std::uint64_t width) {
  if (id == kCedbInfo) {
    row.cedb_info_high = read_u16(record, offset + 2);
    return;
  }
  const std::uint64_t value = read_unsigned(record, offset, width);
  if (id == kObjectVersion) row.object_version = value;
  if (id == kTablePageId) row.table_page_id = static_cast<std::uint32_t>(value);
  if (id == kColumnType) row.column_type = static_cast<std::uint16_t>(value);
  if (id == kColumnSize) row.column_size = static_cast<std::uint16_t>(value);
  if (id == kColumnPrecision) row.column_precision = static_cast<std::uint8_t>(value);
  if (id == kColumnScale) row.column_scale = static_cast<std::uint8_t>(value);
  if (id == kObjectOrdinal) row.object_ordinal = static_cast<std::uint16_t>(value);
  if (id == kColumnPosition) row.column_position = static_cast<std::uint16_t>(value);
  if (id == kColumnAutoType) row.column_auto_type = static_cast<std::uint16_t>(value);
  if (id == kIndexNullOption) row.index_null_option = static_cast<std::uint16_t>(value);
  if (id == kConstraintType) row.constraint_type = static_cast<std::uint32_t>(value);
  if (id == kConstraintOnDelete) row.constraint_on_delete = static_cast<std::uint32_t>(value);
  if (id == kConstraintOnUpdate) row.constraint_on_update = static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<CatalogRow> CatalogRowDecoder::decode_catalog_row(ByteView record) const {
  if (record.size() < kVariableAreaStart) return std::nullopt;  // shorter than its fixed part
  if (is_null(record, kObjectType)) return std::nullopt;        // describes no object

  const std::uint16_t object_type = read_u16(record, kObjectTypeOffset);
  const std::uint8_t filter = filter_type(object_type);
  auto applies = [&](const CatalogProperty& p) {
    return (p.object_type == kEveryObject || p.object_type == filter) && !is_null(record, p.property_id);
  };

  CatalogRow row;
  row.kind = kind_of(object_type);

  std::uint64_t offset = kFixedAreaStart;
  for (const CatalogProperty& p : kCatalogProperties) {
    if (storage_of(p.value_type) != Storage::Fixed) continue;  // takes no fixed bytes
    const std::uint64_t width = fixed_width(p.value_type);
    if (applies(p)) keep_fixed(row, p.property_id, record, offset, width);
    offset += width;
  }

  std::uint64_t bit_index = 0;
  for (const CatalogProperty& p : kCatalogProperties) {
    if (storage_of(p.value_type) != Storage::Bit) continue;
    const std::uint64_t bit = bit_index++;
    if (!applies(p)) continue;
    const bool value = ((record[kBitAreaStart + bit / 8] >> (bit % 8)) & 1) != 0;
    if (p.property_id == kColumnFixed) row.column_fixed = value;
    if (p.property_id == kColumnNullable) row.column_nullable = value;
    if (p.property_id == kIndexUnique) row.index_unique = value;
    if (p.property_id == kIndexPositional) row.index_positional = value;
  }

  const ByteView area = record.subview(kVariableAreaStart, record.size() - kVariableAreaStart);
  std::uint64_t start = 0;
  std::uint64_t k = 0;
  for (const CatalogProperty& p : kCatalogProperties) {
    if (storage_of(p.value_type) != Storage::Variable) continue;
    const std::uint64_t end = k + 1 == kVariableCount
                                  ? area.size()
                                  : read_u16(record, kOffsetTableStart + 2 * (k + 1)) & kOffsetMask;
    const bool single_byte = (read_u16(record, kOffsetTableStart + 2 * k) & kSingleByteText) != 0;
    ++k;
    const bool valid_extent = start <= end && domain::fits(start, end - start, area.size());
    const std::uint64_t value_start = start;
    start = end;
    if (!applies(p) || !valid_extent) continue;  // other object, null, or extent outside the record
    keep_variable(row, p.property_id, area.subview(value_start, end - value_start), single_byte);
  }
  return row;
}

}  // namespace sdf::parsing
