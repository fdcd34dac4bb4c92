// The answerer of a run nobody watches: a modal box or dialog takes its
// default answer and is reported; a window shown beside the work is left
// alone.
#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/unattended_answers.h"

namespace kf {
namespace {

TEST(UnattendedAnswers, ModalOnesTakeTheirDefaultAndANoticeStaysOpen)
{
    TUnattendedAnswers answers;
    QStringList reports;
    answers.OnReport = [&](const QString& line) { reports << line; };

    QDialog notice;
    notice.setWindowTitle(QStringLiteral("Titleset operation"));
    QLabel wait(QStringLiteral("Please wait..."), &notice);
    notice.show();

    QMessageBox box(QMessageBox::Question, QStringLiteral("Overwriting folder"),
                    QStringLiteral("Replace it?"), QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    EXPECT_EQ(box.exec(), QMessageBox::No);

    QDialog fit;
    fit.setWindowTitle(QStringLiteral("Menu Text overflow"));
    auto* layout = new QVBoxLayout(&fit);
    layout->addWidget(new QLabel(QStringLiteral("Found text overflow in menu")));
    auto* crop = new QPushButton(QStringLiteral("&Crop"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    layout->addWidget(crop);
    layout->addWidget(cancel);
    QObject::connect(crop, &QPushButton::clicked, &fit, [&fit] { fit.done(2); });
    QObject::connect(cancel, &QPushButton::clicked, &fit, &QDialog::reject);
    crop->setDefault(true);
    EXPECT_EQ(fit.exec(), 2);

    // Time for an answer to the notice, had one been sent.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(answers.Answered(), 2);
    EXPECT_EQ(reports, QStringList({"Answered \"No\" to: Overwriting folder: Replace it?",
                                    "Answered \"Crop\" to: Menu Text overflow: Found text "
                                    "overflow in menu"}));
}

}  // namespace
}  // namespace kf
