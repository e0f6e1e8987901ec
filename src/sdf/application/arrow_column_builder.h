#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdf/application/arrow_c_abi.h"
#include "sdf/domain/damage_log.h"
#include "sdf/parsing/column_value.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::application {

// The Arrow type a column's values are given as, in the C data interface's
// format string ("i", "d:19,4", "tsu:", ...), with its field metadata already
// encoded (empty when it has none).
struct ArrowColumnType {
  std::string format;
  std::string metadata;
};

ArrowColumnType arrow_column_type(const parsing::ColumnDefinition& column);

// What a value that cannot be given as its column's Arrow type amounts to: a
// finding on the value's row; the value itself is then NULL.
struct ArrowValueFault {
  domain::DamageKind kind;
  std::string message;  // "column NAME: why"
};

// Collects one column's values of a batch into Arrow buffers. Long values are
// read whole here, unless longer than `max_value_bytes`.
class ArrowColumnBuilder {
 public:
  ArrowColumnBuilder(const parsing::ColumnDefinition& column, std::optional<std::uint64_t> max_value_bytes);

  // Appends one value; a value the type cannot hold is appended as NULL and
  // its fault returned.
  std::optional<ArrowValueFault> append(const parsing::ColumnValue& value);
  // Moves the values appended so far into `out` (which owns them until its
  // release callback runs) and starts over empty.
  void finish(ArrowArray* out);
  // The bytes of values held so far.
  std::size_t value_bytes() const { return data_.size(); }

 private:
  enum class Kind { UInt8, Int16, Int32, Int64, Bool, Float32, Float64, Money, Decimal, Timestamp,
                    Utf8, LargeUtf8, Binary, LargeBinary, Guid, RowVersion };
  void append_null();
  void set_valid(bool valid);
  void append_fixed(const void* data, std::size_t width);
  template <typename T>
  void append_offset(T end);
  void start_offsets();
  void append_variable(const void* data, std::size_t size);
  std::optional<ArrowValueFault> fault(domain::DamageKind kind, const std::string& why);
  std::optional<ArrowValueFault> append_text(const std::string& text);
  std::optional<ArrowValueFault> append_decimal(const parsing::DecimalValue& value);
  std::optional<ArrowValueFault> append_datetime(const parsing::DateTimeValue& value);
  std::optional<ArrowValueFault> append_long(const domain::LazyLob& value);
  bool large_offsets() const { return kind_ == Kind::LargeUtf8 || kind_ == Kind::LargeBinary; }
  bool variable() const;

  std::string name_;
  Kind kind_;
  std::uint8_t scale_ = 0;  // decimal kinds
  std::optional<std::uint64_t> max_value_bytes_;
  std::int64_t length_ = 0;
  std::int64_t null_count_ = 0;
  std::vector<std::uint8_t> validity_;
  std::vector<std::uint8_t> offsets_;  // int32 or int64 entries, for variable kinds
  std::vector<std::uint8_t> data_;
};

}  // namespace sdf::application
