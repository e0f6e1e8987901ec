// Fuzz target: one row decoded against a fixed column list of every column type,
// with long values resolved through a small in-memory file.
// Input:
//   byte 0       bit 0 set: decode an engine row, else a plain one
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
#include "sdf/infrastructure/memory_storage.h"
#include "sdf/parsing/column_class.h"
#include "sdf/parsing/lob_source_factory.h"
#include "sdf/parsing/page_layout.h"
#include "sdf/parsing/plain_page_sweep.h"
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
    switch (sdf::parsing::class_of_type(spec.type)) {
      case sdf::parsing::ColumnClass::Bit:
        c.position = bit++;
        c.fixed = false;
        break;
      case sdf::parsing::ColumnClass::Variable:
        c.position = var++;
        c.fixed = false;
        break;
      case sdf::parsing::ColumnClass::Fixed:
        c.position = fixed;
        fixed = static_cast<std::uint16_t>(fixed + sdf::parsing::fixed_width(c));
        c.fixed = true;
        break;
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
  auto storage = std::make_shared<sdf::infrastructure::MemoryStorage>(std::move(pages));
  // The decoder needs only the row format; the pages behind the row are for
  // long values. Engine files: every page live under its own page id.
  std::shared_ptr<sdf::parsing::PageDirectory> directory;
  if (engine) {
    directory = std::make_shared<sdf::parsing::PageDirectory>(sdf::testing::every_page_mapped(*storage));
  } else {
    directory = std::make_shared<sdf::parsing::PageDirectory>(sdf::parsing::sweep_plain_pages(*storage));
  }
  auto lob_sources = std::make_shared<const sdf::parsing::LobSourceFactory>(storage, directory);
  const sdf::parsing::RowDecoder decoder(lob_sources,
                                         engine ? sdf::parsing::RowFormat::Engine : sdf::parsing::RowFormat::Plain);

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
