#pragma once

#include <cstdint>
#include <memory>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_cipher.h"
#include "sdf/domain/i_page_storage.h"

namespace sdf::infrastructure {

// The pages of any source, decrypted through a page cipher. The source is read
// as it is, so a cache of stored pages can stand between the file and this
// decorator. Every read_page overwrites one page buffer: a returned view ends
// at the next read_page. Not for use by two threads at once.
class DecryptingStorage : public domain::IPageStorage {
 public:
  // Takes the source's page count (which may throw), then verifies the
  // cipher's password (InvalidPasswordException).
  // `verify`: refuse a password the cipher does not verify (false only for a
  // header whose verifier looks damaged, read by what its pages say).
  DecryptingStorage(std::shared_ptr<domain::IPageStorage> source, std::shared_ptr<const domain::IPageCipher> cipher,
                    bool verify = true);

  DecryptingStorage(const DecryptingStorage&) = delete;
  DecryptingStorage& operator=(const DecryptingStorage&) = delete;

  std::uint64_t page_count() const override { return page_count_; }
  domain::ByteView read_page(std::uint64_t page_number) override;
  // From the source as stored: a page's head is never encrypted.
  domain::PageHead read_page_head(std::uint64_t page_number) override { return source_->read_page_head(page_number); }
  // Decrypts only what the start needs; the page buffer is left as it was.
  domain::PageStart read_page_start(std::uint64_t page_number) override;
  bool decodes_pages() const override { return true; }
  // The run read from the source at once, then each page decrypted in place;
  // the page buffer is left as it was.
  void read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) override;
  // The stored starts from the source in one call, decrypted together when the
  // cipher can do that from the starts alone; otherwise page by page.
  void read_page_starts(std::span<const std::uint64_t> pages, std::span<domain::PageStart> out) override;

 private:
  std::shared_ptr<domain::IPageStorage> source_;
  std::shared_ptr<const domain::IPageCipher> cipher_;
  std::uint64_t page_count_;
  domain::Bytes page_buffer_;
};

}  // namespace sdf::infrastructure
