#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/column_class.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// How a layout places a row's columns (layout: row_placement.cpp).
enum class RowFormat { Plain, Engine };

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

// What a row says of itself before its values: how many columns it stores
// (engine rows begin with the count, plain rows store every column of the
// table) and whether its null bitmap fits in it.
struct RowHead {
  std::uint64_t stored_columns = 0;
  bool bitmap_fits = true;
};
RowHead read_row_head(RowFormat format, const TableDefinition& table, domain::ByteView row);

// Places the columns of one table's rows. What depends only on the table is
// worked out once; per row only what the row's own bytes decide. Used by one
// walk at a time; borrows the table, which must outlive it.
class IRowPlacer {
 public:
  virtual ~IRowPlacer() = default;
  // Where the columns lie in `row`; null when the row stores no column.
  // Valid until the next call.
  virtual const RowPlacement* place(domain::ByteView row) = 0;
};

std::unique_ptr<IRowPlacer> make_row_placer(RowFormat format, const TableDefinition& table);

// Where the table's columns lie in one row; none when the row stores no
// column at all.
std::optional<RowPlacement> place_row(RowFormat format, const TableDefinition& table, domain::ByteView row);

}  // namespace sdf::parsing
