#include "GeoPackageReader.h"

#include "GeoPackageGeometry.h"
#include "orvada/base/Cancel.h"
#include "orvada/document/format/MessageText.h"
#include "orvada/document/geometry/ChunkWriter.h"
#include "orvada/document/sources/FieldValue.h"
#include "orvada/document/sources/RunOutput.h"
#include "orvada/document/sources/ogr/OgrGeometry.h"

#include <QRegularExpression>
#include <ogrsf_frmts.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace orvada {

namespace {

    // The layer ExecuteSQL hands out belongs to its dataset, which must be given it back.
    struct ResultSetRelease
    {
        GDALDataset *dataset;
        void operator()(OGRLayer *layer) const { dataset->ReleaseResultSet(layer); }
    };
    using ResultSet = std::unique_ptr<OGRLayer, ResultSetRelease>;

    // Blobs larger than this are read on their own, into memory that goes back to the system.
    constexpr std::size_t LargeBlobBytes = std::size_t(1) << 20;

    // A name of the file's own, quoted for SQL.
    QByteArray quotedName(const char *name)
    {
        return "\"" + QByteArray(name).replace("\"", "\"\"") + "\"";
    }

    // Whether the GeoPackage's table of that name is a view.
    bool isView(sqlite3 *db, const char *name)
    {
        sqlite3_stmt *statement = nullptr;
        bool view = false;
        if (sqlite3_prepare_v2(db, "SELECT type = 'view' FROM sqlite_master WHERE name = ?1", -1,
                &statement, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
            view = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) != 0;
        }
        sqlite3_finalize(statement);
        return view;
    }

    // Reads runs of a table by ranges of its key from the file's own handle.
    class GeoPackageRunReader : public OgrRunReader
    {
    public:
        GeoPackageRunReader(std::unique_ptr<OpenedSource> source, const LayerDescription &layer,
            const SourcePlan &plan, const ReadControl &control, const QByteArray &keyColumn);
        ~GeoPackageRunReader() override;

        std::vector<GeometryChunk> read(const std::optional<ReadRun> &run) override;

    private:
        // The geometry of the feature of that key, read from the file in pieces; false when it
        // cannot be read so (then OGR reads it).
        bool readLargeBlob(
            long long key, std::vector<std::uint8_t, PagedAllocator<std::uint8_t>> &into);
        // The value in the row's column of that index of a field the table declares of that
        // kind: a value SQLite holds in another storage class is unfit.
        static FieldValue columnValue(
            sqlite3_stmt *statement, int column, FieldValue::Kind declared);

        // The statements that read a range of the key and all of the table, key and geometry,
        // in the order of the key; null where the table is read through OGR.
        sqlite3 *m_handle = nullptr;
        sqlite3_stmt *m_rangeRead = nullptr;
        sqlite3_stmt *m_wholeRead = nullptr;
        bool m_direct = false;
        QByteArray m_table, m_column;
        // The kind the table declares each field the layer reads of, in the order the row
        // holds them after the geometry's length: what their values must be.
        std::vector<FieldValue::Kind> m_declared;
    };

    // The kind of value a GeoPackage's column holds, by its declared type as OGR read it.
    FieldValue::Kind declaredKind(const OGRFieldDefn &field)
    {
        using Kind = FieldValue::Kind;
        switch (field.GetType()) {
        case OFTInteger:
        case OFTInteger64:
            return field.GetSubType() == OFSTBoolean ? Kind::Boolean : Kind::Integer;
        case OFTReal:
            return Kind::Real;
        case OFTString:
            return Kind::Text;
        case OFTDate:
            return Kind::Date;
        case OFTDateTime:
            return Kind::DateTime;
        default:
            return Kind::Unfit; // a blob fits no class
        }
    }

    GeoPackageRunReader::GeoPackageRunReader(std::unique_ptr<OpenedSource> source,
        const LayerDescription &layer, const SourcePlan &plan, const ReadControl &control,
        const QByteArray &keyColumn)
        : OgrRunReader(std::move(source), layer, plan, control, keyColumn)
    {
        OGRLayer &table = this->layer();
        const char *geometry = table.GetGeometryColumn();
        auto *handle
            = static_cast<sqlite3 *>(m_source->dataset->GetInternalHandle("SQLITE_HANDLE"));
        if (plan.access != SourceAccess::KeyRange || keyColumn.isEmpty() || !geometry || !*geometry
            || !handle)
            return;
        // A large blob of a table is left out of the row, and read on its own (see read): its
        // length, as its column, SQLite knows without reading it. A view's geometry is an
        // expression, which SQLite would compute once for each time the statement names it: it
        // is named once, and every blob comes in the row, as a view's cannot be read in pieces.
        // The fields the layer reads come last in the same row, each name (the document's,
        // found among the table's by OGR) quoted as an identifier.
        QByteArray field;
        for (const int index : m_fieldIndex) {
            const OGRFieldDefn &definition = *table.GetLayerDefn()->GetFieldDefn(index);
            field += ", " + quotedName(definition.GetNameRef());
            m_declared.push_back(declaredKind(definition));
        }
        const QByteArray column = quotedName(geometry);
        const QByteArray select = isView(handle, table.GetName())
            ? "SELECT " + keyColumn + ", " + column + ", NULL" + field + " FROM "
                + quotedName(table.GetName())
            : "SELECT " + keyColumn + ", CASE WHEN length(" + column
                + ") <= " + QByteArray::number(qlonglong(LargeBlobBytes)) + " THEN " + column
                + " END, length(" + column + ")" + field + " FROM " + quotedName(table.GetName());
        m_table = table.GetName();
        m_column = geometry;
        const QByteArray range = select + " WHERE " + keyColumn + " >= ?1 AND " + keyColumn
            + " <= ?2 ORDER BY " + keyColumn;
        const QByteArray whole = select + " ORDER BY " + keyColumn;
        m_handle = handle;
        // Each run reads its rows once, in order of their keys: a small page cache serves that
        // as well as a large one, and every reader of a load keeps one.
        sqlite3_exec(handle, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
        m_direct
            = sqlite3_prepare_v2(handle, range.constData(), -1, &m_rangeRead, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2(handle, whole.constData(), -1, &m_wholeRead, nullptr)
                == SQLITE_OK;
    }

    GeoPackageRunReader::~GeoPackageRunReader()
    {
        // The statements go before the watch and the dataset whose handle they use.
        sqlite3_finalize(m_rangeRead);
        sqlite3_finalize(m_wholeRead);
    }

    std::vector<GeometryChunk> GeoPackageRunReader::read(const std::optional<ReadRun> &run)
    {
        if (!m_direct)
            return OgrRunReader::read(run);
        RunOutput out(m_layer, m_plan, run, m_control, *m_source->watch);
        sqlite3_stmt *statement = run ? m_rangeRead : m_wholeRead;
        sqlite3_reset(statement);
        if (run) {
            sqlite3_bind_int64(statement, 1, run->first);
            sqlite3_bind_int64(statement, 2, run->last);
        }
        int step;
        std::vector<std::uint8_t, PagedAllocator<std::uint8_t>> large;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            GeometryChunk &chunk = out.nextFeature();
            ChunkWriter writer = out.writer(chunk);
            const sqlite3_int64 key = sqlite3_column_int64(statement, 0);
            int type = sqlite3_column_type(statement, 1);
            const auto *blob = static_cast<const std::uint8_t *>(sqlite3_column_blob(statement, 1));
            auto bytes = std::size_t(std::max(0, sqlite3_column_bytes(statement, 1)));
            if (type == SQLITE_NULL && sqlite3_column_type(statement, 2) != SQLITE_NULL) {
                // A giant's blob, read into memory of its own that goes back to the system as
                // soon as it is read: the C library would keep a buffer that large.
                type = readLargeBlob(key, large) ? SQLITE_BLOB : SQLITE_TEXT;
                blob = large.data();
                bytes = large.size();
            }
            if (type != SQLITE_NULL
                && (type != SQLITE_BLOB
                    || addGeoPackageGeometry(writer, blob, bytes, !large.empty())
                        == BlobRead::LeftToOgr)) {
                const OGRFeatureUniquePtr feature(layer().GetFeature(key));
                if (const OGRGeometry *g = feature ? feature->GetGeometryRef() : nullptr)
                    addOgrGeometry(writer, *g);
            }
            writer.endFeature();
            if (!m_fields.isEmpty()) {
                for (std::size_t i = 0; i < m_declared.size(); ++i)
                    m_values[i] = columnValue(statement, 3 + int(i), m_declared[i]);
                m_fields.keep(chunk, m_values);
            }
            if (!large.empty())
                std::vector<std::uint8_t, PagedAllocator<std::uint8_t>>().swap(large);
        }
        const QString failure
            = step == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(m_handle));
        sqlite3_reset(statement);
        if (!failure.isEmpty() && m_source->watch->stopReason().isEmpty())
            throw std::runtime_error(m_layer.path.toStdString() + ": " + failure.toStdString());
        return out.finish();
    }

    FieldValue GeoPackageRunReader::columnValue(
        sqlite3_stmt *statement, int column, FieldValue::Kind declared)
    {
        using Kind = FieldValue::Kind;
        FieldValue v;
        const int storage = sqlite3_column_type(statement, column);
        if (storage == SQLITE_NULL)
            return v;
        v.kind = Kind::Unfit;
        switch (declared) {
        case Kind::Integer:
        case Kind::Boolean:
            if (storage == SQLITE_INTEGER) {
                v.kind = declared;
                v.integer = sqlite3_column_int64(statement, column);
                if (v.kind == Kind::Boolean)
                    v.integer = v.integer != 0;
            }
            break;
        case Kind::Real:
            if (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER) {
                v.kind = Kind::Real;
                v.real = sqlite3_column_double(statement, column);
            }
            break;
        case Kind::Text:
        case Kind::Date:
        case Kind::DateTime:
            if (storage == SQLITE_TEXT) {
                const auto *text
                    = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
                const std::string_view all(text ? text : "",
                    text ? std::size_t(std::max(0, sqlite3_column_bytes(statement, column))) : 0);
                v.kind = declared;
                v.text = all.substr(0, all.find('\0'));
            }
            break;
        default:
            break;
        }
        return v;
    }

    bool GeoPackageRunReader::readLargeBlob(
        long long key, std::vector<std::uint8_t, PagedAllocator<std::uint8_t>> &into)
    {
        sqlite3_blob *blob = nullptr;
        if (sqlite3_blob_open(
                m_handle, "main", m_table.constData(), m_column.constData(), key, 0, &blob)
            != SQLITE_OK) {
            sqlite3_blob_close(blob);
            return false; // a view, say: OGR reads it
        }
        const int bytes = sqlite3_blob_bytes(blob);
        into.resize(std::size_t(std::max(0, bytes)));
        constexpr int Piece = 1 << 20;
        bool read = true;
        for (int at = 0; read && at < bytes; at += Piece) {
            if (isCancelled(m_control.cancelled))
                throw std::runtime_error("the load was cancelled");
            read = sqlite3_blob_read(blob, into.data() + at, std::min(Piece, bytes - at), at)
                == SQLITE_OK;
        }
        sqlite3_blob_close(blob);
        return read;
    }

} // namespace

void GeoPackageReader::plan(OpenedSource &source, const LayerDescription &layer, SourcePlan &plan,
    const ReadControl &control)
{
    OgrReader::plan(source, layer, plan, control);
    OGRLayer &table = *source.layer;
    if (plan.access != SourceAccess::Sequential || plan.featureCount < 0 || !table.GetFIDColumn()
        || !*table.GetFIDColumn())
        return;
    // A table reads a range of its integer key as fast as all of it. The names in the query
    // are the file's own, quoted.
    GDALDataset &dataset = *source.dataset;
    m_keyColumn = quotedName(table.GetFIDColumn());
    const QByteArray sql = "SELECT MIN(" + m_keyColumn + "), MAX(" + m_keyColumn + ") FROM "
        + quotedName(table.GetName());
    const ResultSet range(
        dataset.ExecuteSQL(sql.constData(), nullptr, nullptr), ResultSetRelease { &dataset });
    if (range) {
        OGRFeatureUniquePtr row(range->GetNextFeature());
        if (row && row->IsFieldSetAndNotNull(0) && row->IsFieldSetAndNotNull(1)) {
            plan.rangeFirst = row->GetFieldAsInteger64(0);
            plan.rangeLast = row->GetFieldAsInteger64(1);
            plan.access = SourceAccess::KeyRange;
        }
    }
    const char *geometry = table.GetGeometryColumn();
    if (plan.access == SourceAccess::KeyRange && geometry && *geometry
        && plan.featureCount <= 2 * (long long)FeaturesPerChunk && plan.fileBytes >= SplitBytes) {
        // Few features in many bytes: runs of about equal bytes of geometry, found from the
        // lengths of the geometries, which SQLite knows without reading them.
        const QByteArray sql = "SELECT " + m_keyColumn + ", length(" + quotedName(geometry)
            + ") FROM " + quotedName(table.GetName()) + " ORDER BY " + m_keyColumn;
        const ResultSet sizes(
            dataset.ExecuteSQL(sql.constData(), nullptr, nullptr), ResultSetRelease { &dataset });
        std::vector<std::pair<long long, long long>> rows;
        long long total = 0;
        for (OGRFeatureUniquePtr row; sizes && (row.reset(sizes->GetNextFeature()), row);) {
            source.watch->rowArrived();
            // A table holding more rows than it said is read in key ranges as any other.
            if (rows.size() > std::size_t(2 * FeaturesPerChunk)) {
                rows.clear();
                break;
            }
            // OGR may take the key for the result's own feature id.
            const bool keyAsId = row->GetFieldCount() < 2;
            const long long key = keyAsId ? row->GetFID() : row->GetFieldAsInteger64(0);
            const long long bytes = row->GetFieldAsInteger64(keyAsId ? 0 : 1);
            rows.emplace_back(key, std::max(0LL, bytes));
            total += std::max(0LL, bytes);
        }
        plan.sizedRuns = sizedRuns(rows, total);
    }
}

void GeoPackageReader::noteCrsNotFetched(
    const LayerDescription &, QStringList &definition, QStringList &) const
{
    // GDAL quotes the definition it could not parse.
    static const QRegularExpression quoted(
        QStringLiteral("'([A-Za-z][A-Za-z0-9+.-]*://[^'\\s]*)'"));
    QStringList urls;
    for (const QString &note : definition) {
        if (const QRegularExpressionMatch m = quoted.match(note); m.hasMatch())
            urls << notFetched(m.captured(1));
    }
    if (!urls.isEmpty())
        definition = urls;
}

std::unique_ptr<RunReader> GeoPackageReader::reader(std::unique_ptr<OpenedSource> source,
    const LayerDescription &layer, const SourcePlan &plan, const ReadControl &control) const
{
    return std::make_unique<GeoPackageRunReader>(
        std::move(source), layer, plan, control, m_keyColumn);
}

} // namespace orvada
