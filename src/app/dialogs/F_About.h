// The About box: the program's name and version, the FFmpeg acknowledgement
// and the run-time versions and licences of the libraries the program works
// with, beside the program's own.
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace kf {

class TTextStorage;

class TFrm_About : public QDialog {
    Q_OBJECT

public:
    static constexpr int kFileColumnWidth = 200;
    static constexpr int kVersionColumnWidth = 80;
    static constexpr int kLicenceColumnWidth = 170;

    struct TRow {
        QString File;
        QString Version;
        QString Licence;  // as the library reports it; empty when it reports none
    };

    explicit TFrm_About(QWidget* owner = nullptr);

    QLabel* htmlbl_about = nullptr;
    QLabel* img_logo = nullptr;
    QTreeWidget* lv_VersionInfo = nullptr;
    QPushButton* bt_Close = nullptr;
    TTextStorage* about_ts = nullptr;

    // File, version and licence of the program and of each library it runs
    // with, as loaded now ("59.37.100", "GPL version 2 or later").
    static QList<TRow> VersionRows();
};

}  // namespace kf
