#include "sdf/infrastructure/page_storage_opener.h"

#include <stdexcept>
#include <utility>

#include "sdf/infrastructure/decrypting_storage.h"
#include "sdf/infrastructure/file_storage.h"
#include "sdf/parsing/file_header.h"
#include "sdf/parsing/page_layout.h"
#include "sdf/parsing/sdf_page_cipher.h"

// Reads the encryption mode of the file header (file_header.h) and decides
// how the pages are read; the password verifier and the header salt belong to
// the page cipher (layout: sdf_page_cipher.cpp).

namespace sdf::infrastructure {

bool is_readable_mode(domain::EncryptionMode mode) {
  return mode == domain::EncryptionMode::NONE || parsing::SdfPageCipher::decrypts(mode);
}

domain::EncryptionMode header_encryption_mode(domain::ByteView header) {
  return static_cast<domain::EncryptionMode>(parsing::read_u32(header, parsing::kEncryptionModeOffset));
}

domain::EncryptionMode read_encryption_mode(const std::string& path) {
  FileStorage file(path);
  return header_encryption_mode(file.read_page(0));
}

OpenedStorage open_page_storage(std::shared_ptr<domain::IPageStorage> source, const std::string& password) {
  const domain::Bytes header = source->read_page(0).to_bytes();
  const domain::EncryptionMode mode = header_encryption_mode(header);
  if (password.empty()) {
    if (mode != domain::EncryptionMode::NONE) {
      throw std::runtime_error(std::string(kPasswordRequiredMessage));
    }
    (void)source->page_count();  // refuses a source that is not whole pages
    return OpenedStorage{std::move(source), domain::EncryptionMode::NONE};
  }
  // The cipher refuses a password it cannot use and a mode it cannot decrypt;
  // the decrypting storage then takes the page count and, last, verifies the
  // password itself.
  auto cipher = std::make_shared<const parsing::SdfPageCipher>(domain::ByteView(header), password);
  return OpenedStorage{std::make_shared<DecryptingStorage>(std::move(source), std::move(cipher)), mode};
}

OpenedStorage open_page_storage_as(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                   domain::EncryptionMode mode) {
  if (mode == domain::EncryptionMode::NONE) {
    (void)source->page_count();
    return OpenedStorage{std::move(source), mode};
  }
  domain::Bytes header = source->read_page(0).to_bytes();
  for (int i = 0; i < 4; ++i) {
    header[parsing::kEncryptionModeOffset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(mode) >> (8 * i));
  }
  auto cipher = std::make_shared<const parsing::SdfPageCipher>(domain::ByteView(header), password, false);
  return OpenedStorage{std::make_shared<DecryptingStorage>(std::move(source), std::move(cipher), false), mode};
}

}  // namespace sdf::infrastructure
