#include "sdf/application/row_cursor.h"

namespace sdf::application {

void RowCursor::advance() {
  const RowContext& c = context;
  std::optional<parsing::AssembledRow> next =
      position ? c.row_reassembler->next_row_after(*c.storage, c.table->pages, *position)
               : c.row_reassembler->first_row_at(*c.storage, c.table->pages, parsing::RowPosition{0, 0});
  if (!next) {
    position.reset();
    row.reset();
    return;
  }
  position = next->position;
  row = c.row_decoder->decode_row(*c.table, domain::ByteView(next->bytes));
}

bool RowCursor::operator==(const RowCursor& other) const {
  if (!row || !other.row) return !row && !other.row;
  return position == other.position;
}

RowCursor TableRows::begin() const {
  RowCursor cursor = end();
  cursor.advance();
  return cursor;
}

RowCursor TableRows::end() const { return RowCursor{context, std::nullopt, std::nullopt}; }

}  // namespace sdf::application
