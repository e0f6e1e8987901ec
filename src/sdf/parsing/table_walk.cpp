#include "sdf/parsing/table_walk.h"

#include <string>
#include <utility>

// A table's rows are the records of its data pages whose slot entry has the
// head flag (page layout: page_layout.cpp). Rows are found in the order of the
// table's page list and, within a page, in slot order. A row too long for one
// record continues through the link words: each fragment names the page and
// slot of the next, and the row is the fragment bodies concatenated in chain
// order (record_chain.cpp). A record without the head flag is never a row of
// its own; the head flag of a record reached through a link is not looked at.
// A walk keeps the fragments its rows have taken, so that no fragment is part
// of two rows. A row of one record is viewed in the walk's copy of its page;
// only a row with continuations is assembled.

namespace sdf::parsing {

TableWalk::TableWalk(domain::IPageStorage& storage, const PageDirectory& pages,
                     const std::vector<std::uint64_t>& table_pages)
    : storage_(&storage), pages_(&pages), table_pages_(&table_pages) {}

const WalkPage& TableWalk::stand_on(std::uint64_t index, std::vector<domain::DamageFinding>* page_damage) {
  const std::uint64_t page_number = (*table_pages_)[index];
  if (page_ && page_->page_index == index && page_->page_number == page_number) return *page_;
  auto fresh = std::make_shared<WalkPage>();
  fresh->page_index = index;
  fresh->page_number = page_number;
  fresh->bytes = storage_->read_page(page_number).to_bytes();  // kept: following a chain reads other pages
  std::uint64_t overlapping = 0;
  fresh->records = PageView(domain::ByteView(fresh->bytes)).records(&overlapping);
  if (page_damage != nullptr && overlapping != 0) {
    page_damage->push_back({domain::DamageKind::OverlappingRecords,
                            std::to_string(overlapping) + " slots name bytes another record of the page holds: not read",
                            page_number, std::nullopt, std::nullopt});
  }
  page_ = std::move(fresh);
  return *page_;
}

bool TableWalk::next(std::vector<domain::DamageFinding>* page_damage) {
  if (ended_) return false;
  RowPosition from = position_ ? RowPosition{position_->page_index, position_->record_index + 1} : RowPosition{};
  row_damage_.reset();
  for (std::uint64_t j = from.page_index; j < table_pages_->size(); ++j, from.record_index = 0) {
    const WalkPage& page = stand_on(j, page_damage);
    for (std::uint64_t k = from.record_index; k < page.records.size(); ++k) {
      const PageRecord& head = page.records[k];
      if (!head.is_head) continue;  // continuation fragment: reached through its head only
      position_ = RowPosition{j, k};
      row_is_chained_ = head.has_next;
      if (!head.has_next) {
        row_ = head.body;  // lives in the page copy, which stays while the walk stands on it
        return true;
      }
      chained_.assign(head.body.begin(), head.body.end());
      row_damage_ = append_continuations(*storage_, *pages_, page.page_number, head, chained_, &claims_);
      return true;
    }
  }
  ended_ = true;
  position_.reset();
  row_ = domain::ByteView();
  row_is_chained_ = false;
  page_.reset();
  return false;
}

}  // namespace sdf::parsing
