/*
 * Builds run-time errors that pair an ErrorNumber with fixed text; the factories only return them,
 * so the caller must throw.
 */
#include "RuntimeError.h"

namespace orvada {

// The base class gets the text as UTF-8 for what(), while m_description keeps the QString
// unconverted.
RuntimeError::RuntimeError(int number, const QString &description)
    : std::runtime_error(description.toStdString()), m_number(number), m_description(description)
{
}

RuntimeError RuntimeError::overflow()
{
    return RuntimeError(ErrorNumber::Overflow, QStringLiteral("Overflow"));
}

RuntimeError RuntimeError::typeMismatch()
{
    return RuntimeError(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
}

// Thrown by use() on an empty reference; as() passes an empty one through instead.
RuntimeError RuntimeError::objectNotSet()
{
    return RuntimeError(ErrorNumber::ObjectNotSet,
        QStringLiteral("Object variable or With block variable not set"));
}

} // namespace orvada
