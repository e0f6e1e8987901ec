/*
 * Works out how a file's pages are really stored by checking the check values of a sample of pages
 * of the classes that get encrypted. The sample is judged as stored first. Then, if a password is
 * given, it is judged again after decrypting with each of three modes in turn, using a cipher
 * built from header_naming_mode's bytes for that mode. Each judgement is a strict majority vote,
 * so a few damaged pages cannot sway the result.
 */
#include "sdf/parsing/header_diagnosis.h"

#include <vector>

#include "sdf/parsing/file_header.h"
#include "sdf/parsing/page_check_value.h"
#include "sdf/parsing/page_layout.h"
#include "sdf/parsing/sdf_page_cipher.h"

namespace sdf::parsing {
namespace {

constexpr std::size_t kSamplePages = 16;

// Whether more than half of the pages hold their check values.
bool mostly_hold(const std::vector<domain::Bytes>& pages) {
  std::size_t holding = 0;
  for (const domain::Bytes& page : pages) holding += page_check_value_holds(domain::ByteView(page)) ? 1 : 0;
  // This is a strict majority: 9 of 16 pages is enough, but 8 of 16 is not.
  return 2 * holding > pages.size();
}

}  // namespace

std::optional<domain::EncryptionMode> pages_read_as(domain::IPageStorage& source, const std::string& password) {
  const std::uint64_t page_count = source.page_count();
  // Page 0 is the header, so a file of fewer than two pages has no page to sample.
  if (page_count < 2) return std::nullopt;
  const domain::Bytes header = source.read_page(0).to_bytes();
  // The pages an encrypted file encrypts: those of class 3 and above.
  std::vector<std::uint64_t> numbers;
  std::vector<domain::Bytes> sample;
  for (std::uint64_t page = 1; page < page_count && sample.size() < kSamplePages; ++page) {
    const domain::PageHead head = source.read_page_head(page);
    // The class comes from the u32 at offset 4 of the page head. Pages below kFirstEncryptedClass
    // are skipped before their whole page is read.
    if (page_class_of_word(read_u32(domain::ByteView(head.data(), head.size()), 4)) < kFirstEncryptedClass) continue;
    const domain::ByteView bytes = source.read_page(page);
    // A short read cannot be checked as a full page, so it is left out of the sample.
    if (bytes.size() != domain::kPageSize) continue;
    // This is kept index for index with `sample`, because each page is decrypted by its own page
    // number.
    numbers.push_back(page);
    sample.push_back(bytes.to_bytes());
  }
  // A vote over fewer than two pages is not trusted to say anything.
  if (sample.size() < 2) return std::nullopt;
  if (mostly_hold(sample)) return domain::EncryptionMode::NONE;
  // Without a password no mode can be tried.
  if (password.empty()) return std::nullopt;
  // The first mode under which most of the sample holds wins, so the order of this list matters.
  for (const domain::EncryptionMode mode : {domain::EncryptionMode::AES128_SHA256, domain::EncryptionMode::AES256_SHA512,
                                            domain::EncryptionMode::AES128_SHA1}) {
    const domain::Bytes as_mode = header_naming_mode(domain::ByteView(header), mode);
    const SdfPageCipher cipher(domain::ByteView(as_mode), password);
    std::vector<domain::Bytes> decrypted;
    for (std::size_t i = 0; i < sample.size(); ++i) {
      decrypted.push_back(cipher.decrypt_page(numbers[i], domain::ByteView(sample[i])));
    }
    if (mostly_hold(decrypted)) return mode;
  }
  return std::nullopt;
}

}  // namespace sdf::parsing
