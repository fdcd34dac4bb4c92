// Asks whether the program may connect to the internet to look for an update.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace kf {

class TTextStorage;

class TFrm_SearchUpdate : public QDialog {
    Q_OBJECT

public:
    explicit TFrm_SearchUpdate(QWidget* owner = nullptr);

    QGroupBox* Tw_SearchUpdate = nullptr;
    QLabel* lb_searchupdatetitle = nullptr;
    QCheckBox* CkDontAsk = nullptr;
    QPushButton* BtYes = nullptr;
    QPushButton* BtNo = nullptr;
    TTextStorage* TsUpdate = nullptr;

    // The question with the program's title (the label's text once shown).
    QString Question() const;

protected:
    void showEvent(QShowEvent* e) override;
};

}  // namespace kf
