#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"

namespace sdf::parsing {

// Checks the check value (page_check_value.h) of every whole page read
// through it, once per page, and reports each page whose bytes do not give
// it. It stands above decryption, so pages are checked as decrypted. Heads
// and starts are not checked: they are parts of pages.
//
// Opening reads pages before it knows which table owns them, and before it
// knows whether the file keeps check values at all (files of the plain
// layout need not), so what opening finds is kept until finish_opening.
// Not locked: whoever shares it (the database's page mutex) serialises its use.
class CheckedPageStorage : public domain::IPageStorage {
 public:
  // The table whose data a page holds, when one does.
  using TableOfPage = std::function<std::optional<std::string>(std::uint64_t page)>;

  CheckedPageStorage(std::shared_ptr<domain::IPageStorage> source, std::shared_ptr<domain::DamageLog> damage);

  std::uint64_t page_count() const override { return source_->page_count(); }
  domain::ByteView read_page(std::uint64_t page_number) override;
  domain::PageHead read_page_head(std::uint64_t page_number) override { return source_->read_page_head(page_number); }
  domain::PageStart read_page_start(std::uint64_t page_number) override {
    return source_->read_page_start(page_number);
  }
  bool decodes_pages() const override { return source_->decodes_pages(); }
  void read_pages(std::uint64_t first, std::uint64_t count, std::uint8_t* out) override;
  void read_page_starts(std::span<const std::uint64_t> pages, std::span<domain::PageStart> out) override {
    source_->read_page_starts(pages, out);
  }

  // Ends opening. `expected`: the file was written by the database engine,
  // whose pages all keep check values. When most pages read so far fail,
  // an expected file is reported once for all of them, and a file that need
  // not keep check values is taken to keep none; either way nothing more is
  // checked. Otherwise each failing page is reported, from now on as read.
  // Pages of zeros hold either way and do not count towards "most".
  void finish_opening(bool expected, TableOfPage table_of_page);

  // Pages checked and pages that failed so far.
  std::uint64_t pages_checked() const { return checked_count_; }
  std::uint64_t pages_failed() const { return failed_count_; }

 private:
  enum class State { Opening, Reporting, Off };

  void check(std::uint64_t page, domain::ByteView bytes);
  void report(std::uint64_t page, domain::ByteView bytes);

  std::shared_ptr<domain::IPageStorage> source_;
  std::shared_ptr<domain::DamageLog> damage_;
  State state_ = State::Opening;
  std::vector<bool> checked_;  // by page number
  std::uint64_t checked_count_ = 0;
  std::uint64_t telling_count_ = 0;  // checked pages that are not all zeros
  std::uint64_t failed_count_ = 0;
  // Opening: the pages that failed, with the stored and the computed values.
  struct Failed {
    std::uint64_t page;
    std::uint16_t stored;
    std::uint16_t computed;
  };
  std::vector<Failed> failed_while_opening_;
  TableOfPage table_of_page_;
};

}  // namespace sdf::parsing
