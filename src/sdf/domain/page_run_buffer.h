#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "sdf/domain/byte_view.h"

namespace sdf::domain {

// Room for a run of consecutive pages (IPageStorage::read_pages), starting on
// a page boundary. A large heap block starts a few bytes past one, and the
// kernel copies a file's pages into such memory several times slower than
// into page-aligned memory (measured: 16 bytes past a boundary, 5x the time).
class PageRunBuffer {
 public:
  // Room for `pages` pages; its bytes are not initialised.
  explicit PageRunBuffer(std::uint64_t pages)
      : pages_(pages), bytes_(static_cast<std::uint8_t*>(::operator new(pages * kPageSize, kAlignment))) {}

  std::uint64_t pages() const { return pages_; }
  std::uint8_t* data() { return bytes_.get(); }
  // REQUIRES: k < pages()
  ByteView page(std::uint64_t k) const { return ByteView(bytes_.get() + k * kPageSize, kPageSize); }

 private:
  static constexpr std::align_val_t kAlignment{kPageSize};
  struct Release {
    void operator()(std::uint8_t* bytes) const { ::operator delete(bytes, kAlignment); }
  };

  std::uint64_t pages_;
  std::unique_ptr<std::uint8_t, Release> bytes_;
};

}  // namespace sdf::domain
