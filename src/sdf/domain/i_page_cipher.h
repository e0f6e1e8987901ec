#pragma once

#include <algorithm>
#include <cstdint>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"

namespace sdf::domain {

class IPageCipher {
 public:
  virtual ~IPageCipher() = default;
  // True when the password the cipher was built with is the file's password.
  virtual bool verify_password() const = 0;
  // The plaintext of a page as stored; same length as the input, input untouched.
  virtual Bytes decrypt_page(std::uint64_t page_number, ByteView page) const = 0;
  // The plaintext of the page's first kPageStartSize bytes, from the page as
  // stored. This one decrypts the whole page; a cipher that can decrypt the
  // start alone does less.
  virtual PageStart decrypt_page_start(std::uint64_t page_number, ByteView page) const {
    const Bytes plain = decrypt_page(page_number, page);
    PageStart start{};
    std::copy_n(plain.begin(), std::min<std::size_t>(plain.size(), kPageStartSize), start.begin());
    return start;
  }
};

}  // namespace sdf::domain
