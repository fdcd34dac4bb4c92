// Test entry point: a QGuiApplication on the offscreen platform, so tests that
// need fonts, images or the main-thread event loop work without a display.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

// Fonts the tests attach to media files must be found there, not among the
// system's fonts: fontconfig is told to leave their folder out, for this
// process and the programs it starts.
void HideAttachedTestFonts()
{
    const QString folder = QStringLiteral("/usr/share/fonts/truetype/droid");
    if (!QDir(folder).exists() || !qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"))
        return;
    const QString conf = QDir::tempPath() + QStringLiteral("/kf-test-fonts.conf");
    QFile f(conf + QStringLiteral(".tmp%1").arg(QCoreApplication::applicationPid()));
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
            "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
            "  <selectfont><rejectfont><glob>");
    f.write(folder.toUtf8());
    f.write("/*</glob></rejectfont></selectfont>\n</fontconfig>\n");
    f.close();
    std::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(conf).constData());
    qputenv("FONTCONFIG_FILE", QFile::encodeName(conf));
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    HideAttachedTestFonts();
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
