#pragma once

#include <array>
#include <cstdint>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing::crypto {

// AES decryption (FIPS 197) in CBC mode (NIST SP 800-38A) for 128-bit and
// 256-bit keys. Uses the processor's AES instructions when it has them
// (checked once at run time) and portable lookup tables otherwise. Immutable
// after construction; the key schedule lives inside the object, no heap, and
// is wiped when the object is destroyed.
class AesCbcDecryptor {
 public:
  static constexpr std::size_t kBlockSize = 16;

  enum class Engine {
    kFastest,   // the processor's AES instructions when present, else the tables
    kPortable,  // the lookup tables, on any processor
  };

  // True when this processor has AES instructions that this build can use.
  static bool hardware_available();

  // iv: 16 bytes, copied. Throws std::invalid_argument unless the key is 16 or
  // 32 bytes long.
  AesCbcDecryptor(domain::ByteView key, const std::uint8_t* iv, Engine engine = Engine::kFastest);
  ~AesCbcDecryptor();
  AesCbcDecryptor(const AesCbcDecryptor&) = delete;
  AesCbcDecryptor& operator=(const AesCbcDecryptor&) = delete;

  bool uses_hardware() const { return hardware_; }

  // Plaintext of the same length as `ciphertext`; every call starts from the
  // initialisation vector, and no padding is checked or removed. Throws
  // std::invalid_argument when the length is not a multiple of 16.
  domain::Bytes decrypt(domain::ByteView ciphertext) const;

  // The same, written to `out` (ciphertext.size() bytes). `out` may be
  // ciphertext.data() to decrypt in place; other overlaps are not allowed.
  void decrypt(domain::ByteView ciphertext, std::uint8_t* out) const;

  // The most blocks decrypt_first_blocks takes at once.
  static constexpr std::size_t kLanes = 4;
  // Decrypts `count` (at most kLanes) 16-byte blocks in place, block i with
  // key i, each as the first block of a CBC ciphertext with a zero
  // initialisation vector. With the processor's instructions and a full set of
  // kLanes, the key schedules are expanded side by side (each step of one
  // waits for the step before). The schedules are wiped. Throws
  // std::invalid_argument unless key_size is 16 or 32.
  static void decrypt_first_blocks(const std::uint8_t* const* keys, std::size_t key_size, std::uint8_t* const* blocks,
                                   std::size_t count, Engine engine = Engine::kFastest);

 private:
  static constexpr std::size_t kMaxRounds = 14;

  // Round keys of the equivalent inverse cipher (FIPS 197 5.3.5) in the order
  // decryption uses them, 16 bytes each in the cipher's byte order: the last
  // encryption round key first, InvMixColumns applied to the middle ones. Both
  // engines take this one layout.
  alignas(16) std::array<std::uint8_t, kBlockSize * (kMaxRounds + 1)> round_keys_{};
  int rounds_;
  bool hardware_;
  std::array<std::uint8_t, kBlockSize> iv_{};
};

}  // namespace sdf::parsing::crypto
