#include "sdf/parsing/record_chain.h"

#include <algorithm>
#include <string>
#include <vector>

// Chains: see page_layout.cpp for the link word. A fragment is known by its
// page and slot; a chain never holds one twice, and the fragments of one walk
// (a table's rows, the catalog's records) are shared by no two chains.

namespace sdf::parsing {

using domain::DamageFinding;
using domain::DamageKind;

std::optional<DamageFinding> append_continuations(domain::IPageStorage& storage, const PageDirectory& pages,
                                                  std::uint64_t head_page, const PageRecord& head,
                                                  domain::Bytes& out, FragmentClaims* claims) {
  if (!head.has_next) return std::nullopt;  // a record of one fragment
  FragmentClaims local;
  FragmentClaims& taken = claims != nullptr ? *claims : local;
  // The head's page is read again for its owner only: the caller has copied what it needs.
  const std::optional<std::uint32_t> owner = data_page_owner(storage.read_page(head_page), pages.layout());
  std::set<std::pair<std::uint64_t, std::uint64_t>> in_chain{{head_page, head.slot_number}};
  PageRecord current = head;
  std::uint64_t current_page = head_page;
  std::optional<DamageFinding> odd_page;  // a fragment found on a page of another kind: read, and reported
  for (int appended = 0;; ++appended) {
    if (!current.has_next) return odd_page;  // the last fragment
    const std::optional<std::uint64_t> next_page = pages.continuation_page(current);
    if (!next_page) {
      return DamageFinding{DamageKind::MissingPage,
                           "a record continues on a page the file lacks (link page field " +
                               std::to_string(current.link_page) + ")",
                           current_page, std::nullopt, std::nullopt};
    }
    if (appended == kMaxContinuations) {
      return DamageFinding{DamageKind::OverLimit,
                           "a record continues past " + std::to_string(kMaxContinuations) + " fragments",
                           current_page, std::nullopt, std::nullopt};
    }
    const PageView view(storage.read_page(*next_page));
    if (!odd_page && (!owner || data_page_owner(view.bytes(), pages.layout()) != owner)) {
      odd_page = DamageFinding{DamageKind::WrongPageKind, "a link names a page that is no data page of the record's owner",
                               *next_page, std::nullopt, std::nullopt};
    }
    const std::pair<std::uint64_t, std::uint64_t> key{*next_page, current.link_slot};
    if (in_chain.count(key) != 0 || taken.count(key) != 0) {
      return DamageFinding{DamageKind::LinkLoop,
                           "a link names slot " + std::to_string(current.link_slot) +
                               ", a fragment already read as part of a record",
                           *next_page, std::nullopt, std::nullopt};
    }
    const std::vector<PageRecord> candidates = view.records();
    const auto next = std::find_if(candidates.begin(), candidates.end(),
                                   [&](const PageRecord& r) { return r.slot_number == current.link_slot; });
    if (next == candidates.end()) {
      return DamageFinding{DamageKind::MissingPage,
                           "a link names slot " + std::to_string(current.link_slot) + ", which the page lacks",
                           *next_page, std::nullopt, std::nullopt};
    }
    in_chain.insert(key);
    taken.insert(key);
    out.insert(out.end(), next->body.begin(), next->body.end());
    current = *next;
    current_page = *next_page;
  }
}

}  // namespace sdf::parsing
