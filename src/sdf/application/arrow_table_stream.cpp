/*
 * Exports a table's rows through the Arrow C stream interface. export_table_stream wraps a heap
 * TableStream in an ArrowArrayStream whose callbacks reach it through private_data. get_schema
 * builds a struct schema with one nullable child field per chosen column. get_next fills one
 * ArrowColumnBuilder per column until a batch is complete, then hands over a struct array that
 * owns the builders' buffers. Every call runs under one mutex, and the first exception is latched
 * as the stream's error. Each schema and array keeps its strings and children in heap private
 * data, which release_owner frees.
 */
#include "sdf/application/arrow_table_stream.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sdf/application/arrow_column_builder.h"

namespace sdf::application {
namespace {

// A release callback of a schema or array whose private data `Data` owns its
// children (`owned`): each child still held is released, then the data.
template <typename Data, typename Struct>
void release_owner(Struct* released) {
  // A child whose release is already null has been moved out by the consumer, so it is skipped
  // rather than released twice.
  auto* data = static_cast<Data*>(released->private_data);
  for (Struct& child : data->owned) {
    if (child.release != nullptr) child.release(&child);
  }
  delete data;
  released->release = nullptr;
}

// The strings and children a schema points at.
struct SchemaData {
  std::string format;
  std::string name;
  std::string metadata;
  std::vector<ArrowSchema> owned;
  std::vector<ArrowSchema*> children;
};

void fill_schema(ArrowSchema* out, std::unique_ptr<SchemaData> data, std::int64_t flags) {
  // The pointers are taken into `owned` after it has reached its final size; resizing it
  // afterwards would leave `children` dangling.
  for (ArrowSchema& child : data->owned) data->children.push_back(&child);
  *out = ArrowSchema{data->format.c_str(),
                     data->name.c_str(),
                     data->metadata.empty() ? nullptr : data->metadata.data(),
                     flags,
                     static_cast<std::int64_t>(data->children.size()),
                     data->children.empty() ? nullptr : data->children.data(),
                     nullptr,
                     &release_owner<SchemaData, ArrowSchema>,
                     data.get()};
  // Ownership passes to the schema itself: the format, name and metadata pointers point into this
  // heap object, and release_owner deletes it.
  data.release();
}

// `columns` when given, else every column's index in table order.
std::vector<std::size_t> chosen_columns(const parsing::TableDefinition& table,
                                        const std::optional<std::vector<std::size_t>>& columns) {
  if (columns) return *columns;
  std::vector<std::size_t> all(table.columns.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

void schema_of(const parsing::TableDefinition& table, const std::vector<std::size_t>& columns, ArrowSchema* out) {
  auto data = std::make_unique<SchemaData>();
  // The top-level struct gets flags 0 (not nullable), while each column field is filled with
  // ARROW_FLAG_NULLABLE.
  data->format = "+s";
  data->owned.resize(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const parsing::ColumnDefinition& column = table.columns.at(columns[i]);
    const ArrowColumnType type = arrow_column_type(column);
    auto child = std::make_unique<SchemaData>();
    child->format = type.format;
    child->name = column.name;
    child->metadata = type.metadata;
    fill_schema(&data->owned[i], std::move(child), ARROW_FLAG_NULLABLE);
  }
  fill_schema(out, std::move(data), 0);
}

// The children of one record batch.
struct BatchData {
  std::vector<ArrowArray> owned;
  std::vector<ArrowArray*> children;
  // Stays null: the batch declares one buffer, the validity bitmap, which is absent because the
  // struct's null_count is 0; `&validity` serves as that one-entry buffer array.
  const void* validity = nullptr;
};

// A value the consumer asked to fail on; given to it as EINVAL (an invalid value).
struct BadValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One open stream: a cursor over the table, begun at the first batch.
class TableStream {
 public:
  TableStream(std::shared_ptr<const SqlceDatabase> database, TableRows rows, ArrowStreamOptions options)
      : database_(std::move(database)), rows_(rows), options_(std::move(options)) {
    // A batch size of 0 becomes 1, so a batch takes at least one row whenever rows remain; an
    // empty batch would be read as the end of the stream.
    if (options_.batch_size == 0) options_.batch_size = 1;
    const parsing::TableDefinition& table = *rows_.context.table;
    columns_ = chosen_columns(table, options_.columns);
    // Columns are narrowed only when the caller named them; otherwise every column is decoded.
    if (options_.columns) rows_.select_columns(columns_);
  }

  int get_schema(ArrowSchema* out) {
    return guarded([&] { schema_of(*rows_.context.table, columns_, out); });
  }

  int get_next(ArrowArray* out) {
    return guarded([&] { next_batch(out); });
  }

  const char* last_error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_.empty() ? nullptr : error_.c_str();
  }

 private:
  // Runs a call under the stream's lock; an exception becomes an errno value
  // and a message, after which the stream gives only that error.
  template <typename Call>
  int guarded(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The error text never changes once it is set, so the pointer last_error returns stays valid
    // for the stream's lifetime, and every later call fails with EIO without running.
    if (!error_.empty()) return EIO;
    try {
      call();
      return 0;
    } catch (const BadValueError& error) {
      error_ = error.what();
      return EINVAL;
    } catch (const std::bad_alloc&) {
      error_ = "out of memory";
      return ENOMEM;
    } catch (const std::exception& error) {
      error_ = error.what();
      return EIO;
    }
  }

  void next_batch(ArrowArray* out) {
    // The cursor is begun lazily, so neither opening the stream nor get_schema reads a row.
    if (!cursor_) cursor_ = rows_.begin();
    const parsing::TableDefinition& table = *rows_.context.table;
    if (builders_.empty()) {
      // The builders are made once and reused; each finish empties its builder, so every batch
      // starts with empty columns.
      for (const std::size_t column : columns_) builders_.emplace_back(table.columns[column], options_.max_value_bytes);
    }
    std::int64_t length = 0;
    // Checked before each row, so the row that crosses the limit is kept. For example, with a 1
    // GiB limit, a column at 0.9 GiB that takes a 0.2 GiB value ends at 1.1 GiB, and the next
    // check ends the batch.
    auto room = [&] {
      return std::all_of(builders_.begin(), builders_.end(),
                         [&](const ArrowColumnBuilder& b) { return b.value_bytes() < options_.max_batch_bytes; });
    };
    while (cursor_->row && static_cast<std::size_t>(length) < options_.batch_size && room()) {
      const parsing::DecodedRow& row = *cursor_->row;
      // rows_read already counts the current row, so `index` is the row's 0-based position in the
      // table.
      const std::uint64_t index = cursor_->rows_read - 1;
      for (std::size_t i = 0; i < builders_.size(); ++i) {
        std::optional<ArrowValueFault> fault = builders_[i].append(row[columns_[i]].second);
        if (!fault) continue;
        // Only BadValue faults raise; any other kind is reported to the damage log, and the value
        // has already been appended as NULL.
        if (options_.raise_on_bad_value && fault->kind == domain::DamageKind::BadValue) {
          throw BadValueError("table " + table.name + ": row " + std::to_string(index) + ": " +
                                   fault->message);
        }
        database_->report({fault->kind, std::move(fault->message), std::nullopt, table.name, index});
      }
      ++length;
      cursor_->advance();
    }
    // A null release callback is the C stream interface's end-of-stream marker.
    if (length == 0) {
      out->release = nullptr;  // the end of the stream
      return;
    }
    auto data = std::make_unique<BatchData>();
    data->owned.resize(builders_.size());
    for (std::size_t i = 0; i < builders_.size(); ++i) builders_[i].finish(&data->owned[i]);
    for (ArrowArray& child : data->owned) data->children.push_back(&child);
    *out = ArrowArray{length, 0, 0, 1, static_cast<std::int64_t>(data->children.size()), &data->validity,
                      data->children.empty() ? nullptr : data->children.data(), nullptr,
                      &release_owner<BatchData, ArrowArray>,
                      data.get()};
    data.release();
  }

  std::shared_ptr<const SqlceDatabase> database_;
  TableRows rows_;
  ArrowStreamOptions options_;
  std::mutex mutex_;
  std::optional<RowCursor> cursor_;
  std::vector<std::size_t> columns_;  // the batches' columns, by column index
  std::vector<ArrowColumnBuilder> builders_;
  std::string error_;
};

TableStream* stream_of(ArrowArrayStream* stream) { return static_cast<TableStream*>(stream->private_data); }

}  // namespace

void export_table_schema(const SqlceDatabase& database, const std::string& table, ArrowSchema* out,
                         const std::optional<std::vector<std::size_t>>& columns) {
  const parsing::TableDefinition& definition = *database.table_rows(table).context.table;
  schema_of(definition, chosen_columns(definition, columns), out);
}

void export_table_stream(std::shared_ptr<const SqlceDatabase> database, const std::string& table,
                         ArrowStreamOptions options, ArrowArrayStream* out) {
  // The rows are fetched and the stream is built before any field of `out` is written, so a throw
  // leaves `out` untouched.
  const TableRows rows = database->table_rows(table);
  auto stream = std::make_unique<TableStream>(std::move(database), rows, options);
  out->get_schema = [](ArrowArrayStream* s, ArrowSchema* schema) { return stream_of(s)->get_schema(schema); };
  out->get_next = [](ArrowArrayStream* s, ArrowArray* array) { return stream_of(s)->get_next(array); };
  out->get_last_error = [](ArrowArrayStream* s) { return stream_of(s)->last_error(); };
  // Deleting the stream drops its shared ownership of the database, which can outlive the caller's
  // own pointer until this point.
  out->release = [](ArrowArrayStream* s) {
    delete stream_of(s);
    s->release = nullptr;
  };
  out->private_data = stream.release();
}

}  // namespace sdf::application
