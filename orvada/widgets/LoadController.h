#pragma once

#include "orvada/document/MapDocument.h"

#include <QRect>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QEvent;
class QObject;
class QPainter;
class QWidget;

namespace orvada {

// Runs the read of a document for a view: on a thread of its own, while the GUI thread's event
// loop goes on and the application takes no input but a click on the Cancel button of the
// progress box painted over the view. Says why a read failed in the error the program is
// told, and has the engine's threads let go of what a read set up for them where the layout
// shown has no use for it. Owned by the view; GUI thread only, but for the reader.
class LoadController
{
public:
    // cancelled is set from the progress box: a reader stops as soon as it can, and what it
    // returns then, or throws, is dropped.
    using DocumentReader = std::function<DocumentContent(
        const QString &path, const LoadProgress &progress, const std::atomic<bool> &cancelled)>;

    // The view is repainted while a read runs; its paintEvent calls paintProgress.
    explicit LoadController(QWidget &view);
    ~LoadController();
    LoadController(const LoadController &) = delete;
    LoadController &operator=(const LoadController &) = delete;

    // Reads the document and returns what it holds, its warnings logged to orvada.widgets;
    // none when the read was cancelled. Throws a RuntimeError naming the file when the read
    // failed or brought no page layout.
    std::optional<DocumentContent> read(const QString &path);

    bool isReading() const { return m_reading != nullptr; }
    // Where the Cancel button of the progress box was last painted, in the view's pixels;
    // empty unless a read runs and its box has shown.
    QRect cancelButtonArea() const;
    // The progress box over the view, while a read runs.
    void paintProgress(QPainter &painter) const;

    // readDocument by default; called on a thread of its own.
    void setDocumentReader(DocumentReader reader) { m_reader = std::move(reader); }

private:
    struct Reading;

    void input(QObject *receiver, QEvent *event);

    QWidget &m_view;
    DocumentReader m_reader;
    std::shared_ptr<Reading> m_reading;
};

} // namespace orvada
