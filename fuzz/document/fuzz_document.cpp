// The document reader as the viewer uses it: the bytes are written to a document file in a
// folder that also holds the samples' small data files, then validated and, if valid, loaded,
// as the page layout view's IsDocumentValid and LoadDocument do. Besides crashes and sanitizer
// reports, two breaches of the reader's word stop the run: a refusal whose message does not
// name the file, and a document that validated but failed to load (its data sources may fail,
// but that leaves a layer unavailable, never a failed load).

#include "components/RuntimeError.h"
#include "orvada/document/MapDocument.h"
#include "orvada/model/PageLayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace orvada;

namespace {

QTemporaryDir *folder = nullptr;
QString documentPath;

[[noreturn]] void broken(const QString &what)
{
    std::fprintf(stderr, "document reader broke its word: %s\n", qPrintable(what));
    std::abort();
}

// The samples' data as data/..., so that documents written like the samples find their files.
void copyData(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QString &name : source.entryList(QDir::Files)) {
        if (!QFile::copy(source.filePath(name), QDir(to).filePath(name)))
            broken(QStringLiteral("cannot copy the fixture %1").arg(name));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = new QTemporaryDir;
    if (!folder->isValid())
        broken(QStringLiteral("no temporary folder"));
    copyData(QStringLiteral(FUZZ_SAMPLES_DIR "/data"), folder->filePath(QStringLiteral("data")));
    documentPath = folder->filePath(QStringLiteral("fuzzed.gvd"));
    // Deleted at exit, with the files in it.
    std::atexit([] { delete folder; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    {
        QFile file(documentPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            broken(QStringLiteral("cannot write the document"));
    }
    QString why;
    if (!validateDocument(documentPath, &why)) {
        if (!why.startsWith(documentPath))
            broken(QStringLiteral("a refusal that does not name the file: ") + why);
        return 0;
    }
    try {
        const DocumentContent content = readDocument(documentPath);
        if (!content.page || !content.page->focusGeoMap())
            broken(QStringLiteral("a loaded document without a page or a focus map"));
    } catch (const RuntimeError &e) {
        broken(QStringLiteral("valid, but the load failed: ") + e.description());
    } catch (const std::exception &e) {
        broken(QStringLiteral("valid, but the load threw: ") + QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
