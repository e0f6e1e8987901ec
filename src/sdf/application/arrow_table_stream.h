#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdf/application/arrow_c_abi.h"
#include "sdf/application/sqlce_database.h"

namespace sdf::application {

struct ArrowStreamOptions {
  std::size_t batch_size = 65536;  // rows per record batch, at least 1
  // A batch also ends once one column holds this many bytes of values, so that
  // the 32-bit offsets of utf8 and binary columns (at most 2 GiB) never wrap:
  // one row adds less than this to any column.
  std::size_t max_batch_bytes = std::size_t{1} << 30;
  // A value the column's Arrow type cannot hold (text with an unpaired
  // surrogate, a datetime outside years 1..9999) ends the stream with an error
  // when set; otherwise it is NULL and recorded in the database's damage log.
  bool raise_on_bad_value = false;
  // Long values longer than this are NULL, recorded as over the limit.
  std::optional<std::uint64_t> max_value_bytes;
  // The columns of the batches, by column index and in this order; the other
  // columns are not decoded. None: every column in table order.
  std::optional<std::vector<std::size_t>> columns;
};


// Fills `out` with the Arrow schema of a table's rows: a struct with one
// nullable field per column (types: see arrow_column_builder.cpp), or per
// column of `columns` when given (as ArrowStreamOptions::columns).
// Throws std::out_of_range for an unknown table.
void export_table_schema(const SqlceDatabase& database, const std::string& table, ArrowSchema* out,
                         const std::optional<std::vector<std::size_t>>& columns = std::nullopt);

// Fills `out` with a stream of record batches of a table's rows, decoded as
// the consumer asks for them; no row is read before the first batch. The
// stream shares ownership of the database, and may be used from any thread:
// its calls are serialized, and page reads hold the database's page mutex.
// Throws std::out_of_range for an unknown table (before `out` is touched).
void export_table_stream(std::shared_ptr<const SqlceDatabase> database, const std::string& table,
                         ArrowStreamOptions options, ArrowArrayStream* out);

}  // namespace sdf::application
