/*
 * Checks how stored settings travel to the widgets of a form and back. A small page offers plain
 * members, exposed as Qt properties, next to named controls, and a table of bindings says which
 * stored value belongs to which of them. The first test writes a settings object into the page,
 * edits the page and reads it back through the same table, so both directions must agree on every
 * row. The second builds a table with known gaps and compares the complete list of complaints from
 * CheckBindings.
 */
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
#include "platform/property_table.h"
#include "support/qt_printers.h"

using namespace kf;

namespace {

// An Options page in miniature: values kept by the form itself and values
// in controls, as its table declares (names need not match).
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
        // The order of the items carries the meaning: the enum is shown by index, so vs_forcentsc
        // selects 2 and index 1 reads back as vs_forcepal.
        standard->addItems({"Automatic", "PAL", "NTSC"});
        maxGain = Add<QSlider>("Aud_Compressor_MaxGain");
        // QSlider clamps to its range, so the 12 and 20 used by the test have to lie between 0 and
        // 30.
        maxGain->setRange(0, 30);
        theme = Add<QListWidget>("Gen_Theme");
        // Unlike the combo boxes, this list is matched by its text: "Dark" is stored, not row 1.
        theme->addItems({"Default", "Dark", "Ocean"});
        resample = Add<QComboBox>("cb_resample");
        resample->addItems({"fast bilinear", "bilinear", "bicubic", "experimental"});
        sao = Add<QLineEdit>("Burn_SAO_Options");
        // Differs from the property Enc_target_size only in case. The text set here shows whether
        // a write went to this control instead of the form's property.
        sameName = Add<QLineEdit>("ENC_TARGET_SIZE");
        sameName->setText("untouched");
        unrelated = Add<QLineEdit>("Chap_name_format");  // named as a setting, not declared
        unrelated->setText("keep");
        // Kept in no member: the test finds it by its object name, and its title is what shows the
        // value.
        auto* group = Add<QGroupBox>("Gen_Default_Project_Name");
        (void)group;
        for (QWidget* w : findChildren<QWidget*>())
            layout->addWidget(w);
    }

    template <class W>
    W* Add(const char* name)
    {
        // The page owns the widget as its parent, so the raw pointers need no delete. The object
        // name is the key by which a binding and findChild reach it.
        auto* w = new W(this);
        w->setObjectName(name);
        return w;
    }

    int targetSize = 0;
    qlonglong chapterMs = 0;
    // Borrowed, never deleted here: after a write it points at the settings' own nested object.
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

// The order of the rows counts when reading back: the form's object brings IRM_LANCZOS into
// resample_method, then the row for cb_resample replaces it with index 3, IRM_EXPERIMENTAL.
const TSettingBinding kPageBindings[] = {
    Bound("Gen_CheckForUpdate", "gen_checkforupdate"),
    Bound("Gen_Workingfolder", "Gen_WorkingFolder"),
    Bound("TvFmt_Video_Standard", "TvFmt_Video_Standard"),
    Bound("Aud_Compressor_MaxGain", "Aud_Compressor_MaxGain"),
    Bound("Gen_Theme", "Gen_Theme"),
    // The form's object first, then the control of one of its values.
    BoundThroughForm("img_processing", "img_processing", "cb_resample"),
    Bound("img_processing.resample_method", "cb_resample"),
    Bound("Burn_SAO_Options", "Burn_SAO_Options"),
    BoundThroughForm("Enc_target_size", "Enc_target_size", "ENC_TARGET_SIZE"),
    BoundThroughForm("Chap_Duration_Ms", "chap_duration_ms", "ENC_TARGET_SIZE"),
    Bound("Gen_Default_Project_Name", "Gen_Default_Project_Name"),
    Unbound("Chap_name_format", "the page shows it elsewhere"),
};

TEST(SettingsBindingTest, WrittenToAndReadFromDeclaredControls)
{
    test::TempAppKeyStores stores;
    TReelforgeSettings s("/opt/kinofold/bin");
    // These values differ from what a new page shows (unchecked, index 0, slider 0, members 0), so
    // a row that writes nothing fails its check.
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
    WriteStoredToControls(s, &page, kPageBindings);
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
    // Compares addresses: the form gets the object itself, not a copy.
    EXPECT_EQ(page.processing, &s.img_processing());
    EXPECT_EQ(page.unrelated->text(), "keep");  // a like name binds nothing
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
    // denoise has no row of its own, so it can reach the settings only with the whole object,
    // while resample_method is also bound to a control that must win.
    TImageProcessing other;
    other.resample_method = IRM_LANCZOS;
    other.denoise = true;
    page.processing = &other;
    ReadStoredFromControls(s, &page, kPageBindings);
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
    // The Unbound row keeps this value out of the read, although a control of the same name holds
    // "keep".
    EXPECT_EQ(s.Chap_name_format, "Chapter #<c>");

    // A value the list box does not hold selects nothing and reads empty.
    s.Gen_Theme = "Neon";
    WriteStoredToControls(s, &page, kPageBindings);
    EXPECT_EQ(page.theme->selectedItems().size(), 0);
    // Set to a name the list does hold, so the empty result below can come only from the missing
    // selection.
    s.Gen_Theme = "Dark";
    ReadStoredFromControls(s, &page, kPageBindings);
    s.ApplyAudioDevice();
    EXPECT_EQ(s.Gen_Theme, "");
    // No row binds Vp_AudioDevice, so the reads left it at its default.
    EXPECT_EQ(AudioDeviceName(), "default");
}

// The check names every gap between a table, the stored object and the form.
TEST(SettingsBindingTest, CheckNamesEveryGap)
{
    test::TempAppKeyStores stores;
    TReelforgeSettings s("/opt/kinofold/bin");
    OptionsPage page;
    // Every stored name unbound, but Gen_Theme bound to a control the page lacks.
    std::vector<QByteArray> names;
    // Two names are left out here: Gen_Theme gets its only row below, so that it is not also
    // reported as declared twice, and img_processing is covered there only in part.
    for (const PropertyDef& d : TReelforgeSettings::Table().Defs())
        if (d.name != "Gen_Theme" && d.name != "img_processing")
            names.push_back(d.name.toLatin1());
    std::vector<TSettingBinding> table;
    // constData() points into the byte arrays, so names is complete before the first pointer is
    // taken and outlives the table.
    for (const QByteArray& name : names)
        table.push_back(Unbound(name.constData(), "test"));
    table.push_back(Bound("Gen_Theme", "Gen_Themes"));
    table.push_back(Bound("Aud_format", "Gen_Theme"));
    // Gives two problems: the name already has an Unbound row, and the row above has taken the
    // control.
    table.push_back(Bound("Burn_Speed", "Gen_Theme"));
    // In this form the third name is a control too, yet sharing Gen_Theme is not reported, neither
    // here nor in the next row.
    table.push_back(BoundThroughForm("Gen_Flip", "Flip", "Gen_Theme"));
    table.push_back(BoundThroughForm("Enc_video_qmin", "enc_video_qmin", "Gen_Theme"));
    table.push_back(Unbound("Vp_AudioDevice", ""));
    table.push_back(Bound("img_processing.padding_method", "cb_resample"));

    QStringList problems = CheckBindings(s, &page, table);
    // Both lists are sorted, so the order of reporting is left open, but a missing, extra or
    // repeated problem still fails.
    problems.sort();
    QStringList expected = {
        "Aud_format: declared twice",
        "Burn_Speed: declared twice",
        "Burn_Speed: the control Gen_Theme already shows Aud_format",
        "Enc_video_qmin: declared twice",
        "Enc_video_qmin: the form has no property enc_video_qmin",
        "Gen_Flip: no such stored property",
        "Gen_Flip: the form has no property Flip",
        "Gen_Theme: no control named Gen_Themes",
        "Vp_AudioDevice: declared twice",
        "Vp_AudioDevice: unbound without a reason",
    };
    // The nested object not declared whole: each of its values.
    for (const PropertyDef& d : TImageProcessing::Table().Defs())
        if (d.name != "padding_method")
            expected << "img_processing." + d.name + ": not declared";
    expected.sort();
    EXPECT_EQ(problems, expected);

    // Declared whole, the object needs nothing more.
    table.back() = Unbound("img_processing", "test");
    // The row replaced was the one for padding_method. The other problems remain in the list,
    // hence the search for one name instead of a check for an empty result.
    problems = CheckBindings(s, &page, table);
    EXPECT_FALSE(problems.join('\n').contains("img_processing")) << problems.join('\n').toStdString();
}

}  // namespace

#include "settings_binding_test.moc"
