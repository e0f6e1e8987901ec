#pragma once

#include <memory>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/column_value.h"
#include "sdf/parsing/lob_chain_registry.h"
#include "sdf/parsing/page_map.h"
#include "sdf/parsing/table_definition.h"

namespace sdf::parsing {

class IRowDecoder {
 public:
  virtual ~IRowDecoder() = default;
  virtual DecodedRow decode_row(const TableDefinition& table, domain::ByteView row_bytes) const = 0;
};

// Turns a row's bytes into one value per column (layout: row_decoder.cpp).
// `layout` is the file's, as the page map decided it.
class RowDecoder : public IRowDecoder {
 public:
  explicit RowDecoder(std::shared_ptr<const ILobChainRegistry> lob_registry,
                      FileLayout layout = FileLayout::Plain);
  DecodedRow decode_row(const TableDefinition& table, domain::ByteView row_bytes) const override;

 private:
  DecodedRow decode_plain(const TableDefinition& table, domain::ByteView row) const;
  DecodedRow decode_engine(const TableDefinition& table, domain::ByteView row) const;

  std::shared_ptr<const ILobChainRegistry> lob_registry_;
  FileLayout layout_;
};

}  // namespace sdf::parsing
