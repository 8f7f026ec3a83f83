#include "FeatureData.h"

#include "Extents.h"
#include "FeatureIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvada {

std::size_t FeatureData::byteSize() const
{
    return m_xy.capacity() * sizeof(double) + m_ringStart.capacity() * sizeof(std::uint32_t)
        + m_partRingStart.capacity() * sizeof(std::uint32_t)
        + m_partKind.capacity() * sizeof(PartKind)
        + m_featurePartStart.capacity() * sizeof(std::uint32_t)
        + m_featureBounds.capacity() * sizeof(ExtentRect) + (m_index ? m_index->byteSize() : 0)
        + sizeof(FeatureData);
}

FeatureDataBuilder::FeatureDataBuilder() : m_data(new FeatureData) { }

FeatureDataBuilder::~FeatureDataBuilder() = default;

void FeatureDataBuilder::reserve(
    std::size_t vertices, std::size_t rings, std::size_t parts, std::size_t features)
{
    FeatureData &d = *m_data;
    d.m_xy.reserve(2 * vertices);
    d.m_ringStart.reserve(rings + 1);
    d.m_partRingStart.reserve(parts + 1);
    d.m_partKind.reserve(parts);
    d.m_featurePartStart.reserve(features + 1);
    d.m_featureBounds.reserve(features);
}

void FeatureDataBuilder::beginFeature()
{
    if (m_inFeature)
        endFeature();
    m_inFeature = true;
}

void FeatureDataBuilder::beginPart(PartKind kind)
{
    if (!m_inFeature)
        beginFeature();
    closePart();
    m_kind = kind;
    m_inPart = true;
}

void FeatureDataBuilder::addRing(std::span<const double> xy)
{
    if (!m_inPart)
        throw std::logic_error("FeatureDataBuilder: addRing outside a part");
    m_ring.clear();
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
        if (std::isfinite(xy[i]) && std::isfinite(xy[i + 1])) {
            m_ring.push_back(xy[i]);
            m_ring.push_back(xy[i + 1]);
        } else {
            ++m_dropped;
        }
    }
    const std::size_t minimum = m_kind == PartKind::Points ? 1 : m_kind == PartKind::Line ? 2 : 3;
    if (m_ring.size() / 2 < minimum)
        return;
    FeatureData &d = *m_data;
    const bool partHasRings = d.m_partRingStart.back() < d.m_ringStart.size() - 1;
    if (m_kind != PartKind::Polygon && partHasRings) {
        // Points and lines hold one ring a part: start a new part of the same kind.
        d.m_partKind.push_back(m_kind);
        d.m_partRingStart.push_back(static_cast<std::uint32_t>(d.m_ringStart.size() - 1));
    }
    if (d.m_xy.size() / 2 + m_ring.size() / 2 > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("FeatureDataBuilder: more vertices than a layer can hold");
    d.m_xy.insert(d.m_xy.end(), m_ring.begin(), m_ring.end());
    d.m_ringStart.push_back(static_cast<std::uint32_t>(d.m_xy.size() / 2));
}

void FeatureDataBuilder::closePart()
{
    if (!m_inPart)
        return;
    m_inPart = false;
    FeatureData &d = *m_data;
    const auto rings = static_cast<std::uint32_t>(d.m_ringStart.size() - 1);
    if (d.m_partRingStart.back() == rings)
        return; // no ring survived: no part
    d.m_partKind.push_back(m_kind);
    d.m_partRingStart.push_back(rings);
}

void FeatureDataBuilder::endFeature()
{
    if (!m_inFeature)
        return;
    closePart();
    m_inFeature = false;
    FeatureData &d = *m_data;
    const auto parts = static_cast<std::uint32_t>(d.m_partKind.size());
    const std::uint32_t firstPart = d.m_featurePartStart.back();
    if (firstPart == parts)
        return; // nothing survived: no feature
    const std::uint32_t firstVertex = d.m_ringStart[d.m_partRingStart[firstPart]];
    const std::uint32_t endVertex = d.m_ringStart.back();
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (std::uint32_t v = firstVertex; v < endVertex; ++v) {
        const double x = d.m_xy[2 * v], y = d.m_xy[2 * v + 1];
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    const ExtentRect box(x0, y0, x1, y1);
    d.m_bounds = d.m_featureBounds.empty() ? box : united(d.m_bounds, box);
    d.m_featureBounds.push_back(box);
    d.m_featurePartStart.push_back(parts);
}

std::size_t FeatureDataBuilder::featureCount() const { return m_data->m_featureBounds.size(); }

std::shared_ptr<const FeatureData> FeatureDataBuilder::finish()
{
    endFeature();
    std::unique_ptr<FeatureData> data = std::move(m_data);
    m_data.reset(new FeatureData);
    data->m_index = std::make_unique<FeatureIndex>(data->m_featureBounds);
    data->m_xy.shrink_to_fit();
    data->m_ringStart.shrink_to_fit();
    data->m_partRingStart.shrink_to_fit();
    data->m_partKind.shrink_to_fit();
    data->m_featurePartStart.shrink_to_fit();
    data->m_featureBounds.shrink_to_fit();
    return std::shared_ptr<const FeatureData>(std::move(data));
}

} // namespace orvada
