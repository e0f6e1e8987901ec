#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "sdf/domain/damage_log.h"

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

// A file that holds neither a page map nor a catalog record.
class NotADatabaseException : public std::runtime_error {
 public:
  explicit NotADatabaseException(const std::string& path) : std::runtime_error("not a .sdf database file: " + path) {}
};

// A database opened in strict mode refuses the read that found damage, with the first finding.
class DamagedFileException : public std::runtime_error {
 public:
  explicit DamagedFileException(DamageFinding finding)
      : std::runtime_error(describe_finding(finding)), finding_(std::move(finding)) {}
  const DamageFinding& finding() const { return finding_; }

 private:
  DamageFinding finding_;
};

}  // namespace sdf::domain
