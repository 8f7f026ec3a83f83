#pragma once

#include <QtGlobal>

// A Boolean as a 16-bit word: false is 0, true is written as all bits set (-1), and any
// non-zero word tests true. Setting true again leaves the word as it is.
class Boolean
{
public:
    constexpr Boolean() = default;
    constexpr Boolean(bool value) : m_word(value ? qint16(-1) : qint16(0)) { }

    static constexpr Boolean fromWord(qint16 word)
    {
        Boolean b;
        b.m_word = word;
        return b;
    }

    constexpr qint16 word() const { return m_word; }
    constexpr explicit operator bool() const { return m_word != 0; }
    constexpr bool operator!() const { return m_word == 0; }

private:
    qint16 m_word = 0;
};
