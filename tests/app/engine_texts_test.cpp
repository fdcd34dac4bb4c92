// Every text the engine, the readers and the model translate is a line of
// the window's converter table: a text missing there is never translated
// and shows in a window run as a missing text. The texts are read from the
// sources, where a new log line is written.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "test_home.h"

using namespace kf;

namespace {

// The C string literals of a match, joined as the compiler joins them.
QString JoinedLiterals(const QString& code)
{
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QString text;
    for (auto it = literal.globalMatch(code); it.hasNext();)
        text += it.next().captured(1);
    // The escapes the texts use.
    text.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return text;
}

// file: text, for each call (its first group the literals) in the sources
// below the folder; by default Translate(QStringLiteral("...")).
QStringList TranslatedTexts(const QString& folder, const QRegularExpression& call)
{
    QStringList found;
    QDirIterator files(folder, {QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString code = QString::fromUtf8(f.readAll());
        for (auto it = call.globalMatch(code); it.hasNext();)
            found << QFileInfo(f).fileName() + QStringLiteral(": ") +
                         JoinedLiterals(it.next().captured(1));
    }
    return found;
}

QStringList TranslatedTexts(const QString& folder)
{
    static const QRegularExpression call(
        QStringLiteral(R"re(Translate\(\s*QStringLiteral\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))re"));
    return TranslatedTexts(folder, call);
}

}  // namespace

TEST(EngineTexts, EveryTranslatedTextIsInTheConverterTable)
{
    test::TestHome home;
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(o);
    QStringList missing;
    w.converter_ts->OnMissing = [&](TSender, const QString& english) { missing << english; };
    int texts = 0;
    for (const char* layer : {"engine", "input", "model", "platform"}) {
        for (const QString& entry :
             TranslatedTexts(QStringLiteral(KF_SOURCE_DIR "/src/") + QLatin1String(layer))) {
            const QString text = entry.section(QStringLiteral(": "), 1);
            missing.clear();
            w.converter_ts->Translate(text);
            EXPECT_TRUE(missing.isEmpty()) << entry.toStdString();
            ++texts;
        }
    }
    // The reading of the sources found the engine's log lines at all.
    EXPECT_GT(texts, 30);
}

// The conversion run's refusals are shown in the window through its main
// table (Text("...") in the run): each is a line of it.
TEST(EngineTexts, EveryRefusalOfTheRunIsInTheMainTable)
{
    test::TestHome home;
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(o);
    QStringList missing;
    w.main_ts->OnMissing = [&](TSender, const QString& english) { missing << english; };
    static const QRegularExpression call(
        QStringLiteral(R"re(\bText\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))re"));
    int texts = 0;
    for (const QString& entry :
         TranslatedTexts(QStringLiteral(KF_SOURCE_DIR "/src/app/core"), call)) {
        const QString text = entry.section(QStringLiteral(": "), 1);
        missing.clear();
        w.main_ts->Translate(text);
        EXPECT_TRUE(missing.isEmpty()) << entry.toStdString();
        ++texts;
    }
    EXPECT_GT(texts, 5);
}
