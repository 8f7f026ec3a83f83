/*
 * Builds the program's run-time errors and turns a caught exception back into a number and a text.
 * errorTextOf rethrows the exception and lets the order of its handlers choose the answer.
 */
#include "RuntimeError.h"

#include <new>

namespace orvada {

// The base class keeps a UTF-8 copy for what(); m_description keeps the QString itself.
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

RuntimeError RuntimeError::objectNotSet()
{
    return RuntimeError(ErrorNumber::ObjectNotSet,
        QStringLiteral("Object variable or With block variable not set"));
}

ErrorText errorTextOf(std::exception_ptr error)
{
    // RuntimeError and std::bad_alloc both derive from std::exception, so their handlers must
    // stand before its own. The pointer must not be null, as rethrow_exception requires.
    try {
        std::rethrow_exception(error);
    } catch (const RuntimeError &e) {
        return { e.number(), e.description() };
    } catch (const std::bad_alloc &) {
        return { ErrorNumber::OutOfMemory, QStringLiteral("Out of memory") };
    } catch (const std::exception &e) {
        return { ErrorNumber::InternalError, QString::fromLocal8Bit(e.what()) };
    } catch (...) {
        return { ErrorNumber::InternalError, QString() };
    }
}

} // namespace orvada
