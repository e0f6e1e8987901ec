#pragma once

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/file_rules.h"
#include "sdf/parsing/page_layout.h"

namespace sdf::parsing {

// The most continuation fragments followed for one record (a record has at most
// 65 fragments); a longer chain, or a cycle, is cut there without error.
inline constexpr int kMaxContinuations = 64;

// Appends to `out` the bodies of the fragments that follow `head`, in chain
// order. A link that names no readable page, or a slot its page does not list,
// ends the chain. Reads pages into the storage's one buffer.
void append_continuations(domain::IPageStorage& storage, const IFileRules& rules, const PageRecord& head,
                          domain::Bytes& out);

}  // namespace sdf::parsing
