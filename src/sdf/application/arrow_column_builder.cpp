#include "sdf/application/arrow_column_builder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "sdf/domain/uint128.h"

// Columns in Arrow form (the C data interface):
//   tinyint uint8 "C"; smallint, int, bigint int16/32/64; bit bool "b" (bits);
//   real float32 "f"; float float64 "g"; money decimal128(19,4); numeric
//   decimal128(p,s) with the column's precision and scale (38 when the catalog
//   has none, or more than 128 bits can hold); datetime timestamp[us] without
//   a zone; nchar, nvarchar utf8 "u"; ntext large_utf8 "U"; binary, varbinary
//   and unknown types binary "z"; image large_binary "Z"; uniqueidentifier
//   fixed_size_binary(16) "w:16" in the byte order of its text form, marked
//   with the `arrow.uuid` extension; rowversion fixed_size_binary(8) "w:8".
// A fixed-width value takes its width whether NULL or not; a variable one
// adds an offset. A datetime is the instant the package's datetime gives: the
// ticks rounded to the millisecond, a day or more of ticks wrapping the hour.

namespace sdf::application {
namespace {

using parsing::ColumnType;

using U128 = domain::UInt128;

// Decimal precision and scale of a numeric column, as decimal128 takes them.
std::pair<unsigned, unsigned> decimal_shape(const parsing::ColumnDefinition& column) {
  const unsigned precision = column.precision >= 1 && column.precision <= 38 ? column.precision : 38;
  return {precision, std::min<unsigned>(column.scale, precision)};
}

void put_i32(std::string& out, std::int32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);  // native byte order, as the ABI says
}

// Field metadata: an int32 pair count, then per pair int32 length and bytes of key and value.
std::string encode_metadata(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  put_i32(out, static_cast<std::int32_t>(pairs.size()));
  for (const auto& [key, value] : pairs) {
    put_i32(out, static_cast<std::int32_t>(key.size()));
    out += key;
    put_i32(out, static_cast<std::int32_t>(value.size()));
    out += value;
  }
  return out;
}

// The proleptic Gregorian year of a day count from 1970-01-01.
std::int64_t civil_year(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  return yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

// Stored text that holds an unpaired surrogate (encoded as ED A0..BF ..) is not UTF-8.
bool is_utf8(const std::string& text) {
  for (std::size_t i = text.find('\xED'); i != std::string::npos; i = text.find('\xED', i + 1)) {
    if (i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) >= 0xA0) return false;
  }
  return true;
}

// A money count of 1/10000 as a numeric value at scale 4.
parsing::DecimalValue money_decimal(std::int64_t count) {
  parsing::DecimalValue value{19, 4, static_cast<std::uint8_t>(count >= 0 ? 1 : 0), {}};
  const std::uint64_t magnitude = count >= 0 ? static_cast<std::uint64_t>(count) : ~static_cast<std::uint64_t>(count) + 1;
  for (std::size_t i = 0; i < 8; ++i) value.magnitude[i] = static_cast<std::uint8_t>(magnitude >> (8 * i));
  return value;
}

// Buffers of one finished array, freed by its release callback.
struct ArrayBuffers {
  std::vector<std::uint8_t> validity;
  std::vector<std::uint8_t> offsets;
  std::vector<std::uint8_t> data;
  const void* pointers[3] = {nullptr, nullptr, nullptr};
};

void release_array(ArrowArray* array) {
  delete static_cast<ArrayBuffers*>(array->private_data);
  array->release = nullptr;
}

}  // namespace

ArrowColumnType arrow_column_type(const parsing::ColumnDefinition& column) {
  switch (column.type) {
    case ColumnType::TinyInt: return {"C", ""};
    case ColumnType::SmallInt: return {"s", ""};
    case ColumnType::Int: return {"i", ""};
    case ColumnType::BigInt: return {"l", ""};
    case ColumnType::Bit: return {"b", ""};
    case ColumnType::Real: return {"f", ""};
    case ColumnType::Float: return {"g", ""};
    case ColumnType::Money: return {"d:19,4", ""};
    case ColumnType::Numeric: {
      const auto [precision, scale] = decimal_shape(column);
      return {"d:" + std::to_string(precision) + "," + std::to_string(scale), ""};
    }
    case ColumnType::DateTime: return {"tsu:", ""};
    case ColumnType::NChar:
    case ColumnType::NVarChar: return {"u", ""};
    case ColumnType::NText: return {"U", ""};
    case ColumnType::Image: return {"Z", ""};
    case ColumnType::UniqueIdentifier:
      return {"w:16", encode_metadata({{"ARROW:extension:name", "arrow.uuid"}, {"ARROW:extension:metadata", ""}})};
    case ColumnType::RowVersion: return {"w:8", ""};
    default: return {"z", ""};  // Binary, VarBinary, Unknown
  }
}

ArrowColumnBuilder::ArrowColumnBuilder(const parsing::ColumnDefinition& column,
                                       std::optional<std::uint64_t> max_value_bytes)
    : name_(column.name), max_value_bytes_(max_value_bytes) {
  switch (column.type) {
    case ColumnType::TinyInt: kind_ = Kind::UInt8; break;
    case ColumnType::SmallInt: kind_ = Kind::Int16; break;
    case ColumnType::Int: kind_ = Kind::Int32; break;
    case ColumnType::BigInt: kind_ = Kind::Int64; break;
    case ColumnType::Bit: kind_ = Kind::Bool; break;
    case ColumnType::Real: kind_ = Kind::Float32; break;
    case ColumnType::Float: kind_ = Kind::Float64; break;
    case ColumnType::Money: kind_ = Kind::Money; scale_ = 4; break;
    case ColumnType::Numeric: kind_ = Kind::Decimal; scale_ = static_cast<std::uint8_t>(decimal_shape(column).second); break;
    case ColumnType::DateTime: kind_ = Kind::Timestamp; break;
    case ColumnType::NChar:
    case ColumnType::NVarChar: kind_ = Kind::Utf8; break;
    case ColumnType::NText: kind_ = Kind::LargeUtf8; break;
    case ColumnType::Image: kind_ = Kind::LargeBinary; break;
    case ColumnType::UniqueIdentifier: kind_ = Kind::Guid; break;
    case ColumnType::RowVersion: kind_ = Kind::RowVersion; break;
    default: kind_ = Kind::Binary; break;
  }
  start_offsets();
}

bool ArrowColumnBuilder::variable() const {
  return kind_ == Kind::Utf8 || kind_ == Kind::LargeUtf8 || kind_ == Kind::Binary || kind_ == Kind::LargeBinary;
}

// Buffers are never empty allocations: a consumer may take a null data pointer for a missing buffer.
void ArrowColumnBuilder::start_offsets() {
  validity_.reserve(8);
  data_.reserve(16);
  if (variable()) offsets_.assign(large_offsets() ? 8 : 4, 0);  // the first offset, 0
}

void ArrowColumnBuilder::set_valid(bool valid) {
  const std::uint64_t bit = static_cast<std::uint64_t>(length_);
  if (bit % 8 == 0) validity_.push_back(0);
  if (valid) {
    validity_.back() = static_cast<std::uint8_t>(validity_.back() | (1u << (bit % 8)));
  } else {
    ++null_count_;
  }
}

void ArrowColumnBuilder::append_fixed(const void* data, std::size_t width) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  data_.insert(data_.end(), bytes, bytes + width);
}

void ArrowColumnBuilder::append_variable(const void* data, std::size_t size) {
  append_fixed(data, size);
  const std::int64_t end = static_cast<std::int64_t>(data_.size());
  if (large_offsets()) {
    append_offset(end);
  } else {
    append_offset(static_cast<std::int32_t>(end));
  }
}

template <typename T>
void ArrowColumnBuilder::append_offset(T end) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&end);
  offsets_.insert(offsets_.end(), bytes, bytes + sizeof end);
}

void ArrowColumnBuilder::append_null() {
  set_valid(false);
  static constexpr std::uint8_t kZeros[16] = {};
  switch (kind_) {
    case Kind::UInt8: append_fixed(kZeros, 1); break;
    case Kind::Int16: append_fixed(kZeros, 2); break;
    case Kind::Int32:
    case Kind::Float32: append_fixed(kZeros, 4); break;
    case Kind::Int64:
    case Kind::Float64:
    case Kind::Timestamp:
    case Kind::RowVersion: append_fixed(kZeros, 8); break;
    case Kind::Money:
    case Kind::Decimal:
    case Kind::Guid: append_fixed(kZeros, 16); break;
    case Kind::Bool:
      if (length_ % 8 == 0) data_.push_back(0);
      break;
    default: append_variable(kZeros, 0); break;
  }
  ++length_;
}

std::optional<ArrowValueFault> ArrowColumnBuilder::fault(domain::DamageKind kind, const std::string& why) {
  append_null();
  return ArrowValueFault{kind, "column " + name_ + ": " + why};
}

std::optional<ArrowValueFault> ArrowColumnBuilder::append_text(const std::string& text) {
  if (!is_utf8(text)) return fault(domain::DamageKind::BadValue, "text is not valid UTF-16");
  set_valid(true);
  append_variable(text.data(), text.size());
  ++length_;
  return std::nullopt;
}

// A decimal128 is the unscaled value as a 128-bit two's complement integer at
// the column's scale; a value stored at another scale is rescaled exactly or,
// when that would lose digits or overflow, not given.
std::optional<ArrowValueFault> ArrowColumnBuilder::append_decimal(const parsing::DecimalValue& value) {
  U128 magnitude = parsing::magnitude_of(value);
  const U128 kLimit = U128{1} << 127;
  bool fits = magnitude < kLimit;
  for (unsigned s = value.scale; fits && s < scale_; ++s) {
    fits = magnitude <= (kLimit - 1) / 10;
    magnitude *= 10;
  }
  for (unsigned s = value.scale; fits && s > scale_; --s) {
    fits = magnitude % 10 == 0;
    magnitude /= 10;
  }
  if (!fits) {
    return fault(domain::DamageKind::BadValue, "numeric value does not fit decimal128 at scale " +
                                                  std::to_string(scale_));
  }
  const U128 stored = value.positive ? magnitude : ~magnitude + 1;
  set_valid(true);
  append_fixed(&stored, 16);  // little-endian hosts: low word first, as the ABI's native order
  ++length_;
  return std::nullopt;
}

std::optional<ArrowValueFault> ArrowColumnBuilder::append_datetime(const parsing::DateTimeValue& value) {
  constexpr std::int64_t kDays1900To1970 = 25567;
  const std::int64_t days = std::int64_t{value.days} - kDays1900To1970;
  const std::int64_t year = civil_year(days);
  if (year < 1 || year > 9999) {
    return fault(domain::DamageKind::BadValue, "datetime year " + std::to_string(year) + " is out of range");
  }
  const std::uint64_t ms = (std::uint64_t{value.ticks} * 10 + 1) / 3 % 86400000;
  const std::int64_t micros = days * 86400000000 + static_cast<std::int64_t>(ms) * 1000;
  set_valid(true);
  append_fixed(&micros, 8);
  ++length_;
  return std::nullopt;
}

std::optional<ArrowValueFault> ArrowColumnBuilder::append_long(const domain::LazyLob& value) {
  if (max_value_bytes_ && value.length() > *max_value_bytes_) {
    return fault(domain::DamageKind::OverLimit, "long value of " + std::to_string(value.length()) +
                                                    " bytes is over max_value_bytes (" +
                                                    std::to_string(*max_value_bytes_) + "), not read");
  }
  if (value.is_text()) return append_text(value.read_text());
  const domain::Bytes bytes = value.read_bytes();
  set_valid(true);
  append_variable(bytes.data(), bytes.size());
  ++length_;
  return std::nullopt;
}

std::optional<ArrowValueFault> ArrowColumnBuilder::append(const parsing::ColumnValue& value) {
  auto fixed = [&](const auto& v) {
    set_valid(true);
    append_fixed(&v, sizeof v);
    ++length_;
    return std::optional<ArrowValueFault>{};
  };
  switch (kind_) {
    case Kind::UInt8:
      if (const auto* v = std::get_if<std::uint64_t>(&value)) return fixed(static_cast<std::uint8_t>(*v));
      break;
    case Kind::Int16:
      if (const auto* v = std::get_if<std::int64_t>(&value)) return fixed(static_cast<std::int16_t>(*v));
      break;
    case Kind::Int32:
      if (const auto* v = std::get_if<std::int64_t>(&value)) return fixed(static_cast<std::int32_t>(*v));
      break;
    case Kind::Int64:
      if (const auto* v = std::get_if<std::int64_t>(&value)) return fixed(*v);
      break;
    case Kind::Float32:
      if (const auto* v = std::get_if<double>(&value)) return fixed(static_cast<float>(*v));
      break;
    case Kind::Float64:
      if (const auto* v = std::get_if<double>(&value)) return fixed(*v);
      break;
    case Kind::Bool:
      if (const auto* v = std::get_if<bool>(&value)) {
        if (length_ % 8 == 0) data_.push_back(0);
        if (*v) data_.back() = static_cast<std::uint8_t>(data_.back() | (1u << (length_ % 8)));
        set_valid(true);
        ++length_;
        return std::nullopt;
      }
      break;
    case Kind::Money:
      if (const auto* v = std::get_if<parsing::MoneyValue>(&value)) return append_decimal(money_decimal(v->count));
      break;
    case Kind::Decimal:
      if (const auto* v = std::get_if<parsing::DecimalValue>(&value)) return append_decimal(*v);
      break;
    case Kind::Timestamp:
      if (const auto* v = std::get_if<parsing::DateTimeValue>(&value)) return append_datetime(*v);
      break;
    case Kind::Utf8:
    case Kind::LargeUtf8:
      if (const auto* v = std::get_if<std::string>(&value)) return append_text(*v);
      if (const auto* v = std::get_if<domain::LazyLob>(&value)) return append_long(*v);
      break;
    case Kind::Binary:
    case Kind::LargeBinary:
      if (const auto* v = std::get_if<domain::Bytes>(&value)) {
        set_valid(true);
        append_variable(v->data(), v->size());
        ++length_;
        return std::nullopt;
      }
      if (const auto* v = std::get_if<domain::LazyLob>(&value)) return append_long(*v);
      break;
    case Kind::Guid:
      if (const auto* v = std::get_if<parsing::GuidValue>(&value)) {
        // Stored with its first three fields little-endian; the text form's order is big-endian.
        const auto& b = v->bytes;
        const std::uint8_t text_order[16] = {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6],
                                             b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
        set_valid(true);
        append_fixed(text_order, 16);
        ++length_;
        return std::nullopt;
      }
      break;
    case Kind::RowVersion:
      if (const auto* v = std::get_if<domain::Bytes>(&value); v != nullptr && v->size() == 8) {
        set_valid(true);
        append_fixed(v->data(), 8);
        ++length_;
        return std::nullopt;
      }
      break;
  }
  append_null();  // NULL, or a value of another kind than the column's type gives
  return std::nullopt;
}

void ArrowColumnBuilder::finish(ArrowArray* out) {
  auto buffers = std::make_unique<ArrayBuffers>();
  buffers->validity = std::move(validity_);
  buffers->offsets = std::move(offsets_);
  buffers->data = std::move(data_);
  const bool has_offsets = variable();
  buffers->pointers[0] = null_count_ > 0 ? buffers->validity.data() : nullptr;
  buffers->pointers[1] = has_offsets ? static_cast<const void*>(buffers->offsets.data()) : buffers->data.data();
  buffers->pointers[2] = has_offsets ? buffers->data.data() : nullptr;
  *out = ArrowArray{length_, null_count_, 0, has_offsets ? 3 : 2, 0, buffers->pointers, nullptr, nullptr,
                    &release_array, buffers.release()};
  validity_.clear();
  offsets_.clear();
  data_.clear();
  length_ = 0;
  null_count_ = 0;
  start_offsets();
}

}  // namespace sdf::application
