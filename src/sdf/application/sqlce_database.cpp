/*
 * Builds the reading components of a database, and the database object over them, then answers
 * queries about tables, rows, pages and damage. Opening stacks the opened storage under a
 * page-checking stage and one shared cache, and reads the layout once. From the layout it derives
 * the catalog scanner, the catalog builder, the long-value factory and the row decoder. The
 * constructor builds the catalog, hands each table its pages by owner, and runs the opening
 * checks. Page reads after opening hold the shared page mutex, either here or in the cursors and
 * recovery scans handed out, which carry the same mutex.
 */
#include "sdf/application/sqlce_database.h"

#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "sdf/application/file_opener.h"
#include "sdf/domain/exceptions.h"
#include "sdf/infrastructure/file_storage.h"
#include "sdf/infrastructure/page_cache.h"
#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/consistency_checker.h"

namespace sdf::application {

using parsing::ColumnType;

std::string_view column_type_name(ColumnType type) {
  // NChar and NVarChar share one name, as do Real and Float. Unknown, and any value not listed,
  // falls through to "unknown".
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

DatabaseComponents components_over(OpenedStorage opened, std::shared_ptr<domain::DamageLog> damage);

}  // namespace

DatabaseComponents create_components(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                     PasswordUse use) {
  // Each set of components starts with a fresh, empty damage log.
  return components_over(open_page_storage(std::move(source), password, use), std::make_shared<domain::DamageLog>());
}

DatabaseComponents create_components_as(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                        domain::EncryptionMode mode) {
  OpenedStorage opened = open_page_storage_as(std::move(source), password, mode);
  const domain::EncryptionMode header_mode = header_encryption_mode(opened.header);
  auto damage = std::make_shared<domain::DamageLog>();
  // This Layout finding is reported unconditionally, against page 0, naming both modes by their
  // numeric values.
  damage->report({domain::DamageKind::Layout,
                  "the header says encryption mode " + std::to_string(static_cast<std::uint32_t>(header_mode)) +
                      ", but the file's pages read as mode " + std::to_string(static_cast<std::uint32_t>(mode)) +
                      ": the header looks damaged; read as the pages say",
                  0, std::nullopt, std::nullopt});
  return components_over(std::move(opened), std::move(damage));
}

namespace {

DatabaseComponents components_over(OpenedStorage opened, std::shared_ptr<domain::DamageLog> damage) {
  DatabaseComponents c;
  c.damage = std::move(damage);
  // Each page is checked once as decoded, and every reader of the database
  // shares one cache of checked pages.
  c.checked_pages = std::make_shared<parsing::CheckedPageStorage>(std::move(opened.storage), c.damage);
  c.storage = std::make_shared<infrastructure::PageCache>(c.checked_pages);
  c.encryption_mode = opened.encryption_mode;
  c.page_mutex = std::make_shared<std::mutex>();
  // The file's layout is read once, before anything walks the file.
  c.layout = parsing::open_file_layout(*c.storage, c.damage.get());
  // One page directory is derived from the layout and shared by the catalog scanner and the
  // long-value factory.
  const std::shared_ptr<const parsing::PageDirectory> pages = parsing::page_directory_of(c.layout);
  auto scanner = std::make_shared<const parsing::CatalogPageScanner>(pages, c.damage);
  c.catalog_scanner = scanner;
  c.catalog_builder = std::make_shared<const parsing::TableCatalogBuilder>(
      scanner, std::make_shared<const parsing::CatalogRowDecoder>(), c.layout->catalog, c.damage);
  // The factory and its chain sources share the storage and its mutex, so long
  // values stay readable after the database object is gone.
  c.lob_sources = std::make_shared<const parsing::LobSourceFactory>(c.storage, pages, c.page_mutex);
  // The decoder reads long values through the factory, and so through the same cached storage and
  // mutex.
  c.row_decoder = std::make_shared<const parsing::RowDecoder>(c.lob_sources, c.layout->rows);
  return c;
}

}  // namespace

SqlceDatabase::SqlceDatabase(const std::string& path) : SqlceDatabase(path, std::string()) {}

SqlceDatabase::SqlceDatabase(const std::string& path, const std::string& password)
    : SqlceDatabase(create_components(std::make_shared<infrastructure::FileStorage>(path), password)) {}

// A components set lacking a damage log or a mutex gets a new one. catalog_builder and layout must
// be present.
SqlceDatabase::SqlceDatabase(DatabaseComponents components)
    : encryption_mode_(components.encryption_mode),
      layout_(std::move(components.layout)),
      storage_(std::move(components.storage)),
      row_decoder_(std::move(components.row_decoder)),
      damage_(components.damage ? std::move(components.damage) : std::make_shared<domain::DamageLog>()),
      page_mutex_(components.page_mutex ? std::move(components.page_mutex) : std::make_shared<std::mutex>()),
      options_(components.options),
      tables_(components.catalog_builder->build(*storage_, &catalog_records_)) {
  // Tables are keyed by the owner their data pages carry. When two tables
  // share one, the one later in name order receives the pages.
  std::map<std::uint32_t, parsing::TableDefinition*> by_page_owner;
  for (auto& [name, table] : tables_) by_page_owner[layout_->pages.table_owner(table)] = &table;
  // Table pages must be assigned before check_at_opening, which counts each table's pages.
  components.catalog_scanner->assign_table_pages(*storage_, by_page_owner);
  // checked_pages may be null; the opening checks then run without the page-check stage.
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
  // Every consistency finding goes to the damage log.
  for (domain::DamageFinding& finding : parsing::check_consistency(*storage_, layout_->pages, facts)) {
    damage_->report(std::move(finding));
  }
  if (checked_pages == nullptr) return;
  // A page whose check value fails is reported with the table whose data it holds.
  auto owners = std::make_shared<std::unordered_map<std::uint64_t, std::string>>();
  for (const auto& [name, table] : tables_) {
    for (const std::uint64_t page : table.pages) owners->emplace(page, name);
  }
  checked_pages->finish_opening(parsing::written_by_engine(*layout_, *storage_),
                                [owners](std::uint64_t page) -> std::optional<std::string> {
                                  const auto found = owners->find(page);
                                  if (found == owners->end()) return std::nullopt;
                                  return found->second;
                                });
}

void SqlceDatabase::check_strict() const {
  if (!options_.strict) return;
  // The first finding in the log is thrown, whenever it was found, not only one from the read that
  // called this.
  const std::vector<domain::DamageFinding> findings = damage_->findings();
  if (!findings.empty()) throw domain::DamagedFileException(findings.front());
}

domain::DamageFinding cut_file_finding(std::uint64_t bytes_cut) {
  // Example: 100 gives "100 bytes past the last whole page".
  return {domain::DamageKind::Truncated, std::to_string(bytes_cut) + " bytes past the last whole page", std::nullopt,
          std::nullopt, std::nullopt};
}

std::shared_ptr<SqlceDatabase> open_database(std::shared_ptr<domain::IPageStorage> source, const std::string& path,
                                             const std::string& password, OpenOptions options,
                                             std::uint64_t bytes_cut) {
  DatabaseComponents components = create_components(std::move(source), password, PasswordUse::WhenEncrypted);
  components.options = options;
  // Zero means the source ends on a whole page, so nothing is reported.
  if (bytes_cut != 0) components.damage->report(cut_file_finding(bytes_cut));
  auto db = std::make_shared<SqlceDatabase>(std::move(components));
  // This check comes before strict mode, so a file holding no database raises
  // NotADatabaseException even when findings exist.
  if (!db->holds_database()) throw domain::NotADatabaseException(path);
  db->check_strict();
  return db;
}

std::vector<std::string> SqlceDatabase::list_tables() const {
  std::vector<std::string> names;
  names.reserve(tables_.size());
  for (const auto& entry : tables_) names.push_back(entry.first);
  return names;
}

const parsing::TableDefinition& SqlceDatabase::require_table(const std::string& name) const {
  auto it = tables_.find(name);
  // std::out_of_range here is what every per-table query raises for an unknown name.
  if (it == tables_.end()) throw std::out_of_range("no such table: " + name);
  return it->second;
}

std::vector<ColumnSchema> SqlceDatabase::table_schema(const std::string& table_name) const {
  const parsing::TableDefinition& table = require_table(table_name);
  parsing::IdentityValues identity;
  // The header page is read only for identity columns, under the mutex. A missing header leaves
  // the identity values default.
  if (parsing::has_identity_column(table)) {
    const std::lock_guard<std::mutex> lock(*page_mutex_);
    if (const auto header = parsing::read_table_header_page(*storage_, layout_->pages, table)) identity = header->identity;
  }
  // facts[i] is read by column position, so the described list lines up with table.columns.
  const std::vector<parsing::ColumnFacts> facts = parsing::describe_columns(table, layout_->catalog, identity);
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
      // Example: precision 18 gives (19 / 2) + 1 = 10 bytes; Bit is always 1 whatever its stored
      // size.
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
  // The context borrows raw pointers from this object, and a null column selection means every
  // column is decoded.
  return TableRows{RowContext{storage_.get(), &table, row_decoder_.get(), &layout_->pages, layout_->rows,
                              damage_.get(), page_mutex_.get(), parsing::TextForm::Utf8, nullptr}};
}

std::optional<std::uint64_t> SqlceDatabase::stored_row_count(const std::string& table_name) const {
  const parsing::TableDefinition& table = require_table(table_name);
  const std::lock_guard<std::mutex> lock(*page_mutex_);
  const std::optional<parsing::TableHeaderPage> header = parsing::read_table_header_page(*storage_, layout_->pages, table);
  if (!header) return std::nullopt;
  return header->stored_row_count;
}

std::uint64_t SqlceDatabase::count_rows(const std::string& table_name) const {
  const TableRows rows = table_rows(table_name);
  const RowCursor end = rows.end();
  RowCursor cursor = rows.begin();
  while (cursor != end) cursor.advance();
  return cursor.rows_read;
}

RecoveryScan SqlceDatabase::recover(RecoveryOptions options) const {
  // Storage, layout, decoder and mutex are shared owners, but the catalog is only borrowed.
  return RecoveryScan(RecoveryContext{storage_, layout_, row_decoder_, &tables_, page_mutex_}, std::move(options));
}

parsing::PageCensus SqlceDatabase::page_census() const {
  // The census is told about the catalog owners and every table's owner.
  std::set<std::uint32_t> owners = layout_->pages.catalog_owners();
  for (const auto& [name, table] : tables_) owners.insert(layout_->pages.table_owner(table));
  const std::lock_guard<std::mutex> lock(*page_mutex_);
  return parsing::PageCensus::take(*storage_, layout_->pages, owners);
}

std::map<std::uint32_t, std::string> SqlceDatabase::table_owner_names() const {
  std::map<std::uint32_t, std::string> out;
  // emplace keeps the first table in name order for a shared owner, while the constructor gives
  // the pages to the later one.
  for (const auto& [name, table] : tables_) out.emplace(layout_->pages.table_owner(table), name);
  return out;
}

domain::Bytes SqlceDatabase::read_page(std::uint64_t page) const {
  const std::lock_guard<std::mutex> lock(*page_mutex_);
  if (page >= storage_->page_count()) throw std::out_of_range("no such page: " + std::to_string(page));
  // The bounds check and the conversion to the returned Bytes both happen under the lock, because
  // the storage reuses one page buffer.
  return storage_->read_page(page).to_bytes();
}

std::vector<parsing::DecodedRow> SqlceDatabase::read_table(const std::string& table_name) const {
  const TableRows rows = table_rows(table_name);
  const RowCursor end = rows.end();
  std::vector<parsing::DecodedRow> result;
  // Each row is copied out, because the cursor reuses its row storage on the next advance.
  for (RowCursor cursor = rows.begin(); cursor != end; cursor.advance()) result.push_back(*cursor.row);
  return result;
}

}  // namespace sdf::application
