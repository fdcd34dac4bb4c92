// What the user is told when a job (a conversion, a copy of the originals,
// a burn, or one leading into the next) ends: where the disc is, its size,
// how long the job took and how many warnings it logged.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace kf {

// JE_STARVED: the disc is written whole, but its video reaches a player's
// decoder late somewhere (the log says where).
enum TJobEnd { JE_DONE, JE_CANCELLED, JE_FAILED, JE_STARVED };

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
// A job's time as the report and the log write it: "hh:mm:ss".
QString JobDurationText(int64_t Ms);

// One job from its first busy state to its report; main thread only. Its
// time is the job's working time: the spans in a busy state, less pauses.
// What lies between two busy states of one job (the burn box after a
// conversion, waiting for the user) is not counted.
class TJobTally {
public:
    // Milliseconds of a steady clock; unset: the system's. Tests set their own.
    std::function<int64_t()> Clock;

    // A busy state began; a job already running goes on (a burn after its
    // conversion). OnFolder: the state works on a finished disc folder (a
    // copy or a burn), which is then there whatever the job's end.
    void Busy(int WarningsLogged, bool OnFolder);
    // The busy state ended; the job may go on with another (its clock waits).
    void Idle();
    // The running state was paused or resumed.
    void SetPaused(bool Paused);
    bool Running() const { return m_running; }
    bool OnFolder() const { return m_running && m_onFolder; }
    int64_t ElapsedMs() const;
    int Warnings(int WarningsLogged) const { return m_running ? WarningsLogged - m_warningsAtStart : 0; }
    void End() { m_running = false; }

private:
    int64_t Now() const;
    bool Counting() const { return m_running && m_busy && !m_paused; }
    // Applies change, banking the time counted up to it.
    template <typename F>
    void Switch(F change)
    {
        const int64_t now = Now();
        if (Counting())
            m_workedMs += now - m_since;
        change();
        m_since = now;
    }

    bool m_running = false;
    bool m_onFolder = false;
    bool m_busy = false;
    bool m_paused = false;
    int m_warningsAtStart = 0;
    int64_t m_workedMs = 0;  // banked working time
    int64_t m_since = 0;     // when the present span began
};

}  // namespace kf
