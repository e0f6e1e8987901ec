#include "sdf/infrastructure/page_storage_opener.h"

#include <fstream>
#include <stdexcept>

#include "sdf/infrastructure/decrypting_storage.h"
#include "sdf/infrastructure/file_storage.h"
#include "sdf/parsing/page_layout.h"
#include "sdf/parsing/sdf_page_cipher.h"

// File header (page 0), the fields read here:
//   offset  width  field
//   184     4      encryption mode (u32): 0 none, 1 RC4/SHA-1, 2 AES-128/SHA-1,
//                  3 AES-128/SHA-256, 4 AES-256/SHA-512
// The password verifier (76..171) and the header salt (188..191) belong to
// the page cipher (layout: sdf_page_cipher.cpp). No signature is checked.

namespace sdf::infrastructure {
namespace {

constexpr std::uint64_t kEncryptionModeOffset = 184;

}  // namespace

bool is_readable_mode(domain::EncryptionMode mode) {
  return mode == domain::EncryptionMode::NONE || parsing::SdfPageCipher::decrypts(mode);
}

domain::Bytes read_header_page(const std::string& path) {
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) throw std::runtime_error("cannot open file: " + path);
  domain::Bytes header(domain::kPageSize, 0);
  stream.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  if (stream.fail()) throw std::runtime_error("file is smaller than one page, not a valid .sdf: " + path);
  return header;
}

domain::EncryptionMode header_encryption_mode(domain::ByteView header) {
  return static_cast<domain::EncryptionMode>(parsing::read_u32(header, kEncryptionModeOffset));
}

domain::EncryptionMode read_encryption_mode(const std::string& path) {
  return header_encryption_mode(read_header_page(path));
}

OpenedStorage open_page_storage(const std::string& path, const std::string& password) {
  const domain::Bytes header = read_header_page(path);
  const domain::EncryptionMode mode = header_encryption_mode(header);
  if (password.empty()) {
    if (mode != domain::EncryptionMode::NONE) {
      throw std::runtime_error(std::string(kPasswordRequiredMessage));
    }
    return OpenedStorage{std::make_unique<FileStorage>(path), domain::EncryptionMode::NONE};
  }
  // The cipher refuses a password it cannot use and a mode it cannot decrypt;
  // the storage then checks the file's size and, last, the password itself.
  auto cipher = std::make_shared<parsing::SdfPageCipher>(domain::ByteView(header), password);
  return OpenedStorage{std::make_unique<FileStorage>(path, std::move(cipher)), mode};
}

OpenedStorage open_page_storage(std::shared_ptr<domain::IPageStorage> source, const std::string& password) {
  const domain::Bytes header = source->read_page(0).to_bytes();
  const domain::EncryptionMode mode = header_encryption_mode(header);
  if (password.empty()) {
    if (mode != domain::EncryptionMode::NONE) throw std::runtime_error(std::string(kPasswordRequiredMessage));
    return OpenedStorage{std::move(source), domain::EncryptionMode::NONE};
  }
  auto cipher = std::make_shared<const parsing::SdfPageCipher>(domain::ByteView(header), password);
  return OpenedStorage{std::make_shared<DecryptingStorage>(std::move(source), std::move(cipher)), mode};
}

}  // namespace sdf::infrastructure
