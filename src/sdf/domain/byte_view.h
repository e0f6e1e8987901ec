#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdf::domain {

// Every page of an .sdf file is this many bytes; the size is fixed by the format,
// never read from the file.
inline constexpr std::size_t kPageSize = 4096;

using Bytes = std::vector<std::uint8_t>;

// A read-only, non-owning pointer-and-length view of bytes; cheap to copy.
// Lifetime rule: a view returned by IPageStorage::read_page points into the
// storage's single page buffer and ends at the next read_page on that storage.
// Anything that must outlive it is copied into a Bytes vector.
class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
  ByteView(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}  // NOLINT: implicit on purpose

  constexpr const std::uint8_t* data() const { return data_; }
  constexpr std::uint64_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const std::uint8_t* begin() const { return data_; }
  constexpr const std::uint8_t* end() const { return data_ + size_; }
  constexpr std::uint8_t operator[](std::uint64_t i) const { return data_[i]; }

  // REQUIRES: fits(offset, length, size())
  constexpr ByteView subview(std::uint64_t offset, std::uint64_t length) const {
    return ByteView(data_ + offset, length);
  }
  Bytes to_bytes() const { return Bytes(begin(), end()); }

 private:
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// True when [offset, offset + length) lies inside [0, size); cannot overflow.
constexpr bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace sdf::domain
