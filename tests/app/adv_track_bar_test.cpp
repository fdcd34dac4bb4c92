// The preview slider's marks: geometry, the mark collection, and the mouse
// logic driven step by step through PollMouse, plus one drag through QTest.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "app/QelAdvTrackBarExt.h"

namespace kf {
namespace {

constexpr int kMarkY = 5;  // inside the marks' row: spacing 0, images 10 high

QPixmap Filled(QColor c)
{
    QPixmap p(10, 10);
    p.fill(c);
    return p;
}

class TrackBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar.setStyle(style.get());
        bar.resize(420, 30);
        bar.setRange(0, 1000);
        bar.SetMarksImages({Filled(Qt::red), Filled(Qt::green), Filled(Qt::blue), Filled(Qt::red)});
        bar.Mark().SetMarkSpacing(0);
        bar.Mark().SetRestricToAdjacent(true);
        bar.OnMarkDown = [this](TQelCustomTrackBar*, TMouseButton b, TShiftState s, int i) {
            events << QString("down %1 %2 %3").arg(int(b)).arg(int(s)).arg(i);
        };
        bar.OnMarkUp = [this](TQelCustomTrackBar*, TMouseButton, TShiftState, int i) {
            events << QString("up %1").arg(i);
        };
        bar.OnMarkClick = [this](TQelCustomTrackBar*, TMouseButton, TShiftState, int i) {
            events << QString("click %1").arg(i);
        };
        bar.OnMarkOver = [this](TQelCustomTrackBar*, TShiftState, int i, bool over) {
            events << QString("over %1 %2").arg(i).arg(over);
        };
    }
    void AddMarks(std::initializer_list<int> positions)
    {
        for (int p : positions) {
            TQelTrackBarMarkItem* m = bar.Marks().AddMark(p, 0, 1);
            m->SetDownIndex(2);
            m->SetDisabledIndex(3);
        }
    }
    QPoint At(int position) const { return {bar.PositionToX(position), kMarkY}; }
    // Sent directly: QTest's own record of held buttons would leak between tests.
    void Press(int position, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        const QPointF at = At(position);
        QMouseEvent press(QEvent::MouseButtonPress, at, bar.mapToGlobal(at), button, button, mods);
        QCoreApplication::sendEvent(&bar, &press);
    }
    void DragTo(int x) { bar.PollMouse(Qt::LeftButton, Qt::NoModifier, {x, kMarkY}); }
    int Pos(int i) const { return const_cast<TrackBar*>(this)->bar.Marks().Items(i)->Position(); }

    // Not owned by the widget: it outlives the bar.
    std::unique_ptr<QStyle> style{QStyleFactory::create("Fusion")};
    TQelAdvTrackBar bar;
    QStringList events;
};

TEST_F(TrackBar, AddMarkKeepsOrderAndReturnsTheMarkAlreadyThere)
{
    TQelTrackBarMarkItem* a = bar.Marks().AddMark(500, 0, 1);
    a->SetTag(7);
    bar.Marks().AddMark(100, 0, 1);
    bar.Marks().AddMark(900, 0, 1);
    bar.Marks().AddMark(300, 0, 1);
    EXPECT_EQ(bar.Marks().AddMark(500, 2, 2), a);
    EXPECT_EQ(a->Tag(), 7);
    EXPECT_EQ(a->ImageIndex(), 0);
    ASSERT_EQ(bar.Marks().Count(), 4);
    EXPECT_EQ(Pos(0), 100);
    EXPECT_EQ(Pos(1), 300);
    EXPECT_EQ(Pos(2), 500);
    EXPECT_EQ(Pos(3), 900);
    EXPECT_EQ(bar.Marks().Items(1)->State(), TQelMarkState::Normal);
}

TEST_F(TrackBar, StateAndEnabledFollowEachOtherAndAssignCopiesBoth)
{
    TQelTrackBarMarkItem* m = bar.Marks().AddMark(10, 0, 1);
    m->SetEnabled(false);
    EXPECT_EQ(m->State(), TQelMarkState::Disabled);
    m->SetState(TQelMarkState::Hot);
    EXPECT_TRUE(m->Enabled());
    m->SetState(TQelMarkState::Disabled);
    m->SetTag(3);
    m->SetText("x");
    TQelTrackBarMarkItem copy(nullptr);
    copy.Assign(*m);
    EXPECT_FALSE(copy.Enabled());
    EXPECT_EQ(copy.State(), TQelMarkState::Disabled);
    EXPECT_EQ(copy.Position(), 10);
    EXPECT_EQ(copy.HotIndex(), 1);
    EXPECT_EQ(copy.Tag(), 3);
    EXPECT_EQ(copy.Text(), "x");
}

TEST_F(TrackBar, PositionToXRoundsHalvesToEvenOverTheNarrowedGroove)
{
    const QRect r = bar.TrackRect();
    const int w = r.right() - r.left();
    ASSERT_GT(w, 10);
    bar.setRange(0, 2 * w);  // every odd value falls on a half pixel
    EXPECT_EQ(bar.PositionToX(0), r.left());
    EXPECT_EQ(bar.PositionToX(2 * w), r.right());
    for (int p : {1, 3, 5, 7, 2 * w - 1}) {
        const double exact = r.left() + p / 2.0;
        const int x = bar.PositionToX(p);
        EXPECT_EQ(std::abs(x - exact), 0.5) << p;
        EXPECT_EQ(x % 2, 0) << p;
    }
    // An empty range puts marks at the left end and drags nothing.
    bar.setRange(50, 50);
    AddMarks({50});
    EXPECT_EQ(bar.PositionToX(50), r.left());
    Press(50);
    DragTo(r.right());
    EXPECT_EQ(Pos(0), 50);
}

struct DragCase {
    const char* name;
    std::vector<int> marks;
    int pressed;   // position of the mark pressed
    bool toRight;  // dragged far beyond the right end, else the left
    bool zone;     // a cursor zone of 50..700
    int expected;
};

class TrackBarDrag : public TrackBar, public ::testing::WithParamInterface<DragCase> {};

TEST_P(TrackBarDrag, StaysWithinItsLimits)
{
    const DragCase& c = GetParam();
    for (int p : c.marks)
        AddMarks({p});
    if (c.zone) {
        bar.SetCursorZoneEnabled(true);
        bar.SetCursorZoneMin(50);
        bar.SetCursorZoneMax(700);
    }
    int index = 0;
    while (Pos(index) != c.pressed)
        ++index;
    Press(c.pressed);
    DragTo(c.toRight ? 5000 : -5000);
    EXPECT_EQ(Pos(index), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackBarDrag,
    ::testing::Values(DragCase{"BetweenLeft", {100, 150, 200}, 150, false, false, 101},
                      DragCase{"BetweenRight", {100, 150, 200}, 150, true, false, 199},
                      DragCase{"FirstToMin", {100, 200}, 100, false, false, 0},
                      DragCase{"LastToMax", {100, 200}, 200, true, false, 1000},
                      DragCase{"LastToZone", {100, 200}, 200, true, true, 700},
                      DragCase{"FirstToZone", {100, 200}, 100, false, true, 50},
                      DragCase{"NoRoomLeft", {100, 101, 102}, 101, false, false, 101},
                      DragCase{"NoRoomRight", {100, 101, 102}, 101, true, false, 101}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackBar, BindCursorMovesTheTrackOncePerNewValue)
{
    AddMarks({100, 500});
    QSignalSpy changes(&bar, &QSlider::valueChanged);
    Press(500);
    // The press itself binds the cursor to the mark.
    EXPECT_EQ(bar.value(), 500);
    const int x = bar.PositionToX(500);
    for (int dx : {10, 10, 20, 20, 20, -5})
        DragTo(x + dx);
    EXPECT_EQ(Pos(1), bar.value());
    // Values: 500 (press), +10, +20, -5: the repeats add none.
    EXPECT_EQ(changes.count(), 4);
}

TEST_F(TrackBar, RightPressReportsDownButDoesNotDrag)
{
    AddMarks({500});
    Press(500, Qt::RightButton);
    bar.PollMouse(Qt::RightButton, Qt::NoModifier, {bar.PositionToX(700), kMarkY});
    EXPECT_EQ(Pos(0), 500);
    EXPECT_EQ(events, QStringList{QString("down %1 %2 0")
                                      .arg(int(TMouseButton::mbRight))
                                      .arg(int(TShiftState::ssRight))});
    EXPECT_EQ(bar.Marks().Items(0)->State(), TQelMarkState::Down);
}

TEST_F(TrackBar, ShiftReportsTheFirstHeldModifier)
{
    AddMarks({500});
    Press(500, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], QString("down 0 %1 0").arg(int(TShiftState::ssShift)));
}

TEST_F(TrackBar, ReleaseOutsideClicksThenReleasesThenGoesIdle)
{
    AddMarks({500});
    Press(500);
    events.clear();
    bar.PollMouse(Qt::NoButton, Qt::NoModifier, {-20, 100});
    EXPECT_EQ(events, (QStringList{"click 0", "up 0"}));
    EXPECT_EQ(bar.PressedIndex(), -1);
    EXPECT_EQ(bar.HotIndex(), -1);
    EXPECT_EQ(bar.DownIndex(), -1);
    EXPECT_EQ(bar.Marks().Items(0)->State(), TQelMarkState::Normal);
    events.clear();
    bar.PollMouse(Qt::NoButton, Qt::NoModifier, {-20, 100});
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(TrackBar, HoverMakesAMarkHotAndLeavingMakesItNormal)
{
    AddMarks({500});
    bar.PollMouse(Qt::NoButton, Qt::NoModifier, At(500));
    EXPECT_EQ(bar.Marks().Items(0)->State(), TQelMarkState::Hot);
    bar.PollMouse(Qt::NoButton, Qt::NoModifier, At(500));  // no repeat
    bar.PollMouse(Qt::NoButton, Qt::NoModifier, At(900));
    EXPECT_EQ(events, (QStringList{"over 0 1", "over 0 0"}));
    EXPECT_EQ(bar.Marks().Items(0)->State(), TQelMarkState::Normal);
}

TEST_F(TrackBar, DisabledMarkStaysKeepsItsStateAndStillReports)
{
    AddMarks({500});
    bar.Marks().Items(0)->SetEnabled(false);
    bar.PollMouse(Qt::NoButton, Qt::NoModifier, At(500));
    Press(500);
    DragTo(bar.PositionToX(800));
    EXPECT_EQ(bar.Marks().Items(0)->State(), TQelMarkState::Disabled);
    bar.PollMouse(Qt::NoButton, Qt::NoModifier, At(500));
    EXPECT_EQ(Pos(0), 500);
    EXPECT_EQ(bar.Marks().Items(0)->State(), TQelMarkState::Disabled);
    EXPECT_EQ(events, (QStringList{"over 0 1", "down 0 4 0", "click 0", "up 0", "over 0 1"}));
}

TEST_F(TrackBar, OverlappingMarksHitTheLaterOne)
{
    AddMarks({500, 502});
    ASSERT_LE(bar.PositionToX(502) - bar.PositionToX(500), 2);
    EXPECT_EQ(bar.HitTest(bar.PositionToX(500), kMarkY), 1);
    EXPECT_EQ(bar.HitTest(bar.PositionToX(500), 20), -1);  // below the row
}

TEST_F(TrackBar, PaintsEachStateImageAndSkipsInvalidOnes)
{
    bar.setRange(0, 100);
    AddMarks({10, 50, 90});
    bar.Marks().Items(1)->SetEnabled(false);
    bar.Marks().Items(2)->SetHotIndex(9);  // no such image
    bar.Marks().Items(2)->SetState(TQelMarkState::Hot);
    const QImage shot = bar.grab().toImage();
    const QColor normal = shot.pixelColor(bar.PositionToX(10), kMarkY);
    const QColor disabled = shot.pixelColor(bar.PositionToX(50), kMarkY);
    const QColor skipped = shot.pixelColor(bar.PositionToX(90), kMarkY);
    EXPECT_EQ(normal, QColor(Qt::red));
    EXPECT_NE(disabled, QColor(Qt::red));
    EXPECT_LT(disabled.hsvSaturation(), 60);  // greyed
    EXPECT_NE(skipped, QColor(Qt::green));
    EXPECT_NE(skipped, QColor(Qt::red));
}

TEST_F(TrackBar, RealMouseDragMovesTheMarkAndTheCursor)
{
    AddMarks({200, 800});
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, At(200));
    QTest::mouseMove(&bar, At(400));
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, At(400));
    EXPECT_NEAR(Pos(0), 400, 3);
    EXPECT_EQ(bar.value(), Pos(0));
    EXPECT_TRUE(events.contains("click 0"));
    EXPECT_TRUE(events.contains("up 0"));
}

}  // namespace
}  // namespace kf
