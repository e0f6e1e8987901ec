#include "sdf/infrastructure/file_storage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

// The file is a whole number of 4096-byte pages; page N is file bytes
// N * 4096 .. N * 4096 + 4095. Page 0 (the header) is also an ordinary page
// here. The page size is fixed by the format, never read from the file.
// The size is checked late, by page_count, so that whoever opens the file can
// refuse it first for what its header says (page_storage_opener.cpp).

namespace sdf::infrastructure {

using domain::kPageSize;

namespace {

// Reads `length` bytes at `offset`; false when the file ends first or a read fails.
bool read_fully(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

FileStorage::FileStorage(const std::string& path) : path_(path), page_buffer_(kPageSize, 0) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open file: " + path);
  if (!read_fully(fd_, page_buffer_.data(), kPageSize, 0)) {
    ::close(fd_);
    throw std::runtime_error("file is smaller than one page, not a valid .sdf: " + path);
  }
  buffered_page_ = 0;
  struct stat info {};
  if (::fstat(fd_, &info) == 0) size_ = static_cast<std::int64_t>(info.st_size);
}

FileStorage::~FileStorage() { ::close(fd_); }

std::uint64_t FileStorage::page_count() const {
  if (size_ < 0) throw std::runtime_error("cannot determine file size: " + path_);
  if (static_cast<std::uint64_t>(size_) % kPageSize != 0) {
    throw std::runtime_error("file size is not a multiple of page size, not a valid .sdf: " + path_);
  }
  return static_cast<std::uint64_t>(size_) / kPageSize;
}

domain::ByteView FileStorage::read_page(std::uint64_t page_number) {
  if (size_ < 0 || page_number >= static_cast<std::uint64_t>(size_) / kPageSize) {
    throw std::out_of_range("page number out of range");
  }
  if (page_number != buffered_page_ || failed_) {
    buffered_page_ = kNoPage;
    if (failed_ || !read_fully(fd_, page_buffer_.data(), kPageSize, page_number * kPageSize)) {
      failed_ = true;
      throw std::runtime_error("failed to read page " + std::to_string(page_number));
    }
    buffered_page_ = page_number;
  }
  return domain::ByteView(page_buffer_.data(), kPageSize);
}

void FileStorage::read_page_starts(std::span<const std::uint64_t> pages, std::span<domain::PageStart> out) {
  // The file's size now, not at opening: a page the file no longer holds is
  // read alone below, which fails as read_page does, and is never touched
  // through a mapping (that would fault). A file cut short between this check
  // and the reads below can still fault; the file is not expected to change
  // while it is open.
  struct stat info {};
  const std::uint64_t held_now =
      ::fstat(fd_, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) / kPageSize : 0;
  const std::uint64_t usable = std::min(held_now, size_ < 0 ? 0 : static_cast<std::uint64_t>(size_) / kPageSize);
  const auto system_page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::size_t i = 0;
  while (i < pages.size()) {
    if (failed_ || pages[i] >= usable) {
      out[i] = read_page_start(pages[i]);  // the same error for the same page as read_page
      ++i;
      continue;
    }
    // A window of the file from this page on, taking every following page
    // inside it; the mapping starts at a multiple of the system's page size.
    const std::uint64_t first = pages[i];
    const std::uint64_t window_end = std::min(usable, first + kWindowPages);
    std::size_t end = i + 1;
    std::uint64_t last = first;
    while (end < pages.size() && pages[end] >= first && pages[end] < window_end) last = std::max(last, pages[end++]);
    const std::uint64_t map_from = first * kPageSize / system_page * system_page;
    const std::size_t map_length = (last + 1) * kPageSize - map_from;
    void* mapped = ::mmap(nullptr, map_length, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(map_from));
    if (mapped == MAP_FAILED) {  // page by page instead
      for (; i < end; ++i) out[i] = read_page_start(pages[i]);
      continue;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(mapped) - map_from;
    for (; i < end; ++i) std::copy_n(bytes + pages[i] * kPageSize, domain::kPageStartSize, out[i].begin());
    ::munmap(mapped, map_length);
  }
}

}  // namespace sdf::infrastructure
