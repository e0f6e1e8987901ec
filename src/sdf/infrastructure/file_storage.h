#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_cipher.h"
#include "sdf/domain/i_page_storage.h"

namespace sdf::infrastructure {

// An .sdf file as numbered 4096-byte pages, decrypted through the cipher when
// one is given. Every read_page overwrites one page buffer: a returned view
// ends at the next read_page. Not for use by two threads at once.
class FileStorage : public domain::IPageStorage {
 public:
  // Both constructors open the file and check its size; the second also takes
  // over the cipher and verifies its password (InvalidPasswordException).
  explicit FileStorage(const std::string& path);
  FileStorage(const std::string& path, std::shared_ptr<domain::IPageCipher> cipher);

  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;

  std::uint64_t page_count() const override { return page_count_; }
  domain::ByteView read_page(std::uint64_t page_number) override;

 private:
  std::ifstream stream_;
  std::uint64_t page_count_ = 0;
  std::shared_ptr<domain::IPageCipher> cipher_;
  domain::Bytes page_buffer_;
};

}  // namespace sdf::infrastructure
