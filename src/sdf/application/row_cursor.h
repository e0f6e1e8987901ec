#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/column_value.h"
#include "sdf/parsing/page_directory.h"
#include "sdf/parsing/row_decoder.h"
#include "sdf/parsing/table_definition.h"
#include "sdf/parsing/table_walk.h"

namespace sdf::application {

// What walking one table's rows reads with, borrowed from the database, which
// must outlive it. The page mutex, when present, is held while a step reads
// pages; damage found on the way goes to the damage log, when present.
struct RowContext {
  domain::IPageStorage* storage;
  const parsing::TableDefinition* table;
  const parsing::IRowDecoder* row_decoder;
  const parsing::PageDirectory* pages;  // record links, and the row count the file stores
  parsing::RowFormat row_format = parsing::RowFormat::Plain;
  domain::DamageLog* damage = nullptr;
  std::mutex* page_mutex = nullptr;
  // How the rows hand out text: a reader that converts each row before the
  // next step may take it as stored.
  parsing::TextForm text_form = parsing::TextForm::Utf8;
  // The columns to decode, by column index (shared by the walk's copies); the
  // others are NULL in every row. Null: every column.
  std::shared_ptr<const std::vector<bool>> columns;
};

// An input cursor over one table's rows, in storage order: the table walk
// finds each row's bytes and the decoder turns them into values. It stands on
// a row while `row` is present and is at the end otherwise; it owns its walk
// and its current row and borrows everything else through its context.
struct RowCursor {
  explicit RowCursor(const RowContext& context);

  RowContext context;
  parsing::TableWalk walk;
  std::optional<parsing::DecodedRow> row;
  std::uint64_t rows_read = 0;  // rows found so far; the current row's index is rows_read - 1
  parsing::RowScratch scratch;  // the decoder's state for this table
  parsing::DecodedRow spare;    // the row before `row`, whose storage the next row reuses
  bool reported_wide_row = false;  // a row storing more columns than the table has was reported

  // Moves to the next row or to the end. When it throws, `row` keeps the
  // previous row; the walk has moved only if the decoder threw. Reports what
  // it finds wrong with the row, and, on reaching the end, a row count other
  // than the one the file stores for the table.
  void advance();

  // The position of the row the walk stands on; none at the end.
  std::optional<parsing::RowPosition> position() const;

  // Equal when both are at the end, or both stand on the same position.
  bool operator==(const RowCursor& other) const;
};

// A non-owning view of one table's rows; valid only while its database lives.
struct TableRows {
  RowContext context;

  // Decodes only the columns at `indexes` (into the table's column list).
  void select_columns(const std::vector<std::size_t>& indexes);

  // A cursor on the first row (found and decoded here) or at the end.
  RowCursor begin() const;
  // The end cursor; reads nothing.
  RowCursor end() const;
};

// The indexes of the columns named `names` in a table, in the order given; the
// first column of a name held twice. Throws std::invalid_argument "no such
// column: " and the name for a name the table does not have.
std::vector<std::size_t> column_indexes(const parsing::TableDefinition& table, const std::vector<std::string>& names);

}  // namespace sdf::application
