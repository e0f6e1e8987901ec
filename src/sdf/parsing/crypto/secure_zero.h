#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing::crypto {

// Overwrites `size` bytes at `data` with zeros, in a way the compiler cannot
// drop even when the memory is about to be freed or never read again (a plain
// memset there may be elided). With GCC and Clang a memset followed by an
// empty assembly statement that may read the bytes: the stores must happen,
// at memset speed. Elsewhere the stores go through a volatile pointer.
inline void secure_zero(void* data, std::size_t size) {
#if defined(__GNUC__) || defined(__clang__)
  if (size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- != 0) *p++ = 0;
#endif
}

// Wipes a buffer of secret bytes when the scope ends, on every exit path.
// The buffer must stay where it is (no reallocation) while the guard lives.
class WipeOnExit {
 public:
  WipeOnExit(void* data, std::size_t size) : data_(data), size_(size) {}
  ~WipeOnExit() { secure_zero(data_, size_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* data_;
  std::size_t size_;
};

// A heap buffer of secret bytes whose length is fixed when it is made; it is
// wiped before its memory is released, also when an exception unwinds it.
// Moving hands the buffer over without a copy; copying is not allowed.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  ~SecretBytes() { wipe(); }
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  domain::ByteView view() const { return domain::ByteView(bytes_.data(), bytes_.size()); }

 private:
  void wipe() { secure_zero(bytes_.data(), bytes_.size()); }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace sdf::parsing::crypto
