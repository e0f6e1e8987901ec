#pragma once

#include <cstdint>

#include "sdf/domain/byte_view.h"

namespace sdf::domain {

// Where a long value's bytes come from: held in memory or read page by page.
class ILazyLobSource {
 public:
  virtual ~ILazyLobSource() = default;
  virtual std::uint64_t length() const = 0;
  virtual std::uint64_t chunk_count() const = 0;
  // REQUIRES: index < chunk_count()
  virtual Bytes read_chunk(std::uint64_t index) const = 0;
};

}  // namespace sdf::domain
