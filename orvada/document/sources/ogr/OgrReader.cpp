#include "OgrReader.h"

#include "orvada/base/Cancel.h"
#include "orvada/document/format/BoundedFile.h"
#include "orvada/document/format/MessageText.h"
#include "orvada/document/geometry/ChunkWriter.h"
#include "orvada/document/sources/RunOutput.h"
#include "orvada/document/sources/ogr/OgrGeometry.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <ogrsf_frmts.h>
#include <stdexcept>

namespace orvada {

namespace {

    // A URL where a text should be: "http://crs.example.com/4326.prj" in a .prj.
    QString urlIn(const QString &text)
    {
        static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://\\S+$"));
        const QString trimmed = text.trimmed();
        return url.match(trimmed).hasMatch() ? trimmed : QString();
    }

    // The URL that a Shapefile's .prj holds in place of a coordinate system, if it does.
    QString prjUrl(const QString &shapefile)
    {
        const QFileInfo file(shapefile);
        if (!file.isFile())
            return {};
        for (const char *suffix : { ".prj", ".PRJ" }) {
            QByteArray bytes;
            QString why;
            const QString prj
                = file.path() + QLatin1Char('/') + file.completeBaseName() + QLatin1String(suffix);
            if (QFileInfo::exists(prj) && readBoundedFile(prj, 64 * 1024, bytes, why))
                return urlIn(QString::fromUtf8(bytes));
        }
        return {};
    }

} // namespace

void OgrReader::noteCrsNotFetched(
    const LayerDescription &layer, QStringList &, QStringList &crs) const
{
    if (!m_crsInPrj)
        return;
    if (const QString url = prjUrl(layer.path); !url.isEmpty())
        crs = QStringList { notFetched(url) };
}

void OgrReader::plan(
    OpenedSource &source, const LayerDescription &, SourcePlan &plan, const ReadControl &)
{
    // Runs are read on several threads only where the driver can start a run without reading
    // every feature before it.
    if (plan.featureCount < 0 || m_sequentialOnly)
        plan.access = SourceAccess::Sequential;
    else if (source.layer->TestCapability(OLCFastSetNextByIndex))
        plan.access = SourceAccess::SeekByIndex;
}

std::unique_ptr<RunReader> OgrReader::reader(std::unique_ptr<OpenedSource> source,
    const LayerDescription &layer, const SourcePlan &plan, const ReadControl &control) const
{
    return std::make_unique<OgrRunReader>(std::move(source), layer, plan, control, m_keyColumn);
}

OgrRunReader::OgrRunReader(std::unique_ptr<OpenedSource> source, const LayerDescription &layer,
    const SourcePlan &plan, const ReadControl &control, const QByteArray &keyColumn)
    : m_source(std::move(source)), m_layer(layer), m_plan(plan), m_control(control),
      m_fields(layer), m_keyColumn(keyColumn)
{
    OGRLayer &read = *m_source->layer;
    // The file's coordinate system is read first, apart from the features: what GDAL says of
    // it is the plan's to report, and a .prj that GDAL cannot parse must not fail the read. Also
    // on a dataset kept from the plan, which asked for it only where the document gave none.
    {
        const GdalMessages reported;
        read.GetSpatialRef();
    }
    // Attributes but those the layer names are never drawn: skipping them makes reading
    // several times faster.
    m_fieldIndex = sourceFields(m_fields, read, layer.path);
    m_values.resize(m_fieldIndex.size());
    m_texts.resize(m_fieldIndex.size());
    OGRFeatureDefn *definition = read.GetLayerDefn();
    std::vector<QByteArray> names;
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        if (std::find(m_fieldIndex.begin(), m_fieldIndex.end(), i) == m_fieldIndex.end())
            names.emplace_back(definition->GetFieldDefn(i)->GetNameRef());
    }
    names.emplace_back("OGR_STYLE");
    std::vector<const char *> ignored;
    for (const QByteArray &n : names)
        ignored.push_back(n.constData());
    ignored.push_back(nullptr);
    read.SetIgnoredFields(ignored.data());
}

std::vector<GeometryChunk> OgrRunReader::read(const std::optional<ReadRun> &run)
{
    RunOutput out(m_layer, m_plan, run, m_control, *m_source->watch);
    readFeatures(out, run, std::nullopt);
    return out.finish();
}

void OgrRunReader::readFeatures(RunOutput &out, const std::optional<ReadRun> &run,
    std::optional<long long> resumeAt, const std::function<void(long long i)> &beforeFeature)
{
    OGRLayer &source = layer();
    const SourceAccess access = m_plan.access;
    const std::string path = m_layer.path.toStdString();
    // How many features this run reads at most; -1: to the end.
    long long count = -1;
    if (run && access == SourceAccess::KeyRange) {
        // Both ends included, so that no bound overflows at the ends of the key's range.
        const QByteArray filter = m_keyColumn + " >= " + QByteArray::number(run->first) + " AND "
            + m_keyColumn + " <= " + QByteArray::number(run->last);
        if (source.SetAttributeFilter(filter.constData()) != OGRERR_NONE)
            throw std::runtime_error("cannot read a range of " + path);
    } else if (run) {
        source.SetAttributeFilter(nullptr);
        count = run->last - run->first + 1 - (resumeAt ? *resumeAt - run->first : 0);
    } else {
        source.SetAttributeFilter(nullptr);
    }
    source.ResetReading();
    if (run && run->first > 0 && access == SourceAccess::SeekByIndex
        && source.SetNextByIndex(run->first) != OGRERR_NONE)
        throw std::runtime_error("cannot seek in " + path);
    // A sized run of a file without an index starts where the features before it end. OGR
    // reads every feature before that one to get there, and may fail on one: its words.
    if (run && !resumeAt && access == SourceAccess::Sequential && run->first > 0)
        resumeAt = run->first;
    if (resumeAt.value_or(0) > 0 && access != SourceAccess::SeekByIndex
        && source.SetNextByIndex(*resumeAt) != OGRERR_NONE)
        throw std::runtime_error(path + ": "
            + (out.messages().firstError().isEmpty() ? std::string("cannot seek")
                                                     : out.messages().summary().toStdString()));
    const bool byFid = run && access == SourceAccess::ByFid;
    for (long long i = 0; count < 0 || i < count; ++i) {
        if (isCancelled(m_control.cancelled))
            throw std::runtime_error("the load was cancelled");
        if (beforeFeature)
            beforeFeature(i);
        OGRFeatureUniquePtr feature(
            byFid ? source.GetFeature(run->first + i) : source.GetNextFeature());
        if (!feature)
            break;
        addFeature(out, *feature);
    }
}

void OgrRunReader::addFeature(RunOutput &out, const OGRFeature &feature)
{
    GeometryChunk &chunk = out.nextFeature();
    ChunkWriter writer = out.writer(chunk);
    if (const OGRGeometry *g = feature.GetGeometryRef())
        addOgrGeometry(writer, *g);
    writer.endFeature();
    if (m_fields.isEmpty())
        return;
    for (std::size_t i = 0; i < m_fieldIndex.size(); ++i)
        m_values[i] = fieldValue(feature, m_fieldIndex[i], m_texts[i]);
    m_fields.keep(chunk, m_values);
}

SourcePlan throughOgr(SourcePlan plan)
{
    if (const auto *ogr = dynamic_cast<const OgrReader *>(plan.reader.get()))
        plan.reader = std::make_shared<OgrReader>(*ogr);
    return plan;
}

} // namespace orvada
