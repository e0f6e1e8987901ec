#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"
#include "sdf/parsing/page_layout.h"
#include "sdf/parsing/record_chain.h"

namespace sdf::parsing {

// Where a row's head record lies: an index into the table's page list and an
// index into that page's records() list (not a slot number).
struct RowPosition {
  std::uint64_t page_index = 0;
  std::uint64_t record_index = 0;
  bool operator==(const RowPosition&) const = default;
};

// The page a walk stands on, copied once with its record list (the bodies
// view `bytes`), so that walking its rows reads and splits it once. Shared,
// never changed, by the copies of a walk.
struct WalkPage {
  std::uint64_t page_index = 0;
  std::uint64_t page_number = 0;
  domain::Bytes bytes;
  std::vector<PageRecord> records;
};

// A walk over one table's rows, in storage order (layout: table_walk.cpp). It
// holds its own state, as a cursor of a B-tree does: its position, the page it
// stands on, the continuation fragments its rows have taken, and the bytes of
// the current row. A copy walks on from the same row on its own. Borrows the
// storage, the directory and the page list, which must outlive it; reads pages
// into the storage's one buffer.
class TableWalk {
 public:
  TableWalk(domain::IPageStorage& storage, const PageDirectory& pages, const std::vector<std::uint64_t>& table_pages);

  // Moves to the next row (the first one on the first call) and returns true,
  // or to the end and returns false; at the end it stays there. Each page it
  // reads whose slots name bytes another record of the page holds is reported
  // to `page_damage`, when given (those records are not read).
  bool next(std::vector<domain::DamageFinding>* page_damage = nullptr);

  bool at_row() const { return position_.has_value(); }
  // REQUIRES: at_row()
  RowPosition position() const { return *position_; }
  // The current row's bytes: its head record's body and its continuations'
  // in chain order. Valid until the next step.
  domain::ByteView row() const { return row_is_chained_ ? domain::ByteView(chained_) : row_; }
  // Why the current row's chain ended early, if it did.
  const std::optional<domain::DamageFinding>& row_damage() const { return row_damage_; }

 private:
  // Stands on page `index` of the table, reading it unless it stands there already.
  const WalkPage& stand_on(std::uint64_t index, std::vector<domain::DamageFinding>* page_damage);

  domain::IPageStorage* storage_;
  const PageDirectory* pages_;
  const std::vector<std::uint64_t>* table_pages_;
  std::optional<RowPosition> position_;
  bool ended_ = false;
  std::shared_ptr<const WalkPage> page_;
  FragmentClaims claims_;
  domain::ByteView row_;  // a row of one record, in the page copy
  bool row_is_chained_ = false;
  domain::Bytes chained_;  // a row with continuations, assembled here; reused
  std::optional<domain::DamageFinding> row_damage_;
};

}  // namespace sdf::parsing
