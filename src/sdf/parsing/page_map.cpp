#include "sdf/parsing/page_map.h"

#include <algorithm>

// Plain layout: every page is live and scanned in page-number order; a link
// word's page field p names page p - 1022 (PageRecord::next_page); a long
// value's page id names the highest-numbered page whose page word carries it.
//
// Engine layout: the database engine writes a changed page to a new place and
// leaves the older copy behind (dropped tables' pages stay too), so several
// pages can carry one page id ("pid", bits 0..19 of the page word). A two-level
// page map names the one current page of every pid; only mapped pages are live.
//   File header (page 0), offset 44, u32: page number of the root map page.
//   Map page, 4096 bytes (page classes 1 and 2 are never encrypted):
//     offset  width  field
//     0       16     page header: salt, page word (pid, page class), not read
//     16      4072   1527 entries of 20 bits, three per little-endian u64 (bits
//                    60..63 unused): a page number, 0 = unallocated
//     4088    8      not read (see below)
//   Root: page class 1, pid 1; entry i names the i-th second-level page, 0 for
//   none. Second level: page class 2, pid 2 + i; entry k names the page of pid
//   1027 + 1527*i + k. Every root entry is read: the u64 at 4088 does not count
//   the second-level pages (a 2.1 MB real file has 1 there and two of them,
//   and trusting it drops every page of pid 2554 or more). Pids are not reused
//   when pages are rewritten, so second-level pages appear in files of a few
//   MB; pid 2 + i and the 1527*i term are seen for i = 0 and 1.
//   A link word's bits 12..31 are the pid of the page of the next fragment
//   (PageRecord::next_page + 1022), and long values' page-id lists hold pids.
// Detection is strict, so that no plain file is ever read as an engine file:
// the header must name a page of class 1 and pid 1 whose first entry names a
// page of class 2 and pid 2. Inside the map it is tolerant: an entry naming no
// page of the file, or a page that carries another pid (no real file has one),
// is unallocated, and so is every pid of a later second-level entry that does
// not name a page of class 2 with its pid.

namespace sdf::parsing {
namespace {

constexpr std::uint64_t kRootPageOffset = 44;
constexpr std::uint32_t kRootPid = 1;
constexpr std::uint32_t kRootClass = 1;
constexpr std::uint32_t kFirstSecondLevelPid = 2;
constexpr std::uint32_t kSecondLevelClass = 2;
constexpr std::uint64_t kEntriesOffset = 16;
constexpr std::uint64_t kEntriesPerMapPage = 1527;  // 509 words of three fill offsets 16..4087
constexpr std::uint32_t kMaxPageId = 0xFFFFF;       // pids are 20 bits: later entries name nothing
constexpr std::uint64_t kLinkPageBias = 1022;       // PageRecord::next_page = link page field - 1022

// Entry k (below kEntriesPerMapPage) of a map page.
std::uint64_t map_entry(ByteView page, std::uint64_t k) {
  return read_packed_page_id(page, kEntriesOffset, k);
}

}  // namespace

PageMap::PageMap(domain::IPageStorage& storage) : page_count_(storage.page_count()) {
  if (read_engine_map(storage)) {
    layout_ = FileLayout::Engine;
  } else {
    read_plain(storage);
  }
}

bool PageMap::read_engine_map(domain::IPageStorage& storage) {
  if (page_count_ < 2) return false;  // no room for a header and a root
  const std::uint64_t root_page = read_u32(storage.read_page(0), kRootPageOffset);
  if (root_page == 0 || root_page >= page_count_) return false;

  std::vector<std::uint64_t> second_level;
  {
    const PageView root(storage.read_page(root_page));
    if (root.page_class() != kRootClass || root.page_id() != kRootPid) return false;
    second_level.reserve(kEntriesPerMapPage);
    for (std::uint64_t i = 0; i < kEntriesPerMapPage; ++i) second_level.push_back(map_entry(root.bytes(), i));
  }

  std::vector<std::uint64_t> entries(kEntriesPerMapPage);  // copied: reading the named pages reuses the buffer
  for (std::uint64_t i = 0; i < second_level.size(); ++i) {
    const std::uint64_t first_pid = kFirstMappedPageId + kEntriesPerMapPage * i;
    if (first_pid > kMaxPageId) break;
    const std::uint64_t map_page = second_level[i];
    if (map_page == 0 && i > 0) continue;  // no second-level page for these pids
    bool valid = map_page != 0 && map_page < page_count_;
    if (valid) {
      const PageView view(storage.read_page(map_page));
      valid = view.page_class() == kSecondLevelClass && view.page_id() == kFirstSecondLevelPid + i;
      if (valid) {
        for (std::uint64_t k = 0; k < kEntriesPerMapPage; ++k) entries[k] = map_entry(view.bytes(), k);
      }
    }
    if (!valid) {
      if (i == 0) return false;  // no map at all: the file is plain
      continue;                  // its pids are unallocated
    }
    for (std::uint64_t k = 0; k < kEntriesPerMapPage && first_pid + k <= kMaxPageId; ++k) {
      const auto pid = static_cast<std::uint32_t>(first_pid + k);
      const std::uint64_t page = entries[k];
      if (page == 0) continue;                                            // unallocated
      if (page >= page_count_) continue;                                  // names no page of the file
      if (PageView(storage.read_page(page)).page_id() != pid) continue;  // a page of another pid
      live_pages_.push_back(page);  // pids ascend, so live pages come in pid order
      page_by_id_[pid] = page;
    }
  }
  return true;
}

void PageMap::read_plain(domain::IPageStorage& storage) {
  live_pages_.reserve(page_count_);
  for (std::uint64_t p = 0; p < page_count_; ++p) {
    live_pages_.push_back(p);
    page_by_id_[PageView(storage.read_page(p)).page_id()] = p;  // a later page wins
  }
}

std::optional<std::uint64_t> PageMap::continuation_page(const PageRecord& record) const {
  if (!record.has_next) return std::nullopt;
  if (layout_ == FileLayout::Engine) {
    if (record.next_page > kMaxPageId - kLinkPageBias) return std::nullopt;  // not a 20-bit pid
    return page_of_pid(static_cast<std::uint32_t>(record.next_page + kLinkPageBias));
  }
  if (record.next_page >= page_count_) return std::nullopt;  // names no page of the file
  return record.next_page;
}

std::optional<std::uint64_t> PageMap::page_of_id(std::uint32_t page_id) const {
  auto it = page_by_id_.find(page_id);
  if (it == page_by_id_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> PageMap::page_of_pid(std::uint32_t pid) const {
  if (layout_ != FileLayout::Engine) return std::nullopt;
  return page_of_id(pid);
}

}  // namespace sdf::parsing
