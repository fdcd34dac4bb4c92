// Helpers of the application's tests.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app/core/app_key_stores.h"
#include "foundation/log.h"
#include "platform/app_instances.h"
#include "platform/main_thread_dispatcher.h"

namespace kf::test {

// Runs the event loop until done or ms have passed; answers done().
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Connects socket to the instance in slot 0 of slots as a subscriber of its
// broadcasts, and waits until the instance counts it.
inline void Subscribe(AppInstances& slots, std::unique_ptr<QLocalSocket>& socket)
{
    socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(slots.SocketFile(0));
    ASSERT_TRUE(socket->waitForConnected(2000));
    socket->write("{\"subscribe\": true}\n");
    ASSERT_TRUE(PumpUntil([&] { return slots.SubscriberCount() == 1; }));
}

// Key stores over INI files in a temporary folder in place of the process's
// for the lifetime of the object; the local machine's store is read only.
class TempAppKeyStores {
public:
    TempAppKeyStores()
    {
        SetAppKeyStore(KeyRoot::CurrentUser,
                       std::make_unique<KeyStore>(CurrentUserFile(), false));
        SetAppKeyStore(KeyRoot::LocalMachine,
                       std::make_unique<KeyStore>(LocalMachineFile(), true));
    }
    ~TempAppKeyStores()
    {
        // Not the user's real stores afterwards either: the next test makes its own.
        SetAppKeyStore(KeyRoot::CurrentUser, nullptr);
        SetAppKeyStore(KeyRoot::LocalMachine, nullptr);
    }
    TempAppKeyStores(const TempAppKeyStores&) = delete;
    TempAppKeyStores& operator=(const TempAppKeyStores&) = delete;

    QString CurrentUserFile() const { return m_dir.path() + "/current_user.ini"; }
    QString LocalMachineFile() const { return m_dir.path() + "/local_machine.ini"; }
    QString Folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The program's log for one test: what LogEvent reports lands here; no
// files are written.
class CapturedLog {
public:
    CapturedLog() : m_log(std::make_shared<ManualDispatcher>())
    {
        m_log.SetAutosave(false);
        m_log.SetCrashLog(false);
        m_seen = m_log.EntryCount();
    }
    // The texts logged since the last call, oldest first.
    QStringList Take()
    {
        QStringList texts;
        for (int i = m_log.EntryCount() - m_seen - 1; i >= 0; --i)
            texts << m_log.Entries(i).Text;
        m_seen = m_log.EntryCount();
        return texts;
    }
    TLog& Log() { return m_log; }

private:
    TLog m_log;
    int m_seen = 0;
};

}  // namespace kf::test
