#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/damage_log.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"
#include "sdf/parsing/page_layout.h"

namespace sdf::parsing {

// The most continuation fragments followed for one record (a record has at most
// 65 fragments); a longer chain is cut there.
inline constexpr int kMaxContinuations = 64;

// The fragments (page number, slot) already taken by the chains of one walk.
// A fragment belongs to one record: a chain that reaches a fragment taken
// before ends there, so a walk copies each fragment's bytes at most once.
using FragmentClaims = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Appends to `out` the bodies of the fragments that follow `head` (on page
// `head_page`), in chain order. The chain ends at its last fragment, or early,
// with the reason returned: a link naming a page the file lacks or a slot the
// page does not list; a fragment the chain or `claims` already holds; more
// than kMaxContinuations fragments. A fragment on a page that is no data page
// of the head's owner is read and reported (returned when nothing ends the
// chain early). Reads pages into the storage's one buffer.
std::optional<domain::DamageFinding> append_continuations(domain::IPageStorage& storage, const PageDirectory& pages,
                                                          std::uint64_t head_page, const PageRecord& head,
                                                          domain::Bytes& out, FragmentClaims* claims = nullptr);

}  // namespace sdf::parsing
