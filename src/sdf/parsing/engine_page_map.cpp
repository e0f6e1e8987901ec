#include "sdf/parsing/engine_page_map.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sdf/parsing/file_header.h"
#include "sdf/parsing/page_check_value.h"

// Files written by the database engine. The engine writes a changed page to a
// new place and leaves the older copy behind (dropped tables' pages stay too),
// so several pages can carry one page id ("pid", bits 0..19 of the page word).
// A two-level page map names the one current page of every pid; only mapped
// pages are live, scanned in ascending pid.
//   File header offset 44, u32: page number of the root map page (file_header.h).
//   Map page, 4096 bytes (never encrypted):
//     offset  width  field
//     0       16     page header: salt, page word (pid, page class), version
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
// Detection is strict, so that no plain file is ever read as an engine file:
// the header must name a page of class 1 and pid 1 whose first entry names a
// page of class 2 and pid 2. Inside the map it is tolerant: an entry naming no
// page of the file, or a page that carries another pid (no real file has one),
// is unallocated, and so is every pid of a later second-level entry that does
// not name a page of class 2 with its pid.
// Pages the map does not name: a page of class 1 or 2 is an old map page; a
// page whose head is all zero bytes was never written; any other is a stale
// copy when the map names its pid on another page, an orphan otherwise. Their
// heads are never encrypted, so telling them apart needs no password.

namespace sdf::parsing {
namespace {

using domain::ByteView;

constexpr std::uint32_t kRootPid = 1;
constexpr std::uint32_t kFirstSecondLevelPid = 2;
constexpr std::uint64_t kEntriesOffset = 16;
constexpr std::uint32_t kMaxPageId = 0xFFFFF;  // pids are 20 bits: later entries name nothing
static_assert(kEntriesOffset + (kEntriesPerMapPage / 3) * 8 == 4088, "509 words of three fill offsets 16..4087");

std::uint64_t map_entry(ByteView page, std::uint64_t k) { return map_page_entry(page, k); }

PageEntry entry_of(ByteView page_start, PageStatus status) {
  const PageHeader header = read_page_header(page_start, Layout::Engine);
  PageEntry entry;
  entry.page_word = header.page_word;
  entry.owner = header.owner.value_or(PageEntry::kNoOwner);
  entry.version = header.version;
  entry.status = status;
  entry.kind = header.kind;
  return entry;
}

// Classifies every page the walk did not read, from its head alone.
void classify_unnamed_pages(domain::IPageStorage& storage, PageDirectory& pages) {
  for (std::uint64_t p = 1; p < pages.page_count(); ++p) {
    if (pages.entry(p).status != PageStatus::NotRead) continue;
    const domain::PageHead head = storage.read_page_head(p);
    // The head lacks the owner: a page that is not live has none noted.
    domain::PageStart start{};
    std::copy(head.begin(), head.end(), start.begin());
    PageEntry entry = entry_of(ByteView(start.data(), start.size()), PageStatus::Orphan);
    entry.owner = PageEntry::kNoOwner;
    if (std::all_of(head.begin(), head.end(), [](std::uint8_t b) { return b == 0; })) {
      entry.status = PageStatus::Zero;
    } else if (entry.kind == PageKind::RootMap || entry.kind == PageKind::SecondLevelMap) {
      entry.status = PageStatus::OldMap;
    } else if (pages.page_carrying(entry.page_id())) {
      entry.status = PageStatus::Stale;
    }
    pages.note(p, entry);
  }
}

// What the map named wrongly: pages past the end of the file (the last one
// named), pages that carry another page id.
void report_wrong_entries(domain::DamageLog& damage, std::uint64_t page_count, std::uint64_t past_end,
                          std::uint64_t last_named, std::uint64_t other_pid) {
  if (past_end != 0) {
    damage.report({domain::DamageKind::PagePastEnd,
                   "the page map names " + std::to_string(past_end) + " pages past the end of the file (" +
                       std::to_string(page_count) + " pages; page " + std::to_string(last_named) + " named)",
                   last_named, std::nullopt, std::nullopt});
  }
  if (other_pid != 0) {
    damage.report({domain::DamageKind::WrongPageKind,
                   "the page map names " + std::to_string(other_pid) + " pages that carry another page id",
                   std::nullopt, std::nullopt, std::nullopt});
  }
}

}  // namespace

std::optional<PageDirectory> read_engine_page_map(domain::IPageStorage& storage, domain::DamageLog* damage,
                                                  std::optional<std::uint64_t> root) {
  const std::uint64_t page_count = storage.page_count();
  if (page_count < 2) return std::nullopt;  // no room for a header and a root
  const std::uint64_t root_page = root ? *root : read_u32(storage.read_page(0), kRootMapPageOffset);
  if (root_page == 0 || root_page >= page_count) return std::nullopt;

  PageDirectory live(Layout::Engine, page_count);
  std::vector<std::uint64_t> second_level;
  std::uint32_t root_word = 0;
  {
    const ByteView root = storage.read_page(root_page);
    root_word = page_word_of(root);
    if (page_class_of_word(root_word) != PageClass::RootMap || page_id_of_word(root_word) != kRootPid) {
      return std::nullopt;
    }
    live.note(root_page, entry_of(root, PageStatus::Map));
    second_level.reserve(kEntriesPerMapPage);
    for (std::uint64_t i = 0; i < kEntriesPerMapPage; ++i) second_level.push_back(map_entry(root, i));
  }
  PageEntry header;
  header.status = PageStatus::Header;
  live.note(0, header);

  // Each page is read once at most, so the map costs at most one read per
  // page of the file however often its entries name a page; a page carries one
  // pid, so a page named for several pids is live for one at most.
  constexpr std::uint64_t kNotRead = std::uint64_t{1} << 32;  // above every page word
  std::vector<std::uint64_t> word_on_page(page_count, kNotRead);
  word_on_page[root_page] = root_word;
  std::uint64_t past_end = 0;
  std::uint64_t last_named = 0;
  std::uint64_t other_pid = 0;

  std::vector<std::uint64_t> entries(kEntriesPerMapPage);  // copied: reading the named pages reuses the buffer
  constexpr std::uint64_t kInBatch = kNotRead + 1;
  std::vector<std::uint64_t> batch;
  std::vector<domain::PageStart> starts;
  std::vector<PageEntry> read_in_batch(page_count);  // what the batches read, by page
  for (std::uint64_t i = 0; i < second_level.size(); ++i) {
    const std::uint64_t first_pid = kFirstMappedPageId + kEntriesPerMapPage * i;
    if (first_pid > kMaxPageId) break;
    const std::uint64_t map_page = second_level[i];
    if (map_page == 0 && i > 0) continue;  // no second-level page for these pids
    bool valid = map_page != 0 && map_page < page_count;
    if (!valid && map_page >= page_count) {
      ++past_end;
      last_named = std::max(last_named, map_page);
    }
    if (valid) {
      const auto is_this_map_page = [&](std::uint32_t word) {
        return page_class_of_word(word) == PageClass::SecondLevelMap && page_id_of_word(word) == kFirstSecondLevelPid + i;
      };
      // A page whose word is known is read only when it is this map page (one
      // second-level page at most), so no page is read once per root entry.
      valid = word_on_page[map_page] == kNotRead || is_this_map_page(static_cast<std::uint32_t>(word_on_page[map_page]));
      if (valid) {
        const ByteView view = storage.read_page(map_page);
        word_on_page[map_page] = page_word_of(view);
        valid = is_this_map_page(page_word_of(view));
        if (valid) {
          live.note(map_page, entry_of(view, PageStatus::Map));
          for (std::uint64_t k = 0; k < kEntriesPerMapPage; ++k) entries[k] = map_entry(view, k);
        }
      }
    }
    if (!valid) {
      if (i == 0) return std::nullopt;  // no map at all: the file is plain
      continue;                         // its pids are unallocated
    }
    // Every page these entries name that has not been read yet is read now,
    // its start alone, all in one batch: a page's head is never encrypted, and
    // a data page's owner lies in its start, which decodes alone. A page named
    // twice is read once.
    const std::uint64_t entry_count = std::min<std::uint64_t>(kEntriesPerMapPage, kMaxPageId + 1 - first_pid);
    batch.clear();
    for (std::uint64_t k = 0; k < entry_count; ++k) {
      const std::uint64_t page = entries[k];
      if (page == 0 || page >= page_count || word_on_page[page] != kNotRead) continue;
      word_on_page[page] = kInBatch;
      batch.push_back(page);
    }
    starts.resize(batch.size());
    storage.read_page_starts(batch, starts);
    for (std::size_t b = 0; b < batch.size(); ++b) {
      read_in_batch[batch[b]] = entry_of(ByteView(starts[b].data(), starts[b].size()), PageStatus::Live);
      word_on_page[batch[b]] = read_in_batch[batch[b]].page_word;
    }
    for (std::uint64_t k = 0; k < entry_count; ++k) {
      const auto pid = static_cast<std::uint32_t>(first_pid + k);
      const std::uint64_t page = entries[k];
      if (page == 0) continue;  // unallocated
      if (page >= page_count) {  // names no page of the file
        ++past_end;
        last_named = std::max(last_named, page);
        continue;
      }
      if (page_id_of_word(static_cast<std::uint32_t>(word_on_page[page])) != pid) {  // a page of another pid
        ++other_pid;
        continue;
      }
      // pids ascend, so live pages come in pid order. A page of this pid was
      // read by a batch, or as a map page when its pid is also a map page's.
      PageEntry entry = read_in_batch[page].status == PageStatus::Live ? read_in_batch[page] : live.entry(page);
      entry.status = PageStatus::Live;
      live.add_live(page, pid);
      live.note(page, entry);
    }
  }
  classify_unnamed_pages(storage, live);
  if (damage != nullptr) report_wrong_entries(*damage, page_count, past_end, last_named, other_pid);
  return live;
}

std::uint64_t map_page_entry(ByteView map_page, std::uint64_t k) {
  return read_packed_page_id(map_page, kEntriesOffset, k);
}

std::optional<std::uint64_t> first_page_id_named_by(std::uint32_t second_level_pid) {
  if (second_level_pid < kFirstSecondLevelPid) return std::nullopt;
  return kFirstMappedPageId + kEntriesPerMapPage * (second_level_pid - kFirstSecondLevelPid);
}

bool engine_stamped(ByteView header) {
  switch (read_u32(header, kEngineStampOffset)) {
    case 0x002DD714: case 0x00357B9D: case 0x00357DD9: case 0x003D0900:
      return true;
    default:
      return false;
  }
}

std::optional<std::uint64_t> find_unnamed_root_map(domain::IPageStorage& storage, const PageDirectory& swept) {
  std::optional<std::uint64_t> best;
  std::uint64_t best_version = 0;
  for (std::uint64_t page = 1; page < swept.page_count(); ++page) {
    const std::uint32_t word = swept.entry(page).page_word;
    if (page_class_of_word(word) != PageClass::RootMap || page_id_of_word(word) != kRootPid) continue;
    const domain::ByteView root = storage.read_page(page);
    if (!page_check_value_holds(root)) continue;
    const std::uint64_t version = read_page_header(root, Layout::Engine).version;
    const std::uint64_t second = map_entry(root, 0);
    if (second == 0 || second >= storage.page_count()) continue;
    const domain::ByteView map = storage.read_page(second);
    const std::uint32_t map_word = page_word_of(map);
    if (page_class_of_word(map_word) != PageClass::SecondLevelMap || page_id_of_word(map_word) != kFirstSecondLevelPid ||
        !page_check_value_holds(map)) {
      continue;
    }
    if (!best || version >= best_version) {  // of equal versions, the later page
      best = page;
      best_version = version;
    }
  }
  return best;
}

}  // namespace sdf::parsing
