/*
 * Decrypts a source's stored pages through a page cipher: single pages into one owned buffer, runs
 * in place in the caller's memory, and page starts in one batch when the cipher allows it.
 */
#include "sdf/infrastructure/decrypting_storage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sdf/domain/exceptions.h"

namespace sdf::infrastructure {

using domain::kPageSize;

DecryptingStorage::DecryptingStorage(std::shared_ptr<domain::IPageStorage> source,
                                     std::shared_ptr<const domain::IPageCipher> cipher, bool verify)
    : source_(std::move(source)),
      cipher_(std::move(cipher)),
      page_count_(source_->page_count()),
      page_buffer_(kPageSize, 0) {
  if (verify && !cipher_->verify_password()) throw domain::InvalidPasswordException();
}

domain::ByteView DecryptingStorage::read_page(std::uint64_t page_number) {
  page_buffer_ = cipher_->decrypt_page(page_number, source_->read_page(page_number));
  // decrypt_page's result is padded with zeros or cut to exactly one page, so the returned view
  // never reaches past the buffer.
  page_buffer_.resize(kPageSize);
  return domain::ByteView(page_buffer_.data(), kPageSize);
}

domain::PageStart DecryptingStorage::read_page_start(std::uint64_t page_number) {
  return cipher_->decrypt_page_start(page_number, source_->read_page(page_number));
}

void DecryptingStorage::read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  source_->read_pages(first, count, out);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint8_t* page = out + i * kPageSize;
    const domain::Bytes plain = cipher_->decrypt_page(first + i, domain::ByteView(page, kPageSize));
    // At most one page is copied back, so a longer result cannot spill into the next page of the
    // run.
    std::memcpy(page, plain.data(), std::min<std::size_t>(plain.size(), kPageSize));
  }
}

void DecryptingStorage::read_page_starts(std::span<const std::uint64_t> pages, std::span<domain::PageStart> out) {
  if (!cipher_->decrypts_starts_alone()) {
    IPageStorage::read_page_starts(pages, out);
    return;
  }
  source_->read_page_starts(pages, out);
  // The source filled only the first pages.size() entries of out, which must be at least that
  // long; only those are decrypted.
  cipher_->decrypt_page_starts(pages, out.first(pages.size()));
}

}  // namespace sdf::infrastructure
