// Fuzz target: one reassembled catalog record.
// Input: the record's bytes, copied to a buffer of exactly that size so any read
// past the record's end is caught.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/catalog_row_decoder.h"

static volatile std::size_t sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> record(data, data + size);
  const auto row = sdf::parsing::CatalogRowDecoder().decode_catalog_row(sdf::domain::ByteView(record));
  std::size_t sum = 0;
  if (row) {
    if (row->owner) sum += row->owner->size();
    if (row->name) sum += row->name->size();
  }
  sink = sum;  // keeps the reads
  return 0;
}
