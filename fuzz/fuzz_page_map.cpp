// Fuzz target: the page map of engine files and the choice of the file's rules.
// Input: a file image, 4096-byte pages (the last one padded with zeros), at most
// kMaxPages. The map walk runs over a storage that counts its reads and checks
// what the walk promises: each page is read once at most (its head alone at
// most once more), every live page lies
// in the file and is listed once, and the page given for a page id carries that
// id. Then the rules are chosen as at opening (the plain walk when no map).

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
#include "sdf/parsing/engine_file_rules.h"
#include "sdf/parsing/file_rules.h"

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
  const std::optional<parsing::LivePages> map = parsing::read_engine_page_map(storage, &damage);
  if (storage.most_reads_of_a_page() > 1) fail("a page was read more than once");
  if (map) {
    std::vector<bool> listed(storage.page_count(), false);
    for (const std::uint64_t page : map->pages) {
      if (page >= storage.page_count()) fail("a live page lies past the end of the file");
      if (listed[page]) fail("a live page is listed twice");
      listed[page] = true;
    }
    if (map->page_by_id.size() != map->pages.size()) fail("live pages and page ids differ in number");
    for (const auto& [pid, page] : map->page_by_id) {
      if (page >= storage.page_count() || !listed[page]) fail("a page id names a page that is not live");
      if (parsing::PageView(storage.read_page(page)).page_id() != pid) fail("a page id names a page of another id");
    }
  }
  const auto rules = parsing::open_file_rules(storage, &damage);
  sink = rules->live_pages().size() + damage.size();
  return 0;
}
