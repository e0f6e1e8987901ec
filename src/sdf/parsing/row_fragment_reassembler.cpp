#include "sdf/parsing/row_fragment_reassembler.h"

#include <utility>

// A table's rows are the records of its data pages whose slot entry has the
// head flag (page layout: see page_layout.cpp). Rows are found in the order of
// the table's page list and, within a page, in slot order. A row too long for
// one record continues through the link words: each fragment names the page
// and slot of the next, and the row is the fragment bodies concatenated in
// chain order. A record without the head flag is never a row of its own; the
// head flag of a record reached through a link is not looked at. Chains are not
// checked for cycles: kMaxContinuations ends every one.

namespace sdf::parsing {
namespace {

// The most continuation fragments followed for one row (a row has at most 65
// fragments); a longer chain, or a cycle, is cut there without error.
constexpr int kMaxContinuations = 64;

void append(domain::Bytes& out, ByteView body) { out.insert(out.end(), body.begin(), body.end()); }

}  // namespace

RowFragmentReassembler::RowFragmentReassembler(std::shared_ptr<const IPageMap> page_map)
    : page_map_(std::move(page_map)) {}

std::optional<AssembledRow> RowFragmentReassembler::first_row_at(domain::IPageStorage& storage,
                                                                 const std::vector<std::uint64_t>& pages,
                                                                 RowPosition position) const {
  std::uint64_t first_record = position.record_index;
  for (std::uint64_t j = position.page_index; j < pages.size(); ++j, first_record = 0) {
    const std::vector<PageRecord> records = PageView(storage.read_page(pages[j])).records();
    for (std::uint64_t k = first_record; k < records.size(); ++k) {
      if (!records[k].is_head) continue;  // continuation fragment: reached through its head only
      AssembledRow row{RowPosition{j, k}, records[k].body.to_bytes()};  // copied before the next read
      PageRecord current = records[k];
      for (int n = 0; n < kMaxContinuations; ++n) {
        // None when the record ends the row, or when its link names a page
        // the file does not have: the row is then what was gathered so far.
        const std::optional<std::uint64_t> next_page = page_map_->continuation_page(current);
        if (!next_page) break;
        const std::uint64_t next_slot = current.next_slot;
        const std::vector<PageRecord> next_records = PageView(storage.read_page(*next_page)).records();
        const PageRecord* next = nullptr;
        for (const PageRecord& record : next_records) {
          if (record.slot_number == next_slot) {
            next = &record;
            break;
          }
        }
        if (next == nullptr) break;  // slot missing on the continuation page
        append(row.bytes, next->body);
        current = *next;
      }
      return row;
    }
  }
  return std::nullopt;
}

std::optional<AssembledRow> RowFragmentReassembler::next_row_after(domain::IPageStorage& storage,
                                                                   const std::vector<std::uint64_t>& pages,
                                                                   RowPosition position) const {
  return first_row_at(storage, pages, RowPosition{position.page_index, position.record_index + 1});
}

}  // namespace sdf::parsing
