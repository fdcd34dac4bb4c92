// Pictures of the small dialogs for a person to look at, drawn on a real X
// server (the Screens.UnderXvfb test); skipped on offscreen.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "app/dialogs/F_About.h"
#include "app/dialogs/F_AskForUpdatecheck.h"
#include "app/dialogs/F_Movieduration.h"
#include "foundation/U_FileCluster.h"
#include "input/av_input_file.h"
#include "input/input_plugins.h"
#include "screens_support.h"
#include "support/fixtures.h"

using namespace kf;

namespace {

using test::ScreenFile;
using test::Settle;

TEST(Screens, AboutBox)
{
    KF_REQUIRE_X_SERVER();
    TFrm_About d;
    Settle(d);
    EXPECT_TRUE(d.grab().save(ScreenFile("about_box")));
}

TEST(Screens, UpdatePermissionQuestion)
{
    KF_REQUIRE_X_SERVER();
    TFrm_SearchUpdate d;
    Settle(d);
    EXPECT_TRUE(d.grab().save(ScreenFile("update_permission")));
}

TEST(Screens, MovieDurationWhileScanning)
{
    KF_REQUIRE_X_SERVER();
    RegisterInputPlugins();
    const QString path = test::FfmpegFixture(
        "raw-12s.h264", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=12", "-c:v",
                         "libx264", "-preset", "ultrafast", "-g", "25", "-f", "h264"});
    TAv_input_file file;
    TFileCluster cluster;
    cluster.LoadFromFileName(path);
    file.SetFile_Cluster(cluster);
    ASSERT_TRUE(file.Analyze());
    TFrm_MovieDuration d;
    bool saved = false;
    QTimer::singleShot(0, &d, [&] {
        // The second time the scan lets events through, the bar and the
        // expectation are up: draw it then and let the scan finish.
        QTimer::singleShot(0, &d, [&] {
            QTimer::singleShot(0, &d, [&] {
                Settle(d, 100);
                saved = d.grab().save(ScreenFile("movie_duration_scanning"));
            });
        });
        d.Bt_Automatic->click();
    });
    EXPECT_TRUE(d.Execute(file));
    EXPECT_TRUE(saved);
}

}  // namespace
