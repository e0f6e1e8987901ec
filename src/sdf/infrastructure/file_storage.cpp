#include "sdf/infrastructure/file_storage.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "sdf/domain/exceptions.h"

// The file is a whole number of 4096-byte pages; page N is file bytes
// N * 4096 .. N * 4096 + 4095. Page 0 (the header) is also an ordinary page
// here. The page size is fixed by the format, never read from the file.

namespace sdf::infrastructure {

using domain::kPageSize;

FileStorage::FileStorage(const std::string& path) : FileStorage(path, nullptr) {}

FileStorage::FileStorage(const std::string& path, std::shared_ptr<domain::IPageCipher> cipher)
    : cipher_(std::move(cipher)), page_buffer_(kPageSize, 0) {
  stream_.open(path, std::ios::in | std::ios::binary | std::ios::ate);
  if (!stream_.is_open()) throw std::runtime_error("cannot open file: " + path);
  const std::streamoff size = stream_.tellg();
  if (size < 0) throw std::runtime_error("cannot determine file size: " + path);
  if (static_cast<std::uint64_t>(size) % kPageSize != 0) {
    throw std::runtime_error("file size is not a multiple of page size, not a valid .sdf: " + path);
  }
  page_count_ = static_cast<std::uint64_t>(size) / kPageSize;
  if (cipher_ && !cipher_->verify_password()) throw domain::InvalidPasswordException();
}

domain::ByteView FileStorage::read_page(std::uint64_t page_number) {
  if (page_number >= page_count_) throw std::out_of_range("page number out of range");
  // A failed read leaves the stream failed on purpose: every later read fails too.
  stream_.seekg(static_cast<std::streamoff>(page_number * kPageSize), std::ios::beg);
  stream_.read(reinterpret_cast<char*>(page_buffer_.data()), static_cast<std::streamsize>(kPageSize));
  if (stream_.fail()) throw std::runtime_error("failed to read page " + std::to_string(page_number));
  if (cipher_) {
    const domain::Bytes plain = cipher_->decrypt_page(page_number, domain::ByteView(page_buffer_));
    std::copy_n(plain.begin(), std::min<std::size_t>(plain.size(), kPageSize), page_buffer_.begin());
  }
  return domain::ByteView(page_buffer_.data(), kPageSize);
}

}  // namespace sdf::infrastructure
