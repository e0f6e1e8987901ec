// Fuzz target: one page's slot directory and records.
// Input: the page's bytes; shorter inputs are padded with zeros, longer ones cut.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdf/domain/byte_view.h"
#include "sdf/parsing/page_layout.h"

static volatile std::size_t sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, sdf::domain::kPageSize> page{};
  if (size > 0) std::memcpy(page.data(), data, std::min(size, page.size()));
  const sdf::parsing::PageView view(sdf::domain::ByteView(page.data(), page.size()));
  std::size_t sum = 0;
  for (const auto& record : view.records()) {
    // Touch every byte the record claims, so a body outside the page shows up.
    for (std::size_t i = 0; i < record.body.size(); ++i) sum += record.body.data()[i];
  }
  (void)view.page_id();
  (void)view.page_class();
  sink = sum;  // keeps the reads
  return 0;
}
