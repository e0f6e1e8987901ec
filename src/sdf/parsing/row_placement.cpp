#include "sdf/parsing/row_placement.h"

#include <algorithm>

#include "sdf/parsing/byte_readers.h"

// Row record, integers little-endian; which area a type is stored in and its
// fixed width: column_class.h; the values: row_decoder.cpp.
//
// Plain files. n columns, of which nb are bit columns and nv variable columns.
// Each class keeps the order of the table's column list.
//   offset          length          field
//   0               4               not read
//   4               N = (n+7)/8     null bitmap: bit (ordinal - 1) set = NULL
//   4+N             B = (nb+7)/8    bit area: bit k = value of the k-th bit column
//   4+N+B           sum of widths   fixed area: fixed columns back to back
//   after that      2*nv            offset array, one u16 per variable column
//   after that      to row end      variable data area
// A column whose null bit lies past the bitmap, or whose ordinal is 0, is not
// NULL; a bitmap or bit area cut short by the row's end is absent. A NULL
// fixed column still takes its width.
//
// Engine files: the same parts, sized over the columns the row stores and
// placed by SysColumnPosition:
//   offset          length          field
//   0               4               k: number of columns stored in this row
//   4               N = (k+7)/8     null bitmap: bit (ordinal - 1); bits past k
//                                   are padding (often set) and never read
//   4+N             B               bit area: bit `position` = a bit column's value
//   4+N+B           F               fixed area: a fixed column at `position`
//   after that      2*V             offset array: a variable column's entry at `position`
//   after that      to row end      variable data area
// A row written before columns were added stores fewer than the table has:
// columns with ordinal > k (and ordinal 0) are NULL and take no room. Over the
// stored columns, B = (highest bit position + 8) / 8, F = highest position +
// width of a fixed column, V = highest variable position + 1 (each 0 without
// such columns). Positions follow no class order. A row too short for k or
// for its bitmap stores nothing; a bit area cut short keeps the bits it holds.
// A column of an unlisted type code is fixed (width its size, 4 when 0) when
// SysColumnFixed is set and variable otherwise.

namespace sdf::parsing {
namespace {

using domain::ByteView;

constexpr std::uint64_t kBitmapStart = 4;

ColumnClass engine_class_of(const ColumnDefinition& column) {
  if (column.type == ColumnType::Unknown) return column.fixed ? ColumnClass::Fixed : ColumnClass::Variable;
  return class_of_type(column.type);
}

// Every row of a plain table places its columns the same way; only whether
// the bitmap and the bit area fit depends on the row's length.
class PlainRowPlacer : public IRowPlacer {
 public:
  explicit PlainRowPlacer(const TableDefinition& table) {
    const std::vector<ColumnDefinition>& columns = table.columns;
    std::vector<std::size_t> bit_columns;
    std::vector<std::size_t> variable_columns;
    std::vector<std::size_t> fixed_columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      switch (class_of_type(columns[i].type)) {
        case ColumnClass::Bit: bit_columns.push_back(i); break;
        case ColumnClass::Variable: variable_columns.push_back(i); break;
        case ColumnClass::Fixed: fixed_columns.push_back(i); break;
      }
    }
    bitmap_size_ = (columns.size() + 7) / 8;
    bit_area_size_ = (bit_columns.size() + 7) / 8;
    placed_.columns.reserve(columns.size());
    std::uint64_t offset = kBitmapStart + bitmap_size_ + bit_area_size_;
    for (const std::size_t column : fixed_columns) {
      placed_.columns.push_back({column, ColumnClass::Fixed, offset});
      offset += fixed_width(columns[column]);
    }
    for (std::size_t k = 0; k < bit_columns.size(); ++k) {
      placed_.columns.push_back({bit_columns[k], ColumnClass::Bit, k});
    }
    for (std::size_t k = 0; k < variable_columns.size(); ++k) {
      placed_.columns.push_back({variable_columns[k], ColumnClass::Variable, k});
    }
    placed_.offsets_start = offset;
    placed_.offset_count = variable_columns.size();
  }

  const RowPlacement* place(ByteView row) override {
    const std::uint64_t length = row.size();
    placed_.null_bitmap =
        domain::fits(kBitmapStart, bitmap_size_, length) ? row.subview(kBitmapStart, bitmap_size_) : ByteView();
    placed_.bit_area = domain::fits(kBitmapStart + bitmap_size_, bit_area_size_, length)
                           ? row.subview(kBitmapStart + bitmap_size_, bit_area_size_)
                           : ByteView();
    return &placed_;
  }

 private:
  std::uint64_t bitmap_size_ = 0;
  std::uint64_t bit_area_size_ = 0;
  RowPlacement placed_;
};

// An engine row stores its first columns only: where the areas lie depends on
// how many, read from the row. The columns' places are worked out again only
// when a row stores another count than the row before.
class EngineRowPlacer : public IRowPlacer {
 public:
  explicit EngineRowPlacer(const TableDefinition& table) : columns_(table.columns) {}

  const RowPlacement* place(ByteView row) override {
    const std::uint64_t length = row.size();
    if (!domain::fits(0, kBitmapStart, length)) return nullptr;  // no column count
    const std::uint64_t stored = read_u32(row, 0);
    const std::uint64_t bitmap_size = (stored + 7) / 8;
    if (!domain::fits(kBitmapStart, bitmap_size, length)) return nullptr;  // bitmap cut short
    if (!placed_stored_ || *placed_stored_ != stored) place_columns(stored);
    placed_.null_bitmap = row.subview(kBitmapStart, bitmap_size);
    const std::uint64_t bit_area_start = kBitmapStart + bitmap_size;
    // A bit area cut short keeps what it holds.
    placed_.bit_area = bit_area_start <= length
                           ? row.subview(bit_area_start, std::min(bit_area_size_, length - bit_area_start))
                           : ByteView();
    return &placed_;
  }

 private:
  // Only the stored columns take room; the areas end after their highest positions.
  void place_columns(std::uint64_t stored) {
    std::vector<ColumnPlace> bits;
    std::vector<ColumnPlace> fixed;
    std::vector<ColumnPlace> variables;
    std::uint64_t bit_area_size = 0;
    std::uint64_t fixed_area_size = 0;
    std::uint64_t variable_count = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const ColumnDefinition& column = columns_[i];
      if (column.ordinal == 0 || column.ordinal > stored) continue;  // not stored in this row: NULL
      const std::uint64_t position = column.position;
      switch (engine_class_of(column)) {
        case ColumnClass::Bit:
          bits.push_back({i, ColumnClass::Bit, position});
          bit_area_size = std::max(bit_area_size, position / 8 + 1);
          break;
        case ColumnClass::Variable:
          variables.push_back({i, ColumnClass::Variable, position});
          variable_count = std::max(variable_count, position + 1);
          break;
        case ColumnClass::Fixed:
          fixed.push_back({i, ColumnClass::Fixed, position});
          fixed_area_size = std::max(fixed_area_size, position + fixed_width(column));
          break;
      }
    }
    const std::uint64_t fixed_area_start = kBitmapStart + (stored + 7) / 8 + bit_area_size;
    for (ColumnPlace& place : fixed) place.at += fixed_area_start;
    placed_.columns = std::move(bits);
    placed_.columns.insert(placed_.columns.end(), fixed.begin(), fixed.end());
    placed_.columns.insert(placed_.columns.end(), variables.begin(), variables.end());
    placed_.offsets_start = fixed_area_start + fixed_area_size;
    placed_.offset_count = variable_count;
    bit_area_size_ = bit_area_size;
    placed_stored_ = stored;
  }

  const std::vector<ColumnDefinition>& columns_;
  std::optional<std::uint64_t> placed_stored_;  // the column count placed_ was worked out for
  std::uint64_t bit_area_size_ = 0;
  RowPlacement placed_;
};

}  // namespace

std::unique_ptr<IRowPlacer> make_row_placer(RowFormat format, const TableDefinition& table) {
  if (format == RowFormat::Engine) return std::make_unique<EngineRowPlacer>(table);
  return std::make_unique<PlainRowPlacer>(table);
}

std::optional<RowPlacement> place_row(RowFormat format, const TableDefinition& table, ByteView row) {
  const std::unique_ptr<IRowPlacer> placer = make_row_placer(format, table);
  const RowPlacement* placed = placer->place(row);
  if (placed == nullptr) return std::nullopt;
  return *placed;
}

RowHead read_row_head(RowFormat format, const TableDefinition& table, ByteView row) {
  if (format == RowFormat::Plain) return RowHead{table.columns.size(), true};
  RowHead head;
  if (domain::fits(0, kBitmapStart, row.size())) head.stored_columns = read_u32(row, 0);
  head.bitmap_fits = domain::fits(kBitmapStart, (head.stored_columns + 7) / 8, row.size());
  return head;
}

}  // namespace sdf::parsing
