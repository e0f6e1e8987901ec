#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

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
  // Whether decrypt_page_starts works from the starts alone. A cipher that
  // needs whole pages says no (the default), and its starts are decrypted page
  // by page through decrypt_page_start.
  virtual bool decrypts_starts_alone() const { return false; }
  // Decrypts, in place, the starts of several pages, each its first
  // kPageStartSize bytes as stored: starts[i] is the start of page
  // page_numbers[i]. Called only when decrypts_starts_alone() says yes.
  virtual void decrypt_page_starts(std::span<const std::uint64_t> /*page_numbers*/,
                                   std::span<PageStart> /*starts*/) const {}
};

}  // namespace sdf::domain
