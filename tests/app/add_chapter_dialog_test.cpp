// The time spin box (typed and shown as time, unparsable text refused) and
// the add-chapter dialog over it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/dialogs/F_AddChapter.h"
#include "app/time_spin_box.h"

namespace kf {
namespace {

class SpinForTest : public TimeSpinBox {
public:
    using TimeSpinBox::textFromValue;
    using TimeSpinBox::validate;
    using TimeSpinBox::valueFromText;
};

TEST(TimeSpinBox, ReadsAndShowsTimes)
{
    SpinForTest spin;
    spin.setRange(-60000, TFrm_AddChapter::kMaxStartMs);
    struct Case {
        const char* text;
        QValidator::State state;
        int ms;  // when acceptable
    } cases[] = {
        {"5", QValidator::Acceptable, 5000},
        {"1:05.250", QValidator::Acceptable, 65250},
        {"1:00:05", QValidator::Acceptable, 3605000},
        {"8:00:00", QValidator::Acceptable, 28800000},
        {"8:00:01", QValidator::Intermediate, 0},  // beyond the range
        {"-00:05", QValidator::Acceptable, -5000},
        {"", QValidator::Intermediate, 0},
        {"abc", QValidator::Invalid, 0},
        {"1:2x", QValidator::Invalid, 0},
        // Milliseconds as the tree's rows write an offset.
        {"200 ms", QValidator::Acceptable, 200},
        {"-40MS", QValidator::Acceptable, -40},
        {"20 m", QValidator::Intermediate, 0},
        {"1.5 ms", QValidator::Intermediate, 0},
    };
    for (const Case& c : cases) {
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        EXPECT_EQ(spin.validate(text, pos), c.state) << c.text;
        if (c.state == QValidator::Acceptable) {
            EXPECT_EQ(spin.valueFromText(text), c.ms) << c.text;
        }
    }
    EXPECT_EQ(spin.textFromValue(65250), "01:05.250");
    EXPECT_EQ(spin.textFromValue(3605000), "60:05");
    EXPECT_EQ(spin.textFromValue(-5000), "-00:05");
}

TEST(TimeSpinBox, TypedTextBecomesTheValueAndBadTextKeepsIt)
{
    TimeSpinBox spin;
    spin.setRange(0, 100000);
    spin.setValue(7000);
    QLineEdit* edit = spin.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(&spin, "1:10");
    QTest::keyClick(&spin, Qt::Key_Enter);
    EXPECT_EQ(spin.value(), 70000);
    edit->selectAll();
    QTest::keyClicks(&spin, "zz");  // refused as typed
    QTest::keyClick(&spin, Qt::Key_Enter);
    EXPECT_EQ(spin.value(), 70000);
}

// The ends of a range of whole seconds print without milliseconds; values in
// between print with them and must fit all the same (the stream-offset box
// showed "-00:00.0" of "-00:00.040").
TEST(TimeSpinBox, RoomForMillisecondsWhereTheRangeEndsOnWholeSeconds)
{
    struct Case {
        int low, high;
    };
    for (const Case c : {Case{-10000000, 10000000}, Case{0, 3600000}, Case{-5000, 5000}}) {
        TimeSpinBox whole;
        whole.setRange(c.low, c.high);
        TimeSpinBox withMs;  // the same range, its ends printed with milliseconds
        withMs.setRange(c.low == 0 ? 0 : c.low - 40, c.high + 40);
        SCOPED_TRACE(TimeSpinBox::FormatMs(c.high).toStdString());
        EXPECT_GE(whole.sizeHint().width(), withMs.sizeHint().width() - 1);
        EXPECT_GE(whole.minimumSizeHint().width(), withMs.minimumSizeHint().width() - 1);
    }
}

TEST(AddChapterDialog, LabelFollowsTheValueWhileShown)
{
    TFrm_AddChapter dialog;
    EXPECT_EQ(dialog.windowTitle(), "Add a chapter");
    EXPECT_EQ(dialog.spin_chapter_start->maximum(), 28800000);
    EXPECT_EQ(dialog.spin_chapter_start->singleStep(), 5000);
    dialog.spin_chapter_start->setValue(5000);
    EXPECT_EQ(dialog.Lb_minutes1->text(), "[H:][M:]S");
    dialog.show();
    dialog.spin_chapter_start->setValue(65000);
    EXPECT_EQ(dialog.Lb_minutes1->text(), "01:05");
    dialog.Bt_Ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Opened again for another chapter: the hint, not the last chapter's time
    // beside the time now proposed (the window sets it before showing).
    dialog.spin_chapter_start->setValue(16020);
    dialog.show();
    EXPECT_EQ(dialog.Lb_minutes1->text(), "[H:][M:]S");
    dialog.spin_chapter_start->setValue(20000);
    EXPECT_EQ(dialog.Lb_minutes1->text(), "00:20");
    dialog.reject();
}

}  // namespace
}  // namespace kf
