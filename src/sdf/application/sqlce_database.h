#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdf/application/file_opener.h"
#include "sdf/application/recovery_scanner.h"
#include "sdf/application/row_cursor.h"
#include "sdf/domain/damage_log.h"
#include "sdf/domain/encryption_mode.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/catalog_page_scanner.h"
#include "sdf/parsing/checked_page_storage.h"
#include "sdf/parsing/column_value.h"
#include "sdf/parsing/file_layout.h"
#include "sdf/parsing/lob_source_factory.h"
#include "sdf/parsing/row_decoder.h"
#include "sdf/parsing/schema_description.h"
#include "sdf/parsing/table_catalog_builder.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::application {

// One column as table_schema reports it.
struct ColumnSchema {
  std::uint16_t ordinal = 0;
  std::string name;
  std::string_view type_name;
  parsing::ColumnType type = parsing::ColumnType::Unknown;  // the stored code when this reader knows it
  std::uint16_t declared_size = 0;
  std::optional<std::uint8_t> precision;  // Numeric columns only
  std::optional<std::uint8_t> scale;      // Numeric columns only
  std::string sql_type;                   // the declared type, as a user writes it
  bool nullable = true;
  std::optional<std::string> default_value;
  std::optional<parsing::IdentityValues> identity;  // identity columns only
};

std::string_view column_type_name(parsing::ColumnType type);

// How a database is read beside its password.
struct OpenOptions {
  // The first finding refuses the read that made it (check_strict).
  bool strict = false;
  // A long value longer than this is read as NULL, with a finding.
  std::optional<std::uint64_t> max_value_bytes;
};

// Everything a database object is made of, before its catalog is built.
struct DatabaseComponents {
  std::shared_ptr<domain::IPageStorage> storage;
  // The stage of `storage` that checks each page's check value, when there is one.
  std::shared_ptr<parsing::CheckedPageStorage> checked_pages;
  domain::EncryptionMode encryption_mode = domain::EncryptionMode::NONE;
  std::shared_ptr<const parsing::FileLayout> layout;
  std::shared_ptr<const parsing::ICatalogPageScanner> catalog_scanner;
  std::shared_ptr<const parsing::ITableCatalogBuilder> catalog_builder;
  std::shared_ptr<const parsing::ILobSourceFactory> lob_sources;
  std::shared_ptr<const parsing::IRowDecoder> row_decoder;
  // What the components find wrong with the file, from opening on.
  std::shared_ptr<domain::DamageLog> damage;
  // Held while pages are read and decoded (the storage reuses one page buffer).
  std::shared_ptr<std::mutex> page_mutex;
  OpenOptions options;
};

// The composition root: opens the pages of a source (a file, a file image in
// memory, ...) and creates every component. An empty password means none.
DatabaseComponents create_components(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                     PasswordUse use = PasswordUse::AsGiven);
// The same for a file whose header looks damaged, read as `mode` as its pages
// say (parsing/header_diagnosis.h), the password not verified; the header's
// mode is reported as damage.
DatabaseComponents create_components_as(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                        domain::EncryptionMode mode);

// One opened .sdf file: its pages, its parsing components and its table
// catalog, built once here and fixed afterwards. Neither copied nor moved.
// Safe to share between threads: every operation that reads pages holds the
// database's page mutex (the storage reuses one page buffer), including the
// row cursors and long values taken from it; one cursor is one thread's.
class SqlceDatabase {
 public:
  // Open the file at `path` (create_components over its FileStorage).
  explicit SqlceDatabase(const std::string& path);
  SqlceDatabase(const std::string& path, const std::string& password);
  // Builds the catalog and hands every table its data pages.
  explicit SqlceDatabase(DatabaseComponents components);

  SqlceDatabase(const SqlceDatabase&) = delete;
  SqlceDatabase& operator=(const SqlceDatabase&) = delete;

  std::vector<std::string> list_tables() const;
  std::vector<ColumnSchema> table_schema(const std::string& table_name) const;
  // The table's primary key, unique constraints, foreign keys and indexes.
  parsing::TableConstraints table_constraints(const std::string& table_name) const;
  domain::EncryptionMode get_encryption_mode() const { return encryption_mode_; }

  // Every row of the table, decoded, in storage order.
  std::vector<parsing::DecodedRow> read_table(const std::string& table_name) const;
  // The number of rows a walk over the table finds (each row is decoded, so
  // what the walk finds wrong is reported as when reading it).
  std::uint64_t count_rows(const std::string& table_name) const;
  // A view of the table's rows for cursors; reads no page.
  TableRows table_rows(const std::string& table_name) const;

  // The row count the file itself keeps for the table: engine files only;
  // none for plain files and when the table has no header page.
  std::optional<std::uint64_t> stored_row_count(const std::string& table_name) const;

  // Rows no longer live (deleted rows, older versions, rows of dropped
  // tables), found as the scan is walked; reads nothing before its first step.
  // The scan borrows the catalog: the database must outlive it.
  RecoveryScan recover(RecoveryOptions options) const;
  // Every physical page of the file, classified (page_census.cpp).
  parsing::PageCensus page_census() const;
  // The owner each table's data pages carry, with the table's name.
  std::map<std::uint32_t, std::string> table_owner_names() const;
  // One physical page as decrypted; std::out_of_range past the file's end.
  domain::Bytes read_page(std::uint64_t page) const;

  // What was found wrong with the file so far: at opening, and then by each
  // walk over a table's rows. Each finding is kept once.
  std::vector<domain::DamageFinding> damage() const { return damage_->findings(); }
  // The log damage() reads, for what reports damage after the database is gone.
  std::shared_ptr<domain::DamageLog> damage_log() const { return damage_; }
  // Adds a finding a caller made while reading (a value it could not convert).
  void report(domain::DamageFinding finding) const { damage_->report(std::move(finding)); }
  // "engine" when the file is read through its page map, "plain" otherwise.
  std::string layout() const { return layout_->pages.layout_name(); }
  // The pages of the file, as opening found them.
  const parsing::PageDirectory& pages() const { return layout_->pages; }
  // The number of catalog records found: 0 with the plain layout means the
  // file holds nothing of a database.
  std::size_t catalog_record_count() const { return catalog_records_; }
  // Whether the file holds a database: a page map, or at least one catalog record.
  bool holds_database() const { return layout_->pages.layout() == parsing::Layout::Engine || catalog_records_ != 0; }
  std::uint64_t page_count() const { return layout_->pages.page_count(); }

  const OpenOptions& options() const { return options_; }
  // In strict mode, throws DamagedFileException with the first finding when
  // there is one; otherwise does nothing.
  void check_strict() const;

 private:
  const parsing::TableDefinition& require_table(const std::string& name) const;
  // Compares what opening read with what the file stores about itself, and
  // ends the opening of the page checks.
  void check_at_opening(parsing::CheckedPageStorage* checked_pages);

  domain::EncryptionMode encryption_mode_;
  std::shared_ptr<const parsing::FileLayout> layout_;
  std::shared_ptr<domain::IPageStorage> storage_;
  std::shared_ptr<const parsing::IRowDecoder> row_decoder_;
  std::shared_ptr<domain::DamageLog> damage_;
  std::shared_ptr<std::mutex> page_mutex_;
  std::size_t catalog_records_ = 0;
  OpenOptions options_;
  parsing::TableCatalog tables_;
};

// Opens a source (a file, a file image) as a reader that decides everything
// the header and the catalog tell: the password is used only when the file is
// encrypted, a password that does not verify is InvalidPasswordException in
// every mode, a file that holds no database is NotADatabaseException naming
// `path`, and in strict mode damage found at opening is DamagedFileException.
// `bytes_cut`: bytes past the source's last whole page (a file cut short, read
// up to there), reported as damage found at opening.
std::shared_ptr<SqlceDatabase> open_database(std::shared_ptr<domain::IPageStorage> source, const std::string& path,
                                             const std::string& password, OpenOptions options,
                                             std::uint64_t bytes_cut = 0);

// The finding of a file cut inside a page: `bytes_cut` bytes past its last whole page.
domain::DamageFinding cut_file_finding(std::uint64_t bytes_cut);

}  // namespace sdf::application
