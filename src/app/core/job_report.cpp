/*
 * Words the closing report of a job and keeps the tally of its working time. The report is built
 * line by line from English texts, each translated before its values are filled in. The tally adds
 * finished stretches of work to the one still running, and its state flags change inside the
 * callables handed to Switch.
 */
#include "app/core/job_report.h"

#include <chrono>

#include "foundation/utils.h"

namespace kf {

namespace {

// These are also the lookup keys for translation, so a text added here belongs in JobReportTexts
// as well.
const char* const kDone = "Operation complete.";
const char* const kCancelled = "Operation cancelled.";
const char* const kFailed = "Operation failed. See the log for details.";
const char* const kStarved =
    "Operation complete, but the disc may stall where the log reports a buffer underflow.";
const char* const kFolderLine = "DVD folder: %s";
const char* const kSizeLine = "Size on disc: %s";
const char* const kTimeLine = "Time taken: %s";
const char* const kWarningsLine = "Warnings and errors in the log: %d";

}  // namespace

// Negative times count as 0 and part seconds are cut: 3725999 ms gives 3725 s, so 01:02:05. Hours
// are not wrapped at a day and may take more than two digits.
QString JobDurationText(int64_t Ms)
{
    const int64_t seconds = std::max<int64_t>(0, Ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString JobReportText(const TJobReport& Report,
                      const std::function<QString(const QString&)>& Translate)
{
    const auto tr = [&Translate](const char* english) {
        const QString text = QString::fromUtf8(english);
        return Translate ? Translate(text) : text;
    };
    QStringList lines;
    // Any end not matched below reads as failed.
    const char* end = kFailed;
    if (Report.End == JE_DONE)
        end = kDone;
    else if (Report.End == JE_CANCELLED)
        end = kCancelled;
    else if (Report.End == JE_STARVED)
        end = kStarved;
    lines << tr(end);
    lines << QString();
    if (!Report.Folder.isEmpty()) {
        lines << SafeFormat(tr(kFolderLine), {Report.Folder});
        // A negative size leaves the line out; 0 is still shown.
        if (Report.Bytes >= 0)
            lines << SafeFormat(tr(kSizeLine), {FormatByteSize(Report.Bytes)});
    }
    lines << SafeFormat(tr(kTimeLine), {JobDurationText(Report.ElapsedMs)});
    lines << SafeFormat(tr(kWarningsLine), {Report.Warnings});
    return lines.join(QStringLiteral("\r\n"));
}

void TJobTally::Busy(int WarningsLogged, bool OnFolder)
{
    // Only the first call starts a tally. Idle leaves m_running set, so a later Busy goes on with
    // the same time and warning baseline.
    if (!m_running) {
        m_running = true;
        m_onFolder = false;
        m_busy = false;
        m_paused = false;
        m_warningsAtStart = WarningsLogged;
        m_workedMs = 0;
    }
    Switch([this] { m_busy = true; });
    // Once one operation has worked on the folder, this stays true for the whole tally.
    m_onFolder = m_onFolder || OnFolder;
}

void TJobTally::Idle()
{
    Switch([this] {
        m_busy = false;
        m_paused = false;  // a pause ends with its state
    });
}

void TJobTally::SetPaused(bool Paused)
{
    Switch([this, Paused] { m_paused = Paused; });
}

int64_t TJobTally::ElapsedMs() const
{
    if (!m_running)
        return 0;
    // With 5000 ms banked, m_since at 8000 and the clock at 10000, a counting tally gives 7000.
    return m_workedMs + (Counting() ? Now() - m_since : 0);
}

int64_t TJobTally::Now() const
{
    if (Clock)
        return Clock();
    // The steady clock does not jump when the system time is changed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QStringList JobReportTexts()
{
    QStringList texts;
    for (const char* t :
         {kDone, kCancelled, kFailed, kStarved, kFolderLine, kSizeLine, kTimeLine, kWarningsLine})
        texts << QString::fromUtf8(t);
    return texts;
}

}  // namespace kf
