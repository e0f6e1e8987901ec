#include "sdf/parsing/record_chain.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace sdf::parsing {

void append_continuations(domain::IPageStorage& storage, const IFileRules& rules, const PageRecord& head,
                          domain::Bytes& out) {
  PageRecord current = head;
  for (int appended = 0; appended < kMaxContinuations; ++appended) {
    const std::optional<std::uint64_t> next_page = rules.continuation_page(current);
    if (!next_page) return;  // last fragment, or the link names no page of the file
    const std::vector<PageRecord> candidates = PageView(storage.read_page(*next_page)).records();
    const auto next = std::find_if(candidates.begin(), candidates.end(), [&](const PageRecord& r) {
      return r.slot_number == current.link_slot;
    });
    if (next == candidates.end()) return;  // the page lists no such slot
    out.insert(out.end(), next->body.begin(), next->body.end());
    current = *next;
  }
}

}  // namespace sdf::parsing
