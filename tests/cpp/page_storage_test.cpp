/*
 * Tests the page sources the opener assembles and the order in which they fail. FileStorage serves
 * single pages through one reused buffer, copies runs into a caller's buffer, and reads page
 * starts in batches. MemoryStorage is built from an image. DecryptingStorage verifies the password
 * once when built and decrypts each page it reads. open_page_storage reads the mode at header
 * offset 184 to choose plain or decrypting storage. PageCache holds recently read pages and serves
 * heads and starts from them. FakeCipher, StartCipher and CountingSource record what each layer
 * asks of the one beneath it.
 */
#include "sdf/infrastructure/file_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sdf/domain/exceptions.h"
#include "sdf/infrastructure/decrypting_storage.h"
#include "sdf/infrastructure/memory_storage.h"
#include "sdf/infrastructure/page_cache.h"
#include "sdf/application/file_opener.h"
#include "test_pages.h"

namespace sdf::infrastructure {
namespace {

using domain::Bytes;
using domain::ByteView;
using domain::EncryptionMode;
using domain::kPageSize;
namespace fs = std::filesystem;
using application::open_page_storage;
using application::OpenedStorage;
using application::read_encryption_mode;

// Pages whose every byte is the page number plus one; mode at header offset 184.
Bytes numbered_pages(std::size_t pages, std::uint32_t mode = 0) {
  // Every byte of page p is p + 1 cut to eight bits, so any byte read identifies its page. The
  // mode then overwrites page 0's bytes 184..187, which are zero for mode 0.
  Bytes out(pages * kPageSize);
  for (std::size_t p = 0; p < pages; ++p) {
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(p * kPageSize), kPageSize,
                static_cast<std::uint8_t>(p + 1));
  }
  if (pages > 0) testing::put_u32(out, 184, mode);
  return out;
}

// A fresh directory per test, removed afterwards.
class TempFiles : public ::testing::Test {
 protected:
  // Names the directory after the suite and the test, replacing the slashes of parameterized names
  // so it stays one path component. It also clears anything an earlier run left there.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("sdf_file_storage_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const Bytes& content) {
    // The stream closes when the function returns, so the bytes are on disk before a storage opens
    // the returned path.
    const std::string path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return path;
  }
  // A path in the test directory that is never written.
  std::string missing() const { return (dir_ / "missing.sdf").string(); }

  fs::path dir_;
};

// Records what the storage asks of its cipher; "decrypts" by inverting every byte.
class FakeCipher : public domain::IPageCipher {
 public:
  explicit FakeCipher(bool password_ok) : password_ok_(password_ok) {}
  bool verify_password() const override {
    ++verify_calls;
    return password_ok_;
  }
  // Inverts every byte, header included, and records page numbers in call order, so tests can
  // check which pages were decrypted and how often.
  Bytes decrypt_page(std::uint64_t page_number, ByteView page) const override {
    decrypted.push_back(page_number);
    Bytes out = page.to_bytes();
    for (auto& b : out) b = static_cast<std::uint8_t>(~b);
    return out;
  }
  // The counters are mutable because the cipher's overrides are const.
  mutable int verify_calls = 0;
  mutable std::vector<std::uint64_t> decrypted;

 private:
  bool password_ok_;
};

// Returns the message of the first E that call throws, or a marker when none is thrown so the
// comparison shows it; an exception of another type passes through and fails the test.
template <typename E>
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception>";
}

using FileStorageTest = TempFiles;

TEST_F(FileStorageTest, CountsWholePagesAndReadsEachInPlace) {
  FileStorage storage(write("three.sdf", numbered_pages(3)));
  ASSERT_EQ(storage.page_count(), 3u);
  // Reads out of order (2, 0, 1) and checks the first and last byte of each page.
  for (std::uint64_t p : {2u, 0u, 1u}) {
    const ByteView page = storage.read_page(p);
    ASSERT_EQ(page.size(), kPageSize);
    EXPECT_EQ(page[0], p + 1);
    EXPECT_EQ(page[kPageSize - 1], p + 1);
  }
}

// Paths reach the storage as UTF-8; Windows opens them as UTF-16, where the
// narrow file functions would read them in the local code page.
TEST_F(FileStorageTest, OpensAFileWhoseNameIsNotAscii) {
  const fs::path path = dir_ / fs::path(u8"Zoë Ærø 数据 🗄.sdf");
  {
    const Bytes content = numbered_pages(2);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  const std::u8string name = path.u8string();
  // The UTF-8 bytes of the char8_t string are copied unchanged into the std::string the storage
  // takes.
  FileStorage storage(std::string(name.begin(), name.end()));
  ASSERT_EQ(storage.page_count(), 2u);
  EXPECT_EQ(storage.read_page(1)[0], 2u);
}

TEST_F(FileStorageTest, OnePageFileHoldsTheHeader) {
  const Bytes content = numbered_pages(1, 3);
  // FileStorage does not interpret the mode: a mode 3 header comes back byte for byte.
  FileStorage storage(write("one.sdf", content));
  EXPECT_EQ(storage.page_count(), 1u);
  EXPECT_EQ(storage.read_page(0).to_bytes(), content);
}

TEST_F(FileStorageTest, RefusesPageNumbersFromPageCount) {
  FileStorage storage(write("two.sdf", numbered_pages(2)));
  EXPECT_NO_THROW(storage.read_page(1));
  // The bound is page_count, so page 2 of two is refused, and UINT64_MAX gets the same
  // out_of_range message.
  EXPECT_EQ(message_of<std::out_of_range>([&] { storage.read_page(2); }), "page number out of range");
  EXPECT_EQ(message_of<std::out_of_range>([&] { storage.read_page(UINT64_MAX); }), "page number out of range");
}

TEST_F(FileStorageTest, EveryReadReusesOneBuffer) {
  FileStorage storage(write("two.sdf", numbered_pages(2)));
  // read_page returns a view into the storage's single buffer, so a view is valid only until the
  // next read.
  const ByteView first = storage.read_page(0);
  const ByteView second = storage.read_page(1);
  EXPECT_EQ(first.data(), second.data());
  EXPECT_EQ(first[0], 2) << "the first view now shows the second page";
}

TEST_F(FileStorageTest, FailedReadIsNotClearedForLaterReads) {
  const std::string path = write("shrinks.sdf", numbered_pages(2));
  FileStorage storage(path);
  // The storage keeps the page count found when it opened, so page 1 passes the bound check and
  // fails in the read. Afterwards even page 0, still in the file, fails.
  fs::resize_file(path, kPageSize);  // page 1 vanishes after the size check
  EXPECT_EQ(message_of<std::runtime_error>([&] { storage.read_page(1); }), "failed to read page 1");
  EXPECT_EQ(message_of<std::runtime_error>([&] { storage.read_page(0); }), "failed to read page 0");
}

// A run read at once gives what reading its pages one by one gives, and a run
// reaching past the end fails as its first page past the end would.
struct RunCase {
  const char* name;
  // first and count name the run; past_the_end marks runs that must be refused with the range
  // message.
  std::uint64_t first;
  std::uint64_t count;
  bool past_the_end;
};

class FileStorageRuns : public TempFiles, public ::testing::WithParamInterface<RunCase> {};

TEST_P(FileStorageRuns, EqualPageByPageReads) {
  const RunCase& c = GetParam();
  const Bytes content = numbered_pages(4);
  FileStorage storage(write("four.sdf", content));
  // Page 1's view is taken first so the test can check that the run writes only into the caller's
  // buffer. That buffer has room for at most four pages, which CountOverflows would exceed.
  const ByteView held = storage.read_page(1);
  Bytes run(std::min<std::uint64_t>(c.count, 4) * kPageSize, 0xEE);  // room for the pages inside the file
  if (c.past_the_end) {
    EXPECT_EQ(message_of<std::out_of_range>([&] { storage.read_pages(c.first, c.count, run.data()); }),
              "page number out of range");
  } else {
    storage.read_pages(c.first, c.count, run.data());
    const auto first = content.begin() + static_cast<std::ptrdiff_t>(c.first * kPageSize);
    EXPECT_EQ(run, Bytes(first, first + static_cast<std::ptrdiff_t>(c.count * kPageSize)));
  }
  EXPECT_EQ(held[0], 2u) << "a run leaves the page buffer as it was";
  EXPECT_EQ(storage.read_page(3)[0], 4u) << "a refused run fails no later read";
}

// CountOverflows: 1 + UINT64_MAX wraps to 0 in 64 bits, yet the run must still be refused. Empty
// reads nothing and compares two empty buffers.
INSTANTIATE_TEST_SUITE_P(Runs, FileStorageRuns, ::testing::Values(
    RunCase{"WholeFile", 0, 4, false}, RunCase{"Middle", 1, 2, false}, RunCase{"LastPage", 3, 1, false},
    RunCase{"Empty", 2, 0, false}, RunCase{"OnePagePastTheEnd", 2, 3, true},
    RunCase{"StartsAtTheEnd", 4, 1, true}, RunCase{"CountOverflows", 1, UINT64_MAX, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileStorageTest, RunCutShortFailsAtItsFirstPageNotWhollyRead) {
  const std::string path = write("shrinks.sdf", numbered_pages(4));
  FileStorage storage(path);
  // The storage still counts four pages, so the run passes the bound check and fails at page 2,
  // the first not wholly present. Later reads of pages 0 and 1 fail too, as a failed read
  // persists.
  fs::resize_file(path, 2 * kPageSize + 100);  // page 2 is cut, page 3 gone, after the size check
  Bytes run(4 * kPageSize);
  EXPECT_EQ(message_of<std::runtime_error>([&] { storage.read_pages(0, 4, run.data()); }), "failed to read page 2");
  EXPECT_EQ(run[kPageSize], 2u) << "the pages before it were read";
  EXPECT_EQ(message_of<std::runtime_error>([&] { storage.read_pages(0, 1, run.data()); }), "failed to read page 0");
  EXPECT_EQ(message_of<std::runtime_error>([&] { storage.read_page(1); }), "failed to read page 1");
}

// Starts read together: pages near each other, with gaps, spread over more
// than one window of the file, out of order and named twice, each start taken
// from its own page at its own offsets.
TEST_F(FileStorageTest, StartsReadTogetherAreThoseOfEachPage) {
  // More than two windows of pages, so the batch crosses windows. Byte i is page * 7 + offset cut
  // to eight bits, and each page's number sits at offset 8, so a start copied from the wrong page
  // or offset differs.
  constexpr std::size_t kPages = 2 * FileStorage::kWindowPages + 40;
  Bytes content(kPages * kPageSize);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i / kPageSize * 7 + i % kPageSize);
  for (std::size_t p = 0; p < kPages; ++p) testing::put_u32(content, p * kPageSize + 8, static_cast<std::uint32_t>(p));
  FileStorage storage(write("many.sdf", content));
  // Near pages, a gap, an earlier page, a duplicate and page 0. The loop then adds pages from 100
  // in steps of 1 + p % 97 (100, 104, 112, ...), and finally the last page.
  std::vector<std::uint64_t> pages = {3, 4, 5, 7, 12, 18, 2, 2, 0};
  for (std::uint64_t p = 100; p < kPages - 2; p += 1 + p % 97) pages.push_back(p);
  pages.push_back(kPages - 1);
  std::vector<domain::PageStart> starts(pages.size());
  storage.read_page_starts(pages, starts);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto first = content.begin() + static_cast<std::ptrdiff_t>(pages[i] * kPageSize);
    EXPECT_EQ(Bytes(starts[i].begin(), starts[i].end()), Bytes(first, first + domain::kPageStartSize)) << "page " << pages[i];
  }
}

TEST_F(FileStorageTest, StartsReadTogetherFailAsPagesReadAlone) {
  const std::string path = write("five.sdf", numbered_pages(5));
  FileStorage storage(path);
  std::vector<domain::PageStart> starts(3);
  const std::vector<std::uint64_t> past_end = {1, 2, 5};
  // Page 5 of five gets the same range message as a single read.
  EXPECT_EQ(message_of<std::out_of_range>([&] { storage.read_page_starts(past_end, starts); }), "page number out of range");
  fs::resize_file(path, 3 * kPageSize);  // pages 3 and 4 vanish after the size check
  const std::vector<std::uint64_t> vanished = {2, 3, 4};
  // After the cut, pages 3 and 4 are still counted, so the batch fails at page 3. Page 2, read
  // before it, is in starts[0], and all its bytes are 3.
  EXPECT_EQ(message_of<std::runtime_error>([&] { storage.read_page_starts(vanished, starts); }), "failed to read page 3");
  EXPECT_EQ(starts[0][0], 3u) << "the pages before the failing one were read";
}

TEST_F(FileStorageTest, RefusesFilesWithoutAHeaderPageWhenOpened) {
  // Construction refuses a file of 0 bytes or one byte short of a page, and a file it cannot open;
  // each message carries the path.
  for (const std::size_t size : {std::size_t{0}, kPageSize - 1}) {
    const std::string short_file = write("short.sdf", Bytes(size, 0));
    EXPECT_EQ(message_of<std::runtime_error>([&] { FileStorage{short_file}; }),
              "file is smaller than one page, not a valid .sdf: " + short_file);
  }
  const std::string gone = missing();
  EXPECT_EQ(message_of<std::runtime_error>([&] { FileStorage{gone}; }), "cannot open file: " + gone);
}

TEST_F(FileStorageTest, ReadsTheHeaderOfAFileThatIsNotWholePagesButRefusesToCountIt) {
  Bytes content = numbered_pages(1, 3);
  content.resize(5000);
  const std::string odd = write("odd.sdf", content);
  // A 5000-byte file passes construction, which needs only one whole page, and its header can be
  // read; the whole-page rule is enforced by page_count.
  FileStorage storage(odd);
  EXPECT_EQ(storage.read_page(0)[100], 1);
  EXPECT_EQ(message_of<std::runtime_error>([&] { storage.page_count(); }),
            "file size is not a multiple of page size, not a valid .sdf: " + odd);
}

TEST_F(FileStorageTest, ReadsAFileCutInsideAPageUpToItsLastWholePageWhenAsked) {
  Bytes content = numbered_pages(3);
  content.resize(2 * kPageSize + 100);
  const std::string cut = write("cut.sdf", content);
  // With whole_pages_only false, only whole pages count: 2 * 4096 + 100 bytes give two pages and
  // 100 bytes past the last. Page 2 is out of range, and from_image with false counts the same
  // way.
  FileStorage storage(cut, /*whole_pages_only=*/false);
  ASSERT_EQ(storage.page_count(), 2u);
  EXPECT_EQ(storage.bytes_past_last_page(), 100u);
  EXPECT_EQ(storage.read_page(1)[kPageSize - 1], 2);
  EXPECT_EQ(message_of<std::out_of_range>([&] { storage.read_page(2); }), "page number out of range");
  MemoryStorage image = MemoryStorage::from_image(ByteView(content.data(), content.size()), false);
  EXPECT_EQ(image.page_count(), 2u);
}

struct ImageCase {
  const char* name;
  std::size_t size;
  // UINT64_MAX marks an image from_image must refuse; any other value is the page count it must
  // give.
  std::uint64_t pages;  // UINT64_MAX: refused
};

class MemoryImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(MemoryImage, HoldsWholePagesOnly) {
  const Bytes image = numbered_pages(3);
  const ByteView view(image.data(), GetParam().size);
  if (GetParam().pages == UINT64_MAX) {
    // By default, from_image takes only a whole number of pages and otherwise throws
    // invalid_argument.
    EXPECT_EQ(message_of<std::invalid_argument>([&] { MemoryStorage::from_image(view); }),
              "file image is not a whole number of pages: " + std::to_string(GetParam().size));
    return;
  }
  MemoryStorage storage = MemoryStorage::from_image(view);
  ASSERT_EQ(storage.page_count(), GetParam().pages);
  for (std::uint64_t p = 0; p < GetParam().pages; ++p) EXPECT_EQ(storage.read_page(p)[kPageSize - 1], p + 1);
  // The page just past the count is refused; for the empty image that is page 0.
  EXPECT_EQ(message_of<std::out_of_range>([&] { storage.read_page(GetParam().pages); }), "page number out of range");
}

INSTANTIATE_TEST_SUITE_P(Images, MemoryImage, ::testing::Values(
    ImageCase{"Empty", 0, 0}, ImageCase{"OnePage", kPageSize, 1}, ImageCase{"ThreePages", 3 * kPageSize, 3},
    ImageCase{"OneByteShort", 3 * kPageSize - 1, UINT64_MAX}, ImageCase{"OneByteOver", kPageSize + 1, UINT64_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecryptingStorageTest, VerifiesThePasswordOnceAndDecryptsPagesOfItsSource) {
  auto cipher = std::make_shared<FakeCipher>(true);
  // The password is verified once, while the storage is built, and no page is decrypted until
  // read. Reads decrypt in request order (1, then 0), and page_count and the range check come from
  // the source.
  DecryptingStorage storage(std::make_shared<MemoryStorage>(MemoryStorage::from_image(numbered_pages(2))), cipher);
  EXPECT_EQ(cipher->verify_calls, 1);
  EXPECT_TRUE(cipher->decrypted.empty());
  EXPECT_EQ(storage.page_count(), 2u);
  EXPECT_EQ(storage.read_page(1)[100], static_cast<std::uint8_t>(~2));
  EXPECT_EQ(storage.read_page(0)[0], static_cast<std::uint8_t>(~1));
  EXPECT_EQ(cipher->decrypted, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(cipher->verify_calls, 1);
  EXPECT_EQ(message_of<std::out_of_range>([&] { storage.read_page(2); }), "page number out of range");
}

using DecryptingFileTest = TempFiles;

TEST_F(DecryptingFileTest, WrongPasswordFailsOnlyAfterTheSizeChecks) {
  auto refusing = std::make_shared<FakeCipher>(false);
  auto good = std::make_shared<FileStorage>(write("good.sdf", numbered_pages(1)));
  // A wrong password throws from the constructor.
  EXPECT_EQ(message_of<domain::InvalidPasswordException>([&] { DecryptingStorage(good, refusing); }),
            "password verification failed");
  auto unasked = std::make_shared<FakeCipher>(false);
  const std::string odd = write("odd.sdf", Bytes(5000, 0));
  // For a 5000-byte file, the source's page_count throws first and the cipher is never asked, so
  // size errors come before password errors.
  EXPECT_EQ(message_of<std::runtime_error>([&] { DecryptingStorage(std::make_shared<FileStorage>(odd), unasked); }),
            "file size is not a multiple of page size, not a valid .sdf: " + odd);
  EXPECT_EQ(unasked->verify_calls, 0);
}

// ---------------------------------------------------------------- opening a source

using OpenPageStorageTest = TempFiles;

TEST_F(OpenPageStorageTest, OpensAnUnencryptedFileWithoutPassword) {
  // Mode 0 with no password gives NONE and a storage that reads the pages as stored.
  OpenedStorage opened = open_page_storage(std::make_shared<FileStorage>(write("plain.sdf", numbered_pages(3))), "");
  EXPECT_EQ(opened.encryption_mode, EncryptionMode::NONE);
  EXPECT_EQ(opened.storage->page_count(), 3u);
  EXPECT_EQ(opened.storage->read_page(2)[0], 3);
}

TEST(OpenMemorySource, AppliesTheHeaderPolicyToAnySource) {
  auto plain = std::make_shared<MemoryStorage>(MemoryStorage::from_image(numbered_pages(2)));
  const OpenedStorage opened = open_page_storage(plain, "");
  // Any page source goes through the same header check: a mode 0 source is handed back as the same
  // object, and a mode 3 source without a password is refused.
  EXPECT_EQ(opened.storage, plain) << "an unencrypted source is read as it is";
  auto encrypted = std::make_shared<MemoryStorage>(MemoryStorage::from_image(numbered_pages(2, 3)));
  EXPECT_EQ(message_of<std::runtime_error>([&] { open_page_storage(encrypted, ""); }),
            "file is password-protected, password required");
}

TEST_F(OpenPageStorageTest, ReportsTheHeaderModeUnchanged) {
  // The mode is returned as the header's raw u32 even for values with no named mode, such as 7 and
  // 0xFFFFFFFF; each round rewrites the same file.
  for (std::uint32_t mode : {0u, 1u, 2u, 3u, 4u, 7u, 0xFFFFFFFFu}) {
    const std::string path = write("mode.sdf", numbered_pages(1, mode));
    EXPECT_EQ(static_cast<std::uint32_t>(read_encryption_mode(path)), mode);
  }
}

TEST_F(OpenPageStorageTest, ReadsTheModeOfAFileItCannotOpen) {
  Bytes content = numbered_pages(2, 4);
  content.resize(5000);
  const std::string path = write("odd.sdf", content);
  // The mode is still read from a 5000-byte file, which FileStorage could not count; 4 is
  // AES256_SHA512.
  EXPECT_EQ(read_encryption_mode(path), EncryptionMode::AES256_SHA512);
}

struct OpenCase {
  const char* name;
  std::size_t size;        // bytes written; SIZE_MAX: no file at all
  std::uint32_t mode;      // header mode, when the file holds offset 184
  const char* password;
  const char* message;     // a trailing ": " means the path follows
};

class OpenErrorOrder : public TempFiles, public ::testing::WithParamInterface<OpenCase> {};

// Each case has two faults; the message tells which check runs first.
TEST_P(OpenErrorOrder, ReportsTheFirstFault) {
  const OpenCase& c = GetParam();
  std::string path = missing();
  if (c.size != SIZE_MAX) {
    Bytes content(c.size, 0);
    // The mode is written only when the file reaches bytes 184..187; a shorter file has no mode to
    // read.
    if (c.size >= 188) testing::put_u32(content, 184, c.mode);
    path = write("case.sdf", content);
  }
  std::string expected = c.message;
  // A message ending in a colon and space gets the path appended, as file errors carry it.
  if (expected.size() >= 2 && expected.compare(expected.size() - 2, 2, ": ") == 0) expected += path;
  std::string actual;
  try {
    // The FileStorage is built inside the try, so its constructor's errors are caught and compared
    // like the opener's.
    open_page_storage(std::make_shared<FileStorage>(path), c.password);
    actual = "<opened>";
  } catch (const std::exception& e) {
    actual = e.what();
  }
  EXPECT_EQ(actual, expected);
}

// Missing and short files fail in FileStorage's constructor whatever the mode or password. With no
// password, mode 0 with an odd size gives the size error, while modes 1, 3 and 7 give password
// required first. With a password, mode 0 is unsupported and a 41-character password too long,
// both before the size is checked. Mode 3 with a password checks size before password, and a
// whole-page file then fails verification.
INSTANTIATE_TEST_SUITE_P(
    Opening, OpenErrorOrder,
    ::testing::Values(
        OpenCase{"Missing", SIZE_MAX, 0, "", "cannot open file: "},
        OpenCase{"Empty", 0, 0, "", "file is smaller than one page, not a valid .sdf: "},
        OpenCase{"ShortAndEncrypted", 4095, 3, "", "file is smaller than one page, not a valid .sdf: "},
        OpenCase{"ShortWithPassword", 4095, 0, "pw", "file is smaller than one page, not a valid .sdf: "},
        OpenCase{"OddSizeNoPassword", 5000, 0, "", "file size is not a multiple of page size, not a valid .sdf: "},
        OpenCase{"OddSizeEncryptedNoPassword", 5000, 3, "", "file is password-protected, password required"},
        OpenCase{"Mode1NoPassword", 4096, 1, "", "file is password-protected, password required"},
        OpenCase{"Mode7NoPassword", 4096, 7, "", "file is password-protected, password required"},
        OpenCase{"OddSizeMode0WithPassword", 5000, 0, "pw", "unsupported .sdf encryption mode: 0"},
        OpenCase{"OddSizeLongPassword", 5000, 0, "12345678901234567890123456789012345678901",
                 "password exceeds maximum supported length"},
        OpenCase{"OddSizeMode3WithPassword", 5000, 3, "pw",
                 "file size is not a multiple of page size, not a valid .sdf: "},
        OpenCase{"WrongPassword", 8192, 3, "pw", "password verification failed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdf::infrastructure

namespace sdf::infrastructure {
namespace {

// A source of `pages` numbered pages that counts its full reads and its head
// reads (the test storage's counters).
class CountingSource : public testing::MemoryPageStorage {
 public:
  explicit CountingSource(std::size_t pages) {
    // Copies numbered_pages into the test storage page by page; page 0 has zeros at 184..187 from
    // mode 0.
    const Bytes image = numbered_pages(pages);
    for (std::size_t i = 0; i < pages; ++i) {
      const auto first = image.begin() + static_cast<std::ptrdiff_t>(i * kPageSize);
      add(Bytes(first, first + static_cast<std::ptrdiff_t>(kPageSize)));
    }
  }
};

TEST(PageCacheTest, HoldsTheMostRecentPagesUpToItsCapacity) {
  auto source = std::make_shared<CountingSource>(5);
  // Capacity 2, evicting the least recently used page. Trace: 1 and 2 are read (two source reads),
  // 1 again is held, 3 evicts 2, 1 is still held (three reads), and 2 is read again (four). Views
  // of held pages outlive later reads, unlike FileStorage's buffer.
  PageCache cache(source, 2);
  EXPECT_EQ(cache.page_count(), 5u);
  const ByteView one = cache.read_page(1);
  EXPECT_EQ(cache.read_page(2)[7], 3u);
  EXPECT_EQ(one[7], 2u) << "a view outlives the next read";
  EXPECT_EQ(cache.read_page(1)[7], 2u);  // held: 1 is now the most recent
  EXPECT_EQ(source->reads, 2u);
  EXPECT_EQ(cache.read_page(3)[7], 4u);  // evicts 2, the least recent
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.read_page(1)[7], 2u);
  EXPECT_EQ(source->reads, 3u);
  EXPECT_EQ(cache.read_page(2)[7], 3u);  // read again
  EXPECT_EQ(source->reads, 4u);
  // Heads: from a held page without the source, otherwise from the source's head.
  EXPECT_EQ(cache.read_page_head(2)[0], 3u);
  EXPECT_EQ(source->head_reads, 0u);
  EXPECT_EQ(cache.read_page_head(4)[0], 5u);
  EXPECT_EQ(source->head_reads, 1u);
  EXPECT_EQ(source->reads, 4u);
  // An out-of-range page is passed to the source, which counts the attempt before throwing.
  EXPECT_EQ(message_of<std::out_of_range>([&] { cache.read_page(5); }), "page number out of range");
  EXPECT_EQ(source->reads, 5u);
  EXPECT_EQ(cache.read_page(2)[7], 3u) << "a failed read leaves the held pages";
  EXPECT_EQ(source->reads, 5u);
}

TEST(PageCacheTest, DecryptsAPageOnceWhileItIsHeldAndReadsHeadsAsStored) {
  auto cipher = std::make_shared<FakeCipher>(true);
  auto source = std::make_shared<CountingSource>(3);
  // Capacity 8 holds all three pages, so three rounds decrypt each page once, in first-read order.
  PageCache cache(std::make_shared<DecryptingStorage>(source, cipher), 8);
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t p = 0; p < 3; ++p) EXPECT_EQ(cache.read_page(p)[9], static_cast<std::uint8_t>(~(p + 1)));
  }
  EXPECT_EQ(cipher->decrypted, (std::vector<std::uint64_t>{0, 1, 2}));
  // A head not held comes from the source as stored, not decrypted.
  PageCache cold(std::make_shared<DecryptingStorage>(source, cipher), 8);
  EXPECT_EQ(cold.read_page_head(2)[3], 3u);
  EXPECT_EQ(cipher->decrypted.size(), 3u);
  // A start not held is decoded by the source and not held for it; a held
  // page gives its start without decoding.
  EXPECT_EQ(cold.read_page_start(2)[9], static_cast<std::uint8_t>(~3));
  EXPECT_EQ(cold.size(), 0u);
  EXPECT_EQ(cold.read_page(2)[9], static_cast<std::uint8_t>(~3));
  // Reading page 2 whole decrypts it a second time, after the start's own decryption, and then
  // holds it.
  EXPECT_EQ(cipher->decrypted.size(), 5u);
  EXPECT_EQ(cold.read_page_start(2)[9], static_cast<std::uint8_t>(~3));
  EXPECT_EQ(cipher->decrypted.size(), 5u);
}

// Reads pages 0..4 of `cache` with one read_pages and checks each is numbered as stored
// (`decrypted`: inverted by FakeCipher).
void expect_run_of_five(PageCache& cache, bool decrypted) {
  // Checks byte 9 and the last byte of each page, away from page 0's mode bytes at 184..187.
  Bytes run(5 * kPageSize);
  cache.read_pages(0, 5, run.data());
  for (std::uint64_t p = 0; p < 5; ++p) {
    const auto stored = static_cast<std::uint8_t>(p + 1);
    EXPECT_EQ(run[p * kPageSize + 9], decrypted ? static_cast<std::uint8_t>(~stored) : stored) << "page " << p;
    EXPECT_EQ(run[p * kPageSize + kPageSize - 1], decrypted ? static_cast<std::uint8_t>(~stored) : stored);
  }
}

TEST(PageCacheTest, RunsCopyHeldPagesAndReadTheOthersAtOnceWithoutHoldingThem) {
  auto source = std::make_shared<CountingSource>(6);
  // Capacity 4 with pages 1 and 4 held. The run copies those two and reads the gaps from the
  // source as runs (0,1) and (2,2), three pages in all.
  PageCache cache(source, 4);
  const ByteView one = cache.read_page(1);
  cache.read_page(4);
  source->reads = 0;
  expect_run_of_five(cache, false);
  EXPECT_EQ(source->runs, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {2, 2}}));
  EXPECT_EQ(source->reads, 3u);
  EXPECT_EQ(cache.size(), 2u) << "a source that decodes nothing is cheaper to read again than to hold";
  EXPECT_EQ(one[0], 2u) << "held pages stay where they are";
  EXPECT_EQ(message_of<std::out_of_range>([&] {
              Bytes run(2 * kPageSize);
              cache.read_pages(5, 2, run.data());
            }),
            "page number out of range");
}

TEST(PageCacheTest, RunsOfADecodingSourceAreDecryptedOnceAndHeldWhileThereIsRoom) {
  auto cipher = std::make_shared<FakeCipher>(true);
  auto source = std::make_shared<CountingSource>(6);
  auto decrypting = std::make_shared<DecryptingStorage>(source, cipher);
  PageCache cache(decrypting, 3);
  // A cache over a decrypting source reports that it decodes pages.
  EXPECT_TRUE(cache.decodes_pages());
  cache.read_page(1);
  // Page 5 is read straight through the decrypting storage, so its buffer shows whether the run
  // used it.
  const ByteView own = decrypting->read_page(5);
  cipher->decrypted.clear();
  expect_run_of_five(cache, true);
  EXPECT_EQ(source->runs, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {2, 3}}));
  // Each missing page of the run is decrypted once, in order. With capacity 3 and page 1 held,
  // pages 0 and 2 fill the room, and 3 and 4 are returned but not held; so the second run decrypts
  // only 3 and 4.
  EXPECT_EQ(cipher->decrypted, (std::vector<std::uint64_t>{0, 2, 3, 4}));
  EXPECT_EQ(own[0], static_cast<std::uint8_t>(~6)) << "a run leaves the decrypting storage's page buffer";
  // Room for two more: pages 0 and 2 are held, nothing is evicted for 3 and 4.
  EXPECT_EQ(cache.size(), 3u);
  for (const std::uint64_t p : {0u, 1u, 2u}) EXPECT_EQ(cache.read_page(p)[9], static_cast<std::uint8_t>(~(p + 1)));
  EXPECT_EQ(cipher->decrypted.size(), 4u);
  expect_run_of_five(cache, true);
  EXPECT_EQ(cipher->decrypted.size(), 6u) << "only pages 3 and 4 are decrypted again";
}

// A cache gives the starts of held pages itself and asks its source, in one
// batch, for the others, which it does not hold afterwards.
TEST(PageCacheTest, StartsOfHeldPagesComeFromTheCache) {
  auto source = std::make_shared<CountingSource>(6);
  PageCache cache(source, 8);
  cache.read_page(1);
  cache.read_page(4);
  source->reads = 0;
  const std::vector<std::uint64_t> pages = {0, 1, 3, 4, 5};
  std::vector<domain::PageStart> starts(pages.size());
  cache.read_page_starts(pages, starts);
  // Byte 20 of each start is page + 1, whether copied from a held page or read from the source.
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(starts[i][20], pages[i] + 1) << "page " << pages[i];
  // The three source reads are one per page not held, and the cache holds only pages 1 and 4
  // afterwards.
  EXPECT_EQ(source->reads, 3u);  // pages 0, 3 and 5
  EXPECT_EQ(cache.size(), 2u);
}

// "Decrypts" a start alone by inverting its bytes 16.., recording each batch.
class StartCipher : public FakeCipher {
 public:
  StartCipher() : FakeCipher(true) {}
  bool decrypts_starts_alone() const override { return true; }
  // Leaves bytes 0..15 of each start as stored and inverts the rest, so a test can tell the head
  // from the decrypted part.
  void decrypt_page_starts(std::span<const std::uint64_t> page_numbers,
                           std::span<domain::PageStart> starts) const override {
    batches.emplace_back(page_numbers.begin(), page_numbers.end());
    for (auto& start : starts) {
      for (std::size_t i = 16; i < start.size(); ++i) start[i] = static_cast<std::uint8_t>(~start[i]);
    }
  }
  mutable std::vector<std::vector<std::uint64_t>> batches;
};

// A cipher that decrypts starts alone gets them all in one batch, read from
// the source as stored; one that needs whole pages decrypts them page by page.
TEST(DecryptingStorageTest, DecryptsStartsTogetherWhenTheCipherCan) {
  // Pages are asked out of order: 2, 0, 3. With StartCipher, one batch reaches the cipher in that
  // order and decrypt_page is never used. With FakeCipher, each page is decrypted whole, head
  // included, so only byte 20 is checked in both cases.
  const std::vector<std::uint64_t> pages = {2, 0, 3};
  for (const bool alone : {true, false}) {
    auto source = std::make_shared<CountingSource>(4);
    auto cipher = alone ? std::make_shared<StartCipher>() : std::make_shared<FakeCipher>(true);
    DecryptingStorage storage(source, cipher);
    std::vector<domain::PageStart> starts(pages.size());
    storage.read_page_starts(pages, starts);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(starts[i][20], static_cast<std::uint8_t>(~(pages[i] + 1))) << "decrypted";
      if (alone) {
        EXPECT_EQ(starts[i][3], pages[i] + 1) << "the head as stored";
      }
    }
    // Either way, the source is read once per page asked.
    EXPECT_EQ(source->reads, pages.size());
    if (alone) {
      EXPECT_EQ(std::static_pointer_cast<StartCipher>(cipher)->batches, std::vector<std::vector<std::uint64_t>>{pages});
      EXPECT_TRUE(cipher->decrypted.empty());
    } else {
      EXPECT_EQ(cipher->decrypted, pages);
    }
  }
}

}  // namespace
}  // namespace sdf::infrastructure
