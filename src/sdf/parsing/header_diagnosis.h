#pragma once

#include <optional>
#include <string>

#include "sdf/domain/encryption_mode.h"
#include "sdf/domain/i_page_storage.h"

namespace sdf::parsing {

// When the header refuses a file (it names a mode but no password is given,
// or the password does not verify), what the pages themselves say: the mode
// they read as, by the check values of a sample of the pages that would be
// encrypted. NONE when they hold as stored; otherwise, with a password, the
// readable mode under which they hold after decryption; none when neither
// holds (the file is what its header says, or no sample page can tell).
// Reads `source` as stored, at most 16 pages besides the header.
std::optional<domain::EncryptionMode> pages_read_as(domain::IPageStorage& source, const std::string& password);

}  // namespace sdf::parsing
