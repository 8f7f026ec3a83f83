/*
 * Pins down how object references are cast and used, how exceptions turn into error numbers and
 * texts, and which extents count as valid. The reference cases work on two minimal classes derived
 * from Map and MapFrame, with errorOf turning a thrown RuntimeError into a number to compare. The
 * exception and extent cases are tables whose row name is printed when a check fails.
 */
#include "components/ExtentRect.h"
#include "components/Map.h"
#include "components/MapFrame.h"
#include "components/Object.h"

#include <gtest/gtest.h>
#include <limits>
#include <new>
#include <stdexcept>

using namespace orvada;

namespace {

class PlainMap : public Map
{
public:
    QString Name() const override { return QStringLiteral("plain"); }
};

// Converts to ElementRef as well as to MapFrame, which lets a cast start from a different
// interface of the same object.
class Frame : public MapFrame
{
public:
    void setName(const QString &) override { }
    MapRef Map() const override { return nullptr; }
};

// Gives 0 if the call throws nothing, so a missing error shows up as a wrong number. Exceptions of
// other types are not caught here and fail the test by themselves.
int errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const RuntimeError &e) {
        return e.number();
    }
    return 0;
}

} // namespace

TEST(Objects, TakingAnInterfaceItDoesNotOfferIsATypeMismatch)
{
    const ObjectRef map = std::make_shared<PlainMap>();
    EXPECT_EQ(errorOf([&] { as<MapFrame>(map); }), ErrorNumber::TypeMismatch);
    EXPECT_FALSE(is<MapFrame>(map));
    EXPECT_EQ(as<Map>(map)->Name(), QStringLiteral("plain"));
}

TEST(Objects, TakingNoneGivesNoneAndIsNoKind)
{
    // A cast lets an empty reference through without an error; it is use() that refuses one.
    const ObjectRef none;
    EXPECT_EQ(as<MapFrame>(none), nullptr);
    EXPECT_FALSE(is<Element>(none));
}

TEST(Objects, CrossCastBetweenInterfacesOfOneObject)
{
    const ElementRef element = std::make_shared<Frame>();
    EXPECT_TRUE(is<MapFrame>(element));
    EXPECT_NE(as<MapFrame>(element), nullptr);
}

TEST(Objects, UsingNoneIsTheMissingObjectError)
{
    const MapRef none;
    EXPECT_EQ(errorOf([&] { use(none).Name(); }), ErrorNumber::ObjectNotSet);
    try {
        // No member is called here, which shows that use() itself throws.
        use(none);
    } catch (const RuntimeError &e) {
        EXPECT_EQ(
            e.description(), QStringLiteral("Object variable or With block variable not set"));
    }
}

TEST(Objects, PlatformErrorsCarryTheirNumbersAndTexts)
{
    EXPECT_EQ(RuntimeError::overflow().number(), 6);
    EXPECT_EQ(RuntimeError::overflow().description(), QStringLiteral("Overflow"));
    EXPECT_EQ(RuntimeError::typeMismatch().number(), 13);
    EXPECT_EQ(RuntimeError::typeMismatch().description(), QStringLiteral("Type mismatch"));
}

TEST(Objects, EveryExceptionHasItsTextAndNumber)
{
    struct Row
    {
        const char *name;
        std::function<void()> fail;
        int number;
        QString description;
    };
    // std::bad_array_new_length derives from std::bad_alloc and so shares its number and text. The
    // thrown int has no what() to read, hence the empty description.
    const Row rows[] = {
        { "run-time error", [] { throw RuntimeError(1002, QStringLiteral("x.gvd: gone")); }, 1002,
            QStringLiteral("x.gvd: gone") },
        { "out of memory", [] { throw std::bad_alloc(); }, ErrorNumber::OutOfMemory,
            QStringLiteral("Out of memory") },
        { "an array too long", [] { throw std::bad_array_new_length(); }, ErrorNumber::OutOfMemory,
            QStringLiteral("Out of memory") },
        { "other exception", [] { throw std::runtime_error("disk on fire"); },
            ErrorNumber::InternalError, QStringLiteral("disk on fire") },
        { "without a text", [] { throw std::runtime_error(""); }, ErrorNumber::InternalError,
            QString() },
        { "no std::exception", [] { throw 42; }, ErrorNumber::InternalError, QString() },
    };
    for (const Row &row : rows) {
        try {
            row.fail();
        } catch (...) {
            // The exception is fetched inside the handler because std::current_exception() gives
            // null once no exception is being handled.
            const ErrorText text = errorTextOf(std::current_exception());
            EXPECT_EQ(text.number, row.number) << row.name;
            EXPECT_EQ(text.description, row.description) << row.name;
        }
    }
}

TEST(ExtentRectValue, Validity)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row
    {
        const char *name;
        ExtentRect rect;
        bool valid;
    };
    // Zero width and height are allowed, negative ones are not. In the last row both corners are
    // finite, but 1.7e308 - (-1.7e308) is 3.4e308, beyond the largest double, so the width becomes
    // infinite.
    const Row rows[] = {
        { "ordinary", { 0, 0, 10, 5 }, true },
        { "point", { 3, 3, 3, 3 }, true },
        { "negative width", { 10, 0, 0, 5 }, false },
        { "negative height", { 0, 5, 10, 0 }, false },
        { "infinite corner", { 0, 0, inf, 5 }, false },
        { "nan corner", { nan, 0, 1, 5 }, false },
        { "overflowing width", { -1.7e308, 0, 1.7e308, 1 }, false },
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.rect.isValid(), row.valid) << row.name;
}

TEST(ExtentRectValue, IsAValue)
{
    ExtentRect a(0, 0, 4, 2);
    const ExtentRect b = a;
    // Changing a after the copy must leave b as it was.
    a = ExtentRect(1, 1, 2, 2);
    EXPECT_EQ(b, ExtentRect(0, 0, 4, 2));
    // Centre (2, 1) with width 4 and height 2 spans 2 - 2 to 2 + 2 and 1 - 1 to 1 + 1, which is
    // (0, 0, 4, 2).
    EXPECT_EQ(ExtentRect::fromCenter(2, 1, 4, 2), b);
}
