#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_lazy_lob_source.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/file_rules.h"

namespace sdf::parsing {

class ILobSourceFactory {
 public:
  virtual ~ILobSourceFactory() = default;
  virtual std::shared_ptr<const domain::ILazyLobSource> create_source(domain::ByteView in_row_bytes,
                                                                      std::uint64_t declared_length) const = 0;
};

// Makes the source of a long value's bytes from its in-row reference: held in
// memory, or read page by page when asked (layout: lob_source_factory.cpp).
class LobSourceFactory : public ILobSourceFactory {
 public:
  class InlineLobSource;
  class ChainLobSource;

  LobSourceFactory(std::shared_ptr<domain::IPageStorage> storage, std::shared_ptr<const IFileRules> rules);
  std::shared_ptr<const domain::ILazyLobSource> create_source(domain::ByteView in_row_bytes,
                                                              std::uint64_t declared_length) const override;

 private:
  std::shared_ptr<domain::IPageStorage> storage_;
  std::shared_ptr<const IFileRules> rules_;
};

}  // namespace sdf::parsing
