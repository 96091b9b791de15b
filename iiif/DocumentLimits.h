#pragma once
// What the reader takes from one document: beyond these a document is refused
// or its texts are cut, so that a hostile or broken manifest costs bounded
// memory and time.
#include <QString>
#include <cstddef>

namespace documentlimits {

// Canvases of a manifest (the first sequence's in version 2, "items" in
// version 3). A manifest with more is not opened; the count is taken before
// any canvas is read.
constexpr std::size_t MaxCanvases = 100000;

// A label, description or metadata text is cut to this many UTF-16 units
// when it is read for display.
constexpr qsizetype MaxTextLength = 65536;

// The fatal validator message, and the load's error, for a manifest with more
// than MaxCanvases canvases.
inline QString TooManyCanvasesText() { return QStringLiteral("The document has more than 100,000 canvases."); }

} // namespace documentlimits
