#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sdf::domain {

class InvalidPasswordException : public std::runtime_error {
 public:
  InvalidPasswordException() : std::runtime_error("password verification failed") {}
};

class UnsupportedEncryptionModeException : public std::runtime_error {
 public:
  explicit UnsupportedEncryptionModeException(std::uint32_t mode)
      : std::runtime_error("unsupported .sdf encryption mode: " + std::to_string(mode)), mode_(mode) {}
  std::uint32_t mode() const { return mode_; }

 private:
  std::uint32_t mode_;
};

}  // namespace sdf::domain
