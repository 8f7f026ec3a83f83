#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace orvada {

// What the features of a TopoJSON file make of its arcs. GDAL builds every object's features
// whole when it opens such a file, each copying the arcs it names, so a small file whose
// features name one long arc many times would take gigabytes before a vertex could be counted:
// the file's JSON is read first, by the same parser GDAL reads it with, and counted.
struct TopoJsonArcs
{
    long long arcs = 0; // arcs the file holds
    // The vertices that opening the file would build: every feature's arcs, each as often as
    // it is named.
    long long vertices = 0;
    // References to arcs that the file does not hold (an index past its arcs, or a number
    // that is not a whole one), which GDAL leaves out of the lines and rings without a word:
    // by the name of the layer GDAL makes of them, in the file's order.
    std::vector<std::pair<QString, long long>> missing;

    long long missingIn(const QString &layer) const;
};

// Counts a file that GDAL would open with its TopoJSON driver; nothing when it would not (or
// its JSON does not parse: GDAL then says why). path names a regular file, checked already.
std::optional<TopoJsonArcs> countTopoJsonArcs(const QString &path);

} // namespace orvada
