// The minutes-and-seconds spin box: typed as minutes or m:s, shown as total
// minutes and seconds, a minimum that refuses or bounds.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "app/min_sec_spin_box.h"

namespace kf {
namespace {

// Types a text over the whole box and confirms it as the user would.
void TypeAndConfirm(MinSecSpinBox& spin, const QString& text)
{
    QLineEdit* edit = spin.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(&spin, text);
    QTest::keyClick(&spin, Qt::Key_Enter);
}

TEST(MinSecSpinBox, ShowsTotalMinutesAndSeconds)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {75, "01:15"},      {3725, "62:05"},   {0, "00:00"},      {100.7, "01:40"},
        {90000, "1500:00"},  // a day and more does not wrap
        {-65, "-01:05"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MinSecSpinBox::FormatMinSec(c.seconds), c.text) << c.seconds;
}

TEST(MinSecSpinBox, ReadsMinutesOrMinutesAndSeconds)
{
    struct Case {
        const char* text;
        double seconds;
    } cases[] = {
        {"7", 420},    {"1:5", 65},        {"0:10", 10},  {"62:05", 3725}, {"x", 0},
        {"x:20", 20},  {"2:y", 120},       {" 3 ", 180},  {"", 0},         {"1:2:3", 60},
        {"1500:00", 90000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MinSecSpinBox::ParseMinSec(QString::fromLatin1(c.text)), c.seconds) << c.text;
    // A digit run past 64 bits saturates instead of wrapping.
    EXPECT_GT(MinSecSpinBox::ParseMinSec(QStringLiteral("99999999999999999999999")), 1e20);
}

TEST(MinSecSpinBox, RefusingMinimumKeepsTheOldValue)
{
    MinSecSpinBox spin;
    spin.setRange(15, 2147483647);
    spin.setSingleStep(15);
    spin.setValue(300);
    TypeAndConfirm(spin, "7");
    EXPECT_EQ(spin.value(), 420);
    TypeAndConfirm(spin, "1:5");
    EXPECT_EQ(spin.value(), 65);
    for (const char* refused : {"0:10", "x", "0"}) {
        TypeAndConfirm(spin, QString::fromLatin1(refused));
        EXPECT_EQ(spin.value(), 65) << refused;
        EXPECT_EQ(spin.text(), "01:05") << refused;
    }
}

TEST(MinSecSpinBox, AcceptingMinimumTakesEveryText)
{
    MinSecSpinBox spin;
    spin.SetRefuseBelowMinimum(false);
    spin.setRange(15, 100000);
    spin.setValue(300);
    TypeAndConfirm(spin, "0:10");
    EXPECT_EQ(spin.value(), 15);  // bounded, not refused
    spin.setMinimum(0);
    TypeAndConfirm(spin, "x");
    EXPECT_EQ(spin.value(), 0);
}

TEST(MinSecSpinBox, ShownTextReadBackKeepsTheFraction)
{
    MinSecSpinBox spin;
    spin.setRange(15, 2147483647);
    spin.setValue(100.7);
    EXPECT_EQ(spin.text(), "01:40");
    spin.interpretText();
    EXPECT_DOUBLE_EQ(spin.value(), 100.7);
    TypeAndConfirm(spin, "01:40");
    EXPECT_DOUBLE_EQ(spin.value(), 100.7);
    TypeAndConfirm(spin, "1:41");
    EXPECT_EQ(spin.value(), 101);
}

}  // namespace
}  // namespace kf
