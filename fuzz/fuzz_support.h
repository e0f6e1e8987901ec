// Helpers the whole-file fuzz targets share: an input cut into pages, and a
// database read to its last byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "sdf/application/sqlce_database.h"
#include "sdf/domain/byte_view.h"
#include "sdf/domain/lazy_lob.h"

namespace sdf::fuzz {

// The bytes as 4096-byte pages, the last one padded with zeros; at least one
// page and at most `max_pages`.
inline std::vector<domain::Bytes> pages_of(const std::uint8_t* data, std::size_t size, std::size_t max_pages) {
  std::vector<domain::Bytes> pages;
  for (std::size_t at = 0; (at < size || pages.empty()) && pages.size() < max_pages; at += domain::kPageSize) {
    domain::Bytes page(domain::kPageSize, 0);
    if (at < size) std::copy(data + at, data + std::min(size, at + domain::kPageSize), page.begin());
    pages.push_back(std::move(page));
  }
  return pages;
}

// Lists, describes (columns, keys and indexes) and reads every table, and every
// long value to its end.
// Returns a sum of what was read, so the reads are kept.
inline std::size_t read_everything(const application::SqlceDatabase& db) {
  std::size_t sum = 0;
  for (const auto& table : db.list_tables()) {
    sum += db.table_schema(table).size();
    sum += db.table_constraints(table).indexes.size();
    (void)db.stored_row_count(table);
    for (const auto& row : db.read_table(table)) {
      for (const auto& [name, value] : row) {
        if (const auto* lob = std::get_if<domain::LazyLob>(&value)) {
          sum += lob->read_bytes().size();
          if (lob->is_text()) sum += lob->read_text().size();
        }
      }
    }
  }
  return sum + db.damage().size();
}

}  // namespace sdf::fuzz
