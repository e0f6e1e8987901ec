// How much opening reads: one sweep over the file's pages, no page read (or
// decrypted) twice, for plain and engine files, through the page chain
// create_components builds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdf/application/sqlce_database.h"
#include "sdf/infrastructure/decrypting_storage.h"
#include "test_pages.h"

namespace sdf::application {
namespace {

using testing::Bytes;
using testing::MemoryPageStorage;
using testing::put_text;
using testing::put_u16;
using testing::put_u32;
using testing::TestPage;

constexpr std::uint64_t kDataPages = 300;
constexpr std::uint32_t kTablePid = 1500;  // the engine table's SysTablePageId

// One int column "id" holding `id`; `engine`: the row starts with its stored column count.
Bytes int_row(std::uint32_t id, bool engine) {
  Bytes row(9, 0);
  if (engine) put_u32(row, 0, 1);
  put_u32(row, 5, id);
  return row;
}

// Page 0 the header, page 1 the catalog (table T, column id), then kDataPages
// pages of T with one row each; engine files add their page map.
std::shared_ptr<MemoryPageStorage> table_file(bool engine) {
  auto storage = std::make_shared<MemoryPageStorage>();
  storage->add(Bytes(testing::kPageSize, 0));
  TestPage catalog;
  catalog.add_record(0, testing::table_record("T", engine ? kTablePid : 4))
      .add_record(1, testing::column_record("T", "id", 1, 3, 4));
  if (engine) {
    catalog.set_page_word(testing::page_word(4, 1027));
    put_u16(catalog.bytes(), 16, 1027);
  } else {
    catalog.set_data_page(3);
    put_text(catalog.bytes(), 3000, "__Sys");
  }
  storage->add(catalog);
  std::vector<std::uint64_t> mapped{1};
  for (std::uint32_t i = 0; i < kDataPages; ++i) {
    TestPage page;
    page.add_record(0, int_row(i, engine));
    if (engine) {
      page.set_page_word(testing::page_word(4, 1028 + i));
      put_u16(page.bytes(), 16, kTablePid);
    } else {
      page.set_data_page(4);
    }
    mapped.push_back(storage->add(page));
  }
  if (engine) testing::add_page_map(*storage, mapped);
  testing::write_check_values(*storage);
  return storage;
}

// "Decrypts" by inverting bytes 16.. of every page but the header, counting
// the pages it decrypts whole and the page starts it decrypts alone.
class CountingCipher : public domain::IPageCipher {
 public:
  bool verify_password() const override { return true; }
  Bytes decrypt_page(std::uint64_t page_number, domain::ByteView page) const override {
    ++decrypted;
    return invert_body(page_number, page.to_bytes());
  }
  domain::PageStart decrypt_page_start(std::uint64_t page_number, domain::ByteView page) const override {
    ++starts_decrypted;
    const Bytes start = invert_body(page_number, page.subview(0, domain::kPageStartSize).to_bytes());
    domain::PageStart out{};
    std::copy(start.begin(), start.end(), out.begin());
    return out;
  }
  mutable std::uint64_t decrypted = 0;
  mutable std::uint64_t starts_decrypted = 0;

 private:
  static Bytes invert_body(std::uint64_t page_number, Bytes bytes) {
    if (page_number != 0) {
      for (std::size_t i = 16; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
    }
    return bytes;
  }
};

class OpeningReads : public ::testing::TestWithParam<bool> {};

TEST_P(OpeningReads, ReadEachPageOnceAndFindEveryRow) {
  const bool engine = GetParam();
  const std::shared_ptr<MemoryPageStorage> file = table_file(engine);
  const std::uint64_t pages = file->page_count();
  file->reads = 0;
  file->head_reads = 0;
  const SqlceDatabase db(create_components(file, ""));
  EXPECT_EQ(db.layout(), engine ? "engine" : "plain");
  // The header twice (the storage opener, the rules), the map pages, every
  // page once at most.
  EXPECT_LE(file->reads, pages + 2);
  EXPECT_LE(file->head_reads, pages);
  EXPECT_EQ(db.count_rows("T"), kDataPages);
  EXPECT_TRUE(db.damage().empty());
}

TEST_P(OpeningReads, DecryptEachPageOnce) {
  const bool engine = GetParam();
  const std::shared_ptr<MemoryPageStorage> file = table_file(engine);
  for (std::uint64_t p = 1; p < file->page_count(); ++p) {  // stored "encrypted"
    for (std::size_t i = 16; i < testing::kPageSize; ++i) file->page(p)[i] = static_cast<std::uint8_t>(~file->page(p)[i]);
  }
  auto cipher = std::make_shared<CountingCipher>();
  auto decrypting = std::make_shared<infrastructure::DecryptingStorage>(file, cipher);
  const SqlceDatabase db(create_components(decrypting, ""));
  // An engine file's opening decrypts the start of each data page for its
  // owner and whole only the header, the map and the catalog; a plain file's
  // searches every page whole for the catalog.
  EXPECT_LE(cipher->decrypted, engine ? file->page_count() - kDataPages + 2 : file->page_count() + 2);
  EXPECT_LE(cipher->starts_decrypted, file->page_count());
  const std::uint64_t at_open = cipher->decrypted;
  // Each data page is decrypted whole once at most, then held by the cache.
  const std::uint64_t after_walk = at_open + (engine ? kDataPages : 0);
  EXPECT_EQ(db.count_rows("T"), kDataPages);
  EXPECT_EQ(cipher->decrypted, after_walk);
  EXPECT_EQ(db.count_rows("T"), kDataPages);
  EXPECT_EQ(cipher->decrypted, after_walk);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OpeningReads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Engine") : std::string("Plain"); });

}  // namespace
}  // namespace sdf::application
