/*
 * Steps a cursor through one table's rows. The table walk finds each row's bytes, the decoder
 * fills a reused row, and the findings of both go to the damage log tagged with the table and, for
 * row findings, the row index. begin() builds a cursor and takes one step, so it stands on the
 * first row or at the end, while end() never steps. Equality looks only at whether a row is held
 * and at the walk position. select_columns narrows decoding for the cursors made after it, and
 * column_indexes turns column names into the indexes it takes.
 */
#include "sdf/application/row_cursor.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sdf/parsing/row_placement.h"
#include "sdf/parsing/table_header_page.h"

namespace sdf::application {
namespace {

// Engine rows begin with the number of columns they store (row_placement.cpp),
// never more than the table has: a row that stores more shows columns missing
// from the catalog. The first such row of a walk is reported.
std::optional<domain::DamageFinding> wider_than_table(const RowContext& c, domain::ByteView row) {
  const std::uint64_t stored = parsing::read_row_head(c.row_format, *c.table, row).stored_columns;
  const std::size_t columns = c.table->columns.size();
  // Example: a table of 4 columns and a row storing 6 yields the finding; a row storing 4 or fewer
  // yields none.
  if (stored <= columns) return std::nullopt;
  return domain::DamageFinding{domain::DamageKind::Inconsistent,
                               "the row stores " + std::to_string(stored) + " columns, the table has " +
                                   std::to_string(columns) + ": columns are missing from the catalog",
                               std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

RowCursor::RowCursor(const RowContext& c) : context(c), walk(*c.storage, *c.pages, c.table->pages) {}

std::optional<parsing::RowPosition> RowCursor::position() const {
  if (!walk.at_row()) return std::nullopt;
  return walk.position();
}

void RowCursor::advance() {
  const RowContext& c = context;
  std::unique_lock<std::mutex> lock;
  // With no mutex the lock stays empty. Otherwise it is held for the whole step, decoding
  // included.
  if (c.page_mutex != nullptr) lock = std::unique_lock<std::mutex>(*c.page_mutex);
  std::vector<domain::DamageFinding> page_faults;
  // Page faults are collected only when there is a log to take them.
  const bool found = walk.next(c.damage != nullptr ? &page_faults : nullptr);
  for (domain::DamageFinding& fault : page_faults) {
    fault.table = c.table->name;
    c.damage->report(std::move(fault));
  }
  if (!found) {
    if (c.damage != nullptr) {  // the walk began at the first row and is whole
      const std::optional<parsing::TableHeaderPage> header =
          parsing::read_table_header_page(*c.storage, *c.pages, *c.table);
      // A missing header page, as in plain files, skips the count check.
      if (header && header->stored_row_count != rows_read) {
        c.damage->report({domain::DamageKind::RowCountMismatch,
                          "read " + std::to_string(rows_read) + " rows, the file stores " +
                              std::to_string(header->stored_row_count),
                          std::nullopt, c.table->name, std::nullopt});
      }
    }
    // Clearing both makes the cursor compare equal to end() and drops the spare storage.
    row.reset();
    spare.clear();
    return;
  }
  // Taken before the increment, so findings name the zero-based index of this row.
  const std::uint64_t index = rows_read;
  std::vector<domain::DamageFinding> faults;
  if (walk.row_damage()) faults.push_back(*walk.row_damage());
  // The flag is per cursor, so each new cursor reports the first wide row it meets again.
  if (!reported_wide_row && c.damage != nullptr) {
    if (std::optional<domain::DamageFinding> wide = wider_than_table(c, walk.row())) {
      faults.push_back(std::move(*wide));
      reported_wide_row = true;
    }
  }
  scratch.select_columns(c.columns.get());
  // The decode goes into `spare`, so a throw here leaves `row` and rows_read as they were.
  c.row_decoder->decode_row_into(*c.table, walk.row(), spare, scratch, c.damage != nullptr ? &faults : nullptr,
                                 c.text_form);
  // The swap makes the new row current and leaves the previous row's storage in `spare` for the
  // next step. On the first step `row` is empty and takes `spare` whole.
  if (row) {
    std::swap(*row, spare);
  } else {
    row = std::move(spare);
    spare.clear();
  }
  ++rows_read;
  if (c.damage == nullptr) return;
  for (domain::DamageFinding& fault : faults) {
    fault.table = c.table->name;
    fault.row = index;
    c.damage->report(std::move(fault));
  }
}

bool RowCursor::operator==(const RowCursor& other) const {
  // Positions are compared only when both cursors hold a row; an end cursor equals only another
  // end cursor.
  if (!row || !other.row) return !row && !other.row;
  return walk.position() == other.walk.position();
}

RowCursor TableRows::begin() const {
  RowCursor cursor(context);
  cursor.advance();
  return cursor;
}

RowCursor TableRows::end() const { return RowCursor(context); }

void TableRows::select_columns(const std::vector<std::size_t>& indexes) {
  auto wanted = std::make_shared<std::vector<bool>>(context.table->columns.size(), false);
  // at() throws std::out_of_range for an index past the column count; an index given twice is
  // harmless.
  for (const std::size_t column : indexes) wanted->at(column) = true;
  // Cursors copy the context, so only cursors made after this call see the new selection.
  context.columns = std::move(wanted);
}

std::vector<std::size_t> column_indexes(const parsing::TableDefinition& table, const std::vector<std::string>& names) {
  std::vector<std::size_t> indexes;
  for (const std::string& name : names) {
    // The linear search stops at the first match, which is why a duplicated name resolves to its
    // first column.
    const auto found = std::find_if(table.columns.begin(), table.columns.end(),
                                    [&](const parsing::ColumnDefinition& column) { return column.name == name; });
    if (found == table.columns.end()) throw std::invalid_argument("no such column: " + name);
    indexes.push_back(static_cast<std::size_t>(found - table.columns.begin()));
  }
  return indexes;
}

}  // namespace sdf::application
