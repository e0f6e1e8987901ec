#pragma once

#include <cstdint>

#include "sdf/domain/byte_view.h"

namespace sdf::domain {

class IPageCipher {
 public:
  virtual ~IPageCipher() = default;
  // True when the password the cipher was built with is the file's password.
  virtual bool verify_password() const = 0;
  // The plaintext of a page as stored; same length as the input, input untouched.
  virtual Bytes decrypt_page(std::uint64_t page_number, ByteView page) const = 0;
};

}  // namespace sdf::domain
