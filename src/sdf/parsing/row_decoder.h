#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/damage_log.h"
#include "sdf/parsing/column_value.h"
#include "sdf/parsing/row_placement.h"
#include "sdf/parsing/lob_source_factory.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

// What a decoder keeps between the rows of one table (the column placer, the
// slot each column's value lands in), so that a walk works it out once. A
// copy starts empty, so copies of a walk never share it.
class RowScratch {
 public:
  RowScratch() = default;
  RowScratch(const RowScratch&) {}
  RowScratch& operator=(const RowScratch&) {
    *this = RowScratch();
    return *this;
  }
  RowScratch(RowScratch&&) noexcept = default;
  RowScratch& operator=(RowScratch&&) noexcept = default;
  ~RowScratch() = default;

  // Decodes only the columns set in `wanted` (by column index, borrowed until
  // the next call); the others stay NULL and their bytes are never read, nor
  // is anything wrong with them reported. Null: every column.
  void select_columns(const std::vector<bool>* wanted) { wanted_ = wanted; }

 private:
  friend class RowDecoder;
  const std::vector<bool>* wanted_ = nullptr;
  const TableDefinition* table_ = nullptr;
  std::optional<RowFormat> format_;
  std::unique_ptr<IRowPlacer> placer_;
  std::vector<std::size_t> slot_;   // by column: the first column with its ordinal
  std::vector<bool> written_;       // by column: set while decoding the current row
};

class IRowDecoder {
 public:
  virtual ~IRowDecoder() = default;
  // The row's values written into `out`, whose storage (names, text) is
  // reused when it last held a row of the same table. `scratch` is kept by the
  // caller for the rows of one table. Text comes as `text_form` asks. A column
  // whose bytes are out of place, and a long value that cannot be resolved,
  // are added to `faults`, when given.
  virtual void decode_row_into(const TableDefinition& table, domain::ByteView row_bytes, DecodedRow& out,
                               RowScratch& scratch, std::vector<domain::DamageFinding>* faults = nullptr,
                               TextForm text_form = TextForm::Utf8) const = 0;
  // One row on its own, as UTF-8 text: decode_row_into with a fresh row and scratch.
  DecodedRow decode_row(const TableDefinition& table, domain::ByteView row_bytes,
                        std::vector<domain::DamageFinding>* faults = nullptr) const {
    RowScratch scratch;
    DecodedRow out;
    decode_row_into(table, row_bytes, out, scratch, faults);
    return out;
  }
};

// Turns a row's bytes into one value per column (layout: row_decoder.cpp),
// with the columns placed as the file's row format places them.
class RowDecoder : public IRowDecoder {
 public:
  RowDecoder(std::shared_ptr<const ILobSourceFactory> lob_sources, RowFormat format);
  void decode_row_into(const TableDefinition& table, domain::ByteView row_bytes, DecodedRow& out,
                       RowScratch& scratch, std::vector<domain::DamageFinding>* faults = nullptr,
                       TextForm text_form = TextForm::Utf8) const override;

 private:
  std::shared_ptr<const ILobSourceFactory> lob_sources_;
  RowFormat format_;
};

}  // namespace sdf::parsing
