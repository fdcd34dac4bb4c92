#include "app/dialogs/F_About.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libpostproc/postprocess.h>
#include <libswscale/swscale.h>
}
#include <libburn/libburn.h>

#include "app/C_TextStorage.h"
#include "foundation/utils.h"
#include "foundation/version_info.h"
#include "kf_version.h"

namespace kf {

namespace {

const char* const kProgramLine = "%s version %d";
// The licence is not named here: a build of FFmpeg has the one its
// configuration gave it, which the libraries report (the list below).
const char* const kFfmpegThanks = "This program uses libraries of the %s project.";
const QString kFfmpegSite = QStringLiteral("https://ffmpeg.org");

QString PackedLibraryVersion(unsigned version)
{
    return QStringLiteral("%1.%2.%3")
        .arg(AV_VERSION_MAJOR(version))
        .arg(AV_VERSION_MINOR(version))
        .arg(AV_VERSION_MICRO(version));
}

}  // namespace

QList<TFrm_About::TRow> TFrm_About::VersionRows()
{
    TVersionInfo program;
    program.LoadFromModule();
    int major = 0, minor = 0, micro = 0;
    burn::burn_version(&major, &minor, &micro);  // libburn declares itself in namespace burn for C++
    const auto reported = [](const char* licence) {
        return licence ? QString::fromUtf8(licence) : QString();
    };
    return {
        {QFileInfo(RunningProgramPath()).fileName(), program.FileVersion(),
         QStringLiteral(KF_LICENCE)},
        {QStringLiteral("libavcodec"), PackedLibraryVersion(avcodec_version()),
         reported(avcodec_license())},
        {QStringLiteral("libavformat"), PackedLibraryVersion(avformat_version()),
         reported(avformat_license())},
        {QStringLiteral("libavutil"), PackedLibraryVersion(avutil_version()),
         reported(avutil_license())},
        {QStringLiteral("libswscale"), PackedLibraryVersion(swscale_version()),
         reported(swscale_license())},
        {QStringLiteral("libpostproc"), PackedLibraryVersion(postproc_version()),
         reported(postproc_license())},
        // libburn reports no licence.
        {QStringLiteral("libburn"), QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(micro),
         QString()},
    };
}

TFrm_About::TFrm_About(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Frm_About"));
    about_ts = new TTextStorage(QStringLiteral("about_ts"),
                                {QString::fromUtf8(kProgramLine), QString::fromUtf8(kFfmpegThanks)}, this);
    setWindowTitle(QStringLiteral("About"));

    auto* column = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    img_logo = new QLabel(this);
    img_logo->setObjectName(QStringLiteral("img_logo"));
    img_logo->setPixmap(QPixmap(QStringLiteral(":/preview/logo.png"))
                            .scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    top->addWidget(img_logo, 0, Qt::AlignTop);
    htmlbl_about = new QLabel(this);
    htmlbl_about->setObjectName(QStringLiteral("htmlbl_about"));
    htmlbl_about->setWordWrap(true);
    htmlbl_about->setTextFormat(Qt::RichText);
    htmlbl_about->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Links go through our opener, which takes https pages only.
    htmlbl_about->setOpenExternalLinks(false);
    const QString link =
        QStringLiteral("<a href=\"%1\">FFmpeg</a>").arg(kFfmpegSite.toHtmlEscaped());
    htmlbl_about->setText(
        QStringLiteral("<p><b>%1</b></p><p>%2</p>")
            .arg(SafeFormat(about_ts->Translate(QString::fromUtf8(kProgramLine)),
                            {QStringLiteral(KF_PRODUCT_NAME), KF_VERSION_MAJOR})
                     .toHtmlEscaped(),
                 SafeFormat(about_ts->Translate(QString::fromUtf8(kFfmpegThanks)).toHtmlEscaped(),
                            {link})));
    connect(htmlbl_about, &QLabel::linkActivated, this, [](const QString& url) { OpenDocument(url); });
    top->addWidget(htmlbl_about, 1);
    column->addLayout(top);

    lv_VersionInfo = new QTreeWidget(this);
    lv_VersionInfo->setObjectName(QStringLiteral("lv_VersionInfo"));
    lv_VersionInfo->setRootIsDecorated(false);
    lv_VersionInfo->setHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("Version"), QStringLiteral("Licence")});
    lv_VersionInfo->setColumnWidth(0, kFileColumnWidth);
    lv_VersionInfo->setColumnWidth(1, kVersionColumnWidth);
    lv_VersionInfo->setColumnWidth(2, kLicenceColumnWidth);
    for (const TRow& row : VersionRows())
        lv_VersionInfo->addTopLevelItem(
            new QTreeWidgetItem(QStringList{row.File, row.Version, row.Licence}));
    column->addWidget(lv_VersionInfo, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    bt_Close = new QPushButton(QStringLiteral("Close"), this);
    bt_Close->setObjectName(QStringLiteral("bt_Close"));
    bt_Close->setDefault(true);
    buttons->addWidget(bt_Close);
    column->addLayout(buttons);
    connect(bt_Close, &QPushButton::clicked, this, &QDialog::accept);
    resize(kFileColumnWidth + kVersionColumnWidth + kLicenceColumnWidth + 140, 340);
}

}  // namespace kf
