#pragma once

#include <QLoggingCategory>

namespace orvada {

// The widgets' diagnostics (orvada.widgets): documents refused or read with warnings, renders
// that failed. Shown on standard error by Qt's default message handler; QT_LOGGING_RULES
// silences it.
Q_DECLARE_LOGGING_CATEGORY(widgetsLog)

} // namespace orvada
