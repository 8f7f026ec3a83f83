#pragma once

#include <QString>
#include <QStringList>
#include <cpl_error.h>

namespace orvada {

// Collects what GDAL reports on this thread while it lives, instead of letting GDAL print it:
// the first failure, which says what went wrong (later ones tend to say only that reading
// failed), and every warning. Scoped: made on the stack around calls into GDAL, on the thread
// that makes them. What GDAL reports on a thread where none lives goes to the engine's log
// (see logGdalMessages).
class GdalMessages
{
public:
    GdalMessages() { CPLPushErrorHandlerEx(&GdalMessages::handle, this); }
    ~GdalMessages() { CPLPopErrorHandler(); }
    GdalMessages(const GdalMessages &) = delete;
    GdalMessages &operator=(const GdalMessages &) = delete;

    // The first failure reported; empty when none was.
    QString firstError() const { return m_firstError; }
    // The warnings, each once, in the order given; a few at most, each cut to a line.
    QStringList warnings() const { return m_warnings; }
    // The first failure followed by the warnings, for a message; empty when there was none.
    QString summary() const;
    // The same, one a line, for the notes of a call that went on despite them.
    QStringList notes() const;

private:
    static void CPL_STDCALL handle(CPLErr level, CPLErrorNum number, const char *message);

    QString m_firstError;
    QStringList m_warnings;
    int m_droppedWarnings = 0;
};

// Sends what GDAL reports where no GdalMessages collects it (on any thread, from any library
// that calls GDAL) to the engine's log, category orvada.document, at debug level, instead of
// GDAL's "ERROR 1:" lines on standard error. Once, before GDAL is used: initialiseDataAccess
// calls it.
void logGdalMessages();

} // namespace orvada
