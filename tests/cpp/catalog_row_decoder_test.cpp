#include "sdf/parsing/catalog_row_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_pages.h"

namespace sdf::parsing {
namespace {

using namespace std::string_literals;
using testing::Bytes;
using testing::CatalogRecordBuilder;
using testing::kColumnObject;
using testing::kConstraintObject;
using testing::kIndexObject;
using testing::kTableObject;

std::optional<CatalogRow> decode(const Bytes& record) {
  return CatalogRowDecoder().decode_catalog_row(record);
}

// A record with every property non-null and every fixed byte after
// SysObjectType equal to its own offset, so each value shows where it was read.
Bytes patterned_record(std::uint16_t object_type) {
  CatalogRecordBuilder builder(object_type);
  builder.owner("Owner").name("Name");
  Bytes& fixed = builder.fixed_part();
  for (std::size_t i = 4; i < 9; ++i) fixed[i] = 0;
  for (std::size_t i = 13; i < 69; ++i) fixed[i] = static_cast<std::uint8_t>(i);
  return builder.build();
}

struct ObjectTypeCase {
  const char* name;
  std::uint16_t object_type;
  CatalogObjectKind kind;
  bool table_properties;
  bool column_properties;
  friend void PrintTo(const ObjectTypeCase& c, std::ostream* os) { *os << c.name; }
};

class ObjectType : public ::testing::TestWithParam<ObjectTypeCase> {};

TEST_P(ObjectType, DecodesOnlyThePropertiesOfItsObjectType) {
  const auto row = decode(patterned_record(GetParam().object_type));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, GetParam().kind);
  EXPECT_EQ(row->owner, "Owner");
  EXPECT_EQ(row->name, "Name");
  EXPECT_EQ(row->cedb_info_high, 0x1A19);
  if (GetParam().table_properties) {
    EXPECT_EQ(row->table_page_id, 0x1E1D1C1Bu);
  } else {
    EXPECT_FALSE(row->table_page_id);
  }
  if (GetParam().column_properties) {
    EXPECT_EQ(row->column_type, 0x2A29);
    EXPECT_EQ(row->column_size, 0x2C2B);
    EXPECT_EQ(row->column_precision, 0x2D);
    EXPECT_EQ(row->column_scale, 0x2E);
  } else {
    EXPECT_FALSE(row->column_type);
    EXPECT_FALSE(row->column_size);
    EXPECT_FALSE(row->column_precision);
    EXPECT_FALSE(row->column_scale);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, ObjectType,
    ::testing::Values(ObjectTypeCase{"Table", 1, CatalogObjectKind::Table, true, false},
                      ObjectTypeCase{"Index", 2, CatalogObjectKind::Index, false, false},
                      ObjectTypeCase{"Column", 4, CatalogObjectKind::Column, false, true},
                      ObjectTypeCase{"Constraint", 8, CatalogObjectKind::Constraint, false, false},
                      ObjectTypeCase{"Zero", 0, CatalogObjectKind::Other, false, false},
                      ObjectTypeCase{"Three", 3, CatalogObjectKind::Other, false, false},
                      ObjectTypeCase{"TableInLowByteOnly", 0x0101, CatalogObjectKind::Other, false, false},
                      ObjectTypeCase{"ColumnInLowByteOnly", 0x0404, CatalogObjectKind::Other, false, false},
                      ObjectTypeCase{"AllOnes", 0xFFFF, CatalogObjectKind::Other, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Fields of CatalogRow, as bits of a mask.
enum Field : unsigned {
  kOwner = 1, kName = 2, kCedbInfo = 4, kTablePageId = 8, kColumnType = 16, kColumnSize = 32,
  kPrecision = 64, kScale = 128,
};

unsigned present_fields(const CatalogRow& row) {
  unsigned mask = 0;
  if (row.owner) mask |= kOwner;
  if (row.name) mask |= kName;
  if (row.cedb_info_high) mask |= kCedbInfo;
  if (row.table_page_id) mask |= kTablePageId;
  if (row.column_type) mask |= kColumnType;
  if (row.column_size) mask |= kColumnSize;
  if (row.column_precision) mask |= kPrecision;
  if (row.column_scale) mask |= kScale;
  return mask;
}

Bytes full_record(std::uint16_t object_type) {
  return CatalogRecordBuilder(object_type)
      .owner("T").name("C").cedb_info(1, 2).table_page_id(3)
      .column_type(19).column_size(9).column_precision(18).column_scale(4)
      .build();
}

struct NullCase {
  const char* name;
  std::uint16_t object_type;
  unsigned property_id;
  unsigned missing;
  friend void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }
};

class NullBit : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullBit, LeavesExactlyItsPropertyEmpty) {
  const bool column = GetParam().object_type == kColumnObject;
  const unsigned all = kOwner | kName | kCedbInfo |
                       (column ? kColumnType | kColumnSize | kPrecision | kScale : kTablePageId);
  Bytes record = full_record(GetParam().object_type);
  record[4 + GetParam().property_id / 8] |= static_cast<std::uint8_t>(1u << (GetParam().property_id % 8));
  const auto row = decode(record);
  ASSERT_TRUE(row);
  EXPECT_EQ(present_fields(*row), all & ~GetParam().missing);
}

INSTANTIATE_TEST_SUITE_P(
    Nulls, NullBit,
    ::testing::Values(NullCase{"Owner", kColumnObject, 1, kOwner},
                      NullCase{"Name", kColumnObject, 2, kName},
                      NullCase{"IsSystemBit", kColumnObject, 3, 0},
                      NullCase{"Ordinal", kColumnObject, 5, 0},
                      NullCase{"CedbInfo", kColumnObject, 6, kCedbInfo},
                      NullCase{"ColumnType", kColumnObject, 13, kColumnType},
                      NullCase{"ColumnSize", kColumnObject, 14, kColumnSize},
                      NullCase{"PrecisionBit7OfByte5", kColumnObject, 15, kPrecision},
                      NullCase{"ScaleBit0OfByte6", kColumnObject, 16, kScale},
                      NullCase{"ColumnDefault", kColumnObject, 22, 0},
                      NullCase{"LastProperty", kColumnObject, 37, 0},
                      NullCase{"TablePageId", kTableObject, 7, kTablePageId},
                      NullCase{"TableNick", kTableObject, 8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogRowDecoder, NeedsTheWhole89BytesBeforeTheVariableArea) {
  const Bytes record = CatalogRecordBuilder(kColumnObject).column_type(3).column_size(4).build();
  ASSERT_EQ(record.size(), 89u);
  const auto row = decode(record);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, CatalogObjectKind::Column);
  EXPECT_EQ(row->column_type, 3);
  EXPECT_EQ(row->column_size, 4);
  EXPECT_FALSE(row->owner);
  EXPECT_FALSE(row->name);

  EXPECT_FALSE(decode(Bytes(record.begin(), record.end() - 1)));
  EXPECT_FALSE(decode(Bytes{}));
}

TEST(CatalogRowDecoder, NullObjectTypeIsNoRow) {
  Bytes record = full_record(kColumnObject);
  record[4] |= 1;
  EXPECT_FALSE(decode(record));
}

struct TextCase {
  const char* name;
  std::string stored;
  std::string decoded;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class NameText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NameText, EndsAtTheFirstZeroByte) {
  const auto row = decode(CatalogRecordBuilder(kTableObject).owner("own").name(GetParam().stored).build());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, GetParam().decoded);
  EXPECT_EQ(row->owner, "own");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NameText,
    ::testing::Values(TextCase{"Plain", "Orders", "Orders"},
                      TextCase{"ZeroAfterSixthByte", "Orders\0junk"s, "Orders"},
                      TextCase{"LeadingZero", "\0abc"s, ""},
                      TextCase{"Empty", "", ""},
                      TextCase{"BytesAbove0x7FUnchanged", "\xE9t\xE9\xFF", "\xE9t\xE9\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// Owner "Tab" and name "Col": the variable area is "TabCol" (6 bytes) and the
// offset table reads 0, 3, 6, 6, ... unless a case replaces entries.
struct OffsetCase {
  const char* name;
  std::vector<std::pair<unsigned, std::uint16_t>> entries;
  std::optional<std::string> owner;
  std::optional<std::string> name_value;
  friend void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }
};

class OffsetTable : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetTable, BoundsEachVariableValue) {
  CatalogRecordBuilder builder(kColumnObject);
  builder.owner("Tab").name("Col").column_type(8).column_size(20);
  for (const auto& [k, raw] : GetParam().entries) builder.offset_entry(k, raw);
  const auto row = decode(builder.build());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->owner, GetParam().owner);
  EXPECT_EQ(row->name, GetParam().name_value);
  EXPECT_EQ(row->column_type, 8);  // fixed values do not depend on the offset table
  EXPECT_EQ(row->column_size, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, OffsetTable,
    ::testing::Values(
        OffsetCase{"AsWritten", {}, "Tab", "Col"},
        OffsetCase{"Bit15Cleared", {{1, 0x8003}, {2, 0x8006}}, "Tab", "Col"},
        OffsetCase{"Entry0NotRead", {{0, 0xFFFF}}, "Tab", "Col"},
        OffsetCase{"LaterEntriesDoNotBoundTheName", {{3, 0}, {9, 0xFFFF}}, "Tab", "Col"},
        OffsetCase{"EmptyOwner", {{1, 0}}, "", "TabCol"},
        OffsetCase{"EmptyName", {{2, 3}}, "Tab", ""},
        OffsetCase{"OwnerToRecordEnd", {{1, 6}}, "TabCol", ""},
        OffsetCase{"Entry1BeyondRecord", {{1, 7}}, std::nullopt, std::nullopt},
        OffsetCase{"Entry1Bit15BeyondRecord", {{1, 0x8007}}, std::nullopt, std::nullopt},
        OffsetCase{"Entry2BeforeEntry1", {{2, 2}}, "Tab", std::nullopt},
        OffsetCase{"Entry2BeyondRecord", {{2, 7}}, "Tab", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The properties the engine rules read: SysObjectOrdinal (u16 at 21, every
// object), SysColumnPosition (u16 at 49, columns) and SysColumnFixed (bit 3 of
// the bit area at 9..10, columns). Written here at their offsets; the other
// eight bit-valued properties are set around SysColumnFixed so that reading a
// neighbouring bit shows.
struct EngineFieldCase {
  const char* name;
  std::uint16_t object_type;
  std::uint16_t bit_area;
  std::vector<unsigned> null_properties;
  std::optional<std::uint16_t> ordinal;
  std::optional<std::uint16_t> position;
  std::optional<bool> fixed;
  friend void PrintTo(const EngineFieldCase& c, std::ostream* os) { *os << c.name; }
};

class EngineFields : public ::testing::TestWithParam<EngineFieldCase> {};

TEST_P(EngineFields, DecodesOrdinalPositionAndFixedFlag) {
  const EngineFieldCase& c = GetParam();
  CatalogRecordBuilder builder(c.object_type);
  builder.owner("T").name("C").column_type(3).column_size(4);
  Bytes& fixed = builder.fixed_part();
  testing::put_u16(fixed, 9, c.bit_area);
  testing::put_u16(fixed, 21, 0x0102);
  testing::put_u16(fixed, 49, 0x0304);
  for (unsigned id : {3u, 5u, 11u, 12u, 17u, 18u, 19u, 21u, 23u, 26u, 28u}) builder.null(id, false);
  for (unsigned id : c.null_properties) builder.null(id);
  const auto row = decode(builder.build());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->object_ordinal, c.ordinal);
  EXPECT_EQ(row->column_position, c.position);
  EXPECT_EQ(row->column_fixed, c.fixed);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, EngineFields,
    ::testing::Values(
        EngineFieldCase{"ColumnFixedSet", kColumnObject, 0x0008, {}, 0x0102, 0x0304, true},
        EngineFieldCase{"ColumnFixedClearAmongSetBits", kColumnObject, 0xFFF7, {}, 0x0102, 0x0304, false},
        EngineFieldCase{"FixedNullBit1OfByte6", kColumnObject, 0x0008, {17}, 0x0102, 0x0304, std::nullopt},
        EngineFieldCase{"PositionNull", kColumnObject, 0x0008, {21}, 0x0102, std::nullopt, true},
        EngineFieldCase{"OrdinalNull", kColumnObject, 0x0008, {5}, std::nullopt, 0x0304, true},
        EngineFieldCase{"TableHasOrdinalOnly", kTableObject, 0x0008, {}, 0x0102, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Offsets in the fixed area and bits of the bit area of the schema properties
// (the order of the property table: catalog_row_decoder.h).
constexpr std::size_t kAutoTypeAt = 47, kNullOptionAt = 55, kConstraintTypeAt = 57, kOnDeleteAt = 61,
                      kOnUpdateAt = 65;
constexpr unsigned kNullableBit = 4, kIndexUniqueBit = 7, kIndexPositionalBit = 8;

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(CatalogRowDecoder, ReadsAColumnsNullabilityAutoTypeAndDefault) {
  const auto row = decode(CatalogRecordBuilder(kColumnObject)
                              .owner("T").name("c")
                              .bit(kNullableBit, false, 18)
                              .fixed_u16(kAutoTypeAt, 1000, 20)
                              .variable(2, text_bytes("(getdate())\r\n"s + '\0' + "junk"), 22, true)
                              .build());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->column_nullable, false);
  EXPECT_EQ(row->column_auto_type, 1000);
  ASSERT_TRUE(row->column_default);
  EXPECT_EQ(row->column_default->bytes, text_bytes("(getdate())\r\n"));  // up to the zero
  EXPECT_TRUE(row->column_default->single_byte);
}

TEST(CatalogRowDecoder, ADefaultWithoutTheSingleByteFlagEndsAtAZeroUnit) {
  // "(0)" in UTF-16LE, a zero unit, then bytes that must not be read; a zero byte
  // inside a unit does not end it
  const Bytes stored{'(', 0, '0', 0, ')', 0, 0, 0, 'x', 0};
  const auto row = decode(CatalogRecordBuilder(kColumnObject).owner("T").name("c")
                              .variable(2, stored, 22).build());
  ASSERT_TRUE(row && row->column_default);
  EXPECT_EQ(row->column_default->bytes, Bytes(stored.begin(), stored.begin() + 6));
  EXPECT_FALSE(row->column_default->single_byte);
}

TEST(CatalogRowDecoder, ReadsAnIndexsKeyAndKind) {
  const Bytes key(40, 7);
  const auto row = decode(CatalogRecordBuilder(kIndexObject)
                              .owner("T").name("PK_T")
                              .bit(kIndexUniqueBit, true, 26).bit(kIndexPositionalBit, true, 28)
                              .fixed_u16(kNullOptionAt, 1, 27)
                              .variable(3, key, 25)
                              .build());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, CatalogObjectKind::Index);
  EXPECT_EQ(row->index_key, key);
  EXPECT_EQ(row->index_unique, true);
  EXPECT_EQ(row->index_positional, true);
  EXPECT_EQ(row->index_null_option, 1);
  EXPECT_FALSE(row->column_default);  // a column's property on an index record is not read
}

TEST(CatalogRowDecoder, ReadsAConstraintsTargetsActionsAndKey) {
  const Bytes key(20, 3);
  const auto row = decode(CatalogRecordBuilder(kConstraintObject)
                              .owner("Orders").name("FK_Orders_Customers")
                              .fixed_u32(kConstraintTypeAt, 2, 30)
                              .fixed_u32(kOnDeleteAt, 1, 34).fixed_u32(kOnUpdateAt, 0, 35)
                              .variable(5, text_bytes("IX_Orders"s + '\0'), 31)
                              .variable(6, text_bytes("PK_Customers"), 32)
                              .variable(7, text_bytes("Customers"), 33)
                              .variable(8, key, 36)
                              .variable(9, text_bytes("CustomerID"), 37)
                              .build());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->constraint_type, 2u);
  EXPECT_EQ(row->constraint_on_delete, 1u);
  EXPECT_EQ(row->constraint_on_update, 0u);
  EXPECT_EQ(row->constraint_index, "IX_Orders");
  EXPECT_EQ(row->constraint_target_index, "PK_Customers");
  EXPECT_EQ(row->constraint_target_table, "Customers");
  EXPECT_EQ(row->constraint_key, key);
  EXPECT_EQ(row->constraint_column, "CustomerID");
}

}  // namespace
}  // namespace sdf::parsing
