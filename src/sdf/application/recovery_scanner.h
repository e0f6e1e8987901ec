#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdf/application/live_row_index.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/column_value.h"
#include "sdf/parsing/file_layout.h"
#include "sdf/parsing/page_census.h"
#include "sdf/parsing/row_decoder.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::application {

// Where a recovered record was found: through a slot of an older copy or an
// orphan page, or carved from the hole or the tail of a page's record area.
enum class RecordSource { StaleSlot, OrphanSlot, LiveHole, LiveTail, StaleHole, StaleTail, OrphanHole, OrphanTail };

const char* record_source_name(RecordSource source);
// The source of that name; none for an unknown name.
std::optional<RecordSource> record_source_from_name(const std::string& name);
bool is_carved(RecordSource source);

// One row found outside the live rows, with where it lies and what it is.
struct RecoveredRecord {
  std::uint64_t id = 0;  // in the order found, from 0; copy_of names an earlier one
  std::string table;
  parsing::DecodedRow values;
  RecordStatus status = RecordStatus::NotLive;
  std::vector<std::string> changed_columns;  // older versions: the columns that differ from the live row
  Confidence confidence = Confidence::Plausible;
  std::vector<std::string> failed_checks;
  RecordSource source = RecordSource::StaleSlot;
  std::uint64_t page = 0;  // physical page
  std::uint32_t page_id = 0;
  std::uint64_t page_version = 0;
  std::optional<std::uint64_t> slot;  // slot sources
  std::uint64_t offset = 0;           // page offset of the link word
  std::uint64_t length = 0;           // bytes on this page, link word included
  bool end_exact = true;              // carved records: the end is known, not guessed
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fragments;  // (page, slot) of each continuation
  std::optional<std::uint64_t> copy_of;  // the record first found with the same values
  std::uint32_t owner = 0;               // the owner the page carries
  std::uint64_t stored_columns = 0;
  std::optional<std::uint64_t> live_copy_page;  // the live page of the same page id
  std::optional<std::uint64_t> live_copy_version;
  std::vector<std::uint64_t> old_maps;          // old map pages naming the page, newest first
  std::optional<std::string> schema_source;     // dropped tables: where the schema came from
  std::vector<std::string> unverified_columns;  // long values read through the live map
};

struct RecoveryOptions {
  std::optional<std::string> table;  // none: every table, dropped ones included
  std::set<RecordSource> sources;     // empty: every source
  bool include_duplicates = false;    // also the records equal to a live row
};

// What a recovery reads with, shared with the database.
struct RecoveryContext {
  std::shared_ptr<domain::IPageStorage> storage;
  std::shared_ptr<const parsing::FileLayout> layout;
  std::shared_ptr<const parsing::IRowDecoder> row_decoder;
  const parsing::TableCatalog* tables = nullptr;
  std::shared_ptr<std::mutex> page_mutex;
};

// Finds rows that are no longer live (rules: recovery_scanner.cpp), one
// table at a time: nothing is read before the first record is asked for, and
// the records of one table are held until handed out. Borrows the catalog,
// whose database must outlive it.
class RecoveryScan {
 public:
  RecoveryScan(RecoveryContext context, RecoveryOptions options);
  ~RecoveryScan();
  RecoveryScan(RecoveryScan&&) noexcept;
  RecoveryScan& operator=(RecoveryScan&&) noexcept;

  // The next record; none at the end.
  std::optional<RecoveredRecord> next();
  // The census of the file's pages, taken on the first call.
  const parsing::PageCensus& census();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sdf::application
