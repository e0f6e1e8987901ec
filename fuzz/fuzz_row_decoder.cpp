// Fuzz target: one row decoded against a fixed column list of every column type,
// with long values resolved through a small in-memory file.
// Input:
//   byte 0       bit 0 set: decode with the engine layout's rules, else the plain ones
//   bytes 1..2   u16 row length n (cut to what follows)
//   n bytes      the row, copied to a buffer of exactly n bytes
//   the rest     pages of the file behind the row, 4096 bytes each (the last one
//                padded with zeros), at most kMaxPages
// Seeds: make_seed_corpus.py, whose fuzz_columns() lists the same columns.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/lazy_lob.h"
#include "sdf/parsing/lob_chain_registry.h"
#include "sdf/parsing/page_map.h"
#include "sdf/parsing/row_decoder.h"
#include "sdf/parsing/table_definition.h"
#include "test_pages.h"

namespace {

using sdf::parsing::ColumnType;

constexpr std::size_t kMaxPages = 8;

struct ColumnSpec {
  const char* name;
  ColumnType type;
  std::uint16_t size;
  std::uint8_t precision;
  std::uint8_t scale;
};

// The columns in ordinal order: datasets.all_type_columns() followed by nchar and real.
constexpr ColumnSpec kColumns[] = {
    {"id", ColumnType::Int, 4, 0, 0},
    {"tiny", ColumnType::TinyInt, 1, 0, 0},
    {"small", ColumnType::SmallInt, 2, 0, 0},
    {"big", ColumnType::BigInt, 8, 0, 0},
    {"name", ColumnType::NVarChar, 200, 0, 0},
    {"latin", ColumnType::NVarChar, 100, 0, 0},
    {"notes", ColumnType::NText, 8000, 0, 0},
    {"fixed", ColumnType::Binary, 8, 0, 0},
    {"blob", ColumnType::VarBinary, 200, 0, 0},
    {"photo", ColumnType::Image, 8000, 0, 0},
    {"stamp", ColumnType::DateTime, 8, 0, 0},
    {"guid", ColumnType::UniqueIdentifier, 16, 0, 0},
    {"flag", ColumnType::Bit, 1, 0, 0},
    {"ratio", ColumnType::Float, 8, 0, 0},
    {"cash", ColumnType::Money, 8, 0, 0},
    {"amount", ColumnType::Numeric, 19, 18, 4},
    {"odd", ColumnType::Unknown, 6, 0, 0},
    {"flag2", ColumnType::Bit, 1, 0, 0},
    {"nch", ColumnType::NChar, 20, 0, 0},
    {"single", ColumnType::Real, 4, 0, 0},
};

bool is_variable(ColumnType t) {
  return t == ColumnType::NVarChar || t == ColumnType::NText || t == ColumnType::VarBinary ||
         t == ColumnType::Image;
}

std::uint16_t fixed_width(const ColumnSpec& c) {
  switch (c.type) {
    case ColumnType::Numeric: return 19;
    case ColumnType::DateTime: case ColumnType::Float: case ColumnType::Money: case ColumnType::BigInt:
      return 8;
    case ColumnType::UniqueIdentifier: return 16;
    default: return c.size;  // the integer types, binary, nchar, real and unknown: their size
  }
}

// Positions as the writer assigns them: bit index, offset-array entry or fixed-area
// byte offset, each class in ordinal order.
sdf::parsing::TableDefinition make_table() {
  sdf::parsing::TableDefinition table;
  table.name = "Fuzz";
  std::uint16_t bit = 0, var = 0, fixed = 0, ordinal = 1;
  for (const ColumnSpec& spec : kColumns) {
    sdf::parsing::ColumnDefinition c;
    c.name = spec.name;
    c.ordinal = ordinal++;
    c.type = spec.type;
    c.size = spec.size;
    c.precision = spec.precision;
    c.scale = spec.scale;
    if (spec.type == ColumnType::Bit) {
      c.position = bit++;
      c.fixed = false;
    } else if (is_variable(spec.type)) {
      c.position = var++;
      c.fixed = false;
    } else {
      c.position = fixed;
      fixed = static_cast<std::uint16_t>(fixed + fixed_width(spec));
      c.fixed = true;
    }
    table.columns.push_back(c);
  }
  return table;
}

}  // namespace

static volatile std::size_t sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const sdf::parsing::TableDefinition table = make_table();
  if (size < 3) return 0;
  const bool engine = (data[0] & 1) != 0;
  const std::size_t row_length = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
  const std::vector<std::uint8_t> row(data + 3, data + 3 + row_length);

  std::vector<sdf::domain::Bytes> pages;
  for (std::size_t at = 3 + row_length; at < size && pages.size() < kMaxPages; at += sdf::domain::kPageSize) {
    sdf::domain::Bytes page(sdf::domain::kPageSize, 0);
    std::copy(data + at, data + std::min(size, at + sdf::domain::kPageSize), page.begin());
    pages.push_back(std::move(page));
  }
  auto storage = std::make_shared<sdf::testing::MemoryPageStorage>(std::move(pages));
  auto page_map = std::make_shared<const sdf::parsing::PageMap>(*storage);
  auto registry = std::make_shared<const sdf::parsing::LobChainRegistry>(storage, page_map);
  const sdf::parsing::RowDecoder decoder(
      registry, engine ? sdf::parsing::FileLayout::Engine : sdf::parsing::FileLayout::Plain);

  std::size_t sum = 0;
  for (const auto& [name, value] : decoder.decode_row(table, sdf::domain::ByteView(row))) {
    if (const auto* lob = std::get_if<sdf::domain::LazyLob>(&value)) {
      sum += lob->read_bytes().size();
      if (lob->is_text()) sum += lob->read_text().size();
    }
  }
  sink = sum;  // keeps the reads
  return 0;
}
