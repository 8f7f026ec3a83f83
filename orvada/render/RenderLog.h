#pragma once

#include <QLoggingCategory>
#include <QString>

namespace orvada {

// The renderer's diagnostics: a failed render is logged here as a warning, and its timings at
// debug level (QT_LOGGING_RULES="orvada.render.debug=true" shows them). The renderer prints
// nothing itself; whoever owns the output decides what reaches the user.
Q_DECLARE_LOGGING_CATEGORY(renderLog)

// Logs why a render failed and throws it to the caller as RuntimeError (RenderFailed), whose
// description is the reason.
[[noreturn]] void failRender(const QString &reason);

} // namespace orvada
