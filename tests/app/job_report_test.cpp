// The end-of-job report's text and the tally that feeds it.
#include <gtest/gtest.h>

#include "app/core/job_report.h"

namespace kf {
namespace {

TEST(JobReport, Texts)
{
    struct Case {
        TJobReport report;
        QStringList lines;
    };
    const Case cases[] = {
        {{JE_DONE, "/home/u/Kinofold/Film", 70 * 1048576 + 512 * 1024, 3723004, 0},
         {"Operation complete.", "", "DVD folder: /home/u/Kinofold/Film", "Size on disc: 70.5 Mb.",
          "Time taken: 01:02:03", "Warnings and errors in the log: 0"}},
        // A job that wrote nothing still says so.
        {{JE_FAILED, "/d/empty", 0, 1000, 1},
         {"Operation failed. See the log for details.", "", "DVD folder: /d/empty",
          "Size on disc: 0    b.", "Time taken: 00:00:01", "Warnings and errors in the log: 1"}},
        // A folder whose size could not be read: its place only.
        {{JE_CANCELLED, "/d/100%s", -1, 999, 3},
         {"Operation cancelled.", "", "DVD folder: /d/100%s", "Time taken: 00:00:00",
          "Warnings and errors in the log: 3"}},
        // A disc written whole whose video starves the decoder somewhere.
        {{JE_STARVED, "/d/film", 2048, 2000, 1},
         {"Operation complete, but the disc may stall where the log reports a buffer underflow.",
          "", "DVD folder: /d/film", "Size on disc: 2 Kb.", "Time taken: 00:00:02",
          "Warnings and errors in the log: 1"}},
        // No disc left: no folder line.
        {{JE_FAILED, "", -1, 61000, 12},
         {"Operation failed. See the log for details.", "", "Time taken: 00:01:01",
          "Warnings and errors in the log: 12"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JobReportText(c.report).split("\r\n"), c.lines);

    // Every line goes through the translation, and the texts are listed for it.
    QStringList asked;
    const QString text = JobReportText(cases[0].report, [&](const QString& t) {
        asked << t;
        return t == "Time taken: %s" ? QStringLiteral("Durée : %s") : t;
    });
    EXPECT_TRUE(text.contains("\r\nDurée : 01:02:03\r\n"));
    for (const QString& t : asked)
        EXPECT_TRUE(JobReportTexts().contains(t)) << t.toStdString();
}

TEST(JobReport, TallyRunsFromTheFirstBusyStateToItsEnd)
{
    TJobTally tally;
    EXPECT_FALSE(tally.Running());
    tally.Busy(5, false);  // a conversion
    tally.Busy(7, true);   // the burn that follows it: the same job
    EXPECT_TRUE(tally.Running());
    EXPECT_TRUE(tally.OnFolder());
    EXPECT_EQ(tally.Warnings(9), 4);
    tally.End();
    EXPECT_FALSE(tally.Running());
    EXPECT_EQ(tally.Warnings(9), 0);
    tally.Busy(9, false);  // the next job starts afresh
    EXPECT_FALSE(tally.OnFolder());
    EXPECT_EQ(tally.Warnings(10), 1);
}

// The time is the job's working time: what the user spends at a box between
// two states of one job, and pauses, are not counted.
TEST(JobReport, TallyCountsWorkingTimeOnly)
{
    int64_t now = 1000;
    TJobTally tally;
    tally.Clock = [&now] { return now; };
    tally.Busy(0, false);  // conversion
    now += 3000;
    tally.SetPaused(true);
    now += 60000;  // paused
    EXPECT_EQ(tally.ElapsedMs(), 3000);
    tally.SetPaused(false);
    now += 2000;
    tally.Idle();  // conversion ends; the burn box opens
    now += 16000;
    EXPECT_EQ(tally.ElapsedMs(), 5000);
    tally.Busy(0, true);  // the burn
    tally.SetPaused(true);
    tally.Idle();  // a pause ends with its state
    tally.Busy(0, true);
    now += 4000;
    EXPECT_EQ(tally.ElapsedMs(), 9000);
    tally.End();
    EXPECT_EQ(tally.ElapsedMs(), 0);
    tally.Busy(0, false);  // the next job starts from nothing
    now += 1000;
    EXPECT_EQ(tally.ElapsedMs(), 1000);
    tally.SetPaused(true);
    tally.End();           // ended while paused
    tally.Busy(0, false);  // the next job is not
    now += 1000;
    EXPECT_EQ(tally.ElapsedMs(), 1000);
}

}  // namespace
}  // namespace kf
