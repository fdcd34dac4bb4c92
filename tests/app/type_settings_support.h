// Helpers of the style editor's tests: DejaVu fonts by file, modal runs
// driven from inside exec(), typed keys, and a style's stored image.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMap>
#include <QStandardPaths>
#include <QTimer>
#include <functional>

#include "platform/property_files.h"
#include "text/styled_text_util.h"
#include "text/type_setting.h"

namespace kf::test {

inline QString DejaVuFile(const char* name)
{
    return QStringLiteral("/usr/share/fonts/truetype/dejavu/") + QLatin1String(name);
}

// DejaVu Sans and Serif in the private collection, and the text tags as the
// program registers them at start-up.
inline void RegisterDejaVu()
{
    EnsureSrtTags();
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSerif.ttf"}) {
        ASSERT_TRUE(QFile::exists(DejaVuFile(f))) << "fonts-dejavu-core is needed";
        ASSERT_TRUE(AddPrivateFontFile(DejaVuFile(f)));
    }
}

// Runs step on the modal window once exec() has it open; should the step
// leave it open, a watchdog closes it so the test fails instead of hanging.
inline void WhenModal(std::function<void(QWidget&)> step)
{
    auto* watchdog = new QTimer();
    watchdog->setSingleShot(true);
    QObject::connect(watchdog, &QTimer::timeout, [watchdog] {
        ADD_FAILURE() << "a modal window was left open";
        if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            w->reject();
        watchdog->deleteLater();
    });
    QTimer::singleShot(0, [step = std::move(step), watchdog] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            ADD_FAILURE() << "no modal window";
            return;
        }
        step(*modal);
        watchdog->stop();
        watchdog->deleteLater();
    });
    watchdog->start(20000);
}

inline void SendKey(QWidget* w, int key, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

inline void TypeText(QWidget* w, const QString& text)
{
    for (QChar c : text)
        SendKey(w,
                c.unicode() >= 'a' && c.unicode() <= 'z' ? Qt::Key_A + (c.unicode() - 'a')
                                                         : c.toUpper().unicode(),
                QString(c));
}

inline void SendFocus(QWidget* w, QEvent::Type type)
{
    QFocusEvent e(type, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(w, &e);
}

inline void Pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Every stored key of a style as "path/key" -> value.
inline QMap<QString, QString> StyleImage(const TTypeSettingEntry& style)
{
    IniPropertyFile ini;
    WriteStoredProperties(ini, QStringLiteral("s"), style);
    QMap<QString, QString> image;
    QString section;
    for (const QString& line : QString::fromUtf8(ini.SaveToData()).split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (l.startsWith(QLatin1Char('[')))
            section = l.mid(1, l.size() - 2);
        else if (const qsizetype eq = l.indexOf(QLatin1Char('=')); eq > 0)
            image.insert(section + QLatin1Char('/') + l.left(eq), l.mid(eq + 1));
    }
    return image;
}

// The keys whose values differ (or exist in one image only).
inline QStringList ChangedKeys(const QMap<QString, QString>& a, const QMap<QString, QString>& b)
{
    QStringList keys;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (b.value(it.key()) != it.value())
            keys << it.key();
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            keys << it.key();
    keys.sort();
    return keys;
}

// QStandardPaths in test mode for the lifetime of the object (the preview
// reads and writes its background file there).
class StandardPathsTestMode {
public:
    StandardPathsTestMode() { QStandardPaths::setTestModeEnabled(true); }
    ~StandardPathsTestMode() { QStandardPaths::setTestModeEnabled(false); }
};

}  // namespace kf::test
