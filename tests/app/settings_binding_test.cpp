#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

#include "app/control_binding.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app_test_support.h"
#include "platform/audio/audio_out.h"
#include "support/qt_printers.h"

using namespace kf;

namespace {

// An Options page in miniature: two values kept by the form itself, the
// rest in controls named as the settings (case may differ).
class OptionsPage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Enc_target_size MEMBER targetSize)
    Q_PROPERTY(qlonglong chap_duration_ms MEMBER chapterMs)
    Q_PROPERTY(kf::TPersistent* img_processing MEMBER processing)

public:
    OptionsPage()
    {
        auto* layout = new QVBoxLayout(this);
        checkForUpdate = Add<QCheckBox>("gen_checkforupdate");
        workingFolder = Add<QLineEdit>("Gen_WorkingFolder");
        standard = Add<QComboBox>("TvFmt_Video_Standard");
        standard->addItems({"Automatic", "PAL", "NTSC"});
        maxGain = Add<QSlider>("Aud_Compressor_MaxGain");
        maxGain->setRange(0, 30);
        theme = Add<QListWidget>("Gen_Theme");
        theme->addItems({"Default", "Dark", "Ocean"});
        resample = Add<QComboBox>("resample_method");
        resample->addItems({"fast bilinear", "bilinear", "bicubic", "experimental"});
        sao = Add<QLineEdit>("Burn_SAO_Options");
        sameName = Add<QLineEdit>("ENC_TARGET_SIZE");
        sameName->setText("untouched");
        unrelated = Add<QLineEdit>("Unrelated");
        unrelated->setText("keep");
        auto* group = Add<QGroupBox>("Gen_Default_Project_Name");
        (void)group;
        for (QWidget* w : findChildren<QWidget*>())
            layout->addWidget(w);
    }

    template <class W>
    W* Add(const char* name)
    {
        auto* w = new W(this);
        w->setObjectName(name);
        return w;
    }

    int targetSize = 0;
    qlonglong chapterMs = 0;
    kf::TPersistent* processing = nullptr;
    QCheckBox* checkForUpdate;
    QLineEdit* workingFolder;
    QComboBox* standard;
    QSlider* maxGain;
    QListWidget* theme;
    QComboBox* resample;
    QLineEdit* sao;
    QLineEdit* sameName;
    QLineEdit* unrelated;
};

TEST(SettingsBindingTest, WrittenToAndReadFromNamedControls)
{
    test::TempAppKeyStores stores;
    TReelforgeSettings s("/opt/kinofold/bin");
    s.Gen_CheckForUpdate = true;
    s.Gen_Workingfolder = "/home/user/DVDs";
    s.TvFmt_Video_Standard = vs_forcentsc;
    s.Aud_Compressor_MaxGain = 12;
    s.Gen_Theme = "Ocean";
    s.img_processing().resample_method = IRM_BICUBIC;
    s.Burn_SAO_Options = 3;
    s.Enc_target_size = 8100;
    s.SetChap_Duration_Ms(600000);
    s.Gen_Default_Project_Name = "Holidays";

    OptionsPage page;
    WriteStoredToControls(s, &page);
    EXPECT_TRUE(page.checkForUpdate->isChecked());
    EXPECT_EQ(page.workingFolder->text(), "/home/user/DVDs");
    EXPECT_EQ(page.standard->currentIndex(), 2);
    EXPECT_EQ(page.maxGain->value(), 12);
    EXPECT_EQ(page.theme->currentItem()->text(), "Ocean");
    EXPECT_EQ(page.resample->currentIndex(), 2);  // nested in img_processing
    EXPECT_EQ(page.sao->text(), "3");
    EXPECT_EQ(page.targetSize, 8100);  // the form's own property wins
    EXPECT_EQ(page.sameName->text(), "untouched");
    EXPECT_EQ(page.chapterMs, 600000);
    EXPECT_EQ(page.processing, &s.img_processing());
    EXPECT_EQ(page.unrelated->text(), "keep");
    EXPECT_EQ(page.findChild<QGroupBox*>("Gen_Default_Project_Name")->title(), "Holidays");

    // Edited, then read back.
    page.checkForUpdate->setChecked(false);
    page.workingFolder->setText("/srv/dvd");
    page.standard->setCurrentIndex(1);
    page.maxGain->setValue(20);
    page.theme->setCurrentRow(1);
    page.resample->setCurrentIndex(3);
    page.sao->setText("x");
    page.targetSize = 4300;
    page.chapterMs = 1000;
    TImageProcessing other;
    other.resample_method = IRM_LANCZOS;
    other.denoise = true;
    page.processing = &other;
    ReadStoredFromControls(s, &page);
    s.ApplyAudioDevice();
    EXPECT_FALSE(s.Gen_CheckForUpdate);
    EXPECT_EQ(s.Gen_Workingfolder, "/srv/dvd");
    EXPECT_EQ(s.TvFmt_Video_Standard, vs_forcepal);
    EXPECT_EQ(s.Aud_Compressor_MaxGain, 20);
    EXPECT_EQ(s.Gen_Theme, "Dark");
    EXPECT_TRUE(s.img_processing().denoise);                          // the form's object, assigned
    EXPECT_EQ(s.img_processing().resample_method, IRM_EXPERIMENTAL);  // then its control
    EXPECT_EQ(s.Burn_SAO_Options, 0);                                 // no number
    EXPECT_EQ(s.Enc_target_size, 4300);
    EXPECT_EQ(s.Chap_Duration_Ms(), 15000);  // through the setter's floor
    EXPECT_EQ(page.unrelated->text(), "keep");

    // A value the list box does not hold selects nothing and reads empty.
    s.Gen_Theme = "Neon";
    WriteStoredToControls(s, &page);
    EXPECT_EQ(page.theme->selectedItems().size(), 0);
    s.Gen_Theme = "Dark";
    ReadStoredFromControls(s, &page);
    s.ApplyAudioDevice();
    EXPECT_EQ(s.Gen_Theme, "");
    EXPECT_EQ(AudioDeviceName(), "default");
}

}  // namespace

#include "settings_binding_test.moc"
