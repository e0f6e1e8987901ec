#include "sdf/parsing/lob_source_factory.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "sdf/domain/page_run_buffer.h"
#include "sdf/parsing/page_header.h"

// Long values (NText, Image). The row holds a reference: the declared length
// and an in-row part (row layout: see row_decoder.cpp).
//   declared length <= 248       the in-row part is the value itself
//   declared length <= 379440    the in-row part is a page-id list naming the
//                                value's data pages, at most 93 ids
//   larger                       the in-row part's first id names an index page
//                                whose page-id list names the data pages
// Page-id list: ids of 20 bits packed three to a u64 little-endian word; id k
// is bits 20*(k%3) .. 20*(k%3)+19 of word k/3; bits 60..63 belong to no id.
// The list ends at the first id 0xFFFFF, at a word that does not fit wholly in
// the bytes, or after the number of ids wanted.
// A page id is a page's (page_header.cpp); the page directory says which page
// number carries it.
// LOB data page:
//   0    16    page header
//   16   4080  value bytes; the value runs on across the pages in list order
// LOB index page (which pages are index pages: page_header.cpp):
//   16   ...   page-id list of the data pages, at most 1527 ids
// A data page is checked for its kind only by what the page directory saw of
// it at opening, so making a value reads no data page. A reference that cannot be
// resolved (an id no page carries, a list ending early, no index page, a list
// naming one page twice or a page of another kind, a value needing more than
// 1527 pages) yields its raw in-row bytes as the value, and is reported. No value of the real files
// names a page twice; without that rule 1527 ids could name one page and a
// few pages of file would make values of 6 MB each.

namespace sdf::parsing {
namespace {

constexpr std::uint64_t kInRowLimit = 248;
constexpr std::uint64_t kPagePayloadStart = 16;
constexpr std::uint64_t kPagePayload = domain::kPageSize - kPagePayloadStart;  // 4080
constexpr std::uint64_t kMaxDirectIds = 93;
constexpr std::uint64_t kDirectLimit = kMaxDirectIds * kPagePayload;  // 379440
constexpr std::uint64_t kMaxIndexIds = 1527;
constexpr std::uint64_t kIndexListStart = 16;
constexpr std::uint32_t kEndOfList = 0xFFFFF;
constexpr std::uint64_t kRunPages = 32;  // consecutive pages read at once: 128 KiB

// Unpacks at most `count` ids of the page-id list at `offset` of `bytes`.
std::vector<std::uint32_t> unpack_page_ids(ByteView bytes, std::uint64_t offset, std::uint64_t count) {
  std::vector<std::uint32_t> ids;
  ids.reserve(count);  // count is at most kMaxIndexIds
  for (std::uint64_t k = 0; k < count; ++k) {
    if (!domain::fits(offset + 8 * (k / 3), 8, bytes.size())) break;  // word not wholly present
    const std::uint32_t id = read_packed_page_id(bytes, offset, k);
    if (id == kEndOfList) break;
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

// The whole value, held in memory: short values and unresolvable references.
class LobSourceFactory::InlineLobSource : public domain::ILazyLobSource {
 public:
  explicit InlineLobSource(domain::Bytes bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t length() const override { return bytes_.size(); }
  std::uint64_t chunk_count() const override { return bytes_.empty() ? 0 : 1; }
  domain::Bytes read_chunk(std::uint64_t) const override { return bytes_; }

 private:
  domain::Bytes bytes_;
};

// A value on data pages, read one page per chunk whenever it is asked for.
class LobSourceFactory::ChainLobSource : public domain::ILazyLobSource {
 public:
  ChainLobSource(std::shared_ptr<domain::IPageStorage> storage, std::shared_ptr<std::mutex> page_mutex,
                 std::vector<std::uint64_t> pages, std::uint64_t total_length)
      : storage_(std::move(storage)),
        page_mutex_(std::move(page_mutex)),
        pages_(std::move(pages)),
        total_length_(total_length) {}
  std::uint64_t length() const override { return total_length_; }
  std::uint64_t chunk_count() const override { return pages_.size(); }
  domain::Bytes read_chunk(std::uint64_t index) const override {
    std::unique_lock<std::mutex> lock;
    if (page_mutex_) lock = std::unique_lock<std::mutex>(*page_mutex_);
    return payload(index).to_bytes();
  }
  // The whole value under one lock, read straight to the end of `out`.
  void append_all(domain::Bytes& out) const override {
    const std::size_t before = out.size();
    out.resize(before + total_length_);
    out.resize(before + read_into(out.data() + before, total_length_));
  }
  // Under one lock; each run of consecutive pages is read at once, then each
  // page's share of the value copied out.
  std::uint64_t read_into(std::uint8_t* out, std::uint64_t capacity) const override {
    std::unique_lock<std::mutex> lock;
    if (page_mutex_) lock = std::unique_lock<std::mutex>(*page_mutex_);
    const std::uint64_t wanted = std::min(capacity, total_length_);
    std::uint64_t done = 0;
    std::optional<domain::PageRunBuffer> run;  // made for the first run of several pages
    for (std::uint64_t i = 0; i < pages_.size() && done < wanted;) {
      const std::uint64_t needed = (wanted - done + kPagePayload - 1) / kPagePayload;
      std::uint64_t n = 1;
      while (n < kRunPages && n < needed && i + n < pages_.size() && pages_[i + n] == pages_[i] + n) ++n;
      if (n == 1) {  // a page on its own, copied from the storage's view
        done += copy_payload(storage_->read_page(pages_[i]), out + done, wanted - done);
      } else {
        if (!run) run.emplace(std::min<std::uint64_t>(kRunPages, pages_.size()));
        storage_->read_pages(pages_[i], n, run->data());
        for (std::uint64_t k = 0; k < n; ++k) done += copy_payload(run->page(k), out + done, wanted - done);
      }
      i += n;
    }
    return done;
  }

 private:
  // Copies the value's bytes on `page`, at most `room` of them; returns how many.
  static std::uint64_t copy_payload(ByteView page, std::uint8_t* out, std::uint64_t room) {
    const std::uint64_t on_page = page.size() > kPagePayloadStart ? page.size() - kPagePayloadStart : 0;
    const std::uint64_t n = std::min(room, on_page);
    if (n > 0) std::memcpy(out, page.data() + kPagePayloadStart, n);
    return n;
  }

  // Chunk `index`: the value's bytes on its page. Valid until the next page read.
  ByteView payload(std::uint64_t index) const {
    const ByteView page = storage_->read_page(pages_[index]);
    const std::uint64_t before = index * kPagePayload;
    const std::uint64_t remaining = total_length_ > before ? total_length_ - before : 0;
    const std::uint64_t on_page = page.size() > kPagePayloadStart ? page.size() - kPagePayloadStart : 0;
    const std::uint64_t n = std::min(remaining, on_page);
    return page.subview(n == 0 ? 0 : kPagePayloadStart, n);
  }

  std::shared_ptr<domain::IPageStorage> storage_;
  std::shared_ptr<std::mutex> page_mutex_;
  std::vector<std::uint64_t> pages_;
  std::uint64_t total_length_;
};

LobSourceFactory::LobSourceFactory(std::shared_ptr<domain::IPageStorage> storage,
                                   std::shared_ptr<const PageDirectory> pages)
    : LobSourceFactory(std::move(storage), std::move(pages), nullptr) {}

LobSourceFactory::LobSourceFactory(std::shared_ptr<domain::IPageStorage> storage,
                                   std::shared_ptr<const PageDirectory> pages, std::shared_ptr<std::mutex> page_mutex)
    : storage_(std::move(storage)), pages_(std::move(pages)), page_mutex_(std::move(page_mutex)) {}

std::shared_ptr<const domain::ILazyLobSource> LobSourceFactory::create_source(
    ByteView in_row_bytes, std::uint64_t declared_length, std::vector<domain::DamageFinding>* faults) const {
  auto fault = [&](domain::DamageKind kind, std::string message, std::optional<std::uint64_t> page) {
    if (faults != nullptr) faults->push_back({kind, std::move(message), page, std::nullopt, std::nullopt});
  };
  if (declared_length <= kInRowLimit) {
    const std::uint64_t n = std::min(declared_length, in_row_bytes.size());
    if (n < declared_length) {
      fault(domain::DamageKind::ColumnOutOfPlace,
            "long value of " + std::to_string(declared_length) + " bytes has " + std::to_string(n) + " in the row",
            std::nullopt);
    }
    return std::make_shared<InlineLobSource>(in_row_bytes.subview(0, n).to_bytes());
  }
  const std::uint64_t pages_needed = declared_length / kPagePayload + (declared_length % kPagePayload != 0);
  auto in_row = [&](domain::DamageKind kind, std::string why, std::optional<std::uint64_t> page) {
    fault(kind, "long value of " + std::to_string(declared_length) + " bytes: " + why + "; its in-row bytes kept",
          page);
    return std::make_shared<InlineLobSource>(in_row_bytes.to_bytes());
  };
  if (pages_needed > kMaxIndexIds) return in_row(domain::DamageKind::OverLimit, "longer than a value can be", {});

  std::vector<std::uint32_t> ids;
  if (declared_length > kDirectLimit) {
    const std::vector<std::uint32_t> index_id = unpack_page_ids(in_row_bytes, 0, 1);
    const std::optional<std::uint64_t> index_page =
        index_id.empty() ? std::nullopt : pages_->page_carrying(index_id.front());
    if (!index_page) return in_row(domain::DamageKind::MissingPage, "its index page is missing", {});
    const ByteView page = storage_->read_page(*index_page);
    if (page_kind(page_word_of(page), pages_->layout()) != PageKind::LongValueIndex) {
      return in_row(domain::DamageKind::WrongPageKind, "its index page is no index page", index_page);
    }
    ids = unpack_page_ids(page, kIndexListStart, pages_needed);
  } else {
    ids = unpack_page_ids(in_row_bytes, 0, pages_needed);
  }
  if (ids.size() < pages_needed) {
    return in_row(domain::DamageKind::MissingPage,
                  "its page list ends after " + std::to_string(ids.size()) + " of " +
                      std::to_string(pages_needed) + " pages",
                  {});
  }

  std::vector<std::uint64_t> chain;
  chain.reserve(ids.size());
  std::set<std::uint64_t> seen;
  for (std::uint32_t id : ids) {
    const std::optional<std::uint64_t> page = pages_->page_carrying(id);
    if (!page) return in_row(domain::DamageKind::MissingPage, "no page carries page id " + std::to_string(id), {});
    if (!seen.insert(*page).second) return in_row(domain::DamageKind::LinkLoop, "its page list names a page twice", page);
    if (pages_->holds_other_than_long_values(*page)) {
      return in_row(domain::DamageKind::WrongPageKind,
                    "page id " + std::to_string(id) + " names a page that holds no long value", page);
    }
    chain.push_back(*page);
  }
  return std::make_shared<ChainLobSource>(storage_, page_mutex_, std::move(chain), declared_length);
}

}  // namespace sdf::parsing
