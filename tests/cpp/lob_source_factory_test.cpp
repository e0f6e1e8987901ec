/*
 * Tests LobSourceFactory, which turns a large value's in-row bytes and declared length into a
 * lazily read source. Short values are cut from the row itself. Longer ones follow a list of
 * packed page ids, held either in the row or on an index page that the row names. The LobSources
 * fixture fills a shared MemoryPageStorage with pages and records each data page's payload by id.
 * It then builds factories over a plain sweep or over a directory that maps every page. The suites
 * cover lengths, chunking, batched reads of consecutive pages, falling back to the in-row bytes
 * with one finding, storage lifetime and page-class checks.
 */
#include "sdf/parsing/lob_source_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sdf/domain/lazy_lob.h"
#include "sdf/parsing/plain_page_sweep.h"
#include "test_pages.h"

namespace sdf::parsing {
namespace {

using domain::LazyLob;
using testing::Bytes;
using testing::kPageSize;
using testing::MemoryPageStorage;
using testing::pack_page_ids;
using testing::put_u32;

// The bytes a data page contributes: add_data_page records everything from offset 16 onward as
// payload, and the chain expectations count every full page as this many bytes.
constexpr std::uint64_t kPayload = 4080;

// Fills byte i with seed + 7 * i, wrapping mod 256; seed 3 gives 3, 10, 17, ..., so pages built
// from different seeds differ and a page read in the wrong place shows up.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// Each test starts from this fixture, so the first data page added gets page number 1.
class LobSources : public ::testing::Test {
 public:
  LobSources() { storage_->add(Bytes(kPageSize, 0)); }  // header page, page id 0

  // A data page carrying `id` whose payload is a pattern from `seed`.
  std::uint64_t add_data_page(std::uint32_t id, std::uint8_t seed) {
    // The pattern covers the whole page, and only the word at offset 4 is then overwritten with
    // the id.
    Bytes page = pattern(kPageSize, seed);
    put_u32(page, 4, id);
    // Keyed by id, so a second page with the same id replaces the first; this matches plain files
    // resolving an id to the later page.
    payload_by_id_[id] = Bytes(page.begin() + 16, page.end());  // a later page wins
    return storage_->add(page);
  }
  // `count` data pages carrying the ids first_id, first_id + 1, ...; returns the ids.
  std::vector<std::uint32_t> add_data_pages(std::size_t count, std::uint32_t first_id = 0x100) {
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < count; ++i) {
      ids.push_back(first_id + static_cast<std::uint32_t>(i));
      // Seeds i * 13 + 1 give neighbouring pages different contents.
      add_data_page(ids.back(), static_cast<std::uint8_t>(i * 13 + 1));
    }
    return ids;
  }
  // A page carrying `id` whose byte 6 (page class in its high half) is `byte6`.
  void add_page_of_class(std::uint32_t id, std::uint8_t byte6) {
    Bytes page(kPageSize, 0);
    // For ids below 65536 byte 6 is exactly `byte6`; bigger ids would also set its low four bits.
    put_u32(page, 4, std::uint32_t{byte6} << 16 | id);
    storage_->add(page);
  }
  // A page whose type byte (offset 6) is `type` and whose page-id list from
  // offset 16 is `ids`; returns the page id it carries.
  std::uint32_t add_index_page(const std::vector<std::uint32_t>& ids, std::uint8_t type = 0x90) {
    Bytes page(kPageSize, 0);
    // The page id is the low 20 bits, so the low nibble of `type` becomes id bits 16..19: type
    // 0x91 gives 0x10ABC, not 0xABC.
    const std::uint32_t word = std::uint32_t{type} << 16 | 0x0ABC;
    put_u32(page, 4, word);
    const Bytes list = pack_page_ids(ids);
    // A list longer than the page is cut at the page end, which bounds how many ids one index can
    // hold.
    std::copy(list.begin(), list.begin() + std::min<std::size_t>(list.size(), kPageSize - 16), page.begin() + 16);
    storage_->add(page);
    // Returned so callers can name this page from a row or from another list.
    return word & 0xFFFFF;
  }

 protected:
  // The value a chain over these ids holds: their pages' payloads in order, cut to `length`.
  Bytes chain_value(const std::vector<std::uint32_t>& ids, std::uint64_t length) {
    Bytes out;
    for (std::uint32_t id : ids) out.insert(out.end(), payload_by_id_[id].begin(), payload_by_id_[id].end());
    // Cuts the last page's surplus; tests always pass a length no greater than the joined
    // payloads.
    out.resize(length);
    return out;
  }
  LobSourceFactory plain_sources() {
    // The factory shares ownership of the storage, which lets a value outlive both the fixture's
    // pointer and the factory.
    return LobSourceFactory(storage_, std::make_shared<PageDirectory>(sweep_plain_pages(*storage_)));
  }
  // The pages of an engine file whose map names every page under the page id it carries.
  LobSourceFactory engine_sources() {
    // Every page is mapped under the id it carries, so engine-only checks such as the page class
    // of list entries apply.
    return LobSourceFactory(storage_, std::make_shared<PageDirectory>(testing::every_page_mapped(*storage_)));
  }

  // Shared so that the LazyLob lifetime test can drop the fixture's handle while reads still work.
  std::shared_ptr<MemoryPageStorage> storage_ = std::make_shared<MemoryPageStorage>();
  std::map<std::uint32_t, Bytes> payload_by_id_;
};

struct InlineCase {
  const char* name;
  std::uint64_t declared;
  std::size_t in_row;
  // min(declared, in_row): bytes missing from the row shorten the value, and nothing is padded.
  std::size_t expected;
};
// Lets gtest print the case name instead of raw struct bytes when a check fails.
void PrintTo(const InlineCase& c, std::ostream* os) { *os << c.name; }

class InRowValue : public LobSources, public ::testing::WithParamInterface<InlineCase> {};

TEST_P(InRowValue, IsTheFirstDeclaredBytesWithoutReadingPages) {
  const Bytes in_row = pattern(GetParam().in_row, 3);
  const LobSourceFactory r = plain_sources();
  const std::uint64_t reads = storage_->reads;
  const auto source = r.create_source(in_row, GetParam().declared);
  // An in-row value must not touch storage at all.
  EXPECT_EQ(storage_->reads, reads);
  EXPECT_EQ(source->length(), GetParam().expected);
  // An empty value has no chunks; any other in-row value is a single chunk.
  EXPECT_EQ(source->chunk_count(), GetParam().expected == 0 ? 0u : 1u);
  // The two flags mark text and single-byte text, as the text tests below show; plain bytes clear
  // both.
  const LazyLob lob(source, false, false);
  EXPECT_EQ(lob.read_bytes(), Bytes(in_row.begin(), in_row.begin() + GetParam().expected));
}

// 248 bytes is still read from the row, while the 249-byte chain case below moves to pages.
INSTANTIATE_TEST_SUITE_P(Lengths, InRowValue,
                         ::testing::Values(InlineCase{"Empty", 0, 0, 0},
                                           InlineCase{"EmptyWithBytesPresent", 0, 30, 0},
                                           InlineCase{"PrefixOfLongerInRowPart", 100, 200, 100},
                                           InlineCase{"AtInRowLimit", 248, 300, 248},
                                           InlineCase{"FewerBytesThanDeclared", 248, 10, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChainCase {
  const char* name;
  std::uint64_t declared;
  std::size_t pages;
  bool through_index;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class PageChain : public LobSources, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(PageChain, ReadsThePagesInListOrder) {
  const ChainCase& c = GetParam();
  std::vector<std::uint32_t> ids = add_data_pages(c.pages);
  // Reversing makes list order differ from page-number order, so a reader that walked the file
  // instead of the list would fail.
  std::reverse(ids.begin(), ids.end());  // chain order is the list's, not the file's
  const Bytes in_row = c.through_index ? pack_page_ids({add_index_page(ids)}) : pack_page_ids(ids);
  const LobSourceFactory r = plain_sources();

  const std::uint64_t reads = storage_->reads;
  const auto source = r.create_source(in_row, c.declared);
  // Creation reads only the index page when one is used; the data pages are read later, when
  // chunks are asked for.
  EXPECT_EQ(storage_->reads - reads, c.through_index ? 1u : 0u);  // data pages are read only on demand
  ASSERT_EQ(source->length(), c.declared);
  ASSERT_EQ(source->chunk_count(), c.pages);
  for (std::uint64_t i = 0; i + 1 < c.pages; ++i) EXPECT_EQ(source->read_chunk(i).size(), kPayload);
  // Only the last chunk is short: 4081 declared gives two chunks, of 4080 bytes and 1 byte.
  EXPECT_EQ(source->read_chunk(c.pages - 1).size(), c.declared - (c.pages - 1) * kPayload);
  EXPECT_EQ(LazyLob(source, false, false).read_bytes(), chain_value(ids, c.declared));
}

// 379440 is 93 full pages, the most a row lists directly; one more byte needs 94 pages and an
// index page. 1527 pages is the largest index list.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PageChain,
    ::testing::Values(ChainCase{"JustPastInRowLimit", 249, 1, false},
                      ChainCase{"OneFullPage", 4080, 1, false},
                      ChainCase{"OneByteOnSecondPage", 4081, 2, false},
                      ChainCase{"ThreeIdsInOneWord", 3 * 4080, 3, false},
                      ChainCase{"DirectLimit", 379440, 93, false},
                      ChainCase{"PastDirectLimit", 379441, 94, true},
                      ChainCase{"MostPagesAnIndexLists", 1527 * 4080, 1527, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A value's pages in list order, as indexes of the data pages added (page
// number index + 1); each run of consecutive pages is read at once, at most 32
// pages at a time, and a page on its own is read alone.
struct RunsCase {
  const char* name;
  std::vector<std::size_t> order;
  // Only multi-page runs are recorded, so a value whose pages are all apart expects an empty list.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // (first page, count) read at once
};
void PrintTo(const RunsCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::size_t> indexes(std::size_t first, std::size_t count) {
  std::vector<std::size_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = first + i;
  return out;
}

class ValueRuns : public LobSources, public ::testing::WithParamInterface<RunsCase> {};

TEST_P(ValueRuns, ReadConsecutivePagesAtOnce) {
  const RunsCase& c = GetParam();
  // Enough pages are added to cover the largest index in `order`.
  const std::vector<std::uint32_t> added = add_data_pages(*std::max_element(c.order.begin(), c.order.end()) + 1);
  std::vector<std::uint32_t> ids;
  for (const std::size_t k : c.order) ids.push_back(added[k]);
  // Five bytes short of full pages, so the last chunk is cut.
  const std::uint64_t length = ids.size() * kPayload - 5;  // the last page not full
  const LazyLob lob(plain_sources().create_source(pack_page_ids(ids), length), false, false);
  const Bytes expected = chain_value(ids, length);

  // Counters are reset after creation so only the reads done by read_into are counted.
  storage_->reads = 0;
  storage_->runs.clear();
  // Ten guard bytes of 0xEE after the value catch any write past its length.
  Bytes whole(length + 10, 0xEE);
  EXPECT_EQ(lob.read_into(whole.data(), whole.size()), length);
  EXPECT_EQ(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)), expected);
  EXPECT_EQ(whole[length], 0xEE) << "nothing is written past the value";
  // Worked case: {0, 1, 2, 6, 4, 5, 3} lies on pages 1, 2, 3, 7, 5, 6, 4. Pages 1..3 and 5..6 are
  // read as runs, while pages 7 and 4 stand alone and are not listed.
  EXPECT_EQ(storage_->runs, c.runs);
  EXPECT_EQ(storage_->reads, ids.size()) << "each page read once";
  EXPECT_EQ(lob.read_bytes(), expected);

  // Cut inside the second page: only the pages the bytes lie on are read.
  storage_->reads = 0;
  Bytes part(kPayload + 7);
  EXPECT_EQ(lob.read_into(part.data(), part.size()), part.size());
  EXPECT_EQ(part, Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(part.size())));
  // kPayload + 7 bytes end seven bytes into the second page, so exactly two pages are read.
  EXPECT_EQ(storage_->reads, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ValueRuns,
    ::testing::Values(RunsCase{"PartlyConsecutive", {0, 1, 2, 6, 4, 5, 3}, {{1, 3}, {5, 2}}},
                      RunsCase{"Descending", {3, 2, 1, 0}, {}},
                      RunsCase{"LongerThanOneRead", indexes(0, 70), {{1, 32}, {33, 32}, {65, 6}}},
                      RunsCase{"ConsecutiveAfterAGap", {5, 0, 1}, {{1, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LobSources, IgnoresTheTopFourBitsOfEachWord) {
  const std::vector<std::uint32_t> ids = add_data_pages(3);
  Bytes in_row = pack_page_ids(ids);
  // Byte 7 is the top byte of the first 8-byte word, so this sets its top four bits, which must
  // not change the ids read.
  in_row[7] |= 0xF0;
  const auto source = plain_sources().create_source(in_row, 3 * kPayload);
  EXPECT_EQ(LazyLob(source, false, false).read_bytes(), chain_value(ids, 3 * kPayload));
}

TEST_F(LobSources, DuplicatePageIdResolvesToTheLaterPage) {
  add_data_page(0x200, 1);
  const std::uint64_t later = add_data_page(0x200, 99);
  const auto source = plain_sources().create_source(pack_page_ids({0x200}), 500);
  const Bytes& page = storage_->page(later);
  // Expected bytes are taken from the later page's payload, bytes 16 to 516.
  EXPECT_EQ(LazyLob(source, false, false).read_bytes(), Bytes(page.begin() + 16, page.begin() + 16 + 500));
}

// References that cannot be resolved give their raw in-row bytes as the value.
struct FallbackCase {
  const char* name;
  std::uint64_t declared;
  // Builds the storage's pages and returns the in-row bytes.
  Bytes (*setup)(LobSources& fixture);
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class UnresolvedReference : public LobSources, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(UnresolvedReference, FallsBackToInRowBytesAndSaysWhy) {
  const Bytes in_row = GetParam().setup(*this);
  std::vector<domain::DamageFinding> faults;
  const auto source = plain_sources().create_source(in_row, GetParam().declared, &faults);
  ASSERT_EQ(faults.size(), 1u);
  // The finding must say that the in-row bytes were kept.
  EXPECT_NE(faults[0].message.find("its in-row bytes kept"), std::string::npos) << faults[0].message;
  // The fallback value is the raw in-row bytes whatever length was declared.
  EXPECT_EQ(source->length(), in_row.size());
  EXPECT_EQ(source->chunk_count(), in_row.empty() ? 0u : 1u);
  EXPECT_EQ(LazyLob(source, false, false).read_bytes(), in_row);
}

// Copies `ids` and appends one more id before packing.
Bytes ids_then(std::vector<std::uint32_t> ids, std::uint32_t extra) {
  ids.push_back(extra);
  return pack_page_ids(ids);
}

INSTANTIATE_TEST_SUITE_P(
    References, UnresolvedReference,
    ::testing::Values(
        FallbackCase{"FirstIdIsEndOfList", 5000,
                     [](LobSources& f) {
                       f.add_data_pages(2);
                       // A page carrying 0xFFFFF does not stop that id from ending the list, so
                       // the list is empty from its first slot.
                       f.add_data_page(0xFFFFF, 5);  // a page may carry the id that ends lists
                       return pack_page_ids({0xFFFFF, 0x100});
                     }},
        FallbackCase{"IdNoPageCarries", 5000,
                     [](LobSources& f) {
                       auto ids = f.add_data_pages(1);
                       return ids_then(ids, 0x777);
                     }},
        FallbackCase{"ListNamesOnePageTwice", 3 * 4080,
                     [](LobSources& f) {
                       auto ids = f.add_data_pages(2);
                       // 3 * 4080 needs three pages, and the third slot names the first page
                       // again.
                       return pack_page_ids({ids[0], ids[1], ids[0]});
                     }},
        FallbackCase{"ListNamesARecordPage", 2 * 4080,
                     [](LobSources& f) {
                       auto ids = f.add_data_pages(1);
                       // 0x40 is class 4 in byte 6, a page of records, not value bytes.
                       f.add_page_of_class(0x200, 0x40);  // byte 6 of a page of records
                       return pack_page_ids({ids[0], 0x200});
                     }},
        FallbackCase{"ListNamesAnIndexPage", 2 * 4080,
                     [](LobSources& f) {
                       auto ids = f.add_data_pages(1);
                       // An index page is only valid as the single id of an indexed value, not
                       // inside a direct list.
                       return pack_page_ids({ids[0], f.add_index_page({})});
                     }},
        FallbackCase{"ListNamesTheHeaderPage", 2 * 4080,
                     [](LobSources& f) {
                       auto ids = f.add_data_pages(1);
                       return pack_page_ids({ids[0], 0});  // page 0 carries page id 0
                     }},
        FallbackCase{"ListEndsEarly", 3 * 4080,
                     [](LobSources& f) {
                       auto ids = f.add_data_pages(2);
                       return pack_page_ids(ids);  // third slot holds 0xFFFFF
                     }},
        FallbackCase{"WordCutShort", 4 * 4080,
                     [](LobSources& f) {
                       Bytes b = pack_page_ids(f.add_data_pages(4));
                       b.pop_back();  // the second word, holding id 4, is not whole
                       return b;
                     }},
        FallbackCase{"IndexTypeByte91", 379441,
                     [](LobSources& f) {
                       // Plain files compare the whole type byte, so 0x91 is not taken as an index
                       // page; its page also carries id 0x10ABC.
                       return pack_page_ids({f.add_index_page(f.add_data_pages(94), 0x91)});
                     }},
        FallbackCase{"IndexTypeByte80", 379441,
                     [](LobSources& f) {
                       // Class 8 is not the index class in either layout.
                       return pack_page_ids({f.add_index_page(f.add_data_pages(94), 0x80)});
                     }},
        FallbackCase{"IndexIdNoPageCarries", 379441,
                     [](LobSources& f) {
                       f.add_data_pages(94);
                       return pack_page_ids({0x9999});
                     }},
        FallbackCase{"IndexIdIsEndOfList", 379441,
                     [](LobSources& f) {
                       f.add_data_pages(94);
                       return pack_page_ids({0xFFFFF});
                     }},
        FallbackCase{"IndexListsTooFewPages", 379441,
                     [](LobSources& f) {
                       std::vector<std::uint32_t> ids = f.add_data_pages(93);
                       // 93 pages cannot hold 379441 bytes, and the list ends before the 94th.
                       ids.push_back(0xFFFFF);  // a list of 93 whole words ends only at its marker
                       return pack_page_ids({f.add_index_page(ids)});
                     }},
        FallbackCase{"MorePagesThanAnIndexLists", 1527 * 4080 + 1,
                     [](LobSources& f) {
                       // One byte past 1527 full pages needs 1528 pages, more than any index
                       // lists.
                       return pack_page_ids({f.add_index_page(f.add_data_pages(1528))});
                     }},
        FallbackCase{"EmptyInRowPart", 100000, [](LobSources&) { return Bytes{}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LobSources, LazyLobReadsItsPagesOnEveryRead) {
  const std::vector<std::uint32_t> ids = add_data_pages(3);
  const std::uint64_t length = 2 * kPayload + 17;
  // Text flag set, so the copy below must report is_text as well.
  const LazyLob lob(plain_sources().create_source(pack_page_ids(ids), length), true, false);
  const LazyLob copy = lob;  // NOLINT: the copy is what is tested
  const Bytes expected = chain_value(ids, length);

  const std::uint64_t before = storage_->reads;
  EXPECT_EQ(lob.read_bytes(), expected);
  // No caching: each full read fetches all three pages again, and the copy fetches them once more.
  EXPECT_EQ(storage_->reads - before, 3u);
  EXPECT_EQ(copy.read_bytes(), expected);
  EXPECT_EQ(storage_->reads - before, 6u);
  // Copies share one source rather than duplicating it.
  EXPECT_EQ(copy.source(), lob.source());
  EXPECT_TRUE(copy.is_text());

  Bytes joined;
  std::vector<std::size_t> sizes;
  for (const Bytes& chunk : lob.chunks()) {
    sizes.push_back(chunk.size());
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  }
  // Chunks follow pages: two full payloads, then the 17-byte tail.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kPayload, kPayload, 17}));
  EXPECT_EQ(joined, expected);
}

TEST_F(LobSources, LazyLobOutlivesFactoryAndStorageOwner) {
  const std::vector<std::uint32_t> ids = add_data_pages(2);
  const Bytes expected = chain_value(ids, 5000);
  std::unique_ptr<LazyLob> lob;
  {
    const LobSourceFactory r = plain_sources();
    lob = std::make_unique<LazyLob>(r.create_source(pack_page_ids(ids), 5000), false, false);
  }
  std::weak_ptr<MemoryPageStorage> alive = storage_;
  // The lob alone must now keep the storage alive through the source.
  storage_.reset();
  ASSERT_FALSE(alive.expired());
  EXPECT_EQ(lob->read_bytes(), expected);
  lob.reset();
  // Dropping the last lob releases the storage.
  EXPECT_TRUE(alive.expired());
}

TEST_F(LobSources, LazyLobTextUsesItsSingleByteFlag) {
  const auto r = plain_sources();
  const Bytes stored{0x41, 0x00, 0xE9, 0x00};
  // Without the single-byte flag the bytes are read two at a time: 0x0041 and 0x00E9 become UTF-8
  // "A" and "\xC3\xA9".
  EXPECT_EQ(LazyLob(r.create_source(stored, 4), true, false).read_text(), "A\xC3\xA9");
  // With it, each byte is its own code point, so the zero bytes stay and 0xE9 still becomes two
  // UTF-8 bytes.
  EXPECT_EQ(LazyLob(r.create_source(stored, 4), true, true).read_text(), std::string("A\0\xC3\xA9\0", 5));
}

struct IndexClassCase {
  const char* name;
  std::uint8_t byte6;  // page class in bits 4..7, page id bits 16..19 in bits 0..3
  bool engine_index;
  // Whether each layout accepts the page as an index page.
  bool plain_index;
};
void PrintTo(const IndexClassCase& c, std::ostream* os) { *os << c.name; }

// In engine files a value's page of the map's, a table header's, a record
// page's or an index page's class holds no value bytes: the value keeps its
// in-row bytes and says so. Pages of class 5, as real values use, and of the
// classes nothing else claims are read.
TEST_F(LobSources, EngineValuePagesOfAnotherKindAreRefused) {
  // Classes 0 and 7 are the same class nibble for an id below 65536; 7 is left out, and 9 is tried
  // alone.
  for (const std::uint8_t page_class : {0, 1, 2, 3, 4, 5, 6, 8, 9}) {
    SCOPED_TRACE(static_cast<int>(page_class));
    const std::uint32_t id = 0x300 + page_class;
    // The class goes in the high nibble of byte 6.
    add_page_of_class(id, static_cast<std::uint8_t>(page_class << 4));
    // The data page uses ids from 0x400 + class so they never collide with the 0x300 range of the
    // page under test.
    const Bytes in_row = pack_page_ids({add_data_pages(1, 0x400 + page_class)[0], id});
    std::vector<domain::DamageFinding> faults;
    const auto source = engine_sources().create_source(in_row, 2 * kPayload, &faults);
    // Classes 1..4 and 9 are refused; 0, 5, 6 and 8 are read as value pages.
    const bool refused = page_class >= 1 && page_class <= 4 ? true : page_class == 9;
    EXPECT_EQ(source->length(), refused ? in_row.size() : 2 * kPayload);
    ASSERT_EQ(faults.size(), refused ? 1u : 0u);
    if (refused) {
      EXPECT_EQ(faults[0].kind, domain::DamageKind::WrongPageKind);
    }
  }
}

class IndexPageKind : public LobSources, public ::testing::WithParamInterface<IndexClassCase> {};

// Engine files know an index page by its class (9), whatever page id bits
// 16..19 put in the low half of byte 6; plain files compare the whole byte.
TEST_P(IndexPageKind, EngineFilesTestThePageClass) {
  // 94 pages force 379441 bytes through an index page.
  const std::vector<std::uint32_t> ids = add_data_pages(94);
  const Bytes in_row = pack_page_ids({add_index_page(ids, GetParam().byte6)});
  // Engine files test only the class nibble, so 0x91 and 0x9F pass although their page ids exceed
  // 65535.
  EXPECT_EQ(engine_sources().create_source(in_row, 379441)->length(), GetParam().engine_index ? 379441u : in_row.size());
  EXPECT_EQ(plain_sources().create_source(in_row, 379441)->length(), GetParam().plain_index ? 379441u : in_row.size());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, IndexPageKind,
    ::testing::Values(IndexClassCase{"Class9LowPageId", 0x90, true, true},
                      IndexClassCase{"Class9PageIdAbove65535", 0x91, true, false},
                      IndexClassCase{"Class9HighestPageIds", 0x9F, true, false},
                      IndexClassCase{"Class8", 0x80, false, false},
                      IndexClassCase{"Class10", 0xA0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdf::parsing
