#pragma once

#include <cstdint>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"

namespace sdf::infrastructure {

// Pages held in memory, as stored. read_page returns a view of the held page
// itself, valid as long as the storage (longer than any page source promises).
class MemoryStorage : public domain::IPageStorage {
 public:
  MemoryStorage() = default;
  // REQUIRES: every page is kPageSize bytes.
  explicit MemoryStorage(std::vector<domain::Bytes> pages);
  // A whole file image; throws std::invalid_argument unless it is a whole
  // number of pages, or, with `whole_pages_only` false, leaves the bytes past
  // its last whole page out.
  static MemoryStorage from_image(domain::ByteView image, bool whole_pages_only = true);

  std::uint64_t page_count() const override { return pages_.size(); }
  domain::ByteView read_page(std::uint64_t page_number) override;

 protected:
  std::vector<domain::Bytes> pages_;
};

}  // namespace sdf::infrastructure
