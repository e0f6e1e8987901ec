#include "sdf/parsing/checked_page_storage.h"

#include <cstdio>
#include <utility>

#include "sdf/parsing/page_check_value.h"

namespace sdf::parsing {
namespace {

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

std::string mismatch_message(std::uint16_t stored, std::uint16_t computed) {
  return "the page stores check value " + hex4(stored) + ", its bytes give " + hex4(computed) +
         ": bytes of the page changed after it was written";
}

}  // namespace

CheckedPageStorage::CheckedPageStorage(std::shared_ptr<domain::IPageStorage> source,
                                       std::shared_ptr<domain::DamageLog> damage)
    : source_(std::move(source)), damage_(std::move(damage)), checked_(source_->page_count(), false) {}

domain::ByteView CheckedPageStorage::read_page(std::uint64_t page_number) {
  const domain::ByteView page = source_->read_page(page_number);
  check(page_number, page);
  return page;
}

void CheckedPageStorage::read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  source_->read_pages(first, count, out);
  for (std::uint64_t i = 0; i < count; ++i) {
    check(first + i, domain::ByteView(out + i * domain::kPageSize, domain::kPageSize));
  }
}

void CheckedPageStorage::check(std::uint64_t page, domain::ByteView bytes) {
  if (state_ == State::Off || page >= checked_.size() || checked_[page]) return;
  // A decrypting source hands out the header with its password verifier
  // decrypted, and the header's check value is over the verifier as stored.
  if (page == 0 && source_->decodes_pages()) return;
  if (bytes.size() != domain::kPageSize) return;  // a short last page: the file's end is reported elsewhere
  checked_[page] = true;
  ++checked_count_;
  const std::uint16_t computed = page_check_value(bytes);
  const std::uint16_t stored = stored_page_check_value(bytes);
  // A page of zeros holds whether or not its file keeps check values: it
  // does not tell which files do.
  if (computed != 0 || stored != 0) ++telling_count_;
  if (stored == computed) return;
  ++failed_count_;
  if (state_ == State::Opening) {
    failed_while_opening_.push_back({page, stored, computed});
    return;
  }
  std::optional<std::string> table = table_of_page_ ? table_of_page_(page) : std::nullopt;
  if (damage_) damage_->report({domain::DamageKind::CheckValueMismatch, mismatch_message(stored, computed), page,
                                std::move(table), std::nullopt});
}

void CheckedPageStorage::finish_opening(bool expected, TableOfPage table_of_page) {
  table_of_page_ = std::move(table_of_page);
  std::vector<Failed> failed = std::move(failed_while_opening_);
  failed_while_opening_.clear();
  if (failed_count_ * 2 > telling_count_) {
    // Most pages fail: the file keeps no check values, or its pages are not
    // what they seem; one finding says so where they are expected.
    state_ = State::Off;
    if (expected && damage_) {
      damage_->report({domain::DamageKind::CheckValueMismatch,
                       "the check values of " + std::to_string(failed_count_) + " of the " +
                           std::to_string(checked_count_) +
                           " pages read at opening do not match their bytes: the file's pages are not checked",
                       std::nullopt, std::nullopt, std::nullopt});
    }
    return;
  }
  state_ = State::Reporting;
  for (const Failed& f : failed) {
    std::optional<std::string> table = table_of_page_ ? table_of_page_(f.page) : std::nullopt;
    if (damage_) damage_->report({domain::DamageKind::CheckValueMismatch, mismatch_message(f.stored, f.computed),
                                  f.page, std::move(table), std::nullopt});
  }
}

}  // namespace sdf::parsing
