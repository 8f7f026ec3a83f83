#include "GdalMessages.h"

#include "orvada/document/format/DocumentLog.h"
#include "orvada/document/format/MessageText.h"

#include <QRegularExpression>

namespace orvada {

namespace {

    // A hostile file may make GDAL warn once a feature.
    constexpr int MaxWarnings = 8;
    // GDAL's reasons run to a few hundred characters: kept whole. Only a message that quotes a
    // file at length is cut.
    constexpr int MaxMessageLength = 2000;

    // What PROJ says through GDAL names PROJ's function first ("PROJ: proj_create: crs not
    // found"): what a reader of the message needs is that a coordinate system was not
    // understood, and why.
    QString readable(const char *message)
    {
        static const QRegularExpression proj(QStringLiteral("^PROJ: (proj_[a-z_]+: )?"));
        QString text = QString::fromUtf8(message);
        if (const QRegularExpressionMatch m = proj.match(text); m.hasMatch())
            text = crsNotUnderstood(
                QStringLiteral("PROJ: %1").arg(text.mid(m.capturedLength()).trimmed()));
        return shortened(text, MaxMessageLength);
    }

    void CPL_STDCALL logMessage(CPLErr level, CPLErrorNum number, const char *message)
    {
        if (!message)
            return;
        // A fatal error ends the process once this returns: its reason must be seen.
        if (level == CE_Fatal)
            qCCritical(lcDocument).noquote() << "GDAL:" << message;
        else
            qCDebug(lcDocument).noquote() << "GDAL" << int(level) << number << message;
    }

} // namespace

void logGdalMessages() { CPLSetErrorHandler(&logMessage); }

void CPL_STDCALL GdalMessages::handle(CPLErr level, CPLErrorNum, const char *message)
{
    auto *self = static_cast<GdalMessages *>(CPLGetErrorHandlerUserData());
    if (!self || !message)
        return;
    const QString text = readable(message);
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

QString GdalMessages::summary() const { return notes().join(QStringLiteral("; ")); }

QStringList GdalMessages::notes() const
{
    QStringList parts;
    if (!m_firstError.isEmpty())
        parts << m_firstError;
    parts << m_warnings;
    if (m_droppedWarnings)
        parts << QStringLiteral("%1 more warnings").arg(m_droppedWarnings);
    return parts;
}

} // namespace orvada
