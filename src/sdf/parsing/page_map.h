#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_layout.h"

namespace sdf::parsing {

// Which set of rules a file is read with; decided once when the file opens.
// Engine files carry a page map (layout: page_map.cpp); every other file is plain.
enum class FileLayout { Plain, Engine };

// Where pages live: which pages hold current data, and which page number a
// continuation link or a long value's page id names.
class IPageMap {
 public:
  virtual ~IPageMap() = default;
  virtual FileLayout layout() const = 0;
  // Pages that hold current data, in scan order: every page in page-number
  // order (plain), or the mapped pages in ascending page id (engine).
  virtual const std::vector<std::uint64_t>& live_pages() const = 0;
  // Page number of the record's continuation; none when the record does not
  // continue or its link names no readable page.
  virtual std::optional<std::uint64_t> continuation_page(const PageRecord& record) const = 0;
  // Page number holding a long value's page id; none when no page has it.
  virtual std::optional<std::uint64_t> page_of_id(std::uint32_t page_id) const = 0;
  // Engine files: the live page carrying page id `pid` (a table's
  // SysTablePageId names its header page this way). None for an unmapped pid,
  // and always none in plain files, which have no map to name pages by.
  virtual std::optional<std::uint64_t> page_of_pid(std::uint32_t pid) const = 0;
};

// Page id of the first page the map names: the catalog's header page.
inline constexpr std::uint32_t kFirstMappedPageId = 1027;

class PageMap : public IPageMap {
 public:
  // Engine files: reads the map pages and each page they name once.
  // Plain files: reads every page once.
  explicit PageMap(domain::IPageStorage& storage);

  FileLayout layout() const override { return layout_; }
  const std::vector<std::uint64_t>& live_pages() const override { return live_pages_; }
  std::optional<std::uint64_t> continuation_page(const PageRecord& record) const override;
  std::optional<std::uint64_t> page_of_id(std::uint32_t page_id) const override;
  std::optional<std::uint64_t> page_of_pid(std::uint32_t pid) const override;

 private:
  bool read_engine_map(domain::IPageStorage& storage);
  void read_plain(domain::IPageStorage& storage);

  FileLayout layout_ = FileLayout::Plain;
  std::uint64_t page_count_ = 0;
  std::vector<std::uint64_t> live_pages_;
  // Plain: page id -> highest page number carrying it. Engine: mapped pid -> page.
  std::unordered_map<std::uint32_t, std::uint64_t> page_by_id_;
};

}  // namespace sdf::parsing
