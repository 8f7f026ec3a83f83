/*
 * Sorts a variant by its stored type; numbers and numeric texts meet in one zero test, and
 * whatever has no truth value throws a type mismatch.
 */
#include "Conversion.h"

#include "components/RuntimeError.h"

#include <QVariant>
#include <cmath>

using orvada::RuntimeError;

namespace {

Boolean fromNumber(double number)
{
    // NaN compares unequal to zero, so without this test it would convert to true.
    if (std::isnan(number))
        throw RuntimeError::typeMismatch();
    return number != 0;
}

} // namespace

Boolean toBoolean(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return false;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return fromNumber(value.toDouble());
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return false;
        bool isNumber = false;
        const double number = text.toDouble(&isNumber);
        if (!isNumber)
            throw RuntimeError::typeMismatch();
        return fromNumber(number);
    }
    default:
        throw RuntimeError::typeMismatch();
    }
}
