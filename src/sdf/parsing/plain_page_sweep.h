#pragma once

#include "sdf/domain/i_page_storage.h"
#include "sdf/parsing/page_directory.h"

namespace sdf::parsing {

// The pages of a file without a page map (layout: plain_page_sweep.cpp):
// every page read once, in runs of consecutive pages, for its page id, its
// kind, its owner and whether it holds the catalog marker.
PageDirectory sweep_plain_pages(domain::IPageStorage& storage);

}  // namespace sdf::parsing
