/*
 * Wraps a 16-bit value that reads as a plain int, with += checking the range before it stores.
 */
#pragma once

#include "components/RuntimeError.h"

#include <QtGlobal>
#include <limits>

// A 16-bit signed integer whose arithmetic raises the overflow error instead of wrapping.
class Integer
{
public:
    constexpr Integer() = default;
    constexpr Integer(qint16 value) : m_value(value) { }

    constexpr qint16 value() const { return m_value; }
    constexpr operator int() const { return m_value; }

    Integer &operator+=(int step)
    {
        // Summed as int, so 32767 + 1 gives 32768 and throws, with m_value still 32767.
        const int sum = int(m_value) + step;
        if (sum > std::numeric_limits<qint16>::max() || sum < std::numeric_limits<qint16>::min())
            throw orvada::RuntimeError::overflow();
        m_value = qint16(sum);
        return *this;
    }

private:
    qint16 m_value = 0;
};
