#pragma once

#include "orvada/document/sources/DataAccess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

namespace orvada {

class PageLayout;

// A document read in full: its page layout (maps, elements, focus map) and what went wrong
// without stopping the load, such as a data source that could not be read.
struct DocumentContent
{
    std::shared_ptr<PageLayout> page;
    QStringList warnings;
};

// done of total steps; called from worker threads.
using LoadProgress = std::function<void(int done, int total)>;

// Whether the file is a map document that readDocument can load: a readable regular file of
// sane size holding a well-formed document of a supported version whose references all
// resolve. Reads no data source. Never throws; why gets the reason, with file, line and
// column where there is one.
bool validateDocument(const QString &path, QString *why = nullptr);

// Reads the document and every data source, layers in parallel. A data source that cannot be
// read leaves its layer unavailable and adds a warning, which the caller shows as it sees fit
// (nothing is printed); a document that does not validate throws RuntimeError. Any thread; the
// result is handed over whole. Once cancelled is set (from any thread), the reads stop as soon
// as they can and the layers they had not finished are unavailable: the caller drops that
// content.
DocumentContent readDocument(const QString &path, const LoadProgress &progress = {},
    const std::atomic<bool> *cancelled = nullptr);

// The same for a document given as text; relative sources are taken from folder. shownName
// names the document in messages.
DocumentContent readDocumentText(const QByteArray &text, const QString &shownName,
    const QString &folder, const LoadProgress &progress = {});

// The start state built into the binary: a world map and a page whose frame shows a map that
// has the focus.
DocumentContent readBuiltinStartDocument();

} // namespace orvada
