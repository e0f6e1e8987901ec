#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/domain/page_run_buffer.h"

namespace sdf::infrastructure {

// A path given as UTF-8 (as every path reaches this library) in the form the
// operating system opens: the same bytes on POSIX systems, UTF-16 on Windows,
// whose narrow file functions would read it in the local code page instead.
std::filesystem::path path_from_utf8(const std::string& utf8);

// An .sdf file as numbered 4096-byte pages, as stored (decryption:
// decrypting_storage.h), read with positional reads: there is no shared file
// position (pread on POSIX systems, ReadFile at an offset on Windows). Every read_page overwrites one page buffer: a returned view ends
// at the next read_page. Not for use by two threads at once.
class FileStorage : public domain::IPageStorage {
 public:
  // Opens the file and reads its header page: a file without one is no .sdf.
  // Its size is checked later, by page_count: a file that ends inside a page is
  // refused there, unless `whole_pages_only` is false (salvage of a file cut
  // short), when the bytes past its last whole page are left unread.
  explicit FileStorage(const std::string& path, bool whole_pages_only = true);
  ~FileStorage() override;

  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;

  // Throws std::runtime_error when the file is not a whole number of pages
  // (unless made to leave a partial last page unread).
  std::uint64_t page_count() const override;
  // Bytes after the last whole page: 0 for a file of whole pages.
  std::uint64_t bytes_past_last_page() const;
  // Reading the page the buffer holds again reads nothing.
  domain::ByteView read_page(std::uint64_t page_number) override;
  // One positional read for the whole run; the page buffer is left as it was.
  void read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) override;
  // Neighbouring starts are read together, up to kWindowPages pages of the
  // file at a time; the page buffer is left as it was.
  void read_page_starts(std::span<const std::uint64_t> pages, std::span<domain::PageStart> out) override;

  static constexpr std::uint64_t kWindowPages = 64;  // 256 KiB of the file read at once

 private:
  static constexpr std::uint64_t kNoPage = ~std::uint64_t{0};

  std::string path_;
  std::intptr_t file_ = -1;  // a file descriptor, or a HANDLE on Windows
  std::int64_t size_ = -1;  // -1: unknown
  bool failed_ = false;     // once a read fails, every later read fails too
  bool whole_pages_only_ = true;
  std::uint64_t buffered_page_ = kNoPage;
  domain::Bytes page_buffer_;
  std::unique_ptr<domain::PageRunBuffer> run_buffer_;  // made at the first read of starts
};

}  // namespace sdf::infrastructure
