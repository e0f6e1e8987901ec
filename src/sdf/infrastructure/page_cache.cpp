/*
 * Keeps up to a fixed number of a source's pages in least-recently-used order. pages_ maps a page
 * number to its node in recent_, whose front is the most recent; list splices move nodes without
 * invalidating those iterators. Only read_page moves held pages and evicts; head and start reads
 * answer from a held page without touching the order, and batch reads fetch only what is not held.
 */
#include "sdf/infrastructure/page_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sdf::infrastructure {

PageCache::PageCache(std::shared_ptr<domain::IPageStorage> source, std::size_t capacity)
    : source_(std::move(source)), capacity_(std::max<std::size_t>(capacity, 1)) {
  pages_.reserve(capacity_);
}

domain::ByteView PageCache::read_page(std::uint64_t page_number) {
  const auto found = pages_.find(page_number);
  if (found != pages_.end()) {
    recent_.splice(recent_.begin(), recent_, found->second);
    return domain::ByteView(found->second->bytes);
  }
  // Read before anything is evicted: a source that throws leaves the cache as it was.
  const domain::ByteView page = source_->read_page(page_number);
  if (pages_.size() < capacity_) {
    recent_.push_front(Held{page_number, page.to_bytes()});
  } else {  // the least recent page's buffer is reused
    // The tail node moves to the front, and its old number leaves the map before the node takes
    // the new page.
    recent_.splice(recent_.begin(), recent_, std::prev(recent_.end()));
    Held& reused = recent_.front();
    pages_.erase(reused.page_number);
    reused.page_number = page_number;
    reused.bytes.assign(page.begin(), page.end());
  }
  pages_.emplace(page_number, recent_.begin());
  return domain::ByteView(recent_.front().bytes);
}

namespace {

// The first bytes of a held page, as many as `Prefix` holds (zeros past its end).
template <typename Prefix>
Prefix prefix_of(const domain::Bytes& bytes) {
  Prefix prefix{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), prefix.size()), prefix.begin());
  return prefix;
}

}  // namespace

domain::PageHead PageCache::read_page_head(std::uint64_t page_number) {
  const auto found = pages_.find(page_number);
  if (found == pages_.end()) return source_->read_page_head(page_number);
  return prefix_of<domain::PageHead>(found->second->bytes);
}

domain::PageStart PageCache::read_page_start(std::uint64_t page_number) {
  const auto found = pages_.find(page_number);
  if (found == pages_.end()) return source_->read_page_start(page_number);
  return prefix_of<domain::PageStart>(found->second->bytes);
}

void PageCache::read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  const bool hold = source_->decodes_pages();
  std::uint64_t i = 0;
  while (i < count) {
    std::uint8_t* at = out + i * domain::kPageSize;
    const auto found = pages_.find(first + i);
    if (found != pages_.end()) {
      const domain::Bytes& held = found->second->bytes;
      std::memcpy(at, held.data(), std::min<std::size_t>(held.size(), domain::kPageSize));
      ++i;
      continue;
    }
    std::uint64_t end = i + 1;  // the run of pages not held
    while (end < count && pages_.find(first + end) == pages_.end()) ++end;
    source_->read_pages(first + i, end - i, at);
    // Newly read pages are held only when the source decodes pages and only while there is room;
    // nothing is evicted here.
    for (; hold && i < end && pages_.size() < capacity_; ++i, at += domain::kPageSize) {
      recent_.push_front(Held{first + i, domain::Bytes(at, at + domain::kPageSize)});
      pages_.emplace(first + i, recent_.begin());
    }
    i = end;
  }
}

void PageCache::read_page_starts(std::span<const std::uint64_t> pages, std::span<domain::PageStart> out) {
  missing_pages_.clear();
  for (const std::uint64_t page : pages) {
    if (!pages_.contains(page)) missing_pages_.push_back(page);
  }
  missing_starts_.resize(missing_pages_.size());
  source_->read_page_starts(missing_pages_, missing_starts_);
  std::size_t next_missing = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto found = pages_.find(pages[i]);
    // Both loops test the same unchanged map, so next_missing walks missing_starts_ in order: for
    // pages {5, 7, 5} with 7 held, entries 0 and 2 take the two starts read for 5.
    out[i] = found == pages_.end() ? missing_starts_[next_missing++] : prefix_of<domain::PageStart>(found->second->bytes);
  }
}

}  // namespace sdf::infrastructure
