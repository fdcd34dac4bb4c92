// Asks for the start time of a new chapter, in milliseconds.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace kf {

class TimeSpinBox;

class TFrm_AddChapter : public QDialog {
    Q_OBJECT

public:
    // The largest start offered: 8 hours.
    static constexpr int kMaxStartMs = 28800000;
    static constexpr int kStepMs = 5000;

    explicit TFrm_AddChapter(QWidget* parent = nullptr);

    QLabel* Lb_AddChapterTitle = nullptr;
    TimeSpinBox* spin_chapter_start = nullptr;
    QLabel* Lb_minutes1 = nullptr;
    QPushButton* Bt_Ok = nullptr;
    QPushButton* Bt_Cancel = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    QString m_hint;  // the label's text while closed (the language's hint)
};

}  // namespace kf
