#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/encryption_mode.h"
#include "sdf/domain/i_page_storage.h"

namespace sdf::application {

// Why a file of any mode but NONE is refused without a password.
inline constexpr std::string_view kPasswordRequiredMessage = "file is password-protected, password required";

// Whether opening reads files of the mode (with their password when the mode
// is not NONE).
bool is_readable_mode(domain::EncryptionMode mode);

// The header's encryption-mode field, unchanged (values past 4 included).
// REQUIRES: header.size() >= kPageSize
domain::EncryptionMode header_encryption_mode(domain::ByteView header);

// The encryption mode of a file without opening it as a database.
domain::EncryptionMode read_encryption_mode(const std::string& path);

// How opening uses a password.
enum class PasswordUse {
  // As given: a password for a file that is not encrypted is refused with its
  // mode, and a mode-2 password that does not verify is refused as an
  // unsupported mode, the way files of the modes this reader cannot decrypt
  // are.
  AsGiven,
  // Only for a file that is encrypted (so one password can serve a batch of
  // files of which some are not), and a password that does not verify is a
  // wrong password in every mode.
  WhenEncrypted,
};

// The pages of an opened source and what its header said; the header page is
// read once, here.
struct OpenedStorage {
  std::shared_ptr<domain::IPageStorage> storage;
  domain::EncryptionMode encryption_mode = domain::EncryptionMode::NONE;
  domain::Bytes header;  // page 0 as stored
};

// Opens the pages of a source as stored. An empty password means none: the
// file must then be unencrypted. Otherwise the pages go through a page cipher
// built from the header and the password, and the returned mode is the
// header's. Refusals come in this order: the header's (no page 0), the
// password's and the mode's, the source's page count, the password itself.
OpenedStorage open_page_storage(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                PasswordUse use = PasswordUse::AsGiven);

// Opens the pages as if the header named `mode` (a header that looks damaged,
// read as its pages say: parsing/header_diagnosis.h): as stored for NONE,
// else decrypted with the password, which is not verified. The returned mode
// is `mode`.
OpenedStorage open_page_storage_as(std::shared_ptr<domain::IPageStorage> source, const std::string& password,
                                   domain::EncryptionMode mode);

}  // namespace sdf::application
