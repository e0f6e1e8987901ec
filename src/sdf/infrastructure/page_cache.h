#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"

namespace sdf::infrastructure {

// The decoded pages of one database most recently read, at most `capacity`
// of them, in front of any source (a file, a file image, a decrypting
// storage). A page read again while it is held costs neither a read nor a
// decryption. A returned view stays valid until `capacity` other pages have
// been read, so at least until the next read_page, as every storage promises.
// Not locked: whoever shares it (the database's page mutex) serialises its use.
class PageCache : public domain::IPageStorage {
 public:
  // 8192 pages of 4 KiB: 32 MiB at most (README: why this bound).
  static constexpr std::size_t kDefaultCapacity = 8192;

  // REQUIRES: capacity >= 1
  explicit PageCache(std::shared_ptr<domain::IPageStorage> source, std::size_t capacity = kDefaultCapacity);

  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  std::uint64_t page_count() const override { return source_->page_count(); }
  domain::ByteView read_page(std::uint64_t page_number) override;
  // From the held page when there is one, otherwise from the source, which
  // reads heads without decoding: the page is not held for it.
  domain::PageHead read_page_head(std::uint64_t page_number) override;
  // Likewise: a page not held is not held for its start, so no partly decoded
  // page enters the cache.
  domain::PageStart read_page_start(std::uint64_t page_number) override;
  bool decodes_pages() const override { return source_->decodes_pages(); }
  // Held pages are copied from the cache; each run of pages not held is read
  // from the source at once. Pages read so are held only from a source that
  // decodes them, and only while the cache has room: a sweep over a large
  // file evicts nothing. A plain file's pages are cheaper to read again than
  // to hold (new memory costs a page fault per page held).
  void read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) override;
  // Held pages give their starts; the others are asked of the source in one call.
  void read_page_starts(std::span<const std::uint64_t> pages, std::span<domain::PageStart> out) override;

  std::size_t size() const { return pages_.size(); }

 private:
  struct Held {
    std::uint64_t page_number;
    domain::Bytes bytes;
  };

  std::shared_ptr<domain::IPageStorage> source_;
  std::size_t capacity_;
  std::list<Held> recent_;  // most recently read first
  std::unordered_map<std::uint64_t, std::list<Held>::iterator> pages_;
  // read_page_starts: the pages not held and their starts, reused between calls.
  std::vector<std::uint64_t> missing_pages_;
  std::vector<domain::PageStart> missing_starts_;
};

}  // namespace sdf::infrastructure
