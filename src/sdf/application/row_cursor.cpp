#include "sdf/application/row_cursor.h"

#include <string>
#include <utility>
#include <vector>

#include "sdf/parsing/table_header_page.h"

namespace sdf::application {

RowCursor::RowCursor(const RowContext& c) : context(c), walk(*c.storage, *c.pages, c.table->pages) {}

std::optional<parsing::RowPosition> RowCursor::position() const {
  if (!walk.at_row()) return std::nullopt;
  return walk.position();
}

void RowCursor::advance() {
  const RowContext& c = context;
  std::unique_lock<std::mutex> lock;
  if (c.page_mutex != nullptr) lock = std::unique_lock<std::mutex>(*c.page_mutex);
  std::vector<domain::DamageFinding> page_faults;
  const bool found = walk.next(c.damage != nullptr ? &page_faults : nullptr);
  for (domain::DamageFinding& fault : page_faults) {
    fault.table = c.table->name;
    c.damage->report(std::move(fault));
  }
  if (!found) {
    if (c.damage != nullptr) {  // the walk began at the first row and is whole
      const std::optional<parsing::TableHeaderPage> header =
          parsing::read_table_header_page(*c.storage, *c.pages, *c.table);
      if (header && header->stored_row_count != rows_read) {
        c.damage->report({domain::DamageKind::RowCountMismatch,
                          "read " + std::to_string(rows_read) + " rows, the file stores " +
                              std::to_string(header->stored_row_count),
                          std::nullopt, c.table->name, std::nullopt});
      }
    }
    row.reset();
    spare.clear();
    return;
  }
  const std::uint64_t index = rows_read;
  std::vector<domain::DamageFinding> faults;
  if (walk.row_damage()) faults.push_back(*walk.row_damage());
  c.row_decoder->decode_row_into(*c.table, walk.row(), spare, scratch, c.damage != nullptr ? &faults : nullptr,
                                 c.text_form);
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
  if (!row || !other.row) return !row && !other.row;
  return walk.position() == other.walk.position();
}

RowCursor TableRows::begin() const {
  RowCursor cursor(context);
  cursor.advance();
  return cursor;
}

RowCursor TableRows::end() const { return RowCursor(context); }

}  // namespace sdf::application
