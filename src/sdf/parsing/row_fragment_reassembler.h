#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"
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
// never changed, by the copies of a cursor.
struct WalkPage {
  std::uint64_t page_index = 0;
  std::uint64_t page_number = 0;
  domain::Bytes bytes;
  std::vector<PageRecord> records;
};

struct AssembledRow {
  RowPosition position;
  domain::Bytes bytes;
  std::optional<domain::DamageFinding> damage;  // why the row's chain ended early, if it did
};

// `held`, when given, is the page a walk stands on: it is used when it is the
// page the search needs and replaced by the page read otherwise. `page_damage`,
// when given, receives a finding for each page read whose slots name bytes
// another record of the page holds (those records are not read).
class IRowFragmentReassembler {
 public:
  virtual ~IRowFragmentReassembler() = default;
  virtual std::optional<AssembledRow> first_row_at(domain::IPageStorage& storage,
                                                   const std::vector<std::uint64_t>& pages,
                                                   RowPosition position,
                                                   FragmentClaims* claims = nullptr,
                                                   std::shared_ptr<const WalkPage>* held = nullptr,
                                                   std::vector<domain::DamageFinding>* page_damage = nullptr) const = 0;
  virtual std::optional<AssembledRow> next_row_after(domain::IPageStorage& storage,
                                                     const std::vector<std::uint64_t>& pages,
                                                     RowPosition position,
                                                     FragmentClaims* claims = nullptr,
                                                     std::shared_ptr<const WalkPage>* held = nullptr,
                                                     std::vector<domain::DamageFinding>* page_damage = nullptr) const = 0;
  // A walk's step: next_row_after `after`, or first_row_at the first row when
  // there is none, with the row's bytes built in the storage of `buffer`, which
  // the walk lends back after each row so that it allocates none per row. This
  // default does not use the buffer.
  virtual std::optional<AssembledRow> walk_step(domain::IPageStorage& storage, const std::vector<std::uint64_t>& pages,
                                                std::optional<RowPosition> after, FragmentClaims* claims,
                                                std::shared_ptr<const WalkPage>* held,
                                                std::vector<domain::DamageFinding>* page_damage,
                                                domain::Bytes& buffer) const {
    (void)buffer;
    return after ? next_row_after(storage, pages, *after, claims, held, page_damage)
                 : first_row_at(storage, pages, RowPosition{0, 0}, claims, held, page_damage);
  }
};

class RowFragmentReassembler : public IRowFragmentReassembler {
 public:
  explicit RowFragmentReassembler(std::shared_ptr<const PageDirectory> pages);
  std::optional<AssembledRow> first_row_at(domain::IPageStorage& storage,
                                           const std::vector<std::uint64_t>& pages,
                                           RowPosition position,
                                           FragmentClaims* claims = nullptr,
                                           std::shared_ptr<const WalkPage>* held = nullptr,
                                           std::vector<domain::DamageFinding>* page_damage = nullptr) const override;
  std::optional<AssembledRow> next_row_after(domain::IPageStorage& storage,
                                             const std::vector<std::uint64_t>& pages,
                                             RowPosition position,
                                             FragmentClaims* claims = nullptr,
                                             std::shared_ptr<const WalkPage>* held = nullptr,
                                           std::vector<domain::DamageFinding>* page_damage = nullptr) const override;
  std::optional<AssembledRow> walk_step(domain::IPageStorage& storage, const std::vector<std::uint64_t>& pages,
                                        std::optional<RowPosition> after, FragmentClaims* claims,
                                        std::shared_ptr<const WalkPage>* held,
                                        std::vector<domain::DamageFinding>* page_damage,
                                        domain::Bytes& buffer) const override;

 private:
  std::optional<AssembledRow> find_row(domain::IPageStorage& storage, const std::vector<std::uint64_t>& pages,
                                       RowPosition position, FragmentClaims* claims,
                                       std::shared_ptr<const WalkPage>* held,
                                       std::vector<domain::DamageFinding>* page_damage, domain::Bytes* buffer) const;

  std::shared_ptr<const PageDirectory> pages_;
};

}  // namespace sdf::parsing
