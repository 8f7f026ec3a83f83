/*
 * Holds the one definition behind the logging category the header declares.
 */
#include "WidgetsLog.h"

namespace orvada {

Q_LOGGING_CATEGORY(widgetsLog, "orvada.widgets")

} // namespace orvada
