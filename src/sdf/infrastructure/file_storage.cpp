#include "sdf/infrastructure/file_storage.h"

#include <stdexcept>

// The file is a whole number of 4096-byte pages; page N is file bytes
// N * 4096 .. N * 4096 + 4095. Page 0 (the header) is also an ordinary page
// here. The page size is fixed by the format, never read from the file.
// The size is checked late, by page_count, so that whoever opens the file can
// refuse it first for what its header says (page_storage_opener.cpp).

namespace sdf::infrastructure {

using domain::kPageSize;

FileStorage::FileStorage(const std::string& path) : path_(path), page_buffer_(kPageSize, 0) {
  stream_.open(path, std::ios::in | std::ios::binary);
  if (!stream_.is_open()) throw std::runtime_error("cannot open file: " + path);
  stream_.read(reinterpret_cast<char*>(page_buffer_.data()), static_cast<std::streamsize>(kPageSize));
  if (stream_.fail()) throw std::runtime_error("file is smaller than one page, not a valid .sdf: " + path);
  stream_.seekg(0, std::ios::end);
  size_ = stream_.tellg();
}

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
  // A failed read leaves the stream failed on purpose: every later read fails too.
  stream_.seekg(static_cast<std::streamoff>(page_number * kPageSize), std::ios::beg);
  stream_.read(reinterpret_cast<char*>(page_buffer_.data()), static_cast<std::streamsize>(kPageSize));
  if (stream_.fail()) throw std::runtime_error("failed to read page " + std::to_string(page_number));
  return domain::ByteView(page_buffer_.data(), kPageSize);
}

}  // namespace sdf::infrastructure
