// Asks for the duration of a movie whose length cannot be read: typed as
// minutes and seconds, or measured by scanning the whole file ("Automatic").
#pragma once

#include <QDialog>
#include <cstdint>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kf {

class MinSecSpinBox;
class TAv_input_file;
class TTextStorage;

class TFrm_MovieDuration : public QDialog {
    Q_OBJECT

public:
    static constexpr int kStepSeconds = 15;
    static constexpr int kMaxSeconds = 100 * 3600;
    static constexpr int kBarMaximum = 1000;
    // The scan's progress is shown on every this many calls.
    static constexpr int kProgressEvery = 100;

    explicit TFrm_MovieDuration(QWidget* owner = nullptr);

    QGroupBox* TW_AddChapter = nullptr;
    QLabel* Lb_TimeEditLabel = nullptr;
    QLabel* Lb_Movie_Name = nullptr;
    QLabel* TBXLabel1 = nullptr;
    QWidget* tb_duration = nullptr;
    MinSecSpinBox* sp_duration = nullptr;  // seconds
    QLabel* Lb_minutes1 = nullptr;
    QLabel* lb_previewed_duration = nullptr;
    QProgressBar* Pb = nullptr;
    QPushButton* Bt_Ok = nullptr;
    QPushButton* Bt_Automatic = nullptr;
    QPushButton* BtCancel = nullptr;
    TTextStorage* md_ts = nullptr;

    // True when the user confirmed a duration: the file's duration and its
    // streams' durations are set then.
    bool Execute(TAv_input_file& File);
    bool Scanning() const { return m_scanning; }

    void Bt_AutomaticClick();
    void Bt_OkClick();
    void BtCancelClick();
    // The scan's progress: the time reached (microseconds) and the bytes
    // read of the total.
    void ScanProgress(int64_t CurrentTime, int64_t Total, int64_t Done);

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    TAv_input_file* m_file = nullptr;  // during Execute
    bool m_scanning = false;
    int m_progressCalls = 0;
};

}  // namespace kf
