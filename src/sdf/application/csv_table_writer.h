#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sdf/application/sqlce_database.h"
#include "sdf/parsing/column_value.h"

namespace sdf::application {

// What a CSV writer does with a value that has no text (text holding an
// unpaired surrogate, a datetime outside years 1..9999).
enum class CsvBadValue { Null, StoredBytes, Raise };

struct CsvOptions {
  bool header = true;
  // Tab-separated instead: fields never quoted, backslash, tab, CR and LF
  // written as \\ \t \r \n, lines ending in LF; `delimiter` is not used.
  bool tsv = false;
  std::string delimiter = ",";  // one character, UTF-8
  std::string null_text;        // the text of NULL, UTF-8
  bool hex_binary = false;      // binary values in hex instead of base64
  CsvBadValue on_bad_value = CsvBadValue::Null;
  // Long values longer than this are NULL, reported as damage as they are
  // met and listed in the result.
  std::optional<std::uint64_t> max_value_bytes;
  std::optional<std::uint64_t> max_rows;  // stop after this many rows; no later row is read
  // Stop with CsvDamageFound as soon as the database's damage log holds a
  // finding: before writing a row whose reading reported one, after a row whose
  // long text reported one, and after the last row (a count other than the
  // stored one).
  bool strict = false;
  // Keeps each long binary (image) value written and gives the text its field
  // holds instead (a file name): (column, row number written, the bytes).
  std::function<std::string(const std::string&, std::uint64_t, const domain::Bytes&)> store;
  std::uint64_t progress_rows = 1024;  // rows between calls of `progress`
  // Told of the rows written since its last call; may throw to stop the write.
  std::function<void(std::uint64_t)> progress;
  // Gives the reason a bad value is recorded with ("text is not valid UTF-16");
  // with CsvBadValue::Raise it throws the error to stop with instead. A long
  // text with an unpaired surrogate stops a raising write with
  // std::invalid_argument "table T: row N: column C: long text is not valid
  // UTF-16 (an unpaired surrogate)", as reading the value does.
  std::function<std::string(const parsing::ColumnValue&)> bad_value_reason;
};

// Where a writer's text goes, in pieces of whole lines.
class CsvSink {
 public:
  virtual ~CsvSink() = default;
  virtual void write(std::string_view text) = 0;
  virtual void close() {}
};

// A long value over CsvOptions::max_value_bytes, written as NULL.
struct CsvSkippedValue {
  std::string column;
  std::uint64_t row = 0;
  std::uint64_t length = 0;
};

struct CsvResult {
  std::uint64_t rows = 0;
  std::vector<CsvSkippedValue> skipped;
};

// A strict write found damage; `finding` is its index in the damage log.
struct CsvDamageFound : std::runtime_error {
  explicit CsvDamageFound(std::size_t index) : std::runtime_error("damage found"), finding(index) {}
  std::size_t finding;
};

// The file could not be written; `error` is the errno value.
struct CsvOutputError : std::runtime_error {
  CsvOutputError(int code, const std::string& what) : std::runtime_error(what), error(code) {}
  int error;
};

// Writes some columns of one table's rows to a CSV (or TSV) file or sink, as the package's
// text formatters write them (formats: see csv_table_writer.cpp): a header
// line, one line per row, fields quoted when they hold the delimiter, a quote
// or a line break or equal the NULL text, lines ending in CRLF. Every column
// of every row is still converted, so bad values in columns not written are
// recorded in the database's damage log as a full row read records them.
class CsvTableWriter {
 public:
  // `columns` are names of the table's columns; a name held twice by the table
  // stands for its last column. Throws std::out_of_range for an unknown table
  // and std::invalid_argument for an unknown column or a bad option.
  CsvTableWriter(const SqlceDatabase& database, const std::string& table, const std::vector<std::string>& columns,
                 CsvOptions options);

  // Writes the file at `path` (created or truncated). Throws CsvOutputError
  // when it cannot be written; what `options` throws passes through.
  CsvResult write(const std::string& path) const;
  // Writes to `sink`, then closes it; what the sink throws passes through.
  CsvResult write(CsvSink& sink) const;

 private:
  const SqlceDatabase& database_;
  std::string table_;
  std::vector<std::string> names_;       // the header
  std::vector<std::size_t> written_;     // per written column, its index in the row
  std::vector<std::size_t> capped_;      // columns whose long values are checked against the limit
  CsvOptions options_;

  void write_header(std::string& out) const;
  // Throws CsvDamageFound when the write is strict and the damage log holds a finding.
  void check_damage() const;
};

// One line of text fields as a writer with `options` writes them (nullopt:
// NULL), its line end included: for rows that are not a table's.
std::string format_line(const std::vector<std::optional<std::string>>& fields, const CsvOptions& options);

}  // namespace sdf::application
