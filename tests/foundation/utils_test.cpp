/*
 * Checks the text, size, time, alignment and platform helpers against fixed results, mostly by
 * looping over tables of cases. Three text helpers work in place, moving a position or shortening
 * the text they get, so their loops start from a fresh copy and check both the result and what is
 * left. The last two tests touch process-wide state: one changes environment variables and puts
 * them back, the other installs a callback that records requests instead of opening anything.
 */
#include <gtest/gtest.h>

#include "foundation/utils.h"
#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

using namespace kf;

// QString is in the global namespace, so gtest finds this overload by argument-dependent lookup as
// long as it stays there too.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

TEST(Utils, ExtractDelimitedText)
{
    // The position is input and output. After a match it stands just past the closing delimiter,
    // so {a}{b} from 3 gives b and 6. Without a complete pair the result is empty and the position
    // becomes the text's length, even when it started beyond the end.
    struct Case {
        const char* text;
        qsizetype start;
        const char* expected;
        qsizetype endPos;
    };
    const Case cases[] = {
        {"ab{cd}ef", 0, "cd", 6}, {"{a}{b}", 3, "b", 6},     {"{}", 0, "", 2},
        {"no braces", 0, "", 9},  {"{open only", 0, "", 10}, {"x{y}", 10, "", 4},
    };
    for (const auto& c : cases) {
        qsizetype pos = c.start;
        EXPECT_EQ(ExtractDelimitedText(c.text, pos, u'{', u'}'), QString(c.expected)) << c.text;
        EXPECT_EQ(pos, c.endPos) << c.text;
    }
}

TEST(Utils, ReplaceBracedPlaceholders)
{
    // The first brace group is a header that names the arguments in order; it is removed together
    // with any text before it. Later groups are replaced by name. A declared name without an
    // argument becomes empty, an undeclared one stays as written, and an empty header leaves the
    // whole text unchanged.
    struct Case {
        const char* text;
        QStringList args;
        const char* expected;
    };
    const Case cases[] = {
        {"no braces at all", {"x"}, "no braces at all"},
        {"{}body {x}", {"1"}, "{}body {x}"},
        {"{title,chapter}Title {title}, chapter {chapter} of {title}",
         {"Film", "3"},
         "Title Film, chapter 3 of Film"},
        {"{title, chapter}{title}/{chapter}", {"Film"}, "Film/"},
        {"{\"title\"}[{title}] {other}", {"T"}, "[T] {other}"},
        {"dropped {a}kept {a}", {"1"}, "kept 1"},
        {"{A}{a}{A}", {"up"}, "{a}up"},  // names are case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceBracedPlaceholders(c.text, c.args), QString(c.expected)) << c.text;
}

TEST(Utils, LowerCaseAsciiChar)
{
    EXPECT_EQ(LowerCaseAsciiChar(u'A'), QChar(u'a'));
    EXPECT_EQ(LowerCaseAsciiChar(u'Z'), QChar(u'z'));
    EXPECT_EQ(LowerCaseAsciiChar(u'a'), QChar(u'a'));
    // Ä has a lower-case form but lies outside A to Z, so it must stay. The @ below is the code
    // just before A and guards the lower bound.
    EXPECT_EQ(LowerCaseAsciiChar(u'Ä'), QChar(u'Ä'));
    EXPECT_EQ(LowerCaseAsciiChar(u'@'), QChar(u'@'));
}

TEST(Utils, CutTextLineAtSeparator)
{
    const TByteSet blank = MakeByteSet(u" ");
    // The blank nearest to position wins and is left out of both parts; at 5 the blanks at 3 and 7
    // are equally far and the forward one is taken. With no blank, the cut falls at position and
    // adds a hyphen. A position at or past the end takes the whole text.
    struct Case {
        const char* text;
        int position;
        int limit;
        const char* line;
        const char* rest;
    };
    const Case cases[] = {
        // The backward blank at 3 is met at the second step, before the forward one at 7.
        {"one two three", 4, 100, "one", "two three"},
        // Here the forward blank at 7 is met at the second step, before the one at 3.
        {"one two three", 5, 100, "one two", "three"},
        {"one two three", 13, 100, "one two three", ""},
        {"  short  ", 20, 100, "short", ""},
        // The limit keeps the forward search short; the backward one still finds 3.
        {"one two three", 6, 6, "one", "two three"},
        {"abcdefghij", 4, 100, "abcd-", "efghij"},
        {"abc defghijklmnop", 10, 10, "abc", "defghijklmnop"},
        // Nothing to find: at least one character goes, so a caller's loop ends.
        {"abcdef", 0, 100, "a-", "bcdef"},
    };
    for (const auto& c : cases) {
        QString text = c.text;
        QString line;
        CutTextLineAtSeparator(text, blank, c.position, line, c.limit);
        EXPECT_EQ(line, QString(c.line)) << c.text << " @" << c.position;
        EXPECT_EQ(text, QString(c.rest)) << c.text << " @" << c.position;
    }
    // Characters above U+00FF are never separators, even when their low byte is.
    QString text = QString::fromUtf8("ab\u0120cd");  // U+0120 has low byte 0x20
    QString line;
    CutTextLineAtSeparator(text, blank, 2, line, 100);
    // The hyphen proves a forced cut: had the character at 2 matched as a blank, the line would be
    // plain ab.
    EXPECT_EQ(line, QString::fromUtf8("ab-"));
}

TEST(Utils, CutTextLineAtSeparatorAlt)
{
    const TByteSet seps = MakeByteSet(u" -");
    // Here position bounds the search on both sides of centre: 6 and 10 give the window 2 to 10,
    // where the blank at 7 is nearer than the one at 3. A blank at the cut is dropped, but a dash
    // stays on the line.
    struct Case {
        const char* text;
        int centre;
        int position;
        const char* line;
        const char* rest;
    };
    const Case cases[] = {
        {"one two three four", 6, 10, "one two", "three four"},
        {"one two three four", 6, 18, "one two three four", ""},
        {"well-known words", 4, 6, "well-", "known words"},
        // Window max(1, 2*5-9) = 1 .. 9 holds no separator: cut at (5+9)/2 = 7.
        {"abcdefghijklmnop", 5, 9, "abcdefg-", "hijklmnop"},
        // The backward search stops at 2*centre-position = 6: the blank at 4 is too far.
        {"abc defghijklmnop", 7, 8, "abc def-", "ghijklmnop"},
    };
    for (const auto& c : cases) {
        QString text = c.text;
        QString line;
        CutTextLineAtSeparatorAlt(text, seps, c.centre, line, c.position);
        EXPECT_EQ(line, QString(c.line)) << c.text;
        EXPECT_EQ(text, QString(c.rest)) << c.text;
    }
}

TEST(Utils, CompareNumberedText)
{
    // Numbers are compared by value, not as text, so 1.2 comes before 1.10. Letters take no part
    // in the comparison.
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"6.0.7.3928", "6.0.7.4085", -1},
        {"6.0.7.3928", "6.0.10.1", -1},
        {"1.2", "1.10", -1},
        {"2.9.0.296", "2.9.0.296", 0},
        {"version 1.5 beta", "release 1.5 final", 0},
        {"abc", "xyz", 0},
        {"1.0", "1", 0},  // missing numbers count as 0
        {"1.0.1", "1", 1},
        {"3", "", 1},
        {"1 2.5", "12.5", 0},          // blanks inside a number are dropped
        {"99999999999.1", "0.2", -1},  // an unconvertible number counts as 0
    };
    for (const auto& c : cases) {
        const int r = CompareNumberedText(c.a, c.b);
        // Only the sign is fixed, so the result is reduced to -1, 0 or 1 first. The swapped call
        // must give the opposite sign.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        const int back = CompareNumberedText(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(Utils, SanitizeFileName)
{
    EXPECT_EQ(SanitizeFileName(QStringLiteral("a\\b/c:d*e?f\"g<h>i|j")), "a-b-c_d e f'g-h-i-j");
    EXPECT_EQ(SanitizeFileName(QString::fromUtf8("Ünïcode – fine.txt")),
              QString::fromUtf8("Ünïcode – fine.txt"));
}

TEST(Utils, SizeTexts)
{
    // Plain bytes are padded to four places, hence the gaps after 0 and -5. The unit is chosen
    // before rounding: 1048064 is below 1 Mb, so it shows as 1024 Kb. and not 1 Mb. For 4.38,
    // 4700000000 / 1073741824 is about 4.377.
    const std::pair<int64_t, const char*> bytes[] = {
        {0, "0    b."},
        {1023, "1023 b."},
        {-5, "-5   b."},
        {1024, "1 Kb."},
        {1536, "1.5 Kb."},
        {1048064, "1024 Kb."},  // 1023.5 Kb rounds up
        {5 * 1024 * 1024, "5 Mb."},
        {int64_t(4700) * 1000 * 1000, "4.38 Gb."},
        {int64_t(3) << 40, "3 Tb."},
        {int64_t(2000) << 40, "2000 Tb."},  // no unit above Tb.
    };
    for (const auto& [n, text] : bytes)
        EXPECT_EQ(FormatByteSize(n), QString(text)) << n;

    // The unit stays Mb. at every size here: 4483 megabytes plus 600000 bytes is about 4483.57 and
    // rounds to 4484.
    const std::pair<int64_t, const char*> megabytes[] = {
        {0, "0 Mb."},
        {524288, "0.5 Mb."},
        {1048575, "1 Mb."},
        {1048576, "1 Mb."},
        {int64_t(4483) * 1048576 + 600000, "4484 Mb."},
    };
    for (const auto& [n, text] : megabytes)
        EXPECT_EQ(FormatMegabytes(n), QString(text)) << n;
}

TEST(Utils, FormatMinutesSeconds)
{
    // Times are fractions of a day. Hours are folded into the minutes, so 3723 seconds gives
    // 62:03.
    const double second = 1.0 / 86400.0;
    EXPECT_EQ(FormatMinutesSeconds(u':', (3600 + 2 * 60 + 3) * second), "62:03");
    EXPECT_EQ(FormatMinutesSeconds(u'\'', 5 * second), "00'05");
    EXPECT_EQ(FormatMinutesSeconds(u':', 3 + 61 * second), "01:01");  // whole days ignored
    EXPECT_EQ(FormatMinutesSeconds(u':', (23 * 3600 + 59 * 60 + 59) * second), "1439:59");
}

TEST(Utils, NumbersAndBytes)
{
    EXPECT_EQ(AlignUp(17, 16), 32u);
    EXPECT_EQ(AlignUp(32, 16), 32u);
    EXPECT_EQ(AlignUp(0, 2048), 0u);
    // The argument order is the reverse of AlignUp: alignment first, then value. So 7 rises to the
    // next multiple of 2, which is 8, and 0x3FFF8001 to the next multiple of 2048.
    EXPECT_EQ(AlignUp64(2, 7), 8);
    EXPECT_EQ(AlignUp64(2048, int64_t(0x3FFF8000) + 1), int64_t(0x3FFF8800));
    EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
    EXPECT_EQ(SwapBytes16(0xA1B2), 0xB2A1);
    EXPECT_EQ(MinInt64Array({5}), 5);
    EXPECT_EQ(MinInt64Array({3, -2, INT64_MIN + 1, 7}), INT64_MIN + 1);
    EXPECT_THROW(MinInt64Array(std::span<const int64_t>()), EAssertionFailed);
}

TEST(Utils, PlatformFlagsAndDocuments)
{
    // No Windows here: detection clears the flags whatever they held.
    IsWin9x = true;
    IsVista = true;
    DetectWindowsVersion();
    EXPECT_FALSE(IsWin9x);
    EXPECT_FALSE(IsVista);

    // The documents folder follows the user's XDG settings under their home.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    // qgetenv returns an empty value both for an unset variable and for an empty one, so this flag
    // decides at the end between restoring and unsetting.
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    EXPECT_EQ(GetMyDocumentsFolder(), home.path() + QStringLiteral("/Documents"));
    QDir().mkpath(home.path() + QStringLiteral("/.config"));
    QFile dirs(home.path() + QStringLiteral("/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    // Closing flushes the line, which the lookup below could otherwise miss. The new answer also
    // shows that the setting is read again on a later call.
    dirs.close();
    EXPECT_EQ(GetMyDocumentsFolder(), home.path() + QStringLiteral("/Papiere"));
    qputenv("HOME", oldHome);
    if (hadConfig)
        qputenv("XDG_CONFIG_HOME", oldConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

// OpenDocument may open folders, our text and log files and https addresses,
// never anything that could run.
TEST(Utils, OpenDocumentOnlyOpensSafeTargets)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Every file gets the same script text, so only name and permissions can explain a different
    // outcome.
    auto make = [&](const QString& name, QFile::Permissions perms) {
        QFile f(tmp.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho hi\n");
        f.close();
        f.setPermissions(perms);
        return f.fileName();
    };
    const auto rw = QFile::ReadOwner | QFile::WriteOwner;
    const QString log = make("conversion.log", rw);
    const QString txt = make("notes.TXT", rw);
    const QString script = make("run.sh", rw | QFile::ExeOwner);
    // The execute bit alone gets this file refused despite its text ending; app.desktop has no
    // such bit and is refused all the same.
    const QString exeText = make("trap.txt", rw | QFile::ExeOwner);
    const QString desktop = make("app.desktop", rw);

    QList<QUrl> opened;
    SetDocumentOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    struct Case {
        QString target;
        bool allowed;
    };
    const Case cases[] = {
        {tmp.path(), true},
        {log, true},
        {txt, true},
        {"https://example.org/help?x=1", true},
        {script, false},
        {exeText, false},
        {desktop, false},
        {tmp.filePath("missing.txt"), false},
        {"http://example.org/", false},
        {"file:///bin/sh", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"/bin/sh", false},
        {"", false},
    };
    for (const auto& c : cases) {
        opened.clear();
        EXPECT_EQ(OpenDocument(c.target), c.allowed) << c.target.toStdString();
        // A refused target must not reach the opener at all, which the false result alone would
        // not show.
        EXPECT_EQ(opened.size(), c.allowed ? 1 : 0) << c.target.toStdString();
        if (c.allowed && !c.target.startsWith("https")) {
            EXPECT_EQ(opened.value(0), QUrl::fromLocalFile(c.target));
        }
    }
    // The callback holds a reference to the local list, so it must be removed before that list is
    // destroyed.
    SetDocumentOpener(nullptr);
}
