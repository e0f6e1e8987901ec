#pragma once

#include <optional>

#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/column_value.h"
#include "sdf/parsing/row_decoder.h"
#include "sdf/parsing/row_fragment_reassembler.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::application {

// What walking one table's rows reads with, borrowed from the database, which
// must outlive it.
struct RowContext {
  domain::IPageStorage* storage;
  const parsing::TableDefinition* table;
  const parsing::IRowDecoder* row_decoder;
  const parsing::IRowFragmentReassembler* row_reassembler;
};

// An input cursor over one table's rows, in storage order. It stands on a row
// while `row` is present and is at the end otherwise; it owns its current row
// and borrows everything else through its context.
struct RowCursor {
  RowContext context;
  std::optional<parsing::RowPosition> position;
  std::optional<parsing::DecodedRow> row;

  // Moves to the next row or to the end. Not called at the end: without a
  // position it would start again at the first row. When it throws, `row`
  // keeps the previous row; `position` has moved only if the decoder threw.
  void advance();

  // Equal when both are at the end, or both stand on the same position.
  bool operator==(const RowCursor& other) const;
};

// A non-owning view of one table's rows; valid only while its database lives.
struct TableRows {
  RowContext context;

  // A cursor on the first row (found and decoded here) or at the end.
  RowCursor begin() const;
  // The end cursor; reads nothing.
  RowCursor end() const;
};

}  // namespace sdf::application
