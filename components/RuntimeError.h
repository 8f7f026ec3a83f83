#pragma once

#include <QString>
#include <stdexcept>

namespace orvada {

// Error numbers. The first three are the platform's own run-time errors; a failing
// component call raises one of the engine's numbers, 1000 and up.
namespace ErrorNumber {
    inline constexpr int Overflow = 6;
    inline constexpr int TypeMismatch = 13;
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

} // namespace orvada
