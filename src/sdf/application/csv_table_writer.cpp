#include "sdf/application/csv_table_writer.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "sdf/infrastructure/file_storage.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "sdf/domain/uint128.h"

namespace sdf::application {

// The text of each value, as the package's column formatters write it:
//   NULL                 the NULL text, unquoted
//   integers             decimal digits
//   bit                  true / false
//   float                the shortest digits that read back to the same double, as
//                        Python's repr: fixed notation for exponents -4..15, else
//                        d.ddde+XX; "NaN", "Infinity", "-Infinity"
//   real                 the shortest text (1..9 significant digits) that reads back
//                        to the same 4-byte float, then written as a float is
//   money                the stored count of 1/10000 with four decimals: "-12.3400"
//   numeric              the unscaled digits with the point `scale` digits from the
//                        right, no exponent; a negative zero keeps its sign
//   datetime             YYYY-MM-DDTHH:MM:SS, then .ffffff when the microseconds
//                        are not 0 (1/300 s ticks rounded to the millisecond)
//   uniqueidentifier     8-4-4-4-12 lower-case hex, the first three groups stored
//                        little-endian
//   binary values        base64 (padded), or lower-case hex
//   text                 the text itself, UTF-8
// A value with no text (an unpaired surrogate, a datetime outside years
// 1..9999) is NULL, or the base64 of its stored bytes: a datetime's ticks then
// days, 4 bytes each little-endian, a text's UTF-16LE units.
namespace {

constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

// 128 bits hold a numeric's magnitude and any money count rounded from a double.
using domain::UInt128;

// The C library's file calls, which set errno on failure; Windows names them
// with an underscore, takes the path as UTF-16 and writes at most 2^31 bytes a call.
#ifdef _WIN32
int open_for_writing(const std::string& path) {
  return ::_wopen(infrastructure::path_from_utf8(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
long long write_some(int fd, const char* data, std::size_t length) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(length, std::size_t{1} << 30)));
}
int close_file(int fd) { return ::_close(fd); }
#else
int open_for_writing(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }
long long write_some(int fd, const char* data, std::size_t length) { return ::write(fd, data, length); }
int close_file(int fd) { return ::close(fd); }
#endif

// The output file, written as the writer hands it lines.
class FileSink : public CsvSink {
 public:
  explicit FileSink(const std::string& path) : path_(path) {
    fd_ = open_for_writing(path);
    if (fd_ < 0) fail();
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override {
    if (fd_ >= 0) close_file(fd_);
  }

  void write(std::string_view text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      const long long n = write_some(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail();
      done += static_cast<std::size_t>(n);
    }
  }

  void close() override {
    const int fd = std::exchange(fd_, -1);
    if (close_file(fd) != 0) fail();
  }

 private:
  [[noreturn]] void fail() const {
    const int code = errno;
    throw CsvOutputError(code, "cannot write output: " + path_);
  }

  std::string path_;
  int fd_ = -1;
};

// How one column's values are written, decided once per table.
struct ColumnFormat {
  bool real = false;    // floats as 4-byte reals
  bool money = false;   // floats as money
  bool hex = false;     // binary values in hex
  bool stored = false;  // long binary values handed to CsvOptions::store
};

ColumnFormat column_format(const parsing::ColumnDefinition& column, const CsvOptions& options) {
  using parsing::ColumnType;
  const ColumnType t = column.type;
  const bool binary =
      t == ColumnType::Binary || t == ColumnType::VarBinary || t == ColumnType::Image || t == ColumnType::RowVersion;
  return ColumnFormat{t == ColumnType::Real, t == ColumnType::Money, options.hex_binary && binary,
                      t == ColumnType::Image && static_cast<bool>(options.store)};
}

// Text from decoded storage holds an unpaired surrogate as ED A0..BF xx.
bool has_surrogate(std::string_view text) {
  for (std::size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1)) {
    if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xA0) return true;
  }
  return false;
}

// Days from 1900-01-01 of 0001-01-01 and 9999-12-31: the dates a datetime can hold.
constexpr std::int32_t kFirstDay = -693595;
constexpr std::int32_t kLastDay = 2958463;

bool is_bad(const parsing::ColumnValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return has_surrogate(*text);
  if (const auto* date = std::get_if<parsing::DateTimeValue>(&value)) {
    return date->days < kFirstDay || date->days > kLastDay;
  }
  return false;
}

void append_base64(std::string& out, const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = out.size();
  out.resize(start + (size + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    *p++ = kAlphabet[n >> 18];
    *p++ = kAlphabet[(n >> 12) & 63];
    *p++ = kAlphabet[(n >> 6) & 63];
    *p++ = kAlphabet[n & 63];
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const std::uint32_t n = std::uint32_t{data[i]} << 16 | (two ? std::uint32_t{data[i + 1]} << 8 : 0);
    *p++ = kAlphabet[n >> 18];
    *p++ = kAlphabet[(n >> 12) & 63];
    *p++ = two ? kAlphabet[(n >> 6) & 63] : '=';
    *p++ = '=';
  }
}

void append_hex(std::string& out, const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
}

void append_binary(std::string& out, const domain::Bytes& bytes, const ColumnFormat& format) {
  if (format.hex) {
    append_hex(out, bytes.data(), bytes.size());
  } else {
    append_base64(out, bytes.data(), bytes.size());
  }
}

template <typename Number>
void append_number(std::string& out, Number n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// Python's repr of a double (see the top of this file).
void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  if (std::signbit(value)) out += '-';
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific).ptr;
  char* e = static_cast<char*>(std::memchr(text, 'e', static_cast<std::size_t>(end - text)));
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  const int point = exponent + 1;  // digits before the point
  if (point < -3 || point > 16) {
    out.append(text, end);
    return;
  }
  std::string digits(1, text[0]);
  if (e - text > 1) digits.append(text + 2, e);
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

// The shortest %g text of 1..9 significant digits that reads back to the same
// 4-byte float, read as a double and written as a float is. A text rounding
// past the largest 4-byte float is passed over; a value that is no 4-byte
// float at all is written as the double it is.
void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    append_float(out, value);
    return;
  }
  for (int digits = 1; digits < 10; ++digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    const double read = std::strtod(text, nullptr);
    const float single = static_cast<float>(read);
    if (std::isinf(single) && !std::isinf(read)) continue;
    if (static_cast<double>(single) == value) {
      append_float(out, read);
      return;
    }
  }
  append_float(out, value);
}

// Money with four decimals from its sign and the magnitude of its count of 1/10000.
void append_money_digits(std::string& out, bool negative, UInt128 magnitude) {
  char digits[48];
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0 || sizeof digits - at < 5);
  if (negative) out += '-';
  out.append(digits + at, sizeof digits - at - 4);
  out += '.';
  out.append(digits + sizeof digits - 4, 4);
}

// `rounded`: the whole count of 1/10000, as the nearest double (round half to even).
void append_money(std::string& out, double rounded) {
  append_money_digits(out, rounded < 0, domain::uint128_from_double(std::fabs(rounded)));
}

// `count`: the stored count of 1/10000, written exactly.
void append_money(std::string& out, std::int64_t count) {
  const auto bits = static_cast<std::uint64_t>(count);
  append_money_digits(out, count < 0, UInt128(count < 0 ? std::uint64_t{0} - bits : bits));
}

void append_decimal(std::string& out, const parsing::DecimalValue& value) {
  char digits[40];  // 2^128 has 39 digits
  const char* const first = parsing::put_decimal_digits(parsing::magnitude_of(value), digits + sizeof digits);
  const auto at = static_cast<std::size_t>(first - digits);
  const std::size_t count = sizeof digits - at;
  const std::size_t scale = value.scale;
  if (!value.positive) out += '-';
  if (scale == 0) {
    out.append(digits + at, count);
  } else if (count > scale) {
    out.append(digits + at, count - scale);
    out += '.';
    out.append(digits + sizeof digits - scale, scale);
  } else {
    out += "0.";
    out.append(scale - count, '0');
    out.append(digits + at, count);
  }
}

void append_two(std::string& out, unsigned n) {
  out += static_cast<char>('0' + n / 10);
  out += static_cast<char>('0' + n % 10);
}

// REQUIRES: the date lies in years 1..9999 (is_bad is false).
void append_datetime(std::string& out, const parsing::DateTimeValue& value) {
  using namespace std::chrono;
  constexpr std::int32_t kDays1900To1970 = 25567;
  const year_month_day date{sys_days{days{value.days - kDays1900To1970}}};
  const std::uint64_t ms = (std::uint64_t{value.ticks} * 10 + 1) / 3;  // ticks of 1/300 s, rounded
  const auto year = static_cast<unsigned>(static_cast<int>(date.year()));
  append_two(out, year / 100);
  append_two(out, year % 100);
  out += '-';
  append_two(out, static_cast<unsigned>(date.month()));
  out += '-';
  append_two(out, static_cast<unsigned>(date.day()));
  out += 'T';
  append_two(out, static_cast<unsigned>((ms / 3600000) % 24));  // a day or more of ticks wraps the hour
  out += ':';
  append_two(out, static_cast<unsigned>((ms / 60000) % 60));
  out += ':';
  append_two(out, static_cast<unsigned>((ms / 1000) % 60));
  if (ms % 1000 != 0) {
    char micro[8];
    std::snprintf(micro, sizeof micro, ".%06u", static_cast<unsigned>(ms % 1000 * 1000));
    out += micro;
  }
}

void append_guid(std::string& out, const parsing::GuidValue& value) {
  static constexpr std::array<int, 16> kOrder{3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    append_hex(out, &value.bytes[static_cast<std::size_t>(kOrder[i])], 1);
  }
}

// Every value but NULL, text and long values, which the row loop writes itself.
void append_value(std::string& out, const parsing::ColumnValue& value, const ColumnFormat& format) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          append_number(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          if (format.real) {
            append_real(out, v);
          } else if (format.money && std::isfinite(v)) {
            append_money(out, std::nearbyint(v * 10000.0));  // round half to even
          } else {
            append_float(out, v);
          }
        } else if constexpr (std::is_same_v<T, parsing::MoneyValue>) {
          const double handed = static_cast<double>(v.count) / 10000.0;  // the float the native rows give
          if (format.money) {
            append_money(out, v.count);  // exact, as the package's rows give it
          } else if (format.real) {
            append_real(out, handed);
          } else {
            append_float(out, handed);
          }
        } else if constexpr (std::is_same_v<T, domain::Bytes>) {
          append_binary(out, v, format);
        } else if constexpr (std::is_same_v<T, parsing::DateTimeValue>) {
          append_datetime(out, v);
        } else if constexpr (std::is_same_v<T, parsing::DecimalValue>) {
          append_decimal(out, v);
        } else if constexpr (std::is_same_v<T, parsing::GuidValue>) {
          append_guid(out, v);
        } else {
          // NULL, text and long values never come here, nor text as stored (this writer's walk
          // asks for UTF-8); any new alternative must be written above.
          static_assert(std::is_same_v<T, std::monostate> || std::is_same_v<T, std::string> ||
                            std::is_same_v<T, domain::LazyLob> || std::is_same_v<T, parsing::StoredText>,
                        "a column value the CSV writer does not write");
        }
      },
      value);
}

// The stored bytes of a bad value (see the top of this file).
domain::Bytes stored_bytes(const parsing::ColumnValue& value) {
  domain::Bytes out;
  if (const auto* date = std::get_if<parsing::DateTimeValue>(&value)) {
    const auto days = static_cast<std::uint32_t>(date->days);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(date->ticks >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(days >> (8 * i)));
    return out;
  }
  // UTF-8 (surrogates included, as three-byte sequences) back to UTF-16LE units.
  const auto& text = std::get<std::string>(value);
  auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
    i += length;
  }
  return out;
}

// Writes one field: the value's text, quoted (CSV) or escaped (TSV) when
// needed; NULL as its text.
class FieldWriter {
 public:
  FieldWriter(std::string& out, const CsvOptions& options) : out_(out), options_(options) {
    if (options.tsv) {
      special_['\\'] = special_['\t'] = special_['\n'] = special_['\r'] = true;
      return;
    }
    special_['"'] = special_['\n'] = special_['\r'] = true;
    if (options.delimiter.size() == 1) special_[static_cast<unsigned char>(options.delimiter[0])] = true;
  }

  void null() { out_ += options_.null_text; }

  void separator() {
    if (options_.tsv) {
      out_ += '\t';
    } else {
      out_ += options_.delimiter;
    }
  }

  void end_line() { out_ += options_.tsv ? "\n" : "\r\n"; }

  void text(std::string_view text) {
    if (options_.tsv) {
      escape(text);
    } else if (needs_quotes(text)) {
      out_ += '"';
      for (std::size_t at = 0;;) {
        const std::size_t quote = text.find('"', at);
        out_.append(text.substr(at, quote == std::string_view::npos ? std::string_view::npos : quote + 1 - at));
        if (quote == std::string_view::npos) break;
        out_ += '"';
        at = quote + 1;
      }
      out_ += '"';
    } else {
      out_.append(text);
    }
  }

 private:
  bool needs_quotes(std::string_view text) const {
    if (text == options_.null_text) return true;
    for (const char c : text) {
      if (special_[static_cast<unsigned char>(c)]) return true;
    }
    return options_.delimiter.size() > 1 && text.find(options_.delimiter) != std::string_view::npos;
  }

  // TSV: backslash, tab, CR and LF as two-character escapes.
  void escape(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (!special_[static_cast<unsigned char>(c)]) continue;
      out_.append(text.substr(start, i - start));
      out_ += '\\';
      out_ += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
      start = i + 1;
    }
    out_.append(text.substr(start));
  }

  std::string& out_;
  const CsvOptions& options_;
  std::array<bool, 256> special_{};
};

// What a row's values are, once its bad values and values over the limit are known.
enum class ValueState : char { AsRead, Bad, OverLimit };

// Writes the fields of one table's rows, one row at a time.
class RowFormatter {
 public:
  RowFormatter(const SqlceDatabase& database, const CsvOptions& options, const parsing::TableDefinition& table,
               std::string& out)
      : database_(database), options_(options), table_(table.name), field(out, options), state_(table.columns.size()) {
    for (const auto& column : table.columns) formats_.push_back(column_format(column, options));
  }

  // Finds the row's bad values and long values over the limit, reporting each
  // (and those over the limit in `skipped`); a bad value stops a raising write.
  void mark(const parsing::DecodedRow& row, std::uint64_t index, const std::vector<std::size_t>& capped,
            std::vector<CsvSkippedValue>& skipped) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      state_[i] = ValueState::AsRead;
      if (!is_bad(row[i].second)) continue;
      std::string reason = options_.bad_value_reason ? options_.bad_value_reason(row[i].second)
                                                      : std::string("value has no text");
      if (options_.on_bad_value == CsvBadValue::Raise) throw std::runtime_error(reason);
      database_.report({domain::DamageKind::BadValue, "column " + row[i].first + ": " + reason, std::nullopt,
                        table_, index});
      state_[i] = ValueState::Bad;
    }
    if (!options_.max_value_bytes) return;
    for (const std::size_t i : capped) {
      const auto* lob = std::get_if<domain::LazyLob>(&row[i].second);
      if (lob == nullptr || lob->length() <= *options_.max_value_bytes) continue;
      skipped.push_back({row[i].first, index, lob->length()});
      database_.report(
          domain::over_limit_finding(table_, index, row[i].first, lob->length(), *options_.max_value_bytes));
      state_[i] = ValueState::OverLimit;
    }
  }

  // Writes column `i` of the row; `written` is the row's number in the output.
  void write(const parsing::DecodedRow& row, std::size_t i, std::uint64_t index, std::uint64_t written) {
    const parsing::ColumnValue& value = row[i].second;
    const ValueState state = state_[i];
    if (state == ValueState::OverLimit || (state == ValueState::Bad && options_.on_bad_value == CsvBadValue::Null) ||
        std::holds_alternative<std::monostate>(value)) {
      field.null();
      return;
    }
    if (const auto* text = std::get_if<std::string>(&value); text != nullptr && state == ValueState::AsRead) {
      field.text(*text);
      return;
    }
    scratch_.clear();
    const auto* lob = std::get_if<domain::LazyLob>(&value);
    if (state == ValueState::Bad) {
      const domain::Bytes stored = stored_bytes(value);
      append_base64(scratch_, stored.data(), stored.size());
    } else if (formats_[i].stored && (lob != nullptr || std::holds_alternative<domain::Bytes>(value))) {
      scratch_ =
          options_.store(row[i].first, written, lob != nullptr ? lob->read_bytes() : std::get<domain::Bytes>(value));
    } else if (lob != nullptr && lob->is_text()) {
      if (!long_text(*lob, row[i].first, index)) return;
    } else if (lob != nullptr) {
      append_binary(scratch_, lob->read_bytes(), formats_[i]);
    } else {
      append_value(scratch_, value, formats_[i]);
    }
    field.text(scratch_);
  }

 private:
  // A long text into the scratch text; false when it was bad and written as NULL.
  bool long_text(const domain::LazyLob& lob, const std::string& column, std::uint64_t index) {
    scratch_ = lob.read_text();
    if (!has_surrogate(scratch_)) return true;
    // a bad value found only now, handled as the others
    const std::string reason = "column " + column + ": long text is not valid UTF-16 (an unpaired surrogate)";
    if (options_.on_bad_value == CsvBadValue::Raise) {
      throw std::invalid_argument("table " + table_ + ": row " + std::to_string(index) + ": " + reason);
    }
    database_.report({domain::DamageKind::BadValue, reason, std::nullopt, table_, index});
    if (options_.on_bad_value == CsvBadValue::Null) {
      field.null();
      return false;
    }
    scratch_.clear();
    const domain::Bytes stored = lob.read_bytes();
    append_base64(scratch_, stored.data(), stored.size());
    return true;
  }

  const SqlceDatabase& database_;
  const CsvOptions& options_;
  const std::string& table_;
  std::vector<ColumnFormat> formats_;

 public:
  FieldWriter field;

 private:
  std::vector<ValueState> state_;
  std::string scratch_;
};

}  // namespace

CsvTableWriter::CsvTableWriter(const SqlceDatabase& database, const std::string& table,
                               const std::vector<std::string>& columns, CsvOptions options)
    : database_(database), table_(table), names_(columns), options_(std::move(options)) {
  const parsing::TableDefinition& definition = *database.table_rows(table).context.table;
  if (options_.progress_rows == 0) options_.progress_rows = 1;
  if (options_.delimiter.empty()) throw std::invalid_argument("delimiter must not be empty");
  // A row read as a mapping keeps each name once: at its first place, with its last column's value.
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < definition.columns.size(); ++i) {
    const std::string& name = definition.columns[i].name;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < definition.columns.size(); ++j) {
      if (definition.columns[j].name == name) last = j;
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    capped_.push_back(last);
  }
  for (const std::string& name : columns) {
    const auto found = std::find(seen.begin(), seen.end(), name);
    if (found == seen.end()) throw std::invalid_argument("unknown column: " + name);
    written_.push_back(capped_[static_cast<std::size_t>(found - seen.begin())]);
  }
}

std::string format_line(const std::vector<std::optional<std::string>>& fields, const CsvOptions& options) {
  std::string out;
  FieldWriter field(out, options);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k != 0) field.separator();
    if (fields[k]) {
      field.text(*fields[k]);
    } else {
      field.null();
    }
  }
  field.end_line();
  return out;
}

CsvResult CsvTableWriter::write(const std::string& path) const {
  FileSink file(path);
  return write(static_cast<CsvSink&>(file));
}

void CsvTableWriter::check_damage() const {
  if (options_.strict && database_.damage_log()->size() > 0) throw CsvDamageFound(0);
}

void CsvTableWriter::write_header(std::string& out) const {
  FieldWriter field(out, options_);
  for (std::size_t k = 0; k < names_.size(); ++k) {
    if (k != 0) field.separator();
    field.text(names_[k]);
  }
  field.end_line();
}

CsvResult CsvTableWriter::write(CsvSink& sink) const {
  const TableRows rows = database_.table_rows(table_);
  std::string out;
  out.reserve(kFlushBytes + kFlushBytes / 4);
  RowFormatter formatter(database_, options_, *rows.context.table, out);
  if (options_.header) write_header(out);

  CsvResult result;
  std::uint64_t unreported = 0;
  try {
    check_damage();  // strict: damage already found stops before any row
    const RowCursor last = rows.end();
    for (RowCursor cursor = options_.max_rows == std::uint64_t{0} ? last : rows.begin(); cursor != last;
         cursor.advance()) {
      const parsing::DecodedRow& row = *cursor.row;
      const std::uint64_t index = cursor.rows_read - 1;
      formatter.mark(row, index, capped_, result.skipped);
      check_damage();
      for (std::size_t k = 0; k < written_.size(); ++k) {
        if (k != 0) formatter.field.separator();
        formatter.write(row, written_[k], index, result.rows);
      }
      formatter.field.end_line();
      if (out.size() >= kFlushBytes) {
        sink.write(out);
        out.clear();
      }
      ++result.rows;
      check_damage();  // a long text found bad as it was written
      if (++unreported == options_.progress_rows && options_.progress) {
        options_.progress(std::exchange(unreported, 0));
      }
      if (options_.max_rows == result.rows) break;
    }
    check_damage();  // a row count other than the stored one, found at the end
  } catch (const CsvDamageFound&) {
    sink.write(out);  // the rows before the damage, as a row-by-row writer leaves them
    throw;
  }
  sink.write(out);
  sink.close();
  if (unreported != 0 && options_.progress) options_.progress(unreported);
  return result;
}

}  // namespace sdf::application
