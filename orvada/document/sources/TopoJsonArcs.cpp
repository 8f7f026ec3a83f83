#include "TopoJsonArcs.h"

#include "GdalMessages.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <cpl_json.h>
#include <gdal.h>

namespace orvada {

namespace {

    using Type = CPLJSONObject::Type;

    // Walks the objects as GDAL's TopoJSON reader does: an object that is a collection is a
    // layer of its own, named by its key, whose members are its features; any other object is
    // a feature of the layer "TopoJSON". Only the members GDAL reads are counted.
    class Counter
    {
    public:
        explicit Counter(const CPLJSONArray &arcs)
        {
            m_arcLength.reserve(std::size_t(std::max(0, arcs.Size())));
            for (int i = 0; i < arcs.Size(); ++i) {
                const CPLJSONObject arc = arcs[i];
                m_arcLength.push_back(arc.GetType() == Type::Array ? arc.ToArray().Size() : 0);
            }
            m_result.arcs = (long long)m_arcLength.size();
        }

        void object(const std::string &key, const CPLJSONObject &o)
        {
            if (o.GetType() != Type::Object)
                return;
            if (o.GetString("type") == "GeometryCollection") {
                const CPLJSONObject members = o["geometries"];
                if (members.GetType() != Type::Array)
                    return;
                long long &missing = missingIn(QString::fromStdString(key));
                const CPLJSONArray list = members.ToArray();
                for (int i = 0; i < list.Size(); ++i)
                    geometry(list[i], missing);
            } else {
                geometry(o, missingIn(QStringLiteral("TopoJSON")));
            }
        }

        TopoJsonArcs result() && { return std::move(m_result); }

    private:
        long long &missingIn(const QString &layer)
        {
            for (auto &[name, count] : m_result.missing) {
                if (name == layer)
                    return count;
            }
            return m_result.missing.emplace_back(layer, 0).second;
        }

        void geometry(const CPLJSONObject &g, long long &missing)
        {
            if (g.GetType() != Type::Object)
                return;
            const std::string type = g.GetString("type");
            if (type == "MultiPoint") {
                const CPLJSONObject points = g["coordinates"];
                if (points.GetType() == Type::Array)
                    m_result.vertices += points.ToArray().Size();
                return;
            }
            const CPLJSONObject arcs = g["arcs"];
            if (arcs.GetType() != Type::Array)
                return;
            // The arrays of arc references nest one level for lines, two for polygons and
            // the lines of a collection of them, three for a collection of polygons.
            const int depth = type == "LineString"               ? 0
                : type == "MultiLineString" || type == "Polygon" ? 1
                : type == "MultiPolygon"                         ? 2
                                                                 : -1;
            if (depth >= 0)
                references(arcs.ToArray(), depth, missing);
        }

        void references(const CPLJSONArray &list, int depth, long long &missing)
        {
            for (int i = 0; i < list.Size(); ++i) {
                const CPLJSONObject item = list[i];
                if (depth > 0) {
                    if (item.GetType() == Type::Array)
                        references(item.ToArray(), depth - 1, missing);
                    continue;
                }
                // GDAL takes a reference as a C int (~i for an arc read backwards) and
                // skips it when it is not a whole number or names no arc.
                const bool whole = item.GetType() == Type::Integer || item.GetType() == Type::Long;
                long long index = whole ? std::clamp<long long>(item.ToLong(), INT_MIN, INT_MAX)
                                        : (long long)m_arcLength.size();
                if (index < 0)
                    index = -index - 1;
                if (index < (long long)m_arcLength.size())
                    m_result.vertices += m_arcLength[std::size_t(index)];
                else
                    ++missing;
            }
        }

        std::vector<int> m_arcLength;
        TopoJsonArcs m_result;
    };

} // namespace

long long TopoJsonArcs::missingIn(const QString &layer) const
{
    for (const auto &[name, count] : missing) {
        if (name == layer)
            return count;
    }
    return 0;
}

std::optional<TopoJsonArcs> countTopoJsonArcs(const QString &path)
{
    GdalMessages messages;
    const QByteArray name = QFile::encodeName(path);
    const char *const drivers[] = { "TopoJSON", nullptr };
    if (!GDALIdentifyDriverEx(name.constData(), GDAL_OF_VECTOR, drivers, nullptr))
        return std::nullopt;
    CPLJSONDocument document;
    if (!document.Load(name.toStdString()))
        return std::nullopt;
    const CPLJSONObject root = document.GetRoot();
    if (root.GetString("type") != "Topology")
        return std::nullopt;
    const CPLJSONObject arcs = root["arcs"];
    Counter counter(arcs.GetType() == Type::Array ? arcs.ToArray() : CPLJSONArray());
    const CPLJSONObject objects = root["objects"];
    if (objects.GetType() == Type::Object) {
        for (const CPLJSONObject &o : objects.GetChildren())
            counter.object(o.GetName(), o);
    } else if (objects.GetType() == Type::Array) {
        const CPLJSONArray list = objects.ToArray();
        for (int i = 0; i < list.Size(); ++i)
            counter.object(list[i].GetString("id"), list[i]);
    }
    return std::move(counter).result();
}

} // namespace orvada
