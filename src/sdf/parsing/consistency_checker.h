#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"

namespace sdf::parsing {

// One table as opening read it.
struct TableFacts {
  std::string name;
  std::uint32_t header_page_id = 0;     // SysTablePageId: its header page's page id, its pages' owner
  std::uint64_t data_pages = 0;         // the live data pages handed to it
  std::vector<std::uint16_t> ordinals;  // its columns' ordinals, ascending
};

// What opening read from the catalog, to be compared with what the file
// stores about itself.
struct CatalogFacts {
  std::uint64_t records = 0;  // catalog records reassembled
  std::vector<TableFacts> tables;
};

// Compares what opening read with the counts and page ids the database engine
// keeps beside the data (rules: consistency_checker.cpp), and returns a
// finding for each disagreement: a finding about one table names that table,
// one about the catalog or the page map names none. Files of the plain layout
// keep none of these facts, nor files without the catalog's header page any
// count: they give no finding of them. Reads the header pages of the catalog
// and the tables.
std::vector<domain::DamageFinding> check_consistency(domain::IPageStorage& storage, const PageDirectory& pages,
                                                     const CatalogFacts& catalog);

}  // namespace sdf::parsing
