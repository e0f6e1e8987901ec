#pragma once

#include <memory>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/column_value.h"
#include "sdf/parsing/lob_chain_registry.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

class IRowDecoder {
 public:
  virtual ~IRowDecoder() = default;
  virtual DecodedRow decode_row(const TableDefinition& table, domain::ByteView row_bytes) const = 0;
};

// Turns a row's bytes into one value per column (layout: row_decoder.cpp).
class RowDecoder : public IRowDecoder {
 public:
  explicit RowDecoder(std::shared_ptr<const ILobChainRegistry> lob_registry);
  DecodedRow decode_row(const TableDefinition& table, domain::ByteView row_bytes) const override;

 private:
  std::shared_ptr<const ILobChainRegistry> lob_registry_;
};

}  // namespace sdf::parsing
