#include "sdf/application/file_opener.h"

#include <stdexcept>
#include <utility>

#include "sdf/domain/exceptions.h"
#include "sdf/infrastructure/decrypting_storage.h"
#include "sdf/infrastructure/file_storage.h"
#include "sdf/parsing/byte_readers.h"
#include "sdf/parsing/file_header.h"
#include "sdf/parsing/sdf_page_cipher.h"

// The header policy: reads the encryption mode of the file header
// (file_header.h) and decides how the pages are read; the password verifier
// and the header salt belong to the page cipher (layout: sdf_page_cipher.cpp).

namespace sdf::application {

bool is_readable_mode(domain::EncryptionMode mode) {
  return mode == domain::EncryptionMode::NONE || parsing::SdfPageCipher::decrypts(mode);
}

domain::EncryptionMode header_encryption_mode(domain::ByteView header) {
  return static_cast<domain::EncryptionMode>(parsing::read_u32(header, parsing::kEncryptionModeOffset));
}

domain::EncryptionMode read_encryption_mode(const std::string& path) {
  infrastructure::FileStorage file(path);
  return header_encryption_mode(file.read_page(0));
}

OpenedStorage open_page_storage(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                PasswordUse use) {
  domain::Bytes header = source->read_page(0).to_bytes();
  const domain::EncryptionMode mode = header_encryption_mode(header);
  if (password.empty() || (use == PasswordUse::WhenEncrypted && mode == domain::EncryptionMode::NONE)) {
    if (mode != domain::EncryptionMode::NONE) {
      throw std::runtime_error(std::string(kPasswordRequiredMessage));
    }
    (void)source->page_count();  // refuses a source that is not whole pages
    return OpenedStorage{std::move(source), domain::EncryptionMode::NONE, std::move(header)};
  }
  // The cipher refuses a password it cannot use and a mode it cannot decrypt;
  // the decrypting storage then takes the page count and, last, verifies the
  // password itself.
  auto cipher = std::make_shared<const parsing::SdfPageCipher>(domain::ByteView(header), password);
  if (use == PasswordUse::AsGiven && mode == domain::EncryptionMode::AES128_SHA1 && !cipher->verify_password()) {
    throw domain::UnsupportedEncryptionModeException(static_cast<std::uint32_t>(mode));
  }
  auto storage = std::make_shared<infrastructure::DecryptingStorage>(std::move(source), std::move(cipher));
  return OpenedStorage{std::move(storage), mode, std::move(header)};
}

OpenedStorage open_page_storage_as(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                   domain::EncryptionMode mode) {
  domain::Bytes header = source->read_page(0).to_bytes();
  if (mode == domain::EncryptionMode::NONE) {
    (void)source->page_count();
    return OpenedStorage{std::move(source), mode, std::move(header)};
  }
  const domain::Bytes as_mode = parsing::header_naming_mode(domain::ByteView(header), mode);
  auto cipher = std::make_shared<const parsing::SdfPageCipher>(domain::ByteView(as_mode), password);
  auto storage = std::make_shared<infrastructure::DecryptingStorage>(std::move(source), std::move(cipher), false);
  return OpenedStorage{std::move(storage), mode, std::move(header)};
}

}  // namespace sdf::application
