#pragma once

#include <memory>

namespace orvada {

class GeoMap;
class PageLayout;

// What both views show before a document is loaded: the built-in start document, read once
// for the process. Each view takes a copy of its own, so neither changes what the other shows.
// GUI thread only.
std::shared_ptr<PageLayout> startLayoutCopy();
// A copy of the start document's focus map.
std::shared_ptr<GeoMap> startMapCopy();

} // namespace orvada
