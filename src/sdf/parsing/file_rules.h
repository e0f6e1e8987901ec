#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/catalog_row_decoder.h"
#include "sdf/parsing/column_class.h"
#include "sdf/parsing/page_layout.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// The pages that hold current data, in scan order, and the page carrying each
// page id. The sweep that finds them also notes, by page number, each live
// page's data owner and (plain files) whether it holds the catalog marker, so
// that opening reads no page twice.
struct LivePages {
  static constexpr std::uint32_t kNotSwept = 0xFFFFFFFF;
  static constexpr std::uint32_t kNoOwner = 0xFFFFFFFE;  // not a data page

  std::vector<std::uint64_t> pages;
  std::unordered_map<std::uint32_t, std::uint64_t> page_by_id;
  std::vector<std::uint32_t> owner_by_page;  // kNotSwept, kNoOwner or the owner
  std::vector<bool> marked_by_page;
  // The page word (page offset 4) of each live page as read at opening, by
  // page number; 0 where not read.
  std::vector<std::uint32_t> page_words;
  // Engine files: the pages of the page map that was read, its root first.
  std::vector<std::uint64_t> map_pages;

  std::optional<std::uint64_t> page_carrying(std::uint32_t page_id) const;
  // Notes what the sweep found on a page.
  void note(std::uint64_t page, std::optional<std::uint32_t> owner, bool marked = false);
  bool swept(std::uint64_t page) const { return page < owner_by_page.size() && owner_by_page[page] != kNotSwept; }
  // REQUIRES: swept(page)
  std::optional<std::uint32_t> noted_owner(std::uint64_t page) const;
  bool marked(std::uint64_t page) const { return page < marked_by_page.size() && marked_by_page[page]; }
  std::uint32_t page_word(std::uint64_t page) const { return page < page_words.size() ? page_words[page] : 0; }
};

// One stored column of a row. `at` is, by class: the column's bit in the bit
// area (Bit), its byte offset from the start of the row (Fixed), or its entry
// in the offset array (Variable).
struct ColumnPlace {
  std::size_t column = 0;  // index into the table's column list
  ColumnClass column_class = ColumnClass::Fixed;
  std::uint64_t at = 0;
};

// Where the parts of one row lie. The decoder reads them the same way for
// every file (values: row_decoder.cpp).
struct RowPlacement {
  domain::ByteView null_bitmap;  // bit (ordinal - 1) set = NULL; bits past its end are not NULL
  domain::ByteView bit_area;     // a bit past its end is not read
  std::uint64_t offsets_start = 0;  // offset array: one u16 entry per variable column slot
  std::uint64_t offset_count = 0;
  // The stored columns in the order their values are kept: when two columns
  // share an ordinal, the later one's value wins.
  std::vector<ColumnPlace> columns;
};

// Places the columns of one table's rows. What depends only on the table is
// worked out once; per row only what the row's own bytes decide. Used by one
// walk at a time; borrows the table, which must outlive it.
class IRowPlacer {
 public:
  virtual ~IRowPlacer() = default;
  // Where the columns lie in `row`, as IFileRules::place_row finds them; null
  // when the row stores no column. Valid until the next call.
  virtual const RowPlacement* place(domain::ByteView row) = 0;
};

// The identity values the file keeps for a table; each none where it keeps none.
struct IdentityValues {
  std::optional<std::int64_t> next_value;
  std::optional<std::int64_t> seed;
  std::optional<std::int64_t> increment;
};

// The rules a file is read with, decided once when it opens: plain files
// (plain_file_rules.cpp) or files written by the database engine, which carry
// a page map (engine_file_rules.cpp). Every component asks these rules and
// none asks which kind of file it reads.
class IFileRules {
 public:
  virtual ~IFileRules() = default;

  // "plain" or "engine": which rules these are, for reports only.
  virtual const char* layout_name() const = 0;

  // Pages that hold current data, in scan order.
  virtual const std::vector<std::uint64_t>& live_pages() const = 0;
  // What opening noted about the pages (live_pages() among it).
  virtual const LivePages& page_facts() const = 0;
  // The page carrying a page id, as a long value's page-id list names it;
  // none when no page does.
  virtual std::optional<std::uint64_t> page_carrying(std::uint32_t page_id) const = 0;
  // Page number of the record's continuation; none when the record does not
  // continue or its link names no readable page.
  virtual std::optional<std::uint64_t> continuation_page(const PageRecord& record) const = 0;

  // The owner a data page carries; none for a page that holds no records.
  virtual std::optional<std::uint32_t> data_page_owner(const PageView& page) const = 0;
  // The owner of a page's data as noted when the rules were read; a page not
  // seen then is read.
  virtual std::optional<std::uint32_t> owner_of_page(domain::IPageStorage& storage, std::uint64_t page) const = 0;
  // The owners whose data pages are the system catalog's.
  virtual std::set<std::uint32_t> catalog_owners(domain::IPageStorage& storage) const = 0;
  // The owner the table's data pages carry.
  virtual std::uint32_t table_owner(const TableDefinition& table) const = 0;

  // Whether a page is a long value's index page.
  virtual bool is_long_value_index_page(domain::ByteView page) const = 0;
  // Whether a page, as seen at opening, is of a kind that holds something
  // other than a long value's bytes (records, an index, the page map, a
  // header), so a long value's page list must not name it.
  virtual bool holds_other_than_long_values(std::uint64_t page) const = 0;

  // The type of a SysColumnType code.
  virtual ColumnType column_type(std::uint16_t code) const = 0;
  // A column's ordinal from its catalog row; none when the row has none.
  virtual std::optional<std::uint16_t> column_ordinal(const CatalogRow& row) const = 0;
  // A table or column name from its stored catalog text.
  virtual std::string catalog_name(std::string stored) const = 0;

  // Where the table's columns lie in one row; none when the row stores no
  // column at all.
  virtual std::optional<RowPlacement> place_row(const TableDefinition& table, domain::ByteView row) const = 0;
  // A placer giving place_row's result for each row of the table. This one
  // asks place_row for every row; the rules of each layout do less.
  virtual std::unique_ptr<IRowPlacer> row_placer(const TableDefinition& table) const;

  // The row count the file keeps for the table; none when it keeps none.
  virtual std::optional<std::uint64_t> stored_row_count(domain::IPageStorage& storage,
                                                        const TableDefinition& table) const = 0;

  // A column's declared length as a user writes it (characters for text,
  // bytes for binary), from its stored SysColumnSize.
  virtual std::uint16_t declared_length(const ColumnDefinition& column) const = 0;
  // The identity values the file keeps for the table's identity column.
  virtual IdentityValues identity_values(domain::IPageStorage& storage, const TableDefinition& table) const = 0;
};

// Reads what decides the rules (the engine page map, or every page of a plain
// file) and returns them. What the page map names wrongly (pages past the end
// of the file, one page for several page ids), and a header stamped by the
// engine without a usable map, are reported to `damage` when given.
std::shared_ptr<const IFileRules> open_file_rules(domain::IPageStorage& storage,
                                                  domain::DamageLog* damage = nullptr);

// Whether the file is one the database engine wrote as far as its header and
// its pages tell: read by a page map, or stamped by the engine.
bool written_by_engine(const IFileRules& rules, domain::IPageStorage& storage);

}  // namespace sdf::parsing
