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
  std::uint64_t chunk_count() const override { return 1; }
  Bytes read_chunk(std::uint64_t) const override { return data_; }

 private:
  Bytes data_;
};

inline domain::LazyLob lob(Bytes data, bool text) {
  return domain::LazyLob(std::make_shared<InMemoryLob>(std::move(data)), text, false);
}

// Table T, whose rows are `values` (row i is the one the reassembler gives as bytes {i}).
struct StandIns : parsing::ITableCatalogBuilder, parsing::ICatalogPageScanner, parsing::IRowFragmentReassembler,
                  parsing::IRowDecoder {
  std::vector<ColumnDefinition> columns;
  std::vector<std::vector<ColumnValue>> values;

  parsing::TableCatalog build(domain::IPageStorage&, std::size_t* = nullptr) const override {
    return {{"T", parsing::TableDefinition{"T", 4, columns, {}}}};
  }
  std::vector<Bytes> read_catalog_records(domain::IPageStorage&) const override { return {}; }
  void assign_table_pages(domain::IPageStorage&, const std::map<std::uint32_t, parsing::TableDefinition*>&) const override {}
  std::optional<parsing::AssembledRow> first_row_at(domain::IPageStorage&, const std::vector<std::uint64_t>&,
                                                    parsing::RowPosition position, parsing::FragmentClaims* = nullptr,
                                                    std::shared_ptr<const parsing::WalkPage>* = nullptr,
      std::vector<domain::DamageFinding>* = nullptr) const override {
    if (position.record_index >= values.size()) return std::nullopt;
    return parsing::AssembledRow{position, {static_cast<std::uint8_t>(position.record_index)}, std::nullopt};
  }
  std::optional<parsing::AssembledRow> next_row_after(domain::IPageStorage& storage,
                                                      const std::vector<std::uint64_t>& pages,
                                                      parsing::RowPosition position,
                                                      parsing::FragmentClaims* claims = nullptr,
                                                      std::shared_ptr<const parsing::WalkPage>* = nullptr,
      std::vector<domain::DamageFinding>* = nullptr) const override {
    return first_row_at(storage, pages, {position.page_index, position.record_index + 1}, claims);
  }
  DecodedRow decode_row(const parsing::TableDefinition&, domain::ByteView row,
                        std::vector<domain::DamageFinding>* = nullptr) const override {
    DecodedRow out;
    for (std::size_t i = 0; i < columns.size(); ++i) out.emplace_back(columns[i].name, values.at(row[0])[i]);
    return out;
  }
};

inline std::shared_ptr<application::SqlceDatabase> open(const std::shared_ptr<StandIns>& parts) {
  auto storage = std::make_shared<MemoryPageStorage>();
  application::DatabaseComponents c;
  c.storage = storage;
  c.layout = parsing::open_file_layout(*storage);
  c.catalog_scanner = parts;
  c.catalog_builder = parts;
  c.row_decoder = parts;
  c.row_reassembler = parts;
  return std::make_shared<application::SqlceDatabase>(std::move(c));
}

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
  for (int i = 0; i < 8; ++i) d.magnitude[i] = static_cast<std::uint8_t>(magnitude >> (8 * i));
  return d;
}
}  // namespace sdf::testing
