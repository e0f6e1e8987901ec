#include "sdf/parsing/engine_file_rules.h"

#include <algorithm>

#include "sdf/domain/stored_text.h"
#include "sdf/parsing/file_header.h"

// Files written by the database engine. The engine writes a changed page to a
// new place and leaves the older copy behind (dropped tables' pages stay too),
// so several pages can carry one page id ("pid", bits 0..19 of the page word).
// A two-level page map names the one current page of every pid; only mapped
// pages are live, scanned in ascending pid.
//   File header offset 44, u32: page number of the root map page (file_header.h).
//   Map page, 4096 bytes (never encrypted):
//     offset  width  field
//     0       16     page header: salt, page word (pid, page class), not read
//     16      4072   1527 entries of 20 bits, three per little-endian u64 (bits
//                    60..63 unused): a page number, 0 = unallocated
//     4088    8      not read (see below)
//   Root: page class 1, pid 1; entry i names the i-th second-level page, 0 for
//   none. Second level: page class 2, pid 2 + i; entry k names the page of pid
//   1027 + 1527*i + k. Every root entry is read: the u64 at 4088 does not count
//   the second-level pages (a 2.1 MB real file has 1 there and two of them,
//   and trusting it drops every page of pid 2554 or more). Pids are not reused
//   when pages are rewritten, so second-level pages appear in files of a few
//   MB; pid 2 + i and the 1527*i term are seen for i = 0 and 1.
// Detection is strict, so that no plain file is ever read as an engine file:
// the header must name a page of class 1 and pid 1 whose first entry names a
// page of class 2 and pid 2. Inside the map it is tolerant: an entry naming no
// page of the file, or a page that carries another pid (no real file has one),
// is unallocated, and so is every pid of a later second-level entry that does
// not name a page of class 2 with its pid.
//
//   links       a link word's page field is the pid of the page holding the
//               next fragment; an unmapped pid ends the record
//   page ids    long values' page-id lists hold pids, resolved through the map
//   data page   a page of class 4 (byte 6 also holds pid bits 16..19, so it
//               is not compared whole); bytes 16..17 are its u16 owner, the
//               SysTablePageId of the owning object. The catalog is owner 1027
//               in every real file: it is found by that owner, never by the
//               marker plain files use, which a user table's text can hold too.
//               A table owns the data pages carrying its whole SysTablePageId
//               (its low byte alone collides once pids pass 1280).
//   long value  an index page is a page of class 9. No real file seen has a
//               value long enough to need one.
//   type codes  those of plain files, and 7 (nchar), 16 (real) and 20
//               (rowversion); any other code is Unknown, placed by SysColumnFixed
//   ordinal     SysObjectOrdinal + 1. The high half of SysObjectCedbInfo is 0,
//               repeated or out of order in many real files (one has 0 for
//               every column), so it stands in only when SysObjectOrdinal is
//               absent, or 0xFFFF as in table rows.
//   names       one character per byte (Latin-1): a real file stores the column
//               name "Contrase\xf1a" so, which is not UTF-8
//   row count   the table header page: the live page whose pid is the table's
//               SysTablePageId, found through the map:
//                 offset  width  field
//                 4       4      page word; page class 3 for a table header page
//                 16      4      number of the table's data pages (not read)
//                 388     4      number of rows the engine counts for the table
//               Seen in every table of the real engine files: the count at 388
//               equals the rows read from the table's data pages.
//   identity    the same header page, signed 64-bit: 312 the next value, 320
//               the seed, 328 the increment. Tables without an identity column
//               can carry an old block there, so the schema description asks
//               only for tables that have one.
//   lengths     nchar and nvarchar store SysColumnSize in bytes, two per
//               declared character; binary and varbinary in bytes as declared.
//
// Row record: the parts of a plain row (plain_file_rules.cpp), sized over the
// columns the row stores and placed by SysColumnPosition:
//   offset          length          field
//   0               4               k: number of columns stored in this row
//   4               N = (k+7)/8     null bitmap: bit (ordinal - 1); bits past k
//                                   are padding (often set) and never read
//   4+N             B               bit area: bit `position` = a bit column's value
//   4+N+B           F               fixed area: a fixed column at `position`
//   after that      2*V             offset array: a variable column's entry at `position`
//   after that      to row end      variable data area
// A row written before columns were added stores fewer than the table has:
// columns with ordinal > k (and ordinal 0) are NULL and take no room. Over the
// stored columns, B = (highest bit position + 8) / 8, F = highest position +
// width of a fixed column, V = highest variable position + 1 (each 0 without
// such columns). Positions follow no class order. A row too short for k or
// for its bitmap stores nothing; a bit area cut short keeps the bits it holds.
// A column of an unlisted type code is fixed (width its size, 4 when 0) when
// SysColumnFixed is set and variable otherwise.

namespace sdf::parsing {
namespace {

using domain::ByteView;

constexpr std::uint32_t kRootPid = 1;
constexpr std::uint32_t kFirstSecondLevelPid = 2;
constexpr std::uint64_t kEntriesOffset = 16;
constexpr std::uint64_t kEntriesPerMapPage = 1527;  // 509 words of three fill offsets 16..4087
constexpr std::uint32_t kMaxPageId = 0xFFFFF;       // pids are 20 bits: later entries name nothing
constexpr std::uint64_t kOwnerOffset = 16;
static_assert(kOwnerOffset + 2 <= domain::kPageStartSize, "a data page's owner lies in its start");
constexpr std::uint32_t kCatalogOwner = kFirstMappedPageId;
constexpr std::uint16_t kNoOrdinal = 0xFFFF;  // SysObjectOrdinal of objects without one
constexpr std::uint64_t kStoredRowCountOffset = 388;
constexpr std::uint64_t kIdentityNextOffset = 312;
constexpr std::uint64_t kIdentitySeedOffset = 320;
constexpr std::uint64_t kIdentityIncrementOffset = 328;
constexpr std::uint64_t kBitmapStart = 4;

// Entry k (below kEntriesPerMapPage) of a map page.
std::uint64_t map_entry(ByteView page, std::uint64_t k) { return read_packed_page_id(page, kEntriesOffset, k); }

ColumnClass class_of(const ColumnDefinition& column) {
  if (column.type == ColumnType::Unknown) return column.fixed ? ColumnClass::Fixed : ColumnClass::Variable;
  return class_of_type(column.type);
}

}  // namespace

std::optional<LivePages> read_engine_page_map(domain::IPageStorage& storage, domain::DamageLog* damage,
                                              std::optional<std::uint64_t> root) {
  const std::uint64_t page_count = storage.page_count();
  if (page_count < 2) return std::nullopt;  // no room for a header and a root
  const std::uint64_t root_page = root ? *root : read_u32(storage.read_page(0), kRootMapPageOffset);
  if (root_page == 0 || root_page >= page_count) return std::nullopt;

  std::vector<std::uint64_t> second_level;
  std::uint32_t root_word = 0;
  {
    const PageView root(storage.read_page(root_page));
    root_word = root.page_word();
    if (root.page_class() != PageClass::RootMap || root.page_id() != kRootPid) return std::nullopt;
    second_level.reserve(kEntriesPerMapPage);
    for (std::uint64_t i = 0; i < kEntriesPerMapPage; ++i) second_level.push_back(map_entry(root.bytes(), i));
  }

  // Each page is read once at most, so the map costs at most one read per
  // page of the file however often its entries name a page; a page carries one
  // pid, so a page named for several pids is live for one at most.
  constexpr std::uint64_t kNotRead = std::uint64_t{1} << 32;  // above every page word
  std::vector<std::uint64_t> word_on_page(page_count, kNotRead);
  word_on_page[root_page] = root_word;
  std::uint64_t past_end = 0;
  std::uint64_t last_named = 0;
  std::uint64_t other_pid = 0;

  LivePages live;
  live.owner_by_page.assign(page_count, LivePages::kNotSwept);
  live.map_pages.push_back(root_page);
  std::vector<std::uint64_t> entries(kEntriesPerMapPage);  // copied: reading the named pages reuses the buffer
  constexpr std::uint64_t kInBatch = kNotRead + 1;
  std::vector<std::uint64_t> batch;
  std::vector<domain::PageStart> starts;
  std::vector<std::uint16_t> owner_on_page(page_count, 0);  // of the data pages read in a batch
  for (std::uint64_t i = 0; i < second_level.size(); ++i) {
    const std::uint64_t first_pid = kFirstMappedPageId + kEntriesPerMapPage * i;
    if (first_pid > kMaxPageId) break;
    const std::uint64_t map_page = second_level[i];
    if (map_page == 0 && i > 0) continue;  // no second-level page for these pids
    bool valid = map_page != 0 && map_page < page_count;
    if (!valid && map_page >= page_count) {
      ++past_end;
      last_named = std::max(last_named, map_page);
    }
    if (valid) {
      const auto is_this_map_page = [&](std::uint32_t word) {
        return page_class_of_word(word) == PageClass::SecondLevelMap && page_id_of_word(word) == kFirstSecondLevelPid + i;
      };
      // A page whose word is known is read only when it is this map page (one
      // second-level page at most), so no page is read once per root entry.
      valid = word_on_page[map_page] == kNotRead || is_this_map_page(static_cast<std::uint32_t>(word_on_page[map_page]));
      if (valid) {
        const PageView view(storage.read_page(map_page));
        word_on_page[map_page] = view.page_word();
        valid = is_this_map_page(view.page_word());
        if (valid) {
          for (std::uint64_t k = 0; k < kEntriesPerMapPage; ++k) entries[k] = map_entry(view.bytes(), k);
        }
      }
    }
    if (!valid) {
      if (i == 0) return std::nullopt;  // no map at all: the file is plain
      continue;                         // its pids are unallocated
    }
    live.map_pages.push_back(map_page);
    // Every page these entries name that has not been read yet is read now,
    // its start alone, all in one batch: a page's head is never encrypted, and
    // a data page's owner lies in its start, which decodes alone. A page named
    // twice is read once.
    const std::uint64_t entry_count = std::min<std::uint64_t>(kEntriesPerMapPage, kMaxPageId + 1 - first_pid);
    batch.clear();
    for (std::uint64_t k = 0; k < entry_count; ++k) {
      const std::uint64_t page = entries[k];
      if (page == 0 || page >= page_count || word_on_page[page] != kNotRead) continue;
      word_on_page[page] = kInBatch;
      batch.push_back(page);
    }
    starts.resize(batch.size());
    storage.read_page_starts(batch, starts);
    for (std::size_t b = 0; b < batch.size(); ++b) {
      const ByteView start(starts[b].data(), starts[b].size());
      word_on_page[batch[b]] = PageView(start).page_word();
      owner_on_page[batch[b]] = read_u16(start, kOwnerOffset);
    }
    for (std::uint64_t k = 0; k < entry_count; ++k) {
      const auto pid = static_cast<std::uint32_t>(first_pid + k);
      const std::uint64_t page = entries[k];
      if (page == 0) continue;  // unallocated
      if (page >= page_count) {  // names no page of the file
        ++past_end;
        last_named = std::max(last_named, page);
        continue;
      }
      const auto word = static_cast<std::uint32_t>(word_on_page[page]);
      if (page_id_of_word(word) != pid) {  // a page of another pid
        ++other_pid;
        continue;
      }
      live.pages.push_back(page);  // pids ascend, so live pages come in pid order
      live.page_by_id[pid] = page;
      // A data page was read by a batch (map pages are of other classes).
      std::optional<std::uint32_t> owner;
      if (page_class_of_word(word) == PageClass::Data) owner = owner_on_page[page];
      live.note(page, owner);
      if (live.page_words.empty()) live.page_words.assign(page_count, 0);
      live.page_words[page] = word;
    }
  }
  if (damage != nullptr && past_end != 0) {
    damage->report({domain::DamageKind::PagePastEnd,
                    "the page map names " + std::to_string(past_end) + " pages past the end of the file (" +
                        std::to_string(page_count) + " pages; page " + std::to_string(last_named) + " named)",
                    last_named, std::nullopt, std::nullopt});
  }
  if (damage != nullptr && other_pid != 0) {
    damage->report({domain::DamageKind::WrongPageKind,
                    "the page map names " + std::to_string(other_pid) + " pages that carry another page id",
                    std::nullopt, std::nullopt, std::nullopt});
  }
  return live;
}

bool engine_stamped(ByteView header) {
  switch (read_u32(header, kEngineStampOffset)) {
    case 0x002DD714: case 0x00357B9D: case 0x00357DD9: case 0x003D0900:
      return true;
    default:
      return false;
  }
}

EngineFileRules::EngineFileRules(LivePages pages) : pages_(std::move(pages)) {}

std::optional<std::uint64_t> EngineFileRules::page_carrying(std::uint32_t page_id) const {
  return pages_.page_carrying(page_id);
}

std::optional<std::uint64_t> EngineFileRules::continuation_page(const PageRecord& record) const {
  if (!record.has_next) return std::nullopt;
  return page_carrying(record.link_page);
}

std::optional<std::uint32_t> EngineFileRules::data_page_owner(const PageView& page) const {
  if (page.page_class() != PageClass::Data) return std::nullopt;
  return read_u16(page.bytes(), kOwnerOffset);
}

std::optional<std::uint32_t> EngineFileRules::owner_of_page(domain::IPageStorage& storage, std::uint64_t page) const {
  if (pages_.swept(page)) return pages_.noted_owner(page);
  return data_page_owner(PageView(storage.read_page(page)));
}

std::set<std::uint32_t> EngineFileRules::catalog_owners(domain::IPageStorage&) const { return {kCatalogOwner}; }

std::uint32_t EngineFileRules::table_owner(const TableDefinition& table) const { return table.table_page_id; }

bool EngineFileRules::is_long_value_index_page(ByteView page) const {
  return domain::fits(4, 4, page.size()) && PageView(page).page_class() == PageClass::LongValueIndex;
}

bool EngineFileRules::holds_other_than_long_values(std::uint64_t page) const {
  switch (page_class_of_word(pages_.page_word(page))) {
    case PageClass::RootMap: case PageClass::SecondLevelMap: case PageClass::TableHeader:
    case PageClass::Data: case PageClass::LongValueIndex:
      return true;
    default:
      return false;
  }
}

ColumnType EngineFileRules::column_type(std::uint16_t code) const {
  switch (code) {
    case 0: case 1: case 3: case 5: case 7:
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 16: case 17: case 18: case 19: case 20:
      return static_cast<ColumnType>(code);
    default:
      return ColumnType::Unknown;
  }
}

std::optional<std::uint16_t> EngineFileRules::column_ordinal(const CatalogRow& row) const {
  if (row.object_ordinal && *row.object_ordinal != kNoOrdinal) {
    return static_cast<std::uint16_t>(*row.object_ordinal + 1);
  }
  return row.cedb_info_high;
}

std::string EngineFileRules::catalog_name(std::string stored) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.data());
  return domain::decode_stored_text(ByteView(bytes, stored.size()), true);
}

namespace {

// An engine row stores its first columns only: where the areas lie depends on
// how many, read from the row. The columns' places are worked out again only
// when a row stores another count than the row before.
class EngineRowPlacer : public IRowPlacer {
 public:
  explicit EngineRowPlacer(const TableDefinition& table) : columns_(table.columns) {}

  const RowPlacement* place(ByteView row) override {
    const std::uint64_t length = row.size();
    if (!domain::fits(0, kBitmapStart, length)) return nullptr;  // no column count
    const std::uint64_t stored = read_u32(row, 0);
    const std::uint64_t bitmap_size = (stored + 7) / 8;
    if (!domain::fits(kBitmapStart, bitmap_size, length)) return nullptr;  // bitmap cut short
    if (!placed_stored_ || *placed_stored_ != stored) place_columns(stored);
    placed_.null_bitmap = row.subview(kBitmapStart, bitmap_size);
    const std::uint64_t bit_area_start = kBitmapStart + bitmap_size;
    // A bit area cut short keeps what it holds.
    placed_.bit_area = bit_area_start <= length
                           ? row.subview(bit_area_start, std::min(bit_area_size_, length - bit_area_start))
                           : ByteView();
    return &placed_;
  }

 private:
  // Only the stored columns take room; the areas end after their highest positions.
  void place_columns(std::uint64_t stored) {
    std::vector<ColumnPlace> bits;
    std::vector<ColumnPlace> fixed;
    std::vector<ColumnPlace> variables;
    std::uint64_t bit_area_size = 0;
    std::uint64_t fixed_area_size = 0;
    std::uint64_t variable_count = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const ColumnDefinition& column = columns_[i];
      if (column.ordinal == 0 || column.ordinal > stored) continue;  // not stored in this row: NULL
      const std::uint64_t position = column.position;
      switch (class_of(column)) {
        case ColumnClass::Bit:
          bits.push_back({i, ColumnClass::Bit, position});
          bit_area_size = std::max(bit_area_size, position / 8 + 1);
          break;
        case ColumnClass::Variable:
          variables.push_back({i, ColumnClass::Variable, position});
          variable_count = std::max(variable_count, position + 1);
          break;
        case ColumnClass::Fixed:
          fixed.push_back({i, ColumnClass::Fixed, position});
          fixed_area_size = std::max(fixed_area_size, position + fixed_width(column));
          break;
      }
    }
    const std::uint64_t fixed_area_start = kBitmapStart + (stored + 7) / 8 + bit_area_size;
    for (ColumnPlace& place : fixed) place.at += fixed_area_start;
    placed_.columns = std::move(bits);
    placed_.columns.insert(placed_.columns.end(), fixed.begin(), fixed.end());
    placed_.columns.insert(placed_.columns.end(), variables.begin(), variables.end());
    placed_.offsets_start = fixed_area_start + fixed_area_size;
    placed_.offset_count = variable_count;
    bit_area_size_ = bit_area_size;
    placed_stored_ = stored;
  }

  const std::vector<ColumnDefinition>& columns_;
  std::optional<std::uint64_t> placed_stored_;  // the column count placed_ was worked out for
  std::uint64_t bit_area_size_ = 0;
  RowPlacement placed_;
};

}  // namespace

std::optional<RowPlacement> EngineFileRules::place_row(const TableDefinition& table, ByteView row) const {
  EngineRowPlacer placer(table);
  const RowPlacement* placed = placer.place(row);
  if (placed == nullptr) return std::nullopt;
  return *placed;
}

std::unique_ptr<IRowPlacer> EngineFileRules::row_placer(const TableDefinition& table) const {
  return std::make_unique<EngineRowPlacer>(table);
}

std::optional<std::uint64_t> EngineFileRules::stored_row_count(domain::IPageStorage& storage,
                                                               const TableDefinition& table) const {
  const std::optional<std::uint64_t> page = page_carrying(table.table_page_id);
  if (!page) return std::nullopt;  // the table has no header page
  const PageView header(storage.read_page(*page));
  if (header.page_class() != PageClass::TableHeader) return std::nullopt;
  return read_u32(header.bytes(), kStoredRowCountOffset);
}

std::uint16_t EngineFileRules::declared_length(const ColumnDefinition& column) const {
  if (column.type == ColumnType::NChar || column.type == ColumnType::NVarChar) {
    return static_cast<std::uint16_t>(column.size / 2);
  }
  return column.size;
}

IdentityValues EngineFileRules::identity_values(domain::IPageStorage& storage, const TableDefinition& table) const {
  const std::optional<std::uint64_t> page = page_carrying(table.table_page_id);
  if (!page) return {};  // the table has no header page
  const PageView header(storage.read_page(*page));
  if (header.page_class() != PageClass::TableHeader) return {};
  const ByteView bytes = header.bytes();
  auto signed_at = [&](std::uint64_t offset) { return static_cast<std::int64_t>(read_u64(bytes, offset)); };
  return {signed_at(kIdentityNextOffset), signed_at(kIdentitySeedOffset), signed_at(kIdentityIncrementOffset)};
}

}  // namespace sdf::parsing
