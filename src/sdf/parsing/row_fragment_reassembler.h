#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/file_rules.h"

namespace sdf::parsing {

// Where a row's head record lies: an index into the table's page list and an
// index into that page's records() list (not a slot number).
struct RowPosition {
  std::uint64_t page_index = 0;
  std::uint64_t record_index = 0;
  bool operator==(const RowPosition&) const = default;
};

struct AssembledRow {
  RowPosition position;
  domain::Bytes bytes;
};

class IRowFragmentReassembler {
 public:
  virtual ~IRowFragmentReassembler() = default;
  virtual std::optional<AssembledRow> first_row_at(domain::IPageStorage& storage,
                                                   const std::vector<std::uint64_t>& pages,
                                                   RowPosition position) const = 0;
  virtual std::optional<AssembledRow> next_row_after(domain::IPageStorage& storage,
                                                     const std::vector<std::uint64_t>& pages,
                                                     RowPosition position) const = 0;
};

class RowFragmentReassembler : public IRowFragmentReassembler {
 public:
  explicit RowFragmentReassembler(std::shared_ptr<const IFileRules> rules);
  std::optional<AssembledRow> first_row_at(domain::IPageStorage& storage,
                                           const std::vector<std::uint64_t>& pages,
                                           RowPosition position) const override;
  std::optional<AssembledRow> next_row_after(domain::IPageStorage& storage,
                                             const std::vector<std::uint64_t>& pages,
                                             RowPosition position) const override;

 private:
  std::shared_ptr<const IFileRules> rules_;
};

}  // namespace sdf::parsing
