/*
 * Turns a row's long-value reference (its in-row bytes and declared length) into a lazily read
 * source of the value. The interface lets callers swap the resolver. LobChainRegistry resolves
 * references through a page storage and a page map it shares ownership of.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_lazy_lob_source.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_map.h"

namespace sdf::parsing {

class ILobChainRegistry {
 public:
  virtual ~ILobChainRegistry() = default;
  virtual std::shared_ptr<const domain::ILazyLobSource> create_source(domain::ByteView in_row_bytes,
                                                                      std::uint64_t declared_length) const = 0;
};

// Resolves long-value references (layout: lob_chain_registry.cpp).
class LobChainRegistry : public ILobChainRegistry {
 public:
  class InlineLobSource;
  class ChainLobSource;

  LobChainRegistry(std::shared_ptr<domain::IPageStorage> storage, std::shared_ptr<const IPageMap> page_map);
  std::shared_ptr<const domain::ILazyLobSource> create_source(domain::ByteView in_row_bytes,
                                                              std::uint64_t declared_length) const override;

 private:
  // Shared, so the registry keeps the storage alive for as long as it exists.
  std::shared_ptr<domain::IPageStorage> storage_;
  std::shared_ptr<const IPageMap> page_map_;
};

}  // namespace sdf::parsing
