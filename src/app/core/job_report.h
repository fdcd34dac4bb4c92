// What the user is told when a job (a conversion, a copy of the originals,
// a burn, or one leading into the next) ends: where the disc is, its size,
// how long the job took and how many warnings it logged.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace kf {

enum TJobEnd { JE_DONE, JE_CANCELLED, JE_FAILED };

struct TJobReport {
    TJobEnd End = JE_DONE;
    QString Folder;      // the disc's folder; empty when the job left none
    int64_t Bytes = -1;  // the folder's size; below 0 when unknown
    int64_t ElapsedMs = 0;
    int Warnings = 0;    // warnings and errors logged during the job
};

// The report's lines, each English text put through Translate (none: as is).
QString JobReportText(const TJobReport& Report,
                      const std::function<QString(const QString&)>& Translate = {});
// The English texts the report uses, for the language files.
QStringList JobReportTexts();

// One job from its first busy state to its report; main thread only.
class TJobTally {
public:
    // A busy state began; a job already running goes on (a burn after its
    // conversion). OnFolder: the state works on a finished disc folder (a
    // copy or a burn), which is then there whatever the job's end.
    void Busy(int WarningsLogged, bool OnFolder)
    {
        if (!m_running) {
            m_running = true;
            m_onFolder = false;
            m_warningsAtStart = WarningsLogged;
            m_clock.start();
        }
        m_onFolder = m_onFolder || OnFolder;
    }
    bool Running() const { return m_running; }
    bool OnFolder() const { return m_running && m_onFolder; }
    int64_t ElapsedMs() const { return m_running ? m_clock.elapsed() : 0; }
    int Warnings(int WarningsLogged) const { return m_running ? WarningsLogged - m_warningsAtStart : 0; }
    void End() { m_running = false; }

private:
    bool m_running = false;
    bool m_onFolder = false;
    int m_warningsAtStart = 0;
    QElapsedTimer m_clock;
};

}  // namespace kf
