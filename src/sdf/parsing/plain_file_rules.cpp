#include "sdf/parsing/plain_file_rules.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sdf/domain/page_run_buffer.h"

// Plain files: every file whose header names no page map (engine_file_rules.cpp).
//   pages       every page is live and scanned in page-number order
//   page ids    bits 0..19 of the page word; a long value's page id names the
//               highest-numbered page carrying it
//   links       a link word's page field p names page p - 1022; a page past
//               the file ends the record
//   data page   byte 6 (the page word's third byte) is 0x40, compared whole;
//               its owner is the object id at byte 16, the low byte of the
//               owning table's SysTablePageId
//   catalog     its object id is stored nowhere read here, so it is found by
//               content: a data page holding the bytes "__Sys" anywhere in its
//               4096 bytes (header and slot directory included) marks its
//               object id as a catalog object
//   long value  an index page has byte 6 == 0x90, compared whole; the header,
//               data pages and index pages hold no long value's bytes
//   type codes  0, 1, 3, 5, 8..15 and 17..19 keep their type; any other code
//               (7, 16 and 20 included) is Unknown, a fixed column
//   ordinal     the high half of SysObjectCedbInfo
//   names       kept as stored
//   row count   none is stored
//
// Row record, integers little-endian. n columns, of which nb are bit columns
// and nv variable columns (class: column_class.h). Each class keeps the order
// of the table's column list.
//   offset          length          field
//   0               4               not read
//   4               N = (n+7)/8     null bitmap: bit (ordinal - 1) set = NULL
//   4+N             B = (nb+7)/8    bit area: bit k = value of the k-th bit column
//   4+N+B           sum of widths   fixed area: fixed columns back to back
//   after that      2*nv            offset array, one u16 per variable column
//   after that      to row end      variable data area
// A column whose null bit lies past the bitmap, or whose ordinal is 0, is not
// NULL; a bitmap or bit area cut short by the row's end is absent. A NULL
// fixed column still takes its width.

namespace sdf::parsing {
namespace {

using domain::ByteView;

constexpr std::uint64_t kTypeByteOffset = 6;
constexpr std::uint8_t kDataPageType = 0x40;
constexpr std::uint8_t kLongValueIndexType = 0x90;
constexpr std::uint64_t kObjectIdOffset = 16;
constexpr std::array<std::uint8_t, 5> kCatalogMarker{'_', '_', 'S', 'y', 's'};
constexpr std::uint64_t kBitmapStart = 4;

// Pages read at once by the sweep: 256 KiB, few reads and a buffer that stays in cache.
constexpr std::uint64_t kSweepRun = 64;

// The marker's first byte is rare in pages, so each candidate is found with
// memchr and compared whole.
bool holds_marker(ByteView page) {
  constexpr std::size_t n = kCatalogMarker.size();
  const std::uint8_t* at = page.data();
  const std::uint8_t* const end = page.end();
  while (static_cast<std::size_t>(end - at) >= n) {
    const void* found = std::memchr(at, kCatalogMarker[0], static_cast<std::size_t>(end - at) - (n - 1));
    if (found == nullptr) return false;
    at = static_cast<const std::uint8_t*>(found);
    if (std::memcmp(at, kCatalogMarker.data(), n) == 0) return true;
    ++at;
  }
  return false;
}

}  // namespace

// One read of every page, in runs of consecutive pages: its page id, its
// owner and the catalog marker.
PlainFileRules::PlainFileRules(domain::IPageStorage& storage) {
  const std::uint64_t page_count = storage.page_count();
  pages_.pages.reserve(page_count);
  pages_.owner_by_page.reserve(page_count);
  pages_.page_words.reserve(page_count);
  domain::PageRunBuffer run(std::min(page_count, kSweepRun));
  for (std::uint64_t first = 0; first < page_count; first += kSweepRun) {
    const std::uint64_t count = std::min(kSweepRun, page_count - first);
    storage.read_pages(first, count, run.data());
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t p = first + k;
      const PageView page(run.page(k));
      pages_.pages.push_back(p);
      pages_.page_by_id[page.page_id()] = p;  // a later page wins
      pages_.page_words.push_back(page.page_word());
      const std::optional<std::uint32_t> owner = data_page_owner(page);
      pages_.note(p, owner, owner && holds_marker(page.bytes()));
    }
  }
}

std::optional<std::uint64_t> PlainFileRules::page_carrying(std::uint32_t page_id) const {
  return pages_.page_carrying(page_id);
}

std::optional<std::uint64_t> PlainFileRules::continuation_page(const PageRecord& record) const {
  if (!record.has_next) return std::nullopt;
  const std::uint64_t page = record.link_page - kLinkPageBias;
  if (page >= pages_.pages.size()) return std::nullopt;  // names no page of the file
  return page;
}

std::optional<std::uint32_t> PlainFileRules::data_page_owner(const PageView& page) const {
  if (page.bytes()[kTypeByteOffset] != kDataPageType) return std::nullopt;
  return page.bytes()[kObjectIdOffset];
}

std::optional<std::uint32_t> PlainFileRules::owner_of_page(domain::IPageStorage& storage, std::uint64_t page) const {
  if (pages_.swept(page)) return pages_.noted_owner(page);
  return data_page_owner(PageView(storage.read_page(page)));
}

std::set<std::uint32_t> PlainFileRules::catalog_owners(domain::IPageStorage& storage) const {
  std::set<std::uint32_t> owners;
  for (const std::uint64_t i : live_pages()) {
    const std::optional<std::uint32_t> owner = owner_of_page(storage, i);
    if (!owner) continue;  // not a data page
    const bool marked = pages_.swept(i) ? pages_.marked(i) : holds_marker(storage.read_page(i));
    if (!marked) continue;  // a user table's page
    owners.insert(*owner);
  }
  return owners;
}

std::uint32_t PlainFileRules::table_owner(const TableDefinition& table) const { return table.object_id; }

bool PlainFileRules::is_long_value_index_page(ByteView page) const {
  return page.size() > kTypeByteOffset && page[kTypeByteOffset] == kLongValueIndexType;
}

bool PlainFileRules::holds_other_than_long_values(std::uint64_t page) const {
  const auto type = static_cast<std::uint8_t>(pages_.page_word(page) >> 16);  // byte 6
  return page == 0 || type == kDataPageType || type == kLongValueIndexType;
}

ColumnType PlainFileRules::column_type(std::uint16_t code) const {
  switch (code) {
    case 0: case 1: case 3: case 5:
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 17: case 18: case 19:
      return static_cast<ColumnType>(code);
    default:
      return ColumnType::Unknown;
  }
}

std::optional<std::uint16_t> PlainFileRules::column_ordinal(const CatalogRow& row) const {
  return row.cedb_info_high;
}

std::string PlainFileRules::catalog_name(std::string stored) const { return stored; }

namespace {

// Every row of a plain table places its columns the same way; only whether
// the bitmap and the bit area fit depends on the row's length.
class PlainRowPlacer : public IRowPlacer {
 public:
  explicit PlainRowPlacer(const TableDefinition& table) {
    const std::vector<ColumnDefinition>& columns = table.columns;
    std::vector<std::size_t> bit_columns;
    std::vector<std::size_t> variable_columns;
    std::vector<std::size_t> fixed_columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      switch (class_of_type(columns[i].type)) {
        case ColumnClass::Bit: bit_columns.push_back(i); break;
        case ColumnClass::Variable: variable_columns.push_back(i); break;
        case ColumnClass::Fixed: fixed_columns.push_back(i); break;
      }
    }
    bitmap_size_ = (columns.size() + 7) / 8;
    bit_area_size_ = (bit_columns.size() + 7) / 8;
    placed_.columns.reserve(columns.size());
    std::uint64_t offset = kBitmapStart + bitmap_size_ + bit_area_size_;
    for (const std::size_t column : fixed_columns) {
      placed_.columns.push_back({column, ColumnClass::Fixed, offset});
      offset += fixed_width(columns[column]);
    }
    for (std::size_t k = 0; k < bit_columns.size(); ++k) {
      placed_.columns.push_back({bit_columns[k], ColumnClass::Bit, k});
    }
    for (std::size_t k = 0; k < variable_columns.size(); ++k) {
      placed_.columns.push_back({variable_columns[k], ColumnClass::Variable, k});
    }
    placed_.offsets_start = offset;
    placed_.offset_count = variable_columns.size();
  }

  const RowPlacement* place(ByteView row) override {
    const std::uint64_t length = row.size();
    placed_.null_bitmap =
        domain::fits(kBitmapStart, bitmap_size_, length) ? row.subview(kBitmapStart, bitmap_size_) : ByteView();
    placed_.bit_area = domain::fits(kBitmapStart + bitmap_size_, bit_area_size_, length)
                           ? row.subview(kBitmapStart + bitmap_size_, bit_area_size_)
                           : ByteView();
    return &placed_;
  }

 private:
  std::uint64_t bitmap_size_ = 0;
  std::uint64_t bit_area_size_ = 0;
  RowPlacement placed_;
};

}  // namespace

std::optional<RowPlacement> PlainFileRules::place_row(const TableDefinition& table, ByteView row) const {
  return *PlainRowPlacer(table).place(row);
}

std::unique_ptr<IRowPlacer> PlainFileRules::row_placer(const TableDefinition& table) const {
  return std::make_unique<PlainRowPlacer>(table);
}

std::optional<std::uint64_t> PlainFileRules::stored_row_count(domain::IPageStorage&,
                                                              const TableDefinition&) const {
  return std::nullopt;
}

// Plain files keep sizes as declared and have no table header page, so their
// identity columns have no known seed, increment or next value.
std::uint16_t PlainFileRules::declared_length(const ColumnDefinition& column) const { return column.size; }

IdentityValues PlainFileRules::identity_values(domain::IPageStorage&, const TableDefinition&) const { return {}; }

}  // namespace sdf::parsing
