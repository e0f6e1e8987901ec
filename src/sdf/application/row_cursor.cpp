#include "sdf/application/row_cursor.h"

namespace sdf::application {

void RowCursor::advance() {
  std::optional<parsing::AssembledRow> next =
      position ? row_reassembler->next_row_after(storage, table->pages, *position)
               : row_reassembler->first_row_at(storage, table->pages, parsing::RowPosition{0, 0});
  if (!next) {
    position.reset();
    row.reset();
    return;
  }
  position = next->position;
  row = row_decoder->decode_row(*table, domain::ByteView(next->bytes));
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

RowCursor TableRows::end() const {
  return RowCursor{storage, table, row_decoder, row_reassembler, std::nullopt, std::nullopt};
}

}  // namespace sdf::application
