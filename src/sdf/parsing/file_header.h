#pragma once

#include <cstdint>

// The file header and the page classes: every component that reads page 0 or
// a page's class takes the offset or the class from here.
//
// File header (page 0), integers little-endian; no signature is checked.
//   offset  width  field
//   44      4      engine files: page number of the root map page
//                  (map layout: engine_file_rules.cpp)
//   76      96     password verifier, the only encrypted bytes of page 0
//                  (layout: sdf_page_cipher.cpp)
//   184     4      encryption mode: 0 none, 1 RC4/SHA-1, 2 AES-128/SHA-1,
//                  3 AES-128/SHA-256, 4 AES-256/SHA-512; kept as stored
//   188     4      header salt, the key salt of the verifier
//
// Page class: bits 20..23 of a page's page word (page offset 4). Pages of the
// classes below 3 are never encrypted.

namespace sdf::parsing {

inline constexpr std::uint64_t kRootMapPageOffset = 44;
inline constexpr std::uint64_t kPasswordVerifierOffset = 76;
inline constexpr std::uint64_t kPasswordVerifierSize = 96;
inline constexpr std::uint64_t kEncryptionModeOffset = 184;
inline constexpr std::uint64_t kHeaderSaltOffset = 188;

enum class PageClass : std::uint32_t {
  RootMap = 1,          // engine files: the page map's root
  SecondLevelMap = 2,   // engine files: a second-level page of the page map
  TableHeader = 3,      // engine files: a table's header page (its stored row count)
  Data = 4,             // engine files: a page of records owned by a table or the catalog
  LongValueIndex = 9,   // engine files: a long value's index page
};

inline constexpr PageClass kFirstEncryptedClass = PageClass::TableHeader;

}  // namespace sdf::parsing
