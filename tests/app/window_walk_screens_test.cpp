// A person's walk through the window on a real X server with a window
// manager (Screens.UnderAWindowManager): the pointer and keys go through
// the X server, the frame is openbox's. Pictures are left in <build>/screens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "app/F_ReelforgeMain.h"
#include "screens_support.h"
#include "test_home.h"
#include "window_manager_support.h"

namespace kf {
namespace {

using test::NoTemplates;
using test::Pump;
using test::RealPointer;
using test::ScreenFile;
using test::StartWindow;
using test::WindowManager;

#define KF_REQUIRE_WINDOW_MANAGER(wm)                         \
    KF_REQUIRE_X_SERVER();                                    \
    if (!wm.Installed())                                      \
        GTEST_SKIP() << "openbox is not installed";           \
    ASSERT_TRUE(wm.Running()) << wm.Failure().toStdString()

// The separators dragged by the pointer, then the frame's corner dragged to
// the smallest window and back: the panels come back at the sizes the
// separators gave them (a drag resizes the window in many small steps, each
// laid out on its own).
TEST(ScreensWm, PanelsComeBackAfterTheFrameIsDraggedSmallAndBack)
{
    WindowManager wm;
    KF_REQUIRE_WINDOW_MANAGER(wm);
    const RealPointer pointer;
    if (!pointer.Installed())
        GTEST_SKIP() << "xdotool is not installed";
    test::TestHome home;
    TFrm_ReelforgeMain w(NoTemplates());
    StartWindow(w);
    // Room for a wide preview beside the buttons' row.
    w.resize(1240, 760);
    ASSERT_TRUE(Pump([&] { return w.size() == QSize(1240, 760); }));
    w.Dkp_Preview->show();
    w.Dkp_Log->show();
    ASSERT_TRUE(Pump([&] { return w.Dkp_Preview->isVisible() && w.Dkp_Log->isVisible(); }));
    Pump([] { return false; }, 300);

    // The separators, a little inside the gap before each panel.
    const QWidget& central = *w.centralWidget();
    const QPoint previewSeparator(w.Dkp_Preview->x() - 2,
                                  central.y() + central.height() / 2);
    const QPoint logSeparator(central.x() + central.width() / 2, w.Dkp_Log->y() - 2);
    const int previewWanted = 413, logWanted = 229;
    ASSERT_TRUE(pointer.Drag(w.mapToGlobal(previewSeparator),
                             w.mapToGlobal(previewSeparator -
                                           QPoint(previewWanted - w.Dkp_Preview->width(), 0))));
    ASSERT_TRUE(pointer.Drag(w.mapToGlobal(logSeparator),
                             w.mapToGlobal(logSeparator -
                                           QPoint(0, logWanted - w.Dkp_Log->height()))));
    Pump([] { return false; }, 300);
    const int previewWidth = w.Dkp_Preview->width();
    const int logHeight = w.Dkp_Log->height();
    EXPECT_NEAR(previewWidth, previewWanted, 4);
    EXPECT_NEAR(logHeight, logWanted, 4);
    EXPECT_TRUE(w.grab().save(ScreenFile("walk_panels_dragged_wm")));

    // The frame's bottom right corner, to the smallest window and back.
    const QRect frame = w.frameGeometry();
    const QPoint corner = frame.bottomRight() - QPoint(2, 2);
    ASSERT_TRUE(pointer.Drag(corner, frame.topLeft() + QPoint(150, 150), 16));
    ASSERT_TRUE(Pump([&] { return w.size() == w.minimumSize(); }))
        << w.width() << "x" << w.height() << ", smallest " << w.minimumWidth() << "x"
        << w.minimumHeight();
    EXPECT_TRUE(w.grab().save(ScreenFile("walk_panels_smallest_wm")));
    const QPoint smallCorner = w.frameGeometry().bottomRight() - QPoint(2, 2);
    ASSERT_TRUE(pointer.Drag(smallCorner, corner, 16));
    const bool back = Pump(
        [&] {
            return std::abs(w.Dkp_Preview->width() - previewWidth) <= 2 &&
                   std::abs(w.Dkp_Log->height() - logHeight) <= 2;
        },
        5000);
    EXPECT_TRUE(back) << w.Dkp_Preview->width() << " wide (was " << previewWidth << "), "
                      << w.Dkp_Log->height() << " high (was " << logHeight << ") in "
                      << w.width() << "x" << w.height();
    EXPECT_TRUE(w.grab().save(ScreenFile("walk_panels_dragged_back_wm")));
    EXPECT_TRUE(w.close());
}

}  // namespace
}  // namespace kf
