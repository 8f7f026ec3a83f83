#pragma once

#include <QString>
#include <cpl_error.h>

namespace orvada {

// Collects what GDAL reports on this thread while it lives, instead of letting GDAL print it.
// Scoped: made on the stack around calls into GDAL, on the thread that makes them.
class GdalMessages
{
public:
    GdalMessages() { CPLPushErrorHandlerEx(&GdalMessages::handle, this); }
    ~GdalMessages() { CPLPopErrorHandler(); }
    GdalMessages(const GdalMessages &) = delete;
    GdalMessages &operator=(const GdalMessages &) = delete;

    // The last failure reported; empty when none was.
    QString last() const { return m_last; }

private:
    static void CPL_STDCALL handle(CPLErr level, CPLErrorNum number, const char *message);

    QString m_last;
};

} // namespace orvada
