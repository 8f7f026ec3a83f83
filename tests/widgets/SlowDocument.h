#pragma once

// A map document whose load runs for tens of seconds on any machine, over a small GeoPackage
// whose features come slowly by construction (tests/widgets/slow-source/slow-view.sql), so
// that a test can act on the load while it runs. Made in a temporary folder of its own.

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

} // namespace testing_support
