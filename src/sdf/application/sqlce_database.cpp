#include "sdf/application/sqlce_database.h"

#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "sdf/infrastructure/file_storage.h"
#include "sdf/infrastructure/page_cache.h"
#include "sdf/infrastructure/page_storage_opener.h"
#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/consistency_checker.h"

namespace sdf::application {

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

DatabaseComponents components_over(infrastructure::OpenedStorage opened, std::shared_ptr<domain::DamageLog> damage);

}  // namespace

DatabaseComponents create_components(std::shared_ptr<domain::IPageStorage> source, const std::string& password) {
  return components_over(infrastructure::open_page_storage(std::move(source), password),
                         std::make_shared<domain::DamageLog>());
}

DatabaseComponents create_components_as(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                        domain::EncryptionMode mode) {
  const domain::EncryptionMode header_mode = infrastructure::header_encryption_mode(source->read_page(0));
  auto damage = std::make_shared<domain::DamageLog>();
  damage->report({domain::DamageKind::Layout,
                  "the header says encryption mode " + std::to_string(static_cast<std::uint32_t>(header_mode)) +
                      ", but the file's pages read as mode " + std::to_string(static_cast<std::uint32_t>(mode)) +
                      ": the header looks damaged; read as the pages say",
                  0, std::nullopt, std::nullopt});
  return components_over(infrastructure::open_page_storage_as(std::move(source), password, mode), std::move(damage));
}

namespace {

DatabaseComponents components_over(infrastructure::OpenedStorage opened, std::shared_ptr<domain::DamageLog> damage) {
  DatabaseComponents c;
  c.damage = std::move(damage);
  // Each page is checked once as decoded, and every reader of the database
  // shares one cache of checked pages.
  c.checked_pages = std::make_shared<parsing::CheckedPageStorage>(std::move(opened.storage), c.damage);
  c.storage = std::make_shared<infrastructure::PageCache>(c.checked_pages);
  c.encryption_mode = opened.encryption_mode;
  c.page_mutex = std::make_shared<std::mutex>();
  // The file's rules are decided once, before anything walks the file.
  c.rules = parsing::open_file_rules(*c.storage, c.damage.get());
  auto scanner = std::make_shared<const parsing::CatalogPageScanner>(c.rules, c.damage);
  c.catalog_scanner = scanner;
  c.catalog_builder = std::make_shared<const parsing::TableCatalogBuilder>(
      scanner, std::make_shared<const parsing::CatalogRowDecoder>(), c.rules, c.damage);
  // The factory and its chain sources share the storage and its mutex, so long
  // values stay readable after the database object is gone.
  c.lob_sources = std::make_shared<const parsing::LobSourceFactory>(c.storage, c.rules, c.page_mutex);
  c.row_decoder = std::make_shared<const parsing::RowDecoder>(c.lob_sources, c.rules);
  c.row_reassembler = std::make_shared<const parsing::RowFragmentReassembler>(c.rules);
  return c;
}

}  // namespace

SqlceDatabase::SqlceDatabase(const std::string& path) : SqlceDatabase(path, std::string()) {}

SqlceDatabase::SqlceDatabase(const std::string& path, const std::string& password)
    : SqlceDatabase(create_components(std::make_shared<infrastructure::FileStorage>(path), password)) {}

SqlceDatabase::SqlceDatabase(DatabaseComponents components)
    : encryption_mode_(components.encryption_mode),
      rules_(std::move(components.rules)),
      storage_(std::move(components.storage)),
      row_decoder_(std::move(components.row_decoder)),
      row_reassembler_(std::move(components.row_reassembler)),
      damage_(components.damage ? std::move(components.damage) : std::make_shared<domain::DamageLog>()),
      page_mutex_(components.page_mutex ? std::move(components.page_mutex) : std::make_shared<std::mutex>()),
      tables_(components.catalog_builder->build(*storage_, &catalog_records_)) {
  // Tables are keyed by the owner their data pages carry. When two tables
  // share one, the one later in name order receives the pages.
  std::map<std::uint32_t, parsing::TableDefinition*> by_page_owner;
  for (auto& [name, table] : tables_) by_page_owner[rules_->table_owner(table)] = &table;
  components.catalog_scanner->assign_table_pages(*storage_, by_page_owner);
  check_at_opening(components.checked_pages.get());
}

void SqlceDatabase::check_at_opening(parsing::CheckedPageStorage* checked_pages) {
  parsing::CatalogFacts facts;
  facts.records = catalog_records_;
  for (const auto& [name, table] : tables_) {
    parsing::TableFacts& t = facts.tables.emplace_back();
    t.name = name;
    t.header_page_id = table.table_page_id;
    t.data_pages = table.pages.size();
    for (const parsing::ColumnDefinition& column : table.columns) t.ordinals.push_back(column.ordinal);
  }
  for (domain::DamageFinding& finding : parsing::check_consistency(*storage_, *rules_, facts)) {
    damage_->report(std::move(finding));
  }
  if (checked_pages == nullptr) return;
  // A page whose check value fails is reported with the table whose data it holds.
  auto owners = std::make_shared<std::unordered_map<std::uint64_t, std::string>>();
  for (const auto& [name, table] : tables_) {
    for (const std::uint64_t page : table.pages) owners->emplace(page, name);
  }
  checked_pages->finish_opening(parsing::written_by_engine(*rules_, *storage_),
                                [owners](std::uint64_t page) -> std::optional<std::string> {
                                  const auto found = owners->find(page);
                                  if (found == owners->end()) return std::nullopt;
                                  return found->second;
                                });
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
  parsing::IdentityValues identity;
  if (parsing::has_identity_column(table)) {
    const std::lock_guard<std::mutex> lock(*page_mutex_);
    identity = rules_->identity_values(*storage_, table);
  }
  const std::vector<parsing::ColumnFacts> facts = parsing::describe_columns(table, *rules_, identity);
  std::vector<ColumnSchema> schema;
  schema.reserve(table.columns.size());
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const parsing::ColumnDefinition& column = table.columns[i];
    ColumnSchema out;
    out.sql_type = facts[i].sql_type;
    out.nullable = facts[i].nullable;
    out.default_value = facts[i].default_value;
    if (facts[i].identity) out.identity = facts[i].identity_values;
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

parsing::TableConstraints SqlceDatabase::table_constraints(const std::string& table_name) const {
  return parsing::describe_constraints(require_table(table_name), tables_);
}

TableRows SqlceDatabase::table_rows(const std::string& table_name) const {
  const parsing::TableDefinition& table = require_table(table_name);
  return TableRows{RowContext{storage_.get(), &table, row_decoder_.get(), row_reassembler_.get(), rules_.get(),
                              damage_.get(), page_mutex_.get(), parsing::TextForm::Utf8, nullptr}};
}

std::optional<std::uint64_t> SqlceDatabase::stored_row_count(const std::string& table_name) const {
  const parsing::TableDefinition& table = require_table(table_name);
  const std::lock_guard<std::mutex> lock(*page_mutex_);
  return rules_->stored_row_count(*storage_, table);
}

std::uint64_t SqlceDatabase::count_rows(const std::string& table_name) const {
  const TableRows rows = table_rows(table_name);
  const RowCursor end = rows.end();
  RowCursor cursor = rows.begin();
  while (cursor != end) cursor.advance();
  return cursor.rows_read;
}

RecoveryScan SqlceDatabase::recover(RecoveryOptions options) const {
  return RecoveryScan(RecoveryContext{storage_, rules_, row_decoder_, row_reassembler_, &tables_, page_mutex_},
                      std::move(options));
}

parsing::PageCensus SqlceDatabase::page_census() const {
  std::set<std::uint32_t> owners;
  const std::lock_guard<std::mutex> lock(*page_mutex_);
  owners = rules_->catalog_owners(*storage_);
  for (const auto& [name, table] : tables_) owners.insert(rules_->table_owner(table));
  return parsing::PageCensus::take(*storage_, *rules_, owners);
}

std::map<std::uint32_t, std::string> SqlceDatabase::table_owner_names() const {
  std::map<std::uint32_t, std::string> out;
  for (const auto& [name, table] : tables_) out.emplace(rules_->table_owner(table), name);
  return out;
}

domain::Bytes SqlceDatabase::read_page(std::uint64_t page) const {
  const std::lock_guard<std::mutex> lock(*page_mutex_);
  if (page >= storage_->page_count()) throw std::out_of_range("no such page: " + std::to_string(page));
  return storage_->read_page(page).to_bytes();
}

std::vector<parsing::DecodedRow> SqlceDatabase::read_table(const std::string& table_name) const {
  const TableRows rows = table_rows(table_name);
  const RowCursor end = rows.end();
  std::vector<parsing::DecodedRow> result;
  for (RowCursor cursor = rows.begin(); cursor != end; cursor.advance()) result.push_back(*cursor.row);
  return result;
}

}  // namespace sdf::application
