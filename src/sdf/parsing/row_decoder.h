#pragma once

#include <memory>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/column_value.h"
#include "sdf/parsing/file_rules.h"
#include "sdf/parsing/lob_source_factory.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

class IRowDecoder {
 public:
  virtual ~IRowDecoder() = default;
  virtual DecodedRow decode_row(const TableDefinition& table, domain::ByteView row_bytes) const = 0;
};

// Turns a row's bytes into one value per column (layout: row_decoder.cpp),
// with the columns placed by the file's rules.
class RowDecoder : public IRowDecoder {
 public:
  RowDecoder(std::shared_ptr<const ILobSourceFactory> lob_sources, std::shared_ptr<const IFileRules> rules);
  DecodedRow decode_row(const TableDefinition& table, domain::ByteView row_bytes) const override;

 private:
  std::shared_ptr<const ILobSourceFactory> lob_sources_;
  std::shared_ptr<const IFileRules> rules_;
};

}  // namespace sdf::parsing
