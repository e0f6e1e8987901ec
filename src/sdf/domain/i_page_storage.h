#pragma once

#include <cstdint>

#include "sdf/domain/byte_view.h"

namespace sdf::domain {

// An .sdf file as numbered 4096-byte pages, already decrypted.
class IPageStorage {
 public:
  virtual ~IPageStorage() = default;
  virtual std::uint64_t page_count() const = 0;
  // The view points into one reused buffer: it ends at the next read_page.
  virtual ByteView read_page(std::uint64_t page_number) = 0;
};

}  // namespace sdf::domain
