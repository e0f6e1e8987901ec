#include "sdf/infrastructure/file_storage.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The file is a whole number of 4096-byte pages; page N is file bytes
// N * 4096 .. N * 4096 + 4095. Page 0 (the header) is also an ordinary page
// here. The page size is fixed by the format, never read from the file.
// The size is checked late, by page_count, so that whoever opens the file can
// refuse it first for what its header says (application/file_opener.cpp).

namespace sdf::infrastructure {

using domain::kPageSize;

std::filesystem::path path_from_utf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

// The few calls the storage makes of the operating system: open for reading
// (other readers and writers may keep the file open), a positional read, the
// size, close. No mapping of the file.
#ifdef _WIN32
std::intptr_t open_for_reading(const std::string& path) {
  const HANDLE file = ::CreateFileW(path_from_utf8(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

// One read of at most `length` bytes at `offset`; 0 at the end of the file,
// -1 on failure.
std::int64_t read_at(std::intptr_t file, std::uint8_t* out, std::size_t length, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length, DWORD{1} << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(file), out, ask, &n, &at)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return n;
}

std::int64_t file_size(std::intptr_t file) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size) ? size.QuadPart : -1;
}

void close_file(std::intptr_t file) { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }
#else
std::intptr_t open_for_reading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::int64_t read_at(std::intptr_t file, std::uint8_t* out, std::size_t length, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(file), out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::int64_t file_size(std::intptr_t file) {
  struct stat info {};
  return ::fstat(static_cast<int>(file), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

void close_file(std::intptr_t file) { ::close(static_cast<int>(file)); }
#endif

// Reads up to `length` bytes at `offset`: all of them, or fewer when the file
// ends first or a read fails. Returns how many were read.
std::size_t read_up_to(std::intptr_t file, std::uint8_t* out, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t n = read_at(file, out + done, length - done, offset + done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool read_fully(std::intptr_t file, std::uint8_t* out, std::size_t length, std::uint64_t offset) {
  return read_up_to(file, out, length, offset) == length;
}

}  // namespace

FileStorage::FileStorage(const std::string& path, bool whole_pages_only)
    : path_(path), whole_pages_only_(whole_pages_only), page_buffer_(kPageSize, 0) {
  file_ = open_for_reading(path);
  if (file_ < 0) throw std::runtime_error("cannot open file: " + path);
  if (!read_fully(file_, page_buffer_.data(), kPageSize, 0)) {
    close_file(file_);
    throw std::runtime_error("file is smaller than one page, not a valid .sdf: " + path);
  }
  buffered_page_ = 0;
  size_ = file_size(file_);
}

FileStorage::~FileStorage() { close_file(file_); }

std::uint64_t FileStorage::page_count() const {
  if (size_ < 0) throw std::runtime_error("cannot determine file size: " + path_);
  if (whole_pages_only_ && static_cast<std::uint64_t>(size_) % kPageSize != 0) {
    throw std::runtime_error("file size is not a multiple of page size, not a valid .sdf: " + path_);
  }
  return static_cast<std::uint64_t>(size_) / kPageSize;
}

std::uint64_t FileStorage::bytes_past_last_page() const {
  return size_ < 0 ? 0 : static_cast<std::uint64_t>(size_) % kPageSize;
}

domain::ByteView FileStorage::read_page(std::uint64_t page_number) {
  if (size_ < 0 || page_number >= static_cast<std::uint64_t>(size_) / kPageSize) {
    throw std::out_of_range("page number out of range");
  }
  if (page_number != buffered_page_ || failed_) {
    buffered_page_ = kNoPage;
    if (failed_ || !read_fully(file_, page_buffer_.data(), kPageSize, page_number * kPageSize)) {
      failed_ = true;
      throw std::runtime_error("failed to read page " + std::to_string(page_number));
    }
    buffered_page_ = page_number;
  }
  return domain::ByteView(page_buffer_.data(), kPageSize);
}

void FileStorage::read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  // The pages of the run inside the file are read first, so that a run past
  // the end fails where reading it page by page would.
  const std::uint64_t pages = size_ < 0 ? 0 : static_cast<std::uint64_t>(size_) / kPageSize;
  const std::uint64_t inside = first < pages ? std::min(count, pages - first) : 0;
  if (inside > 0) {
    std::size_t done = 0;
    if (!failed_) done = read_up_to(file_, out, inside * kPageSize, first * kPageSize);
    if (done < inside * kPageSize) {  // fails at the first page not wholly read
      failed_ = true;
      throw std::runtime_error("failed to read page " + std::to_string(first + done / kPageSize));
    }
  }
  if (inside < count) throw std::out_of_range("page number out of range");
}

void FileStorage::read_page_starts(std::span<const std::uint64_t> pages, std::span<domain::PageStart> out) {
  // Neighbouring pages are read together: one positional read from the first
  // page of a window to the last page named inside it, into a page-aligned
  // buffer. Positional reads, not a mapping of the file: a file cut short
  // while it is open then fails a read instead of faulting the process.
  const std::uint64_t file_pages = size_ < 0 ? 0 : static_cast<std::uint64_t>(size_) / kPageSize;
  std::size_t i = 0;
  while (i < pages.size()) {
    const std::uint64_t first = pages[i];
    if (failed_ || first >= file_pages) {
      out[i] = read_page_start(first);  // the same error for the same page as read_page
      ++i;
      continue;
    }
    const std::uint64_t window_end = std::min(file_pages, first + kWindowPages);
    std::size_t end = i + 1;
    std::uint64_t last = first;
    while (end < pages.size() && pages[end] >= first && pages[end] < window_end) last = std::max(last, pages[end++]);
    if (!run_buffer_) run_buffer_ = std::make_unique<domain::PageRunBuffer>(kWindowPages);
    const std::size_t done = read_up_to(file_, run_buffer_->data(), (last - first + 1) * kPageSize, first * kPageSize);
    for (; i < end; ++i) {
      const std::uint64_t at = (pages[i] - first) * kPageSize;
      if (at + kPageSize <= done) {
        std::copy_n(run_buffer_->data() + at, domain::kPageStartSize, out[i].begin());
      } else {
        out[i] = read_page_start(pages[i]);  // not wholly read: read alone, failing as read_page does
      }
    }
  }
}

}  // namespace sdf::infrastructure
