#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "sdf/domain/byte_view.h"

namespace sdf::domain {

// Bytes 0..15 of a page: page salt, page word and page id. They are never
// encrypted, so they can be read without decoding the page.
inline constexpr std::size_t kPageHeadSize = 16;
using PageHead = std::array<std::uint8_t, kPageHeadSize>;
// The head and the first 16 bytes after it, decoded: enough for a data page's
// owner. Those 16 bytes are one cipher block, decodable on their own.
inline constexpr std::size_t kPageStartSize = 32;
using PageStart = std::array<std::uint8_t, kPageStartSize>;

// An .sdf file as numbered 4096-byte pages, already decrypted.
class IPageStorage {
 public:
  virtual ~IPageStorage() = default;
  virtual std::uint64_t page_count() const = 0;
  // The view points into one reused buffer: it ends at the next read_page.
  virtual ByteView read_page(std::uint64_t page_number) = 0;
  // The page's first kPageHeadSize bytes. A source that decodes pages reads
  // them from its own source without decoding anything.
  virtual PageHead read_page_head(std::uint64_t page_number) {
    const ByteView page = read_page(page_number);
    PageHead head{};
    std::copy_n(page.data(), std::min<std::uint64_t>(page.size(), kPageHeadSize), head.begin());
    return head;
  }
  // The page's first kPageStartSize bytes, decoded. A source that decodes
  // pages decodes only those bytes, and a cache does not hold the page for it.
  virtual PageStart read_page_start(std::uint64_t page_number) {
    const ByteView page = read_page(page_number);
    PageStart start{};
    std::copy_n(page.data(), std::min<std::uint64_t>(page.size(), kPageStartSize), start.begin());
    return start;
  }
  // True when read_page decodes what it reads (decrypts it), so that reading
  // a page again costs more than keeping it: a cache keeps the pages of a
  // read_pages only then.
  virtual bool decodes_pages() const { return false; }
  // Copies `count` consecutive pages, from `first` on, decoded, into `out`
  // (count * kPageSize bytes), as read_page would give them one by one. A
  // source that can reads the run at once; views it returned earlier may end.
  // Throws what read_page throws for the first page that cannot be read.
  virtual void read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const ByteView page = read_page(first + i);
      std::memcpy(out + i * kPageSize, page.data(), std::min<std::uint64_t>(page.size(), kPageSize));
    }
  }
  // read_page_start of each page in turn, out[i] for pages[i], with the same
  // errors for the same page. A file reads neighbouring pages together, and a
  // source that decodes pages decodes the starts in batches. Each page named
  // counts as one read of it.
  // REQUIRES: out.size() >= pages.size()
  virtual void read_page_starts(std::span<const std::uint64_t> pages, std::span<PageStart> out) {
    for (std::size_t i = 0; i < pages.size(); ++i) out[i] = read_page_start(pages[i]);
  }
};

}  // namespace sdf::domain
