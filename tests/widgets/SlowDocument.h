#pragma once

// Map documents whose load runs for a long time on any machine. The first: one, over a small
// GeoPackage whose features come slowly by construction (tests/widgets/slow-source/slow-view.sql),
// so that a test can act on the load while it runs. Made in a temporary folder of its own.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace testing_support {

class SlowDocument
{
public:
    SlowDocument()
    {
        const QDir source(QStringLiteral(VIEWER_SLOW_SOURCE));
        const QString data = m_dir.filePath(QStringLiteral("slow.gpkg"));
        if (!m_dir.isValid()
            || !QFile::copy(QStringLiteral(VIEWER_SAMPLES "/data/europe-110m.gpkg"), data)
            || !QFile::copy(source.filePath(QStringLiteral("slow.gvd")), path())
            || !QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner))
            return;
        QFile sql(source.filePath(QStringLiteral("slow-view.sql")));
        if (!sql.open(QIODevice::ReadOnly))
            return;
        sqlite3 *db = nullptr;
        if (sqlite3_open(QFile::encodeName(data).constData(), &db) == SQLITE_OK)
            m_isMade = sqlite3_exec(db, sql.readAll().constData(), nullptr, nullptr, nullptr)
                == SQLITE_OK;
        sqlite3_close(db);
    }

    bool isMade() const { return m_isMade; }
    QString path() const { return m_dir.filePath(QStringLiteral("slow.gvd")); }

private:
    QTemporaryDir m_dir;
    bool m_isMade = false;
};

// A document over a small GeoPackage that SQLite takes long over in its own steps, where a
// count of its steps sees little: a schema of 200 000 views, which SQLite parses for half a
// minute when it first reads the file, or a view whose one row in a million comes, each row
// searched through a string of 16 MB (some hours). Made in a temporary folder of its own.
class SlowGeoPackage
{
public:
    enum class Kind { ManyViews, CostlyRows };

    explicit SlowGeoPackage(Kind kind)
    {
        const QString data = m_dir.filePath(QStringLiteral("slow.gpkg"));
        if (!m_dir.isValid()
            || !QFile::copy(QStringLiteral(VIEWER_SAMPLES "/data/europe-110m.gpkg"), data)
            || !QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner))
            return;
        sqlite3 *db = nullptr;
        if (sqlite3_open(QFile::encodeName(data).constData(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            return;
        }
        const char *layer = "countries";
        bool made = true;
        if (kind == Kind::ManyViews) {
            // Written into the schema directly, as SQLite would take as long to make them one
            // by one as to parse them.
            made = sqlite3_exec(db, "PRAGMA writable_schema = ON; BEGIN", nullptr, nullptr, nullptr)
                == SQLITE_OK;
            sqlite3_stmt *insert = nullptr;
            made = made
                && sqlite3_prepare_v2(db,
                       "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES "
                       "('view', 'v' || ?1, 'v' || ?1, 0, 'CREATE VIEW v' || ?1 || ' AS SELECT "
                       "fid, geom FROM countries WHERE fid > ' || ?1)",
                       -1, &insert, nullptr)
                    == SQLITE_OK;
            for (int i = 0; made && i < 200000; ++i) {
                sqlite3_bind_int(insert, 1, i);
                made = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
            }
            sqlite3_finalize(insert);
            made = made && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        } else {
            layer = "costly";
            made = sqlite3_exec(db,
                       "CREATE VIEW costly AS SELECT c.fid AS fid, c.geom AS geom FROM countries "
                       "AS c, (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
                       "WHERE n < 1000000) SELECT n FROM r) AS r WHERE instr(CAST(zeroblob("
                       "16000000) AS TEXT), 'y') > 0 OR r.n = 1000000; "
                       "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) "
                       "VALUES ('costly', 'features', 'costly', 4326); "
                       "INSERT INTO gpkg_geometry_columns VALUES ('costly', 'geom', "
                       "'MULTIPOLYGON', 4326, 0, 0)",
                       nullptr, nullptr, nullptr)
                == SQLITE_OK;
        }
        sqlite3_close(db);
        QFile document(path());
        m_isMade = made && document.open(QIODevice::WriteOnly)
            && document.write(R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 297, "height": 210, "units": "mm" },
  "maps": [ { "name": "Slow", "layers": [ { "source": "slow.gpkg", "sourceLayer": ")"
                   + QByteArray(layer) + R"(" } ] } ],
  "focusMap": "Slow",
  "elements": [ { "type": "mapFrame", "map": "Slow", "place": { "x": 10, "y": 10, "width": 277, "height": 190 } } ] })")
                > 0;
    }

    bool isMade() const { return m_isMade; }
    QString path() const { return m_dir.filePath(QStringLiteral("slow.gvd")); }

private:
    QTemporaryDir m_dir;
    bool m_isMade = false;
};

} // namespace testing_support
