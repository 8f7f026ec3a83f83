#include "GdalMessages.h"

#include "MessageText.h"

namespace orvada {

namespace {

    // A hostile file may make GDAL warn once a feature.
    constexpr int MaxWarnings = 8;
    // GDAL's reasons run to a few hundred characters: kept whole. Only a message that quotes a
    // file at length is cut.
    constexpr int MaxMessageLength = 2000;

} // namespace

void CPL_STDCALL GdalMessages::handle(CPLErr level, CPLErrorNum, const char *message)
{
    auto *self = static_cast<GdalMessages *>(CPLGetErrorHandlerUserData());
    if (!self || !message)
        return;
    const QString text = shortened(QString::fromUtf8(message), MaxMessageLength);
    if (level >= CE_Failure) {
        if (self->m_firstError.isEmpty())
            self->m_firstError = text;
    } else if (level == CE_Warning && !self->m_warnings.contains(text)) {
        if (self->m_warnings.size() < MaxWarnings)
            self->m_warnings << text;
        else
            ++self->m_droppedWarnings;
    }
}

QString GdalMessages::summary() const
{
    QStringList parts;
    if (!m_firstError.isEmpty())
        parts << m_firstError;
    parts << m_warnings;
    // Ten distinct warnings give eight texts, then "2 more warnings".
    if (m_droppedWarnings)
        parts << QStringLiteral("%1 more warnings").arg(m_droppedWarnings);
    return parts.join(QStringLiteral("; "));
}

} // namespace orvada
