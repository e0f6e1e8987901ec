#include "sdf/application/sqlce_database.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "sdf/infrastructure/page_storage_opener.h"
#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/page_layout.h"

// Table header page (engine files only): the live page whose page id is the
// table's SysTablePageId, found through the page map.
//   offset  width  field
//   4       4      page word; bits 20..23 page class, 3 for a table header page
//   16      4      number of the table's data pages (not read)
//   388     4      number of rows the engine counts for the table
// Seen in every table of the real engine files: the count at 388 equals the
// rows read from the table's data pages.

namespace sdf::application {
namespace {

constexpr std::uint32_t kTableHeaderClass = 3;
constexpr std::uint64_t kStoredRowCountOffset = 388;

}  // namespace

using parsing::ColumnType;

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::TinyInt: return "tinyint";
    case ColumnType::SmallInt: return "smallint";
    case ColumnType::Int: return "int";
    case ColumnType::BigInt: return "bigint";
    case ColumnType::NChar:
    case ColumnType::NVarChar: return "nvarchar/nchar";
    case ColumnType::NText: return "ntext";
    case ColumnType::Binary: return "binary";
    case ColumnType::VarBinary: return "varbinary";
    case ColumnType::Image: return "image";
    case ColumnType::DateTime: return "datetime";
    case ColumnType::UniqueIdentifier: return "uniqueidentifier";
    case ColumnType::Bit: return "bit";
    case ColumnType::Real:
    case ColumnType::Float: return "float/real";
    case ColumnType::Money: return "money";
    case ColumnType::Numeric: return "numeric/decimal";
    case ColumnType::RowVersion: return "rowversion";
    case ColumnType::Unknown: break;
  }
  return "unknown";
}

namespace {

DatabaseComponents components_over(infrastructure::OpenedStorage opened) {
  DatabaseComponents c;
  c.storage = std::move(opened.storage);
  c.encryption_mode = opened.encryption_mode;
  // Where pages live is decided once, before anything walks the file.
  c.page_map = std::make_shared<const parsing::PageMap>(*c.storage);
  auto scanner = std::make_shared<const parsing::CatalogPageScanner>(c.page_map);
  auto catalog_row_decoder = std::make_shared<const parsing::CatalogRowDecoder>();
  c.catalog_scanner = scanner;
  c.catalog_builder =
      std::make_shared<const parsing::TableCatalogBuilder>(scanner, catalog_row_decoder, c.page_map->layout());
  // The registry and its chain sources share the storage, so long values stay
  // readable after the database object is gone.
  c.lob_registry = std::make_shared<const parsing::LobChainRegistry>(c.storage, c.page_map);
  c.row_decoder = std::make_shared<const parsing::RowDecoder>(c.lob_registry, c.page_map->layout());
  c.row_reassembler = std::make_shared<const parsing::RowFragmentReassembler>(c.page_map);
  return c;
}

}  // namespace

DatabaseComponents create_components(const std::string& path, const std::string& password) {
  return components_over(infrastructure::open_page_storage(path, password));
}

DatabaseComponents create_components(std::shared_ptr<domain::IPageStorage> source, const std::string& password) {
  return components_over(infrastructure::open_page_storage(std::move(source), password));
}

SqlceDatabase::SqlceDatabase(const std::string& path) : SqlceDatabase(path, std::string()) {}

SqlceDatabase::SqlceDatabase(const std::string& path, const std::string& password)
    : SqlceDatabase(create_components(path, password)) {}

SqlceDatabase::SqlceDatabase(DatabaseComponents components)
    : encryption_mode_(components.encryption_mode),
      page_map_(std::move(components.page_map)),
      storage_(std::move(components.storage)),
      catalog_scanner_(std::move(components.catalog_scanner)),
      catalog_builder_(std::move(components.catalog_builder)),
      lob_registry_(std::move(components.lob_registry)),
      row_decoder_(std::move(components.row_decoder)),
      row_reassembler_(std::move(components.row_reassembler)),
      tables_(catalog_builder_->build(*storage_)) {
  // Tables are keyed by what their data pages carry: in plain files only the
  // low byte of the SysTablePageId (the object id), in engine files all of it.
  // When two tables share a key, the one later in name order receives the pages.
  const bool engine = page_map_->layout() == parsing::FileLayout::Engine;
  std::map<std::uint32_t, parsing::TableDefinition*> by_page_owner;
  for (auto& [name, table] : tables_) by_page_owner[engine ? table.table_page_id : table.object_id] = &table;
  catalog_scanner_->assign_table_pages(*storage_, by_page_owner);
}

std::vector<std::string> SqlceDatabase::list_tables() const {
  std::vector<std::string> names;
  names.reserve(tables_.size());
  for (const auto& entry : tables_) names.push_back(entry.first);
  return names;
}

const parsing::TableDefinition& SqlceDatabase::require_table(const std::string& name) const {
  auto it = tables_.find(name);
  if (it == tables_.end()) throw std::out_of_range("no such table: " + name);
  return it->second;
}

std::vector<ColumnSchema> SqlceDatabase::table_schema(const std::string& table_name) const {
  const parsing::TableDefinition& table = require_table(table_name);
  std::vector<ColumnSchema> schema;
  schema.reserve(table.columns.size());
  for (const parsing::ColumnDefinition& column : table.columns) {
    ColumnSchema out;
    out.ordinal = column.ordinal;
    out.name = column.name;
    out.type_name = column_type_name(column.type);
    out.type = column.type;
    if (column.type == ColumnType::Bit) {
      out.declared_size = 1;
    } else if (column.type == ColumnType::Numeric) {
      out.declared_size = static_cast<std::uint16_t>((column.precision + 1) / 2 + 1);
      out.precision = column.precision;
      out.scale = column.scale;
    } else {
      out.declared_size = column.size;
    }
    schema.push_back(std::move(out));
  }
  return schema;
}

TableRows SqlceDatabase::table_rows(const std::string& table_name) const {
  const parsing::TableDefinition& table = require_table(table_name);
  return TableRows{*storage_, &table, row_decoder_.get(), row_reassembler_.get()};
}

std::optional<std::uint64_t> SqlceDatabase::stored_row_count(const std::string& table_name) const {
  const parsing::TableDefinition& table = require_table(table_name);
  const std::optional<std::uint64_t> page = page_map_->page_of_pid(table.table_page_id);
  if (!page) return std::nullopt;  // plain files name no pages by page id
  const parsing::PageView header(storage_->read_page(*page));
  if (header.page_class() != kTableHeaderClass) return std::nullopt;
  return parsing::read_u32(header.bytes(), kStoredRowCountOffset);
}

std::vector<parsing::DecodedRow> SqlceDatabase::read_table(const std::string& table_name) const {
  const TableRows rows = table_rows(table_name);
  const RowCursor end = rows.end();
  std::vector<parsing::DecodedRow> result;
  for (RowCursor cursor = rows.begin(); cursor != end; cursor.advance()) result.push_back(*cursor.row);
  return result;
}

}  // namespace sdf::application
