#pragma once

#include <QLoggingCategory>

namespace orvada {

// Diagnostics of document reading: how each layer was opened and read, and how long it took.
// Debug messages are off unless QT_LOGGING_RULES turns them on ("orvada.document.debug=true").
// The warnings a load returns are not logged here: the program that asked decides what to
// show, and may log them under this category.
Q_DECLARE_LOGGING_CATEGORY(lcDocument)

} // namespace orvada
