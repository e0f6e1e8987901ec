#include "sdf/parsing/row_fragment_reassembler.h"

#include <memory>
#include <string>
#include <utility>

#include "sdf/parsing/record_chain.h"

// A table's rows are the records of its data pages whose slot entry has the
// head flag (page layout: see page_layout.cpp). Rows are found in the order of
// the table's page list and, within a page, in slot order. A row too long for
// one record continues through the link words: each fragment names the page
// and slot of the next, and the row is the fragment bodies concatenated in
// chain order (record_chain.h). A record without the head flag is never a row
// of its own; the head flag of a record reached through a link is not looked
// at. A walk passes the same claims to every row, so that no fragment is part
// of two rows (record_chain.h).

namespace sdf::parsing {

RowFragmentReassembler::RowFragmentReassembler(std::shared_ptr<const PageDirectory> pages)
    : pages_(std::move(pages)) {}

std::optional<AssembledRow> RowFragmentReassembler::first_row_at(domain::IPageStorage& storage,
                                                                 const std::vector<std::uint64_t>& pages,
                                                                 RowPosition position,
                                                                 FragmentClaims* claims,
                                                                 std::shared_ptr<const WalkPage>* held,
                                                                 std::vector<domain::DamageFinding>* page_damage) const {
  return find_row(storage, pages, position, claims, held, page_damage, nullptr);
}

std::optional<AssembledRow> RowFragmentReassembler::walk_step(domain::IPageStorage& storage,
                                                              const std::vector<std::uint64_t>& pages,
                                                              std::optional<RowPosition> after, FragmentClaims* claims,
                                                              std::shared_ptr<const WalkPage>* held,
                                                              std::vector<domain::DamageFinding>* page_damage,
                                                              domain::Bytes& buffer) const {
  if (!after) return find_row(storage, pages, RowPosition{0, 0}, claims, held, page_damage, &buffer);
  return find_row(storage, pages, RowPosition{after->page_index, after->record_index + 1}, claims, held, page_damage,
                  &buffer);
}

std::optional<AssembledRow> RowFragmentReassembler::find_row(domain::IPageStorage& storage,
                                                             const std::vector<std::uint64_t>& pages,
                                                             RowPosition position, FragmentClaims* claims,
                                                             std::shared_ptr<const WalkPage>* held,
                                                             std::vector<domain::DamageFinding>* page_damage,
                                                             domain::Bytes* buffer) const {
  std::shared_ptr<const WalkPage> local;
  std::shared_ptr<const WalkPage>& page = held != nullptr ? *held : local;
  std::uint64_t first_record = position.record_index;
  for (std::uint64_t j = position.page_index; j < pages.size(); ++j, first_record = 0) {
    if (!page || page->page_index != j || page->page_number != pages[j]) {
      auto fresh = std::make_shared<WalkPage>();
      fresh->page_index = j;
      fresh->page_number = pages[j];
      fresh->bytes = storage.read_page(pages[j]).to_bytes();  // kept: following a chain reads other pages
      std::uint64_t overlapping = 0;
      fresh->records = PageView(domain::ByteView(fresh->bytes)).records(&overlapping);
      if (page_damage != nullptr && overlapping != 0) {
        page_damage->push_back({domain::DamageKind::OverlappingRecords,
                                std::to_string(overlapping) +
                                    " slots name bytes another record of the page holds: not read",
                                pages[j], std::nullopt, std::nullopt});
      }
      page = std::move(fresh);
    }
    const std::vector<PageRecord>& records = page->records;
    for (std::uint64_t k = first_record; k < records.size(); ++k) {
      if (!records[k].is_head) continue;  // continuation fragment: reached through its head only
      AssembledRow row{RowPosition{j, k}, buffer != nullptr ? std::move(*buffer) : domain::Bytes(), std::nullopt};
      row.bytes.assign(records[k].body.begin(), records[k].body.end());
      row.damage = append_continuations(storage, *pages_, pages[j], records[k], row.bytes, claims);
      return row;
    }
  }
  return std::nullopt;
}

std::optional<AssembledRow> RowFragmentReassembler::next_row_after(domain::IPageStorage& storage,
                                                                   const std::vector<std::uint64_t>& pages,
                                                                   RowPosition position,
                                                                   FragmentClaims* claims,
                                                                   std::shared_ptr<const WalkPage>* held,
                                                                 std::vector<domain::DamageFinding>* page_damage) const {
  return first_row_at(storage, pages, RowPosition{position.page_index, position.record_index + 1}, claims, held,
                      page_damage);
}

}  // namespace sdf::parsing
