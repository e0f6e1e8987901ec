#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_lazy_lob_source.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"

namespace sdf::parsing {

class ILobSourceFactory {
 public:
  virtual ~ILobSourceFactory() = default;
  // A reference that cannot be resolved is added to `faults`, when given.
  virtual std::shared_ptr<const domain::ILazyLobSource> create_source(
      domain::ByteView in_row_bytes, std::uint64_t declared_length,
      std::vector<domain::DamageFinding>* faults = nullptr) const = 0;
};

// Makes the source of a long value's bytes from its in-row reference: held in
// memory, or read page by page when asked (layout: lob_source_factory.cpp).
class LobSourceFactory : public ILobSourceFactory {
 public:
  class InlineLobSource;
  class ChainLobSource;

  LobSourceFactory(std::shared_ptr<domain::IPageStorage> storage, std::shared_ptr<const PageDirectory> pages);
  // `page_mutex`, when given, is held while a value's pages are read.
  LobSourceFactory(std::shared_ptr<domain::IPageStorage> storage, std::shared_ptr<const PageDirectory> pages,
                   std::shared_ptr<std::mutex> page_mutex);
  std::shared_ptr<const domain::ILazyLobSource> create_source(
      domain::ByteView in_row_bytes, std::uint64_t declared_length,
      std::vector<domain::DamageFinding>* faults = nullptr) const override;

 private:
  std::shared_ptr<domain::IPageStorage> storage_;
  std::shared_ptr<const PageDirectory> pages_;
  std::shared_ptr<std::mutex> page_mutex_;
};

}  // namespace sdf::parsing
