/*
 * Builds a SqlceDatabase whose single table T is answered from plain vectors. StandIns acts as
 * catalog builder, page scanner and row decoder at once. open writes data pages whose records
 * carry only a row index, and decode_row_into maps that index back to the chosen values. Set
 * columns and values before calling open, because open sizes its pages from values. InMemoryLob,
 * lob, column and decimal build values for such tables.
 */
#pragma once

// Stand-in components for tests of what reads a table's decoded rows: table T
// holds the given columns and values, with no pages behind them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdf/application/sqlce_database.h"
#include "sdf/domain/lazy_lob.h"
#include "test_pages.h"

namespace sdf::testing {

using domain::Bytes;
using parsing::ColumnDefinition;
using parsing::ColumnType;
using parsing::ColumnValue;
using parsing::DecodedRow;

class InMemoryLob : public domain::ILazyLobSource {
 public:
  explicit InMemoryLob(Bytes data) : data_(std::move(data)) {}
  std::uint64_t length() const override { return data_.size(); }
  // Everything sits in one chunk: read_chunk ignores its index and returns all the bytes.
  std::uint64_t chunk_count() const override { return 1; }
  Bytes read_chunk(std::uint64_t) const override { return data_; }

 private:
  Bytes data_;
};

inline domain::LazyLob lob(Bytes data, bool text) {
  return domain::LazyLob(std::make_shared<InMemoryLob>(std::move(data)), text, false);
}

// Table T, whose rows are `values` (row i is stored as the three bytes of i).
struct StandIns : parsing::ITableCatalogBuilder, parsing::ICatalogPageScanner, parsing::IRowDecoder {
  std::vector<ColumnDefinition> columns;
  std::vector<std::vector<ColumnValue>> values;

  parsing::TableCatalog build(domain::IPageStorage&, std::size_t* = nullptr) const override {
    // Object id 4 matches the data pages that open marks with set_data_page(4).
    return {{"T", parsing::TableDefinition{"T", 4, columns, {}}}};
  }
  std::vector<Bytes> read_catalog_records(domain::IPageStorage&) const override { return {}; }
  // The pages open() writes, after the header page.
  void assign_table_pages(domain::IPageStorage& storage,
                          const std::map<std::uint32_t, parsing::TableDefinition*>& tables) const override {
    for (const auto& [owner, table] : tables) {
      // Every page after page 0 goes to every table in the map; page 0 is the header page open
      // writes, so with only T in the catalog these are exactly T's data pages.
      for (std::uint64_t p = 1; p < storage.page_count(); ++p) table->pages.push_back(p);
    }
  }
  void decode_row_into(const parsing::TableDefinition&, domain::ByteView row, DecodedRow& out, parsing::RowScratch&,
                       std::vector<domain::DamageFinding>* = nullptr,
                       parsing::TextForm = parsing::TextForm::Utf8) const override {
    out.clear();
    // Rebuilds the index open stored low byte first: the bytes {0x90, 0x01, 0x00} give 0x190, row
    // 400. Only indexes below 2^24 fit in three bytes.
    const std::uint32_t index = std::uint32_t{row[0]} | std::uint32_t{row[1]} << 8 | std::uint32_t{row[2]} << 16;
    // values.at throws for an index past the rows given; each row of values needs at least as many
    // entries as there are columns.
    for (std::size_t i = 0; i < columns.size(); ++i) out.emplace_back(columns[i].name, values.at(index)[i]);
  }
};

inline std::shared_ptr<application::SqlceDatabase> open(const std::shared_ptr<StandIns>& parts) {
  // A header page, then data pages whose row i is the three bytes of i.
  auto storage = std::make_shared<MemoryPageStorage>(std::vector<Bytes>{Bytes(kPageSize, 0)});
  // With 1000 values the loop writes pages of 400, 400 and 200 rows as pages 1, 2 and 3, with
  // records numbered from 0 on each page; empty values give no data pages.
  constexpr std::size_t kRowsPerPage = 400;
  for (std::size_t first = 0; first < parts->values.size(); first += kRowsPerPage) {
    TestPage page;
    page.set_data_page(4);
    for (std::size_t i = first; i < parts->values.size() && i < first + kRowsPerPage; ++i) {
      page.add_record(static_cast<std::uint32_t>(i - first),
                      Bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i >> 16)});
    }
    storage->add(page);
  }
  application::DatabaseComponents c;
  c.storage = storage;
  c.layout = parsing::open_file_layout(*storage);
  c.catalog_scanner = parts;
  c.catalog_builder = parts;
  c.row_decoder = parts;
  return std::make_shared<application::SqlceDatabase>(std::move(c));
}

// Sets only name, type, precision and scale; every other field keeps the value ColumnDefinition
// starts with.
inline ColumnDefinition column(const char* name, ColumnType type, std::uint8_t precision = 0, std::uint8_t scale = 0) {
  ColumnDefinition c;
  c.name = name;
  c.type = type;
  c.precision = precision;
  c.scale = scale;
  return c;
}

inline parsing::DecimalValue decimal(std::uint8_t scale, bool positive, std::uint64_t magnitude) {
  parsing::DecimalValue d{10, scale, static_cast<std::uint8_t>(positive ? 1 : 0), {}};
  // positive becomes sign byte 1 and negative 0; the magnitude fills the first eight bytes low
  // byte first, so 0x1234 gives magnitude[0] = 0x34 and magnitude[1] = 0x12, and any later bytes
  // stay zero from {}.
  for (int i = 0; i < 8; ++i) d.magnitude[i] = static_cast<std::uint8_t>(magnitude >> (8 * i));
  return d;
}
}  // namespace sdf::testing
