#pragma once

#include <cstdint>

#include "sdf/domain/byte_view.h"

namespace sdf::parsing {

// The check value the database engine keeps in every page it writes (layout:
// page_check_value.cpp), computed from the page's own bytes.
// REQUIRES: page.size() == kPageSize
std::uint16_t page_check_value(domain::ByteView page);

// The check value the page stores: the high half of its u32 at offset 0.
// REQUIRES: page.size() >= 4
std::uint16_t stored_page_check_value(domain::ByteView page);

// Whether the page's stored check value is the one its bytes give. A page of
// an encrypted file is checked as decrypted.
// REQUIRES: page.size() == kPageSize
bool page_check_value_holds(domain::ByteView page);

}  // namespace sdf::parsing
