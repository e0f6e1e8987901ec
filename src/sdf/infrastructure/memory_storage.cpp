/*
 * Holds each page as its own byte vector; from_image copies an image's whole pages into them, and
 * read_page returns a view into the held vector.
 */
#include "sdf/infrastructure/memory_storage.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace sdf::infrastructure {

using domain::kPageSize;

MemoryStorage::MemoryStorage(std::vector<domain::Bytes> pages) : pages_(std::move(pages)) {}

MemoryStorage MemoryStorage::from_image(domain::ByteView image, bool whole_pages_only) {
  if (whole_pages_only && image.size() % kPageSize != 0) {
    throw std::invalid_argument("file image is not a whole number of pages: " + std::to_string(image.size()));
  }
  std::vector<domain::Bytes> pages;
  pages.reserve(image.size() / kPageSize);
  // The bound drops a partial tail: a 10000-byte image with whole_pages_only false gives two
  // pages, 8192 bytes, and leaves 1808 out.
  for (std::uint64_t at = 0; at + kPageSize <= image.size(); at += kPageSize) pages.push_back(image.subview(at, kPageSize).to_bytes());
  return MemoryStorage(std::move(pages));
}

domain::ByteView MemoryStorage::read_page(std::uint64_t page_number) {
  if (page_number >= pages_.size()) throw std::out_of_range("page number out of range");
  return domain::ByteView(pages_[page_number]);
}

}  // namespace sdf::infrastructure
