#include "sdf/parsing/page_map.h"

// Plain layout: every page is live and scanned in page-number order; a link
// word's page field p names page p - 1022 (PageRecord::next_page); a long
// value's page id names the highest-numbered page whose page word carries it.

namespace sdf::parsing {

PageMap::PageMap(domain::IPageStorage& storage) : page_count_(storage.page_count()) {
  live_pages_.reserve(page_count_);
  for (std::uint64_t p = 0; p < page_count_; ++p) {
    live_pages_.push_back(p);
    page_by_id_[PageView(storage.read_page(p)).page_id()] = p;  // a later page wins
  }
}

std::optional<std::uint64_t> PageMap::continuation_page(const PageRecord& record) const {
  if (!record.has_next) return std::nullopt;
  if (record.next_page >= page_count_) return std::nullopt;  // names no page of the file
  return record.next_page;
}

std::optional<std::uint64_t> PageMap::page_of_id(std::uint32_t page_id) const {
  auto it = page_by_id_.find(page_id);
  if (it == page_by_id_.end()) return std::nullopt;
  return it->second;
}

}  // namespace sdf::parsing
