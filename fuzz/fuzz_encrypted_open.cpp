// Fuzz target: opening a password-protected file and reading it, through
// create_components as the module does: the header's mode and verifier, the key
// of every page's salt, the decrypted pages.
// Input:
//   byte 0       0: the header's encryption mode as the image holds it;
//                1..6: the mode is set to (byte - 1) before opening, so a
//                mutated image is tried in every mode, readable or not
//   byte 1       n, the password's length (cut to what follows)
//   n bytes      the password
//   the rest     the file image as stored (encrypted), 4096-byte pages, the
//                last one padded with zeros, at most kMaxPages
// Seeds (make_seed_corpus.py): the writer's files encrypted in modes 2, 3 and 4
// with their password, and the real encrypted files with theirs when present.
// A wrong password, an unreadable mode or a password the cipher cannot take is
// refused with an exception; any other exception is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "sdf/application/sqlce_database.h"
#include "sdf/domain/exceptions.h"
#include "sdf/infrastructure/memory_storage.h"
#include "sdf/application/file_opener.h"
#include "sdf/parsing/file_header.h"

namespace {

constexpr std::size_t kMaxPages = 64;
constexpr std::uint8_t kHighestModeChoice = 6;

}  // namespace

static volatile std::size_t sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sdf;
  if (size < 2) return 0;
  const std::uint8_t mode_choice = data[0];
  const std::size_t password_length = std::min<std::size_t>(data[1], size - 2);
  const std::string password(reinterpret_cast<const char*>(data + 2), password_length);
  const std::size_t image_at = 2 + password_length;

  std::vector<domain::Bytes> pages = fuzz::pages_of(data + image_at, size - image_at, kMaxPages);
  if (mode_choice >= 1 && mode_choice <= kHighestModeChoice) {
    const std::uint32_t mode = mode_choice - 1u;
    for (std::size_t i = 0; i < 4; ++i) {
      pages[0][parsing::kEncryptionModeOffset + i] = static_cast<std::uint8_t>(mode >> (8 * i));
    }
  }

  auto source = std::make_shared<infrastructure::MemoryStorage>(std::move(pages));
  try {
    const application::SqlceDatabase db(application::create_components(source, password));
    sink = fuzz::read_everything(db);  // keeps the reads
  } catch (const domain::InvalidPasswordException&) {
  } catch (const domain::UnsupportedEncryptionModeException&) {
  } catch (const std::runtime_error& e) {
    // No password for an encrypted file is refused this way; nothing else is.
    if (std::string(e.what()) != application::kPasswordRequiredMessage) throw;
  } catch (const std::invalid_argument& e) {
    if (std::string(e.what()) != "password exceeds maximum supported length") throw;
  }
  return 0;
}
