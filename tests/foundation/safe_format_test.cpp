#include <gtest/gtest.h>

#include "foundation/utils.h"

#include <cstdio>
#include <limits>

using namespace kf;

static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

struct FormatCase {
    const char* format;
    std::vector<TFormatArg> args;
    const char* expected;
};

}  // namespace

TEST(SafeFormat, SpecifiersWidthsPrecisionsAndIndexes)
{
    const std::vector<FormatCase> cases = {
        {"plain text", {}, "plain text"},
        {"100%%", {}, "100%"},
        {"%d", {-42}, "-42"},
        {"%.5d", {-42}, "-00042"},
        {"%5d|%-5d|", {7, 7}, "    7|7    |"},
        {"%d", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
        {"%u", {int64_t(5'000'000'000)}, "5000000000"},
        {"%u", {-1}, "4294967295"},  // a 32-bit value keeps its width
        {"%x %X", {255, 255}, "FF FF"},
        {"[Code 0x%.8xh]", {-22}, "[Code 0xFFFFFFEAh]"},
        {"%x", {int64_t(-1)}, "FFFFFFFFFFFFFFFF"},
        {"%s and %s", {"one", QString("two")}, "one and two"},
        {"%.3s|%6s|%-6s|", {"abcdef", "ab", "ab"}, "abc|    ab|ab    |"},
        {"%*d|%-*d|", {4, 1, 3, 2}, "   1|2  |"},
        {"%.*f", {1, 2.25}, "2.3"},  // an exact tie rounds away from zero
        {"%f", {3.14159}, "3.14"},
        {"%.0f", {2.5}, "3"},
        {"%.2f", {-0.001}, "0.00"},
        {"%.2f%%", {12.345}, "12.35%"},  // 12.345 is stored a little above
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%.0n", {-999.0}, "-999"},
        {"%m", {1234.5}, "1,234.50"},
        {"%e", {1234.5}, "1.23450000000000E+003"},
        {"%.3e", {-0.000123}, "-1.23E-004"},
        {"%g", {0.5}, "0.5"},
        {"%g", {100.0}, "100"},
        {"%g", {1e20}, "1E20"},
        {"%g", {0.00001}, "0.00001"},
        {"%g", {0.000001}, "1E-6"},
        {"%.3g %s", {1.0, "Kb."}, "1 Kb."},
        {"%1.2g", {0.123}, "0.12"},
        {"%f", {std::numeric_limits<double>::infinity()}, "INF"},
        {"%p", {static_cast<const void*>(nullptr)}, "00000000"},
        {"%p", {0x1234}, "00001234"},
        // Index form: the next plain specifier continues after the indexed one.
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"%0:s%0:s", {"x"}, "xx"},
        {"%0:-4s|", {"x"}, "x   |"},
        {"%D %S", {3, "t"}, "3 t"},
        // More arguments than needed is fine.
        {"%d", {1, 2, 3}, "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeFormat(QString::fromUtf8(c.format), std::span<const TFormatArg>(c.args)),
                  QString::fromUtf8(c.expected))
            << "format " << c.format;
    }
}

TEST(SafeFormat, MismatchAnswersTheFormatUnchanged)
{
    const std::vector<FormatCase> cases = {
        {"%d and %d", {1}, nullptr},  // too few arguments
        {"%s", {}, nullptr},          // none at all
        {"%d", {"text"}, nullptr},    // string for an integer
        {"%s", {5}, nullptr},         // integer for a string
        {"%f", {5}, nullptr},         // integer for a float
        {"%x", {1.5}, nullptr},       // float for an integer
        {"%d", {static_cast<const void*>(nullptr)}, nullptr},
        {"%*d", {"w", 1}, nullptr},    // '*' needs an integer
        {"%q", {1}, nullptr},          // unknown type
        {"trailing %", {1}, nullptr},  // cut-off specifier
        {"%5", {1}, nullptr},
        {"%2:s", {"a", "b"}, nullptr},         // index past the end
        {"%99999999999d", {1}, nullptr},       // absurd width
        {"%.100000f", {1.0}, nullptr},         // absurd precision
        {"%*d", {1'000'000'000, 1}, nullptr},  // absurd width from an argument
    };
    for (const auto& c : cases) {
        const QString f = QString::fromUtf8(c.format);
        EXPECT_EQ(SafeFormat(f, std::span<const TFormatArg>(c.args)), f) << "format " << c.format;
        QString out = "unchanged";
        EXPECT_FALSE(TryFormat(f, std::span<const TFormatArg>(c.args), out)) << c.format;
        EXPECT_EQ(out, "unchanged");
    }
}

// Integer and fixed-point conversions agree with the C library's printf for every
// combination of flag, width and precision the two syntaxes share.
TEST(SafeFormat, AgreesWithPrintfOnSharedSyntax)
{
    const int64_t values[] = {0, 1, -1, 42, -42, 123456789, -2147483647, 9000000000LL};
    const char* shapes[] = {"%d", "%8d", "%-8d", "%.4d", "%12.6d", "%-12.6d", "%.0d"};
    for (const char* shape : shapes) {
        for (int64_t v : values) {
            // printf's %.0d of 0 prints nothing; the framework prints "0".
            if (v == 0 && std::string(shape) == "%.0d")
                continue;
            std::string cshape = shape;
            cshape.insert(cshape.size() - 1, "ll");
            char buf[64];
            std::snprintf(buf, sizeof buf, cshape.c_str(), static_cast<long long>(v));
            EXPECT_EQ(SafeFormat(QString::fromLatin1(shape), v), QString::fromLatin1(buf))
                << shape << " " << v;
        }
    }
    // (no exact decimal ties here: printf rounds those to even)
    const double doubles[] = {0.0, 1.25001, -2.75, 1234.5678, 1e-7, 98765.4321};
    const char* fshapes[] = {"%.6f", "%.0f", "%.3f", "%10.2f", "%-10.4f"};
    for (const char* shape : fshapes) {
        for (double v : doubles) {
            char buf[64];
            std::snprintf(buf, sizeof buf, shape, v);
            EXPECT_EQ(SafeFormat(QString::fromLatin1(shape), v), QString::fromLatin1(buf))
                << shape << " " << v;
        }
    }
}

// A format read from a file may carry any bytes: every prefix of a rich
// format, with any subset of arguments, must come back without touching
// memory beyond what was given (the sanitizer build checks the latter).
TEST(SafeFormat, TruncatedFormatsAndShortArgumentListsAreSafe)
{
    const QString rich = QStringLiteral("%0:-*.*d|%s|%*.*f|%1:x|%%|%.3e|%g|%p|%u");
    const std::vector<TFormatArg> args = {6, 3, 17, "s", 8, 2, 1.25, 2.5, 3.5};
    for (qsizetype len = 0; len <= rich.size(); ++len) {
        const QString f = rich.left(len);
        for (size_t n = 0; n <= args.size(); ++n) {
            const QString out = SafeFormat(f, std::span<const TFormatArg>(args.data(), n));
            EXPECT_LE(out.size(), f.size() + 200);
        }
    }
}

TEST(SafeFormat, VariadicAndListFormsAgree)
{
    const QString name = QStringLiteral("Film");
    EXPECT_EQ(SafeFormat("File \"%s\" has %d streams", name, 3), "File \"Film\" has 3 streams");
    EXPECT_EQ(SafeFormat("%s=%u", {QStringLiteral("n"), 7u}), "n=7");
    EXPECT_EQ(SafeFormat("no arguments"), "no arguments");
    EXPECT_EQ(SafeFormat("%s", QChar(u'Ä')), "Ä");
}
