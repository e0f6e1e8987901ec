#include "sdf/application/recovery_scanner.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/page_layout.h"
#include "sdf/parsing/record_chain.h"
#include "sdf/parsing/row_placement.h"
#include "sdf/parsing/table_header_page.h"
#include "sdf/parsing/table_walk.h"
#include "sdf/parsing/schema_description.h"
#include "sdf/parsing/table_catalog_builder.h"

// Rows that are no longer live, and where they lie.
// Slot sources: every head record of every data page the census finds stale
// or orphan, of an owner whose schema is known, decoded with the owner's
// columns and its own stored column count; its fragments are followed
// through the map in force for that page (page_census.cpp). The slot
// directories of such pages are intact, so these records are whole.
// Owners that are no live table: a table record with that SysTablePageId
// among the catalog records outside the live catalog (slots of stale and
// orphan catalog pages) names the table; its columns are the column records
// of that name there whose SysObjectVersion lies after the previous table
// record of the name and up to this one (the engine writes a table's record
// after its columns). When they do not give ordinals 1..n covering the stored
// column counts, the live table of that name lends its schema, and the
// record says so.
// A row found in several places is one row: the later places are copies
// (copy_of), found in order of source kind (slots first), page and offset.
// Long values of rows that are not live are read through the live map and may
// name pages reused since: they are listed as unverified.

namespace sdf::application {
namespace {

using parsing::CensusPage;
using parsing::PageStatus;
using parsing::TableDefinition;

constexpr std::array<const char*, 8> kSourceNames{"stale_slot", "orphan_slot", "live_hole", "live_tail",
                                                  "stale_hole", "stale_tail", "orphan_hole", "orphan_tail"};

// A page's bytes, copied: every later read reuses the storage's buffer.
domain::Bytes copy_page(domain::IPageStorage& storage, std::uint64_t page) {
  return storage.read_page(page).to_bytes();
}

// Appends the fragments after `head` (on `head_page`), each link resolved
// through the map in force for the head's page. False when the chain ends
// early: a page or slot it names is missing, or it loops or runs too long.
bool follow_fragments(domain::IPageStorage& storage, const parsing::PageCensus& census, std::uint64_t head_page,
                      const parsing::PageRecord& head, domain::Bytes& out,
                      std::vector<std::pair<std::uint64_t, std::uint64_t>>& fragments) {
  parsing::PageRecord current = head;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen{{head_page, head.slot_number}};
  for (int n = 0; current.has_next; ++n) {
    if (n == parsing::kMaxContinuations) return false;
    const std::optional<std::uint64_t> next_page = census.resolve(head_page, current.link_page);
    if (!next_page) return false;
    if (!seen.insert({*next_page, current.link_slot}).second) return false;
    const domain::Bytes bytes = copy_page(storage, *next_page);
    const std::vector<parsing::PageRecord> records = parsing::PageView(domain::ByteView(bytes)).records();
    const auto next = std::find_if(records.begin(), records.end(), [&](const parsing::PageRecord& r) {
      return r.slot_number == current.link_slot;
    });
    // A head record is a row of its own: the fragment's slot was taken by a
    // row written later, and the chain is lost.
    if (next == records.end() || next->is_head) return false;
    out.insert(out.end(), next->body.begin(), next->body.end());
    fragments.emplace_back(*next_page, current.link_slot);
    current = *next;
  }
  return true;
}

// A decoded row, with what its bytes said.
struct Decoded {
  parsing::DecodedRow values;
  RowFacts facts;
};

Decoded decode(const parsing::IRowDecoder& decoder, parsing::RowFormat format, const TableDefinition& table,
               domain::ByteView bytes, parsing::RowScratch& scratch) {
  Decoded out;
  std::vector<domain::DamageFinding> faults;
  decoder.decode_row_into(table, bytes, out.values, scratch, &faults, parsing::TextForm::Stored);
  const parsing::RowHead head = parsing::read_row_head(format, table, bytes);
  out.facts.stored_columns = head.stored_columns;
  if (!head.bitmap_fits) out.facts.decoded = false;
  for (const domain::DamageFinding& fault : faults) {
    const bool long_value = fault.message.find("long value") != std::string::npos;
    if (!long_value) {
      out.facts.decoded = false;
    } else if (fault.kind == domain::DamageKind::OverLimit || fault.kind == domain::DamageKind::ColumnOutOfPlace ||
               fault.message.find("page list ends") != std::string::npos) {
      out.facts.bad_long_value = true;
    }
  }
  return out;
}

// A record waiting for its table's live rows to be read.
struct Candidate {
  RecoveredRecord record;
  RowFacts facts;
};

// A unit of work: one table, live or dropped, and the owner its pages carry.
struct WorkUnit {
  const TableDefinition* table = nullptr;
  std::uint32_t owner = 0;
  bool live = true;
  std::optional<std::string> schema_source;
};

}  // namespace

const char* record_source_name(RecordSource source) { return kSourceNames[static_cast<std::size_t>(source)]; }

std::optional<RecordSource> record_source_from_name(const std::string& name) {
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    if (name == kSourceNames[i]) return static_cast<RecordSource>(i);
  }
  return std::nullopt;
}

bool is_carved(RecordSource source) {
  return source != RecordSource::StaleSlot && source != RecordSource::OrphanSlot;
}

struct RecoveryScan::State {
  RecoveryContext c;
  RecoveryOptions options;
  bool started = false;
  std::optional<parsing::PageCensus> census;
  std::map<std::uint32_t, std::vector<std::uint64_t>> non_live_pages;  // data pages by owner
  std::deque<TableDefinition> dropped;  // the schemas of dropped tables (stable addresses)
  std::vector<WorkUnit> units;
  std::size_t next_unit = 0;
  std::deque<RecoveredRecord> ready;
  std::uint64_t next_id = 0;

  bool wants(RecordSource source) const { return options.sources.empty() || options.sources.count(source) != 0; }
  std::unique_lock<std::mutex> lock() const {
    return c.page_mutex ? std::unique_lock<std::mutex>(*c.page_mutex) : std::unique_lock<std::mutex>();
  }

  void start();
  void find_dropped_tables(const std::set<std::uint32_t>& catalog_owners, const std::set<std::uint32_t>& live_owners);
  void process(const WorkUnit& unit);
  void read_slots(const WorkUnit& unit, std::vector<Candidate>& out);
  // The most columns a row stored on the owner's non-live pages claims.
  std::uint64_t most_stored_columns(std::uint32_t owner, const TableDefinition& table) const;
  void index_live_rows(const TableDefinition& table, LiveRowIndex& index);
  void provenance(RecoveredRecord& record, const CensusPage& page) const;
};

void RecoveryScan::State::start() {
  started = true;
  const auto guard = lock();
  const parsing::PageDirectory& pages = c.layout->pages;
  const std::set<std::uint32_t> catalog_owners = pages.catalog_owners();
  std::set<std::uint32_t> owners = catalog_owners;
  std::set<std::uint32_t> live_owners;
  for (const auto& [name, table] : *c.tables) live_owners.insert(pages.table_owner(table));
  owners.insert(live_owners.begin(), live_owners.end());
  census = parsing::PageCensus::take(*c.storage, pages, owners);
  for (const CensusPage& page : census->pages()) {
    if (!page.data_page()) continue;
    if (page.status == PageStatus::Stale || page.status == PageStatus::Orphan) non_live_pages[page.owner].push_back(page.page);
  }
  for (const auto& [name, table] : *c.tables) {
    if (options.table && *options.table != name) continue;
    units.push_back({&table, pages.table_owner(table), true, std::nullopt});
  }
  find_dropped_tables(catalog_owners, live_owners);
}

std::uint64_t RecoveryScan::State::most_stored_columns(std::uint32_t owner, const TableDefinition& table) const {
  std::uint64_t most = 0;
  const auto it = non_live_pages.find(owner);
  if (it == non_live_pages.end()) return most;
  for (const std::uint64_t page : it->second) {
    const domain::Bytes bytes = copy_page(*c.storage, page);
    for (const parsing::PageRecord& head : parsing::PageView(domain::ByteView(bytes)).records()) {
      if (!head.is_head) continue;
      most = std::max(most, parsing::read_row_head(c.layout->rows, table, head.body).stored_columns);
    }
  }
  return most;
}

void RecoveryScan::State::find_dropped_tables(const std::set<std::uint32_t>& catalog_owners,
                                              const std::set<std::uint32_t>& live_owners) {
  std::set<std::uint32_t> unknown;
  for (const auto& [owner, pages] : non_live_pages) {
    if (catalog_owners.count(owner) == 0 && live_owners.count(owner) == 0) unknown.insert(owner);
  }
  if (unknown.empty()) return;
  // The catalog records outside the live catalog, each once.
  const parsing::CatalogRowDecoder decoder;
  std::vector<parsing::CatalogRow> rows;
  std::set<domain::Bytes> seen;
  for (std::uint32_t owner : catalog_owners) {
    const auto it = non_live_pages.find(owner);
    if (it == non_live_pages.end()) continue;
    for (std::uint64_t page : it->second) {
      const domain::Bytes bytes = copy_page(*c.storage, page);
      for (const parsing::PageRecord& head : parsing::PageView(domain::ByteView(bytes)).records()) {
        if (!head.is_head) continue;
        domain::Bytes record = head.body.to_bytes();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> fragments;
        if (!follow_fragments(*c.storage, *census, page, head, record, fragments)) continue;
        if (!seen.insert(record).second) continue;
        std::optional<parsing::CatalogRow> row = decoder.decode_catalog_row(record);
        if (!row || !row->name) continue;
        row->name = c.layout->catalog.name(std::move(*row->name));
        if (row->owner) row->owner = c.layout->catalog.name(std::move(*row->owner));
        rows.push_back(std::move(*row));
      }
    }
  }
  for (std::uint32_t owner : unknown) {
    // The newest table record of that page id names the table.
    const parsing::CatalogRow* table_row = nullptr;
    for (const parsing::CatalogRow& row : rows) {
      if (row.kind != parsing::CatalogObjectKind::Table || row.table_page_id != owner) continue;
      if (table_row == nullptr || row.object_version.value_or(0) > table_row->object_version.value_or(0)) table_row = &row;
    }
    if (table_row == nullptr) continue;  // an owner no record names: its rows cannot be read
    const std::string& name = *table_row->name;
    const std::uint64_t version = table_row->object_version.value_or(0);
    std::uint64_t previous = 0;  // the previous table record of the name
    for (const parsing::CatalogRow& row : rows) {
      const std::uint64_t v = row.object_version.value_or(0);
      if (row.kind == parsing::CatalogObjectKind::Table && row.name == name && v < version) previous = std::max(previous, v);
    }
    std::map<std::uint16_t, std::pair<std::uint64_t, parsing::ColumnDefinition>> by_ordinal;
    for (const parsing::CatalogRow& row : rows) {
      const std::uint64_t v = row.object_version.value_or(0);
      if (row.kind != parsing::CatalogObjectKind::Column || row.owner != name || v <= previous || v > version) continue;
      std::optional<parsing::ColumnDefinition> column = parsing::column_from_catalog_row(row, c.layout->catalog);
      if (!column) continue;
      auto& slot = by_ordinal[column->ordinal];
      if (slot.second.name.empty() || v > slot.first) slot = {v, std::move(*column)};
    }
    TableDefinition table;
    table.name = name;
    table.table_page_id = owner;
    table.object_id = static_cast<std::uint8_t>(owner & 0xFF);
    bool whole = !by_ordinal.empty();
    std::uint16_t expected = 1;
    for (auto& [ordinal, entry] : by_ordinal) {
      whole = whole && ordinal == expected++;
      table.columns.push_back(std::move(entry.second));
    }
    // Ordinals 1..n are whole only when n covers the columns its rows store:
    // a lost last column record leaves no gap.
    whole = whole && table.columns.size() >= most_stored_columns(owner, table);
    std::string source = "catalog records outside the live catalog (table record version " +
                         std::to_string(version) + ")";
    const auto live = c.tables->find(name);
    if (!whole && live != c.tables->end()) {
      table.columns = live->second.columns;
      source = "borrowed from the live table " + name + "; its own column records are incomplete";
    } else if (!whole) {
      source += "; column records incomplete";
    }
    if (options.table && *options.table != name) continue;
    dropped.push_back(std::move(table));
    units.push_back({&dropped.back(), owner, false, source});
  }
}

void RecoveryScan::State::provenance(RecoveredRecord& record, const CensusPage& page) const {
  record.page = page.page;
  record.page_id = parsing::page_id_of_word(page.page_word);
  record.page_version = page.version;
  record.owner = page.owner;
  record.old_maps = census->old_maps_naming(page.page);
  if (census->engine()) {
    const std::optional<std::uint64_t> live = census->live_page_of(record.page_id);
    if (live && *live != page.page && *live < census->pages().size()) {
      record.live_copy_page = *live;
      record.live_copy_version = census->pages()[*live].version;
    }
  }
}

void RecoveryScan::State::read_slots(const WorkUnit& unit, std::vector<Candidate>& out) {
  const auto it = non_live_pages.find(unit.owner);
  if (it == non_live_pages.end()) return;
  parsing::RowScratch scratch;
  for (std::uint64_t page : it->second) {
    const CensusPage& entry = census->pages()[page];
    const RecordSource source = entry.status == PageStatus::Stale ? RecordSource::StaleSlot : RecordSource::OrphanSlot;
    if (!wants(source)) continue;
    const auto guard = lock();
    const domain::Bytes bytes = copy_page(*c.storage, page);
    for (const parsing::PageRecord& head : parsing::PageView(domain::ByteView(bytes)).records()) {
      if (!head.is_head) continue;
      Candidate candidate;
      RecoveredRecord& record = candidate.record;
      record.source = source;
      provenance(record, entry);
      record.slot = head.slot_number;
      record.offset = parsing::kRecordAreaStart + head.offset;
      record.length = head.body.size() + 4;
      domain::Bytes row = head.body.to_bytes();
      const bool whole = follow_fragments(*c.storage, *census, page, head, row, record.fragments);
      Decoded decoded = decode(*c.row_decoder, c.layout->rows, *unit.table, domain::ByteView(row), scratch);
      record.values = std::move(decoded.values);
      candidate.facts = decoded.facts;
      if (!whole) candidate.facts.decoded = false;
      record.stored_columns = candidate.facts.stored_columns;
      out.push_back(std::move(candidate));
    }
  }
}

void RecoveryScan::State::index_live_rows(const TableDefinition& table, LiveRowIndex& index) {
  parsing::TableWalk walk(*c.storage, c.layout->pages, table.pages);
  parsing::RowScratch scratch;
  for (;;) {
    Decoded decoded;
    {
      const auto guard = lock();
      if (!walk.next()) return;
      decoded = decode(*c.row_decoder, c.layout->rows, table, walk.row(), scratch);
    }
    index.add_live(decoded.values, decoded.facts);  // may read long values, which lock on their own
  }
}

void RecoveryScan::State::process(const WorkUnit& unit) {
  std::vector<Candidate> candidates;
  read_slots(unit, candidates);
  if (candidates.empty()) return;
  const TableDefinition& table = *unit.table;
  std::vector<std::size_t> key;
  parsing::IdentityValues identity;
  if (unit.live) {
    const parsing::TableConstraints constraints = parsing::describe_constraints(table, *c.tables);
    if (constraints.primary_key) {
      for (const std::string& name : constraints.primary_key->columns) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
          if (table.columns[i].name == name) key.push_back(i);
        }
      }
    }
    if (parsing::has_identity_column(table)) {
      const auto guard = lock();
      if (const auto header = parsing::read_table_header_page(*c.storage, c.layout->pages, table)) {
        identity = header->identity;
      }
    }
    if (key.empty()) {
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].auto_type == 0) key.push_back(i);
      }
    }
  }
  LiveRowIndex index(table, key, identity);
  if (unit.live) index_live_rows(table, index);
  for (const Candidate& candidate : candidates) {
    if (!is_carved(candidate.record.source)) index.note_slot_record(candidate.facts);
  }
  std::unordered_map<std::uint64_t, std::uint64_t> first_with_digest;
  for (Candidate& candidate : candidates) {
    RecoveredRecord& record = candidate.record;
    record.id = next_id++;
    record.table = table.name;
    record.schema_source = unit.schema_source;
    const RowChecks checks = index.check(record.values, candidate.facts, is_carved(record.source));
    record.confidence = !checks.hard.empty()   ? Confidence::Implausible
                        : !checks.soft.empty() ? Confidence::Suspect
                                               : Confidence::Plausible;
    record.failed_checks = checks.hard;
    record.failed_checks.insert(record.failed_checks.end(), checks.soft.begin(), checks.soft.end());
    record.status = unit.live ? index.classify(record.values, record.changed_columns) : RecordStatus::DroppedTable;
    const auto [first, inserted] = first_with_digest.emplace(row_digest(column_digests(record.values)), record.id);
    if (!inserted) record.copy_of = first->second;
    for (const auto& [name, value] : record.values) {
      if (std::holds_alternative<domain::LazyLob>(value)) record.unverified_columns.push_back(name);
    }
    if (record.status == RecordStatus::DupLive && !options.include_duplicates) continue;
    ready.push_back(std::move(record));
  }
}

RecoveryScan::RecoveryScan(RecoveryContext context, RecoveryOptions options) : state_(std::make_unique<State>()) {
  state_->c = std::move(context);
  state_->options = std::move(options);
}

RecoveryScan::~RecoveryScan() = default;
RecoveryScan::RecoveryScan(RecoveryScan&&) noexcept = default;
RecoveryScan& RecoveryScan::operator=(RecoveryScan&&) noexcept = default;

const parsing::PageCensus& RecoveryScan::census() {
  if (!state_->started) state_->start();
  return *state_->census;
}

std::optional<RecoveredRecord> RecoveryScan::next() {
  State& s = *state_;
  if (!s.started) s.start();
  while (s.ready.empty() && s.next_unit < s.units.size()) s.process(s.units[s.next_unit++]);
  if (s.ready.empty()) return std::nullopt;
  RecoveredRecord out = std::move(s.ready.front());
  s.ready.pop_front();
  return out;
}

}  // namespace sdf::application
