#include "DataSource.h"

#include "DataAccess.h"
#include "GdalMessages.h"
#include "SqliteWatch.h"
#include "orvada/base/GuardedFile.h"
#include "orvada/document/format/BoundedFile.h"
#include "orvada/document/format/MessageText.h"
#include "orvada/document/format/SourcePolicy.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <gdal_priv.h>
#include <map>
#include <mutex>
#include <ogrsf_frmts.h>
#include <optional>
#include <vector>

namespace orvada {

namespace {

    // The data built into the binary is small; anything larger is not ours.
    constexpr qint64 MaxResourceBytes = 64 * 1024 * 1024;

    // A resource of the binary, copied once into GDAL's memory file system so that a driver can
    // read it; the memory stays for the life of the process.
    QString memoryCopyOfResource(const QString &resource)
    {
        static std::mutex mutex;
        static std::map<QString, QString> copies;
        const std::lock_guard lock(mutex);
        if (auto it = copies.find(resource); it != copies.end())
            return it->second;
        QByteArray bytes;
        QString why;
        if (!readBoundedFile(resource, MaxResourceBytes, bytes, why))
            return {};
        const QString target = QStringLiteral("/vsimem/orvada-builtin/") + resource.mid(2);
        auto *buffer = static_cast<GByte *>(CPLMalloc(std::size_t(bytes.size())));
        std::copy(bytes.begin(), bytes.end(), buffer);
        VSILFILE *f = VSIFileFromMemBuffer(
            target.toUtf8().constData(), buffer, vsi_l_offset(bytes.size()), TRUE);
        if (!f) {
            CPLFree(buffer);
            return {};
        }
        VSIFCloseL(f);
        copies.emplace(resource, target);
        return target;
    }

    // The name GDAL may open for a layer's source, or an empty name and the reason.
    QString openableName(const LayerDescription &layer, QString &problem)
    {
        if (layer.path.startsWith(QLatin1String(":/"))) {
            const QString name = memoryCopyOfResource(layer.path);
            if (name.isEmpty())
                problem = QStringLiteral("the built-in file %1 is missing").arg(layer.path);
            return name;
        }
        problem = localFileProblem(layer.path);
        return problem.isEmpty() ? layer.path : QString();
    }

} // namespace

QString notRegularProblem(const QString &source, const FileRefusals &refused)
{
    const FileRefusal *r = refused.first(FileRefusal::Kind::NotRegular);
    if (!r)
        return {};
    const QString path = QFile::decodeName(QByteArray::fromStdString(r->path));
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(source).absoluteFilePath())
        return QStringLiteral("%1 is not a regular file").arg(source);
    if (QFileInfo(path).absolutePath() == QFileInfo(source).absolutePath())
        return QStringLiteral("%1 lies beside the source and is not a regular file").arg(path);
    return QStringLiteral("%1, which reading %2 opens, is not a regular file").arg(path, source);
}

void addNamedByDataNotes(QStringList &notes, const QString &source, const FileRefusals &refused)
{
    QStringList named;
    for (const FileRefusal &r : refused.list()) {
        if (r.kind == FileRefusal::Kind::NamedByData)
            named << QStringLiteral("%1: its coordinate system names %2, which was not opened: a "
                                    "data file may name only PROJ's own grids and init files")
                         .arg(source, QFile::decodeName(QByteArray::fromStdString(r.path)));
    }
    // PROJ then says it could not find the file, or could not make the system without it: the
    // refusal is the reason, and the system was understood.
    if (!named.isEmpty())
        notes.removeIf(isCrsNotUnderstood);
    notes << named;
}

void CloseReadOnly::operator()(GDALDataset *dataset) const
{
    const ReadOnlyFiles readOnly;
    GDALClose(dataset);
}

SourceDataset openDataset(
    const LayerDescription &layer, QString &problem, QStringList *warnings, SqliteWatch *watch)
{
    initialiseDataAccess();
    const QString name = openableName(layer, problem);
    if (name.isEmpty())
        return nullptr;
    std::vector<QByteArray> driverNames;
    for (const QString &d : layer.drivers)
        driverNames.push_back(d.toUtf8());
    std::vector<const char *> drivers;
    for (const QByteArray &d : driverNames)
        drivers.push_back(d.constData());
    drivers.push_back(nullptr);
    // Nothing that opening reads may be written, nor be anything but a regular file.
    const ReadOnlyFiles readOnly;
    const FileRefusals refused;
    GdalMessages messages;
    std::optional<SqliteWatch::Arming> armed;
    if (watch)
        armed.emplace(*watch);
    SourceDataset dataset(GDALDataset::Open(QFile::encodeName(name).constData(),
        GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers.data(), nullptr, nullptr));
    armed.reset();
    if (const QString why = notRegularProblem(layer.path, refused); !why.isEmpty()) {
        problem = why;
        return nullptr;
    }
    // A driver that refuses a file's only layer (a FlatGeobuf header that OGR will not take)
    // still opens the file, empty: its reason is the answer, not that there is no layer.
    if (dataset && dataset->GetLayerCount() == 0 && !messages.firstError().isEmpty())
        dataset.reset();
    if (dataset && watch && !watch->hasArmed() && EQUAL(dataset->GetDriverName(), "GPKG")) {
        // Whatever kept the watch from the connection, the file is not read unbounded.
        problem = QStringLiteral("%1 cannot be read within the bounds of a GeoPackage's reading")
                      .arg(layer.path);
        return nullptr;
    }
    if (!dataset) {
        const QString said = messages.summary();
        problem = watch && !watch->openingProblem().isEmpty()
            ? watch->openingProblem()
            : QStringLiteral("%1 cannot be opened as %2%3")
                  .arg(layer.path, layer.drivers.join(QStringLiteral(" or ")),
                      said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    } else if (warnings) {
        // What went wrong without stopping the open (a coordinate system PROJ does not know,
        // read as the driver's default) is the layer's to say. GDAL reads a GeoPackage as an
        // unchanging file where SQLite could not read it without writing beside it, and says
        // so; where that left something unread, the watch refused it, so that is no news.
        for (const QString &note : messages.notes()) {
            if (!note.contains(QLatin1String("Retrying with IMMUTABLE=YES")))
                *warnings << note;
        }
        addNamedByDataNotes(*warnings, layer.path, refused);
    }
    return dataset;
}

OGRLayer *findLayer(GDALDataset &dataset, const LayerDescription &layer, QString &problem)
{
    if (layer.sourceLayer.isEmpty()) {
        // The first layer that holds geometry: a GeoPackage may open with plain tables.
        for (int i = 0; i < dataset.GetLayerCount(); ++i) {
            OGRLayer *candidate = dataset.GetLayer(i);
            if (candidate->GetLayerDefn()->GetGeomFieldCount() > 0)
                return candidate;
        }
        problem = QStringLiteral("%1 holds no layer with geometry").arg(layer.path);
        return nullptr;
    }
    if (OGRLayer *l = dataset.GetLayerByName(layer.sourceLayer.toUtf8().constData()))
        return l;
    QStringList names;
    for (int i = 0; i < dataset.GetLayerCount(); ++i)
        names << QString::fromUtf8(dataset.GetLayer(i)->GetName());
    problem = QStringLiteral("%1 has no layer \"%2\" (it holds %3)")
                  .arg(layer.path, layer.sourceLayer, names.join(QStringLiteral(", ")));
    return nullptr;
}

} // namespace orvada
