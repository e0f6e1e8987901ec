// Fuzz target: the page map of engine files and the choice of the file's layout.
// Input: a file image, 4096-byte pages (the last one padded with zeros), at most
// kMaxPages. The map walk runs over a storage that counts its reads and checks
// what the walk promises: each page is read once at most (its head alone at
// most once more), every live page lies in the file and is listed once, the
// page given for a page id carries that id, and every page has a status. Then
// the layout is chosen as at opening (the plain sweep when no map).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "sdf/domain/damage_log.h"
#include "sdf/infrastructure/memory_storage.h"
#include "sdf/parsing/engine_page_map.h"
#include "sdf/parsing/file_layout.h"

namespace {

constexpr std::size_t kMaxPages = 1024;

class CountingStorage : public sdf::infrastructure::MemoryStorage {
 public:
  using MemoryStorage::MemoryStorage;
  sdf::domain::ByteView read_page(std::uint64_t page_number) override {
    if (page_number < reads_.size()) ++reads_[page_number];
    return MemoryStorage::read_page(page_number);
  }
  sdf::domain::PageHead read_page_head(std::uint64_t page_number) override {
    if (page_number < head_reads_.size()) ++head_reads_[page_number];
    const sdf::domain::ByteView page = MemoryStorage::read_page(page_number);
    sdf::domain::PageHead head{};
    std::copy_n(page.data(), head.size(), head.begin());
    return head;
  }
  // The most reads of one page, whole or its head alone.
  std::uint64_t most_reads_of_a_page() const {
    std::uint64_t most = 0;
    for (std::size_t p = 0; p < reads_.size(); ++p) most = std::max({most, reads_[p], head_reads_[p]});
    return most;
  }

 private:
  std::vector<std::uint64_t> reads_ = std::vector<std::uint64_t>(pages_.size(), 0);
  std::vector<std::uint64_t> head_reads_ = std::vector<std::uint64_t>(pages_.size(), 0);
};

void fail(const char* what) {
  std::fprintf(stderr, "page map: %s\n", what);
  std::abort();
}

}  // namespace

static volatile std::size_t sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sdf;
  CountingStorage storage(fuzz::pages_of(data, size, kMaxPages));
  domain::DamageLog damage;
  const std::optional<parsing::PageDirectory> map = parsing::read_engine_page_map(storage, &damage);
  if (storage.most_reads_of_a_page() > 1) fail("a page was read more than once");
  if (map) {
    std::vector<bool> listed(storage.page_count(), false);
    for (const std::uint64_t page : map->live_pages()) {
      if (page >= storage.page_count()) fail("a live page lies past the end of the file");
      if (listed[page]) fail("a live page is listed twice");
      listed[page] = true;
      const std::uint32_t pid = map->entry(page).page_id();
      if (map->page_carrying(pid) != page) fail("a live page's id names another page");
      if (parsing::PageView(storage.read_page(page)).page_id() != pid) fail("a live page carries another id");
    }
    for (std::uint64_t page = 0; page < map->page_count(); ++page) {
      const parsing::PageStatus status = map->entry(page).status;
      if (status == parsing::PageStatus::NotRead) fail("a page has no status");
      if ((status == parsing::PageStatus::Live) != listed[page]) fail("a page's status and the live list differ");
    }
  }
  const auto layout = parsing::open_file_layout(storage, &damage);
  sink = layout->pages.live_pages().size() + damage.size();
  return 0;
}
