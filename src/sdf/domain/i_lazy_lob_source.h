#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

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
  // Appends every chunk to `out`, in order.
  virtual void append_all(Bytes& out) const {
    for (std::uint64_t i = 0; i < chunk_count(); ++i) {
      const Bytes chunk = read_chunk(i);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
  }
  // Copies the value's bytes in order into `out`, at most `capacity` of them;
  // returns how many it copied.
  virtual std::uint64_t read_into(std::uint8_t* out, std::uint64_t capacity) const {
    std::uint64_t done = 0;
    for (std::uint64_t i = 0; i < chunk_count() && done < capacity; ++i) {
      const Bytes chunk = read_chunk(i);
      const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), capacity - done);
      if (n > 0) std::memcpy(out + done, chunk.data(), n);
      done += n;
    }
    return done;
  }
};

}  // namespace sdf::domain
