#include "RenderLog.h"

#include "components/RuntimeError.h"

namespace orvada {

// Debug messages (timings) are off unless asked for.
Q_LOGGING_CATEGORY(renderLog, "orvada.render", QtInfoMsg)

void failRender(const QString &reason)
{
    qCWarning(renderLog).noquote() << "render failed:" << reason;
    throw RuntimeError(ErrorNumber::RenderFailed, reason);
}

} // namespace orvada
