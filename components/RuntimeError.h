#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace orvada {

// Error numbers. The first five are the platform's own run-time errors; a failing component
// call raises one of the engine's numbers, 1000 and up.
namespace ErrorNumber {
    inline constexpr int Overflow = 6;
    inline constexpr int OutOfMemory = 7;
    inline constexpr int TypeMismatch = 13;
    inline constexpr int InternalError = 51;
    inline constexpr int ObjectNotSet = 91;

    inline constexpr int InvalidExtent = 1000;
    inline constexpr int InvalidMousePointer = 1001;
    inline constexpr int DocumentUnreadable = 1002;
    inline constexpr int DocumentInvalid = 1003;
    inline constexpr int NotCopyable = 1004;
    inline constexpr int NotInLayout = 1005;
    inline constexpr int InvalidArgument = 1006;
    inline constexpr int RenderFailed = 1007;
} // namespace ErrorNumber

// The one exception type of the program and its components: a number and a description,
// as the run-time error report shows them.
class RuntimeError : public std::runtime_error
{
public:
    RuntimeError(int number, const QString &description);

    int number() const { return m_number; }
    QString description() const { return m_description; }

    static RuntimeError overflow();
    static RuntimeError typeMismatch();
    static RuntimeError objectNotSet();

private:
    int m_number;
    QString m_description;
};

// An exception in words, the one way the program and its engine tell what failed: a
// RuntimeError gives its own number and description; running out of memory the platform's
// OutOfMemory and "Out of memory", never a text a library wrote; any other exception
// InternalError and its own text, which is empty when it has none. Whoever shows it says what
// stands for an empty text.
struct ErrorText
{
    int number;
    QString description;
};
ErrorText errorTextOf(std::exception_ptr error);

} // namespace orvada
