// The Options dialog over the real main window and settings, scripted:
// values that survive a show and OK, the conversions of its own values, the
// working-folder question, reset, writers, templates and the language page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QAbstractSlider>
#include <QStyle>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QScreen>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "adding_sources_support.h"
#include "app/C_LangPack.h"
#include "app/C_NetUpdater.h"
#include "app/C_TextStorage.h"
#include "app/control_binding.h"
#include "app/F_ReelforgeMain.h"
#include "app/Lang_Storageobj.h"
#include "app/Lang_langChoice.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/dialogs/F_Options.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/file_dialogs.h"
#include "app/min_sec_spin_box.h"
#include "app_test_support.h"
#include "engine/burn/U_EngineBase.h"
#include "model/menu_templates.h"
#include "model/template_folders.h"
#include "platform/property_table.h"
#include "platform/burn/burn_engine.h"
#include "screens_support.h"
#include "spk_builder.h"
#include "support/strict_prompt.h"
#include "test_home.h"
#include "type_settings_support.h"

namespace kf {
namespace {

using test::PumpUntil;
using test::SpkBuilder;

// Drives the modal Options dialog from inside its own event loop and compares the settings, the
// saved key store and the controls before and after. Make builds the main window and the dialog
// over a temporary home and must run first, since the other helpers use both. Run queues the
// steps, opens the dialog and ends it with OK or Cancel; Stored saves the settings and returns the
// file's bytes, so two states can be compared whole. Language files a test wants listed from the
// start go into LangFolder() before Make. A second Make after window.reset() plays a restart over
// the same home.
class Options : public ::testing::Test {
protected:
    void Make(const QStringList& arguments = {})
    {
        QDir().mkpath(LangFolder());
        TMainWindowOptions o;
        o.TemplatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
        o.FileDialogs = dialogs;
        o.Arguments = arguments;
        window = std::make_unique<TFrm_ReelforgeMain>(std::move(o));
        // Has to agree with LangFolder(), where the tests write their language files. It is set
        // before the dialog is built and the window shown, so that start-up already works in the
        // home.
        window->Lng_LangId->ProgramFolder = home.Path() + "/program/";
        // "-co" also writes the update control file beside the program: the home's.
        window->NetUpdate->ProgramFolder = home.Path() + "/program";
        // A fixed US English answer keeps the results independent of the language of the machine
        // the tests run on.
        window->Lng_LangId->UserLanguage = [] { return uint16_t(0x0409); };
        // The window owns the dialog through Qt's parent link, so window.reset() deletes it too
        // and this pointer must not be used again until the next Make.
        dialog = new TFrm_Options(window.get());
        // Language switches and Snapshot reach components through this root, so the dialog has to
        // be registered before any text is applied or collected.
        TComponentRoot::Application().Register(dialog);
        window->show();
        // Start-up goes on in the event loop after show(). The templates are waited for as well,
        // because Run hands FTemplates to the dialog.
        ASSERT_TRUE(PumpUntil([&] { return window->Started() && window->FTemplatesReady; }));
        // With the working folder missing, OK would stop to ask whether to create it, and tests
        // that expect no question would hang or fail on it.
        QDir().mkpath(Settings().Gen_Workingfolder);
    }
    QString LangFolder() const { return home.Path() + "/program/lang"; }
    // The window's live settings, not a copy: steps can watch through it what the dialog applies
    // while it is still open. The reference ends with the window.
    TReelforgeSettings& Settings() { return *window->FSettings; }

    // Shows the dialog; steps run once it is up, then OK (or Cancel).
    bool Run(const std::function<void()>& steps, bool ok = true, int page = -1,
             TBurningEngine* burner = nullptr)
    {
        // The zero timer can fire only once ShowOptions runs its event loop, so the steps find the
        // dialog already up. The captures by reference hold because Run does not return before
        // ShowOptions does.
        QTimer::singleShot(0, dialog, [&, ok] {
            steps();
            // Steps may close the dialog themselves, for example by clicking OK; then no second
            // button is pressed.
            if (dialog->isVisible())
                ok ? dialog->BtOk->click() : dialog->BtCancel->click();
            // OK can be refused, as when the user declines to create the working folder. Rejecting
            // here ends the modal loop, so a refused OK shows up as a false result and not as a
            // test that never ends.
            if (dialog->isVisible())
                dialog->reject();
        });
        // True means the dialog was accepted, false that it was cancelled or rejected.
        return dialog->ShowOptions(Settings(), burner, page, window->FTemplates.get());
    }
    // The settings as the key store holds them once saved.
    QByteArray Stored()
    {
        // Saving first is a real side effect: a later Make over the same home reads back what was
        // written here.
        Settings().SaveToRegistry();
        QFile f(home.ConfigFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void Type(MinSecSpinBox* box, const QString& text)
    {
        // Setting the text sends no key events, so interpretText() is needed to make the box parse
        // it into a value at once.
        box->findChild<QLineEdit*>()->setText(text);
        box->interpretText();
    }

    // Declared first and therefore destroyed last: the window still has its files while it is
    // being torn down.
    test::TestHome home;
    // Shared with the window, so a test can queue answers and read the requests after the window
    // has been given its dialogs.
    std::shared_ptr<TScriptedFileDialogs> dialogs = std::make_shared<TScriptedFileDialogs>();
    std::unique_ptr<TFrm_ReelforgeMain> window;
    TFrm_Options* dialog = nullptr;  // the window's child
};

TEST_F(Options, ShowAndOkKeepEveryStoredValue)
{
    // Two rounds: the first with the settings as a fresh home gives them, the second with values
    // moved away from them. In both, showing the dialog and pressing OK must leave the saved bytes
    // identical.
    Make();
    // Building the dialog also sets the global Frm_Options, through which other code finds it.
    ASSERT_EQ(Frm_Options, dialog);
    for (int set = 0; set < 2; ++set) {
        if (set == 1) {
            TReelforgeSettings& s = Settings();
            // The style in use, by its name in the list: nothing changes for later tests.
            window->ApplyTheme(QApplication::style()->name());
            s.Gen_Theme = window->ThemeSwitch->currentText();
            s.Gen_CheckForUpdate = false;
            s.Gen_FlipPreview = true;
            s.Gen_Default_Project_Name = "Holidays";
            s.Chap_AutoInsertChapter = false;
            // Ten minutes in milliseconds (10 * 60 * 1000). The next duration, 120000, is two
            // minutes; the boxes work in minutes and seconds, so whole seconds come back
            // unchanged.
            s.SetChap_Duration_Ms(600000);
            s.Chap_Minimum_Segment_Duration_Ms = 120000;
            s.Chap_name_format = "Ch <c>/<cc>";
            s.Auth_Loop_Playback = true;
            s.menu_text_reduction = MTR_CROP;
            s.TvFmt_Video_Standard = vs_forcentsc;
            s.TvFmt_TV_Screen = tvs_forcewide;
            s.img_output_resolution = ORM_HALF_D1;
            s.img_processing().deinterleave_method = IDM_NONE;
            s.img_processing().padding_method = IPM_LETTERBOX;
            s.Burn_SAO_Options = 3;
            s.Burn_Speed = "x8";
            s.Burn_delete_files = false;
            s.Burn_Send_Stats = false;  // kept though its box is hidden
            s.Aud_default_language = "de";
            s.Stt_default_language = "fr";
            s.Aud_Compressor = true;
            s.Aud_Compressor_MaxGain = 20;
            s.Enc_target_size = 6000;
            s.Enc_Conversion_priority = tpHigher;
            s.Enc_video_qmin = 3;
            s.Vp_PlaySoundEvents = false;
        }
        // Taken before the dialog opens, so any value that a control rounds, clamps or drops on
        // its way back shows as a difference.
        const QByteArray before = Stored();
        bool statsHidden = false;
        ASSERT_TRUE(Run([&] {
            auto* stats = dialog->findChild<QCheckBox*>("Burn_Send_Stats");
            // isHidden() tells a box hidden on purpose from one that merely lies on a page not in
            // front; isVisible() would be false for both. A missing box leaves the flag false and
            // fails the check below.
            statsHidden = stats && stats->isHidden();
        })) << set;
        EXPECT_EQ(Stored(), before) << "set " << set;
        EXPECT_TRUE(statsHidden) << "the box sends nothing, so it is not offered";
    }
    // The controls keep their last state after closing, so this sees the second round: the label
    // spells out the stored gain of 20, and with sound events off the play button is disabled.
    EXPECT_EQ(dialog->Aud_Compressor->text(), "Audio boost - Max. Gain 20 dB");
    EXPECT_FALSE(dialog->SoundPlay[0]->isEnabled());
}

// Moves a control off its value as a user would; false when it has nowhere to
// go. A list with one entry (the build's single template) gets a second.
bool MoveControl(QObject* control)
{
    // The first matching cast decides. The setters emit change signals such as toggled, but not
    // clicked, so handlers bound to a user's click do not run here.
    if (auto* box = qobject_cast<QAbstractButton*>(control)) {
        box->setChecked(!box->isChecked());
        // setChecked() does nothing on a button that is not checkable, so such a button is
        // reported as unmovable.
        return box->isCheckable();
    }
    if (auto* list = qobject_cast<QComboBox*>(control)) {
        if (list->count() == 1)
            list->addItem("Second entry");
        if (list->count() < 2)
            return false;
        // Wraps round and also leaves "nothing selected": with three entries, index 2 becomes (2 +
        // 1) % 3 = 0, and index -1 becomes 0.
        list->setCurrentIndex((list->currentIndex() + 1) % list->count());
        return true;
    }
    if (auto* list = qobject_cast<QListWidget*>(control)) {
        if (list->count() < 2)
            return false;
        list->setCurrentRow((list->currentRow() + 1) % list->count());
        return true;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Appending changes the text whatever it was, an empty one included.
        edit->setText(edit->text() + "/moved");
        return true;
    }
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) {
        // Goes one step up; the box clamps at its maximum, so a value already there would not
        // move.
        spin->setValue(spin->value() + spin->singleStep());
        return true;
    }
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        // At the maximum there is no step up left, so the slider jumps to its minimum, which
        // differs as long as the range is not empty.
        slider->setValue(slider->value() < slider->maximum() ? slider->value() + 1 : slider->minimum());
        return true;
    }
    return false;
}

// A stored value by its declared name ("object.property" for a nested one).
QVariant StoredValue(TPersistent& object, const QString& path)
{
    // For "a.b" the loop runs once and moves owner from the root to the nested object a; b is then
    // read from that. A plain name skips the loop. Each part must be a declared name, because the
    // result of Find is used straight away.
    const QStringList parts = path.split('.');
    TPersistent* owner = &object;
    for (int i = 0; i + 1 < parts.size(); ++i)
        owner = owner->StoredProperties().Find(parts[i])->object(*owner);
    const PropValue v = owner->StoredProperties().Find(parts.last())->get(*owner);
    // The stored value is a variant of several types; wrapping whichever it holds in a QVariant
    // lets callers compare and print settings without knowing their type.
    return std::visit([](const auto& x) { return QVariant::fromValue(x); }, v);
}

// A burning engine whose drive list holds two writers.
std::unique_ptr<TBurningEngine> BurnerWithTwoWriters()
{
    // The factory is a process-wide hook that must be in place while TBurningEngine is
    // constructed, so that it picks up the fake with its two drives.
    SetBurnEngineFactory([] {
        auto f = std::make_unique<FakeBurnEngine>();
        f->Writers = {{"ACME DVD-1", "/dev/sr0"}, {"ACME DVD-2", "/dev/sr1"}};
        return f;
    });
    auto burner = std::make_unique<TBurningEngine>();
    // Cleared before returning, so that engines made later do not get the fake; the one just built
    // keeps its own.
    SetBurnEngineFactory({});
    return burner;
}

// Every setting is declared bound or unbound; every declared control is
// there and carries its setting both ways, with a value other than the default.
TEST_F(Options, EverySettingIsDeclaredAndEachControlCarriesIt)
{
    Make();
    // Kept in a local for the whole test, since the dialog works on the engine by pointer while
    // Run is going on.
    const auto owner = BurnerWithTwoWriters();
    TBurningEngine& burner = *owner;
    const TBindingTable bindings = TFrm_Options::Bindings();
    // Ended with Cancel: the values moved about below belong to scratch settings, and the window's
    // own must not take them over. The burner is passed so that the writer list has two entries to
    // move between.
    Run(
        [&] {
            // One text per problem, in either direction: a setting without a declaration or a
            // declared control that cannot be found.
            const QStringList problems = CheckBindings(Settings(), dialog, bindings);
            EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
            const TReelforgeSettings defaults(Settings().ProgramFolder());
            for (const TSettingBinding& b : bindings) {
                // An entry without a control declares a setting that the dialog leaves unbound, so
                // there is nothing to move.
                if (!b.control)
                    continue;
                SCOPED_TRACE(b.property);
                // Fresh default settings are written to all controls before each move, so a
                // control moved in an earlier round cannot influence this one.
                TReelforgeSettings moved(Settings().ProgramFolder());
                WriteStoredToControls(moved, dialog, bindings);
                if (!MoveControl(dialog->findChild<QObject*>(b.control))) {
                    ADD_FAILURE() << b.control << " cannot be moved";
                    continue;
                }
                // Reads every bound control, though only one was moved; the comparison then looks
                // at that one setting alone.
                ReadStoredFromControls(moved, dialog, bindings);
                const QVariant value = StoredValue(moved, b.property);
                // The defaults are const but StoredValue takes a plain reference, since the
                // property getters do; nothing is written through it.
                EXPECT_NE(value, StoredValue(const_cast<TReelforgeSettings&>(defaults), b.property))
                    << b.control << " does not carry the setting";
                // The way back: this object starts from the defaults, and the value was just found
                // to differ from its default, so it can only have come out of the control.
                TReelforgeSettings back(Settings().ProgramFolder());
                WriteStoredToControls(moved, dialog, bindings);
                ReadStoredFromControls(back, dialog, bindings);
                EXPECT_EQ(StoredValue(back, b.property), value);
            }

            // A renamed control is noticed.
            dialog->Chap_name_format->setObjectName("Chap_name_pattern");
            EXPECT_EQ(CheckBindings(Settings(), dialog, bindings),
                      QStringList{"Chap_name_format: no control named Chap_name_format"});
            // Put back at once, so that bindings find the control by name again for the rest of
            // the dialog's life.
            dialog->Chap_name_format->setObjectName("Chap_name_format");
        },
        false, -1, &burner);
}

TEST_F(Options, OwnValuesConvert)
{
    // Each row is one typed target size and what OK must store. A number is kept between 200 and
    // 8500: 50 is raised to 200, 10000 lowered to 8500. The 9 in "DVD-9", or alone, means 8100 and
    // not 9 MB. 99999999999 is too large for an int and still ends at the upper limit. Text
    // without digits gives the default, 4300.
    Make();
    struct Size {
        const char* typed;
        int stored;
    };
    for (const Size& c : {Size{"6000", 6000}, Size{"It fits a DVD-9", 8100}, Size{"9", 8100}, Size{"50", 200},
                          Size{"10000", 8500}, Size{"Blu-ray (25000 MB)", 8500}, Size{"99999999999", 8500},
                          Size{"lots", 4300}, Size{"Custom (enter value in MB)", 4300}}) {
        // The rounds share one settings object, so each starts from the size stored before: "lots"
        // follows 8500 and yields 4300, which shows that unreadable text is not answered by
        // keeping the old value.
        ASSERT_TRUE(Run([&] { dialog->CbTargetSize->setEditText(c.typed); }));
        EXPECT_EQ(Settings().Enc_target_size, c.stored) << c.typed;
    }
    // 6000 is shown with its unit, and picking from the list replaces that with a bare number
    // ready to be edited. Both forms have to be readable on OK.
    Settings().Enc_target_size = 6000;
    Run([&] {
        EXPECT_EQ(dialog->CbTargetSize->currentText(), "6000 MB");
        dialog->CbTargetSize->setCurrentIndex(2);
        // Setting the index in code is not a user's pick, so the handler for it is called by hand.
        dialog->CbTargetSizeItemClick(2);
        EXPECT_EQ(dialog->CbTargetSize->currentText(), "4400");
    });
    EXPECT_EQ(Settings().Enc_target_size, 4400);

    // Durations: minutes, or minutes and seconds; below 15 s refused.
    Run([&] { Type(dialog->sp_chap_duration, "2:30"); });
    // 2:30 is 150 seconds, stored as 150000 ms; the bare "3" below counts as minutes, 3 * 60 *
    // 1000 = 180000.
    EXPECT_EQ(Settings().Chap_Duration_Ms(), 150000);
    Run([&] { Type(dialog->sp_chap_duration, "3"); });
    EXPECT_EQ(Settings().Chap_Duration_Ms(), 180000);
    // Ten seconds is under the least length, so OK still closes the dialog but the 180000 from the
    // step before stays.
    Run([&] { Type(dialog->sp_chap_duration, "0:10"); });
    EXPECT_EQ(Settings().Chap_Duration_Ms(), 180000);
    // 90000 seconds are 1500 minutes, over a day. The box must show them as minutes beyond 60,
    // without turning them into hours, and hand back the same value.
    Settings().SetChap_Duration_Ms(90000LL * 1000);
    Run([&] { EXPECT_EQ(dialog->sp_chap_duration->text(), "1500:00"); });
    EXPECT_EQ(Settings().Chap_Duration_Ms(), 90000LL * 1000);

    // Values outside the lists.
    Settings().Enc_video_qmin = 5;
    // Neither this speed nor the quality above is an entry of its list. The dialog falls back to a
    // listed entry, and OK then stores that one, although nobody touched the control.
    Settings().Burn_Speed = "7x";
    Run([&] {
        EXPECT_EQ(dialog->cb_enc_quality->currentText(), "Medium quality / encoding speed (Recommended)");
        EXPECT_EQ(dialog->dvd_speed_list->currentText(), "Max");
    });
    // The stored value has become the one behind the recommended entry: 5 is gone, 2 is kept.
    EXPECT_EQ(Settings().Enc_video_qmin, 2);
    EXPECT_EQ(Settings().Burn_Speed, "Max");
}

TEST_F(Options, ResetCancelAndTheWorkingFolder)
{
    // Both values are away from their defaults, so a reset that Cancel failed to undo would be
    // visible in either of them.
    Make();
    Settings().Enc_target_size = 6000;
    Settings().Gen_Default_Project_Name = "Holidays";
    const QByteArray before = Stored();
    {
        // Scoped to the reset question alone; a second prompt script is made further down for the
        // folder questions.
        test::StrictPrompt prompt;
        prompt.Expect("This will reset all settings to their default values. Do you want to continue?", "Kinofold",
                      IDYES);
        // Reset acts on the live settings at once: the size drops from 6000 to 4300 while the
        // dialog is still open, and Cancel afterwards must bring 6000 back.
        EXPECT_FALSE(Run(
            [&] {
                dialog->BtReset->click();
                EXPECT_EQ(dialog->CbTargetSize->currentIndex(), 0);
                EXPECT_EQ(Settings().Enc_target_size, 4300);
            },
            false));
    }
    EXPECT_EQ(Settings().Enc_target_size, 6000);
    EXPECT_EQ(Settings().Gen_Default_Project_Name, "Holidays");
    EXPECT_EQ(Stored(), before);

    // A folder that is not there: No keeps the dialog, Yes makes it and closes the dialog.
    const QString missing = home.Path() + "/nowhere/deeper";
    // Builds the exact question for a folder, line breaks included, since the prompt script
    // compares the text it is given.
    const auto question = [](const QString& folder) {
        return "The folder \"" + folder +
               "\" doesn't exist.\r\nIf you continue, this folder will be created.\r\nAre you sure?";
    };
    // One that cannot be made (a file stands in its way) says why and keeps the dialog.
    const QString blocker = home.Path() + "/plain-file";
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A folder below a plain file can never be created, which forces the failure without depending
    // on access rights.
    const QString impossible = blocker + "/sub";
    test::StrictPrompt prompt;
    // The order follows the three OK clicks below: No for the missing folder; Yes for the
    // impossible one, followed by its error box; then Yes for the missing one again.
    prompt.Expect(question(missing), "Creating folder", IDNO);
    prompt.Expect(question(impossible), "Creating folder", IDYES);
    prompt.Expect({}, "Creating folder", IDOK);
    prompt.Expect(question(missing), "Creating folder", IDYES);
    EXPECT_TRUE(Run([&] {
        // OK strips the trailing slash before it asks, and the stripped text stays in the field
        // even after No.
        dialog->Gen_WorkingFolder->setText(missing + "/");
        dialog->BtOk->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->Gen_WorkingFolder->text(), missing);
        EXPECT_FALSE(QFileInfo::exists(missing));
        dialog->Gen_WorkingFolder->setText(impossible);
        dialog->BtOk->click();
        EXPECT_TRUE(dialog->isVisible());
        dialog->Gen_WorkingFolder->setText(missing);
        // This OK succeeds and closes the dialog from within the steps, so Run presses nothing
        // more and returns true.
        dialog->BtOk->click();
        EXPECT_FALSE(dialog->isVisible());
    }));
    // Guards the index below: the refusal is the third prompt, after the No and the first Yes.
    ASSERT_GE(prompt.ShownPrompts().size(), 3u);
    const QString refusal = prompt.ShownPrompts()[2].text;
    EXPECT_TRUE(refusal.startsWith("The folder \"" + impossible + "\" cannot be created: "))
        << refusal.toStdString();
    // Longer than the fixed part, so some reason follows it; the wording comes from elsewhere and
    // is not compared.
    EXPECT_GT(refusal.size(), ("The folder \"" + impossible + "\" cannot be created: ").size());
    EXPECT_EQ(Settings().Gen_Workingfolder, missing);
    EXPECT_TRUE(QFileInfo(missing).isDir());
}

// Cancel gives back every setting the dialog touched, those its controls
// apply at once (the preview's flip, the theme) included.
TEST_F(Options, CancelUndoesWhatActedAtOnce)
{
    // Values are noted before the dialog opens, because flip and theme change while it is still
    // open and would otherwise have nothing to be compared with.
    Make();
    const bool flipped = Settings().Gen_FlipPreview;
    const QString style = QApplication::style()->name();
    const QByteArray before = Stored();
    EXPECT_FALSE(Run(
        [&] {
            // click() emits clicked as a user would, so the handler that applies the flip at once
            // runs.
            dialog->Gen_FlipPreview->click();
            EXPECT_EQ(Settings().Gen_FlipPreview, !flipped) << "applied at once";
            // Looks for the first theme that really differs: neither the style in use, whose name
            // may be cased differently in the list, nor "Default", which could stand for that same
            // style.
            for (int i = 0; i < dialog->Gen_Theme->count(); ++i)
                if (dialog->Gen_Theme->item(i)->text().compare(style, Qt::CaseInsensitive) != 0 &&
                    dialog->Gen_Theme->item(i)->text() != "Default") {
                    dialog->Gen_Theme->setCurrentRow(i);
                    // Selecting a row in code is not a click, so the handler is called directly to
                    // apply the theme.
                    dialog->Gen_ThemeClick();
                    break;
                }
            EXPECT_NE(QApplication::style()->name(), style) << "applied at once";
        },
        false));
    EXPECT_EQ(Settings().Gen_FlipPreview, flipped);
    // The style belongs to the whole process; left changed, it would carry over into tests that
    // run later.
    EXPECT_EQ(QApplication::style()->name(), style);
    EXPECT_EQ(Stored(), before);
    // Opened again to see that the box is loaded from the restored setting and does not keep the
    // state clicked before Cancel.
    EXPECT_FALSE(Run([&] { EXPECT_EQ(dialog->Gen_FlipPreview->isChecked(), flipped); }, false));
}

// The style button edits the settings' own text styles in place; Cancel of
// the Options dialog gives back the styles as they were before it opened.
TEST_F(Options, CancelGivesBackTextStylesEditedThroughTheStyleButton)
{
    Make();
    // Building the editor sets the global Frm_TypeSettings, the instance the style button opens.
    // As a local it is destroyed before the window that is its parent.
    TFrm_TypeSettings editor(window.get());
    ASSERT_EQ(Frm_TypeSettings, &editor);
    ASSERT_GT(Settings().Stt_TypeSettings().Count(), 0);
    // An image of the whole first style, so that Cancel is checked on every key and not just on
    // the outline changed below.
    const auto before = test::StyleImage(*Settings().Stt_TypeSettings().GetItem(0));
    const int outline = Settings().Stt_TypeSettings().GetItem(0)->OutlineSize();
    const QByteArray stored = Stored();
    bool edited = false;
    EXPECT_FALSE(Run(
        [&] {
            // Has to be arranged before trigger(), which opens the editor modally and returns only
            // when it is closed again.
            test::WhenModal([&](QWidget& modal) {
                ASSERT_EQ(&modal, &editor);
                editor.spe_outline_size->setValue(outline + 3);
                editor.Bt_ok->click();
            });
            dialog->BtStt_Rendering_Settings->trigger();
            // Read while the Options dialog is still open, to prove the edit did reach the
            // settings; otherwise the comparison after Cancel would pass without anything having
            // been undone.
            edited = Settings().Stt_TypeSettings().GetItem(0)->OutlineSize() == outline + 3;
        },
        false));
    EXPECT_TRUE(edited) << "the style editor's OK writes into the settings at once";
    // Cancel may rebuild the list of styles, so the count is checked and the style fetched again
    // rather than held from before.
    ASSERT_GT(Settings().Stt_TypeSettings().Count(), 0);
    EXPECT_EQ(test::ChangedKeys(before, test::StyleImage(*Settings().Stt_TypeSettings().GetItem(0))),
              QStringList());
    EXPECT_EQ(Stored(), stored);
}

TEST_F(Options, WritersAreDevicePaths)
{
    Make();
    const auto owner = BurnerWithTwoWriters();
    TBurningEngine& burner = *owner;
    // The list shows names, but the setting holds the device path: /dev/sr1 must select "ACME
    // DVD-2" and come back as /dev/sr1 on OK.
    Settings().SetBurn_Writer("/dev/sr1");
    ASSERT_TRUE(Run([&] { EXPECT_EQ(dialog->dvd_writers_list->currentText(), "ACME DVD-2"); }, true, 5, &burner));
    EXPECT_EQ(Settings().Burn_Writer(), "/dev/sr1");
    EXPECT_EQ(dialog->PgCtrl_settings->currentIndex(), 5);
    // An old drive letter is no device: the first writer is offered.
    Settings().SetBurn_Writer("E");
    // The setter does not take a drive letter, so the setting reads back empty even before the
    // dialog is opened.
    EXPECT_EQ(Settings().Burn_Writer(), "");
    ASSERT_TRUE(Run([&] { EXPECT_EQ(dialog->dvd_writers_list->currentIndex(), 0); }, true, -1, &burner));
    // OK stores the writer on offer, so an empty setting turns into the path of the first drive.
    EXPECT_EQ(Settings().Burn_Writer(), "/dev/sr0");
    // Without an engine the list is off and empty.
    ASSERT_TRUE(Run([&] { EXPECT_FALSE(dialog->dvd_writers_list->isEnabled()); }));
    // The /dev/sr0 stored a moment ago is cleared by OK, since an empty list has no writer to
    // give.
    EXPECT_EQ(Settings().Burn_Writer(), "");
}

TEST_F(Options, FirstStartOffersTheProgramsTemplate)
{
    Make();
    // Through the window's Options action.
    QTimer::singleShot(0, dialog, [&] {
        // The action itself decides the page; 3 is the Menu page with the template list.
        EXPECT_EQ(dialog->PgCtrl_settings->currentIndex(), 3);
        EXPECT_EQ(dialog->cb_default_menu_template->currentText(), DefaultMenuTemplateName());
        EXPECT_TRUE(dialog->cb_default_menu_template->isEnabled());
        // Ends the modal loop that trigger() below is waiting in.
        dialog->reject();
    });
    window->ActSetMenu->trigger();
}

TEST_F(Options, MenuDefaultTextsAndSoundEvents)
{
    Make();
    QTemporaryDir dir;
    const QString chime = dir.filePath("chime.wav");
    // An empty file is enough: the test needs the path to exist, not a sound that can be played.
    QFile(chime).open(QIODevice::WriteOnly);
    Settings().Vp_OnQuestion = chime;
    const QString chosen = dir.filePath("bell.ogg");
    // Answers are used up in order: the first file dialog returns the chosen file, the second is
    // cancelled.
    dialogs->Answer({chosen});
    dialogs->Cancel();
    ASSERT_TRUE(Run([&] {
        QTreeWidget* tree = dialog->VST5;
        ASSERT_EQ(tree->topLevelItemCount(), 7);
        EXPECT_EQ(tree->topLevelItem(0)->text(0), "\"Play\" button");
        EXPECT_EQ(tree->topLevelItem(6)->text(1), "Chapters");
        EXPECT_EQ(tree->topLevelItem(0)->background(1).color(), QColor(239, 221, 73));
        EXPECT_EQ(tree->topLevelItem(1)->background(1).style(), Qt::NoBrush);
        // Changing the cell compares its text with the default one: a different text turns bold,
        // while writing the same text again in the next row must not.
        tree->topLevelItem(2)->setText(1, "Scenes");
        tree->topLevelItem(3)->setText(1, "Settings");  // the same text: not modified
        EXPECT_TRUE(tree->topLevelItem(2)->font(1).bold());
        EXPECT_FALSE(tree->topLevelItem(3)->font(1).bold());

        // The question's file: its own folder; the next one: the program's sounds.
        EXPECT_TRUE(dialog->SelectSoundFile("Question", dialog->SoundEdits[1]));
        EXPECT_EQ(dialog->SoundEdits[1]->text(), chosen);
        // Cancelled, so the call returns false. With no file of its own to start from, this event
        // opens in the program's sounds folder.
        EXPECT_FALSE(dialog->SelectSoundFile("Process Completed", dialog->SoundEdits[0]));
        const auto& requests = dialogs->Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].Caption, "Select a sound file for Question");
        // The path already in the field is split for the file dialog: its folder becomes the
        // starting folder and "chime.wav" the preset name.
        EXPECT_EQ(requests[0].Folder, dir.path());
        EXPECT_EQ(requests[0].FileName, "chime.wav");
        EXPECT_EQ(requests[0].Filters.first(),
                  "All supported audio formats (*.mp? *.ogg *.aac *.m4a *.wav *.wma *.asf *.ape *.ac3 *.mpc)");
        EXPECT_EQ(requests[0].Filters.size(), 10);
        EXPECT_EQ(requests[1].Folder, QDir::cleanPath(Settings().ProgramFolder() + "/../../common/sounds"));

        // A file that is not there plays nothing; the buttons wait for the box.
        dialog->SoundEdits[0]->setText(dir.filePath("missing.wav"));
        dialog->SoundPlay[0]->click();
        EXPECT_FALSE(dialog->SoundPlay[4]->isEnabled());
        // Two clicks bring the box back to its first state but run its handler each time, so the
        // play buttons are worked out anew from the files now in the fields.
        dialog->ckPlaySoundEvents->click();
        dialog->ckPlaySoundEvents->click();
        EXPECT_TRUE(dialog->SoundPlay[1]->isEnabled());
        dialog->SoundEdits[4]->clear();
        EXPECT_FALSE(dialog->SoundPlay[4]->isEnabled());  // no file: nothing to play
    }));
    // A row of the tree and an entry of MenuDefaults() share one index, so the text typed in row 2
    // is entry 2.
    EXPECT_EQ(Settings().MenuDefaults()[2], "Scenes");
    EXPECT_EQ(Settings().Vp_OnQuestion, chosen);
}

// A French file over the Options dialog: the OK button and the menu default texts.
SpkBuilder FrenchOptions()
{
    SpkBuilder b;
    b.Head({});
    b.Group("Frm_Options.BtOk", 0x21, "Valider");
    // The lines go in pairs, a button's label and then its default text. The second line,
    // "Lecture", thus becomes MenuDefaults()[0] and the fourth, "Retour", would become entry 1.
    b.Group("Frm_Options.TS_MenuDefaults", 0, {}, 0, {}, 0x23,
            "Bouton \"Lecture\"\r\nLecture\r\nBouton \"Retour\"\r\nRetour");
    // Gives only the first entry of the list; the remaining ones must keep their English texts.
    b.Group("Frm_Options.cb_DvdRes", 0, {}, 0, {}, 0x23, "Plein D1");
    return b;
}

TEST_F(Options, LanguagePageSwitchesAndKeepsTypedTexts)
{
    // Both language files are in place before Make, so the language list shows them without a new
    // scan.
    QDir().mkpath(LangFolder());
    ASSERT_TRUE(FrenchOptions().Save(LangFolder() + "/KF3_0000040C.SPK"));
    SpkBuilder german;
    SpkBuilder::Header h;
    h.langId = 0x0407;
    german.Head(h);
    german.Group("Frm_Options.BtOk", 0x21, "Gut");
    ASSERT_TRUE(german.Save(LangFolder() + "/KF3_00000407.SPK"));
    Make();
    QStringList texts = Settings().MenuDefaults();
    // Stands for a text the user typed. The switch to French must replace the untouched entry 0
    // with "Lecture" and leave this one alone, not turn it into "Retour".
    texts[1] = "Back!";
    Settings().Setmenu_defaults_asString(texts.join('\n'));

    TLanguageChoice* choice = dialog->Language_Choice;
    ASSERT_EQ(choice->List()->count(), 2);  // French, then German
    choice->ListClick(0);
    EXPECT_EQ(dialog->BtOk->text(), "Valider");
    EXPECT_EQ(Settings().MenuDefaults()[0], "Lecture");
    EXPECT_EQ(Settings().MenuDefaults()[1], "Back!");
    // Written by the click itself: the dialog was not even opened here, so no OK is involved.
    EXPECT_EQ(AppKeyStore(KeyRoot::CurrentUser).ReadInteger("Software\\QEL\\Kinofold\\3.0", "Lng_LangId"), 0x040C);
    EXPECT_EQ(choice->CommentLabel()->text(), "Traduction de test");
    // The tree's picture-settings editor takes the dialog's lists as translated.
    const QStringList resolutions = window->VideoChoiceEntries(TVideoChoiceList::OutputResolutions);
    // Five entries although the French file has one: the first is translated and the others stay
    // in English.
    ASSERT_EQ(resolutions.size(), 5);
    EXPECT_EQ(resolutions[0], "Plein D1");
    EXPECT_EQ(resolutions[1], "Broadcast D1 [704*480 NTSC - 704*576 PAL]");

    // The German file is damaged after the scan: nothing changes.
    QFile broken(LangFolder() + "/KF3_00000407.SPK");
    // Cutting off the last bytes after the scan leaves the language listed but its file
    // unreadable, so the failure comes only when it is chosen.
    ASSERT_TRUE(broken.resize(broken.size() - 3));
    choice->ListClick(1);
    EXPECT_EQ(dialog->BtOk->text(), "Valider");
    // The index, the texts and the stored number all stay with French, so the program and its key
    // store keep agreeing.
    EXPECT_EQ(window->Lng_LangId->LanguageIndex(), 0);
    EXPECT_EQ(AppKeyStore(KeyRoot::CurrentUser).ReadInteger("Software\\QEL\\Kinofold\\3.0", "Lng_LangId"), 0x040C);
}

// The menu template's texts follow the interface language, as the template
// editor and the Options list do: after a switch to French a new project's
// template and a loaded one both take French, whatever the system's is.
TEST_F(Options, ProjectTemplateTakesTheInterfaceLanguage)
{
    QDir().mkpath(LangFolder());
    ASSERT_TRUE(FrenchOptions().Save(LangFolder() + "/KF3_0000040C.SPK"));
    Make();
    window->StartUnattended();
    // The window has already started, so the folder is scanned again to be sure the French file is
    // listed before it is selected.
    window->Lng_LangId->ScanLanguages();
    ASSERT_TRUE(window->Lng_LangId->SelectLanguage(0x040C));
    ASSERT_EQ(window->LanguageLcid(), 0x040C);
    // If the system's language were French too, the checks below could not tell which of the two
    // the template followed.
    ASSERT_NE(UserDefaultLCID(), 0x040C);

    window->FPendingFiles = {test::Clip("opt_locale.mpg", "25")};
    window->AddFiles();
    ASSERT_EQ(window->FProject->Count(), 1);
    EXPECT_EQ(window->FProject->MenuTemplate().GetLocale(), 0x040C);

    const QString project = home.Path() + "/locale.Kfproj";
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(window->ProjectSnapshot());
    // Closed before loading, so that the whole snapshot is on disk when LoadProject reads it.
    file.close();
    // Moved away to English first, so that French afterwards can only be the work of the load.
    window->FProject->MenuTemplate().SetLocale(0x0409);
    ASSERT_TRUE(window->LoadProject(project));
    EXPECT_EQ(window->FProject->MenuTemplate().GetLocale(), 0x040C);
}

// Every walked text of every registered form.
QStringList Snapshot(const TLangList& list)
{
    namespace ct = component_texts;
    // One line per component, as key|caption|text|hint|list|index. A component with only the
    // caption X gives "key|X|-|-|-|-2". The index falls back to -2 because -1 already means a list
    // with nothing selected.
    QStringList lines;
    for (const TComponentRoot::Entry& e : TComponentRoot::Application().Collect(list.ExcludedComps())) {
        QString line = e.key;
        for (const auto& text : {ct::Caption(e.component), ct::Text(e.component), ct::Hint(e.component)})
            line += "|" + text.value_or("-");
        line += "|" + ct::List(e.component).value_or(QStringList{"-"}).join("/");
        line += "|" + QString::number(ct::ItemIndex(e.component).value_or(-2));
        lines << line;
    }
    return lines;
}

TEST_F(Options, ExportedTextsApplyAsNoChange)
{
    // The switch makes start-up itself write the English texts, so the file must exist as soon as
    // Make is done.
    Make({"-co"});
    const QString exported = LangFolder() + "/KF3_ORIGINAL.SPK";
    ASSERT_TRUE(QFile::exists(exported));
    TStorefile store;
    test::OpenForReading(store, exported);
    ASSERT_TRUE(store.WellFormed());
    QStringList keys;
    store.GoTo(14);
    while (!store.Eof()) {
        QByteArray key, text;
        // A record is a key followed by four strings; these are read only to reach the next key.
        store.ReadString(key, true);
        for (int i = 0; i < 4; ++i)
            store.ReadString(text, true);
        keys << QString::fromUtf8(key);
    }
    store.SetActive(false);
    EXPECT_TRUE(keys.contains("Frm_Options.BtOk"));
    EXPECT_TRUE(keys.contains("Frm_ReelforgeMain.BtSettings"));
    // Compared without regard to case, so an excluded component cannot slip in under a different
    // spelling.
    for (const QString& excluded : window->Lng_LangId->ExcludedComps())
        EXPECT_FALSE(keys.contains(excluded, Qt::CaseInsensitive)) << excluded.toStdString();

    // Shown once, so the edits hold what the settings give them.
    Run([] {}, false);
    // Copied under the French number, the English export can be selected like a translation.
    // Applying it must leave every text, list and index as it was, which shows that export and
    // import match.
    const QStringList before = Snapshot(*window->Lng_LangId);
    ASSERT_TRUE(QFile::copy(exported, LangFolder() + "/KF3_0000040C.SPK"));
    window->Lng_LangId->ScanLanguages();
    ASSERT_TRUE(window->Lng_LangId->SelectLanguage(0x040C));
    EXPECT_EQ(Snapshot(*window->Lng_LangId), before);
}

TEST_F(Options, TheProgramsEnglishLeadsAndUndoesATranslation)
{
    QDir().mkpath(LangFolder());
    ASSERT_TRUE(FrenchOptions().Save(LangFolder() + "/KF3_0000040C.SPK"));
    Make();
    // Opened and cancelled once before the snapshot, so that the fields hold what the settings
    // give them and later differences come from the language alone.
    Run([] {}, false);
    const QStringList before = Snapshot(*window->Lng_LangId);
    ASSERT_TRUE(window->Lng_LangId->ExportEnglish(LangFolder() + "/KF3_00000409.SPK"));

    TLanguageChoice* choice = dialog->Language_Choice;
    // The English file was written after the list was filled; giving the same list again would not
    // be enough to show it, hence the detour over null.
    choice->SetLanguageList(nullptr);  // lists the folder afresh
    choice->SetLanguageList(window->Lng_LangId);
    ASSERT_EQ(choice->List()->count(), 2);  // English, then French
    choice->ListClick(1);
    ASSERT_EQ(dialog->BtOk->text(), "Valider");
    // Going back has to restore each text French replaced, including those the French file never
    // named, so the complete snapshot is compared.
    choice->ListClick(0);
    EXPECT_EQ(dialog->BtOk->text(), "OK");
    EXPECT_EQ(Snapshot(*window->Lng_LangId), before);
    EXPECT_EQ(AppKeyStore(KeyRoot::CurrentUser).ReadInteger("Software\\QEL\\Kinofold\\3.0", "Lng_LangId"),
              0x0409);
}

// Ctrl+Tab and Ctrl+Shift+Tab turn every page, whichever field has the focus
// (the Menu page's template list once kept them); the Options menu names
// each page as its tab does.
TEST_F(Options, CtrlTabTurnsEveryPageFromAnyField)
{
    Make();
    QTabWidget* pages = dialog->PgCtrl_settings;
    const int count = pages->count();
    ASSERT_EQ(count, 11);
    std::vector<int> forward;
    std::vector<int> backward;
    Run(
        [&] {
            // Focus belongs to the active window only, so activation is awaited, for two seconds
            // at most, before the field is given the focus.
            dialog->activateWindow();
            PumpUntil([&] { return QApplication::activeWindow() == dialog; }, 2000);
            dialog->cb_default_menu_template->setFocus();
            // Sends the key to whichever widget has the focus, as the keyboard would, so a field
            // that swallows it is noticed; without a focused widget the dialog gets it. Returns
            // the page then in front.
            const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : dialog, key, modifiers);
                return pages->currentIndex();
            };
            for (int i = 0; i < count; ++i)
                forward.push_back(press(Qt::Key_Tab, Qt::ControlModifier));
            // From a field inside a page, backwards.
            pages->setCurrentIndex(2);
            dialog->Chap_name_format->setFocus();
            // Qt reports Shift+Tab as Key_Backtab, so plain Key_Tab with Shift would not be what a
            // keyboard sends.
            for (int i = 0; i < count; ++i)
                backward.push_back(press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier));
        },
        false, 3);
    // Eleven turns make one full circle: from page 3 up to 10, over to 0 and back to 3. Backwards
    // it starts from page 2 and passes from 0 to 10.
    EXPECT_EQ(forward, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 0, 1, 2, 3}));
    EXPECT_EQ(backward, (std::vector<int>{1, 0, 10, 9, 8, 7, 6, 5, 4, 3, 2}));

    int named = 0;
    // An action's data is the page it opens; entries without data or with a number outside the
    // pages are other commands and are skipped.
    for (QAction* a : window->MnuOptions->actions()) {
        if (!a->data().isValid() || a->data().toInt() < 0 || a->data().toInt() >= count)
            continue;
        ++named;
        // The ampersand only marks the shortcut letter, so it is removed before comparing with the
        // tab.
        EXPECT_EQ(a->text().remove('&'), pages->tabText(a->data().toInt()));
    }
    EXPECT_EQ(named, count);
}

TEST_F(Options, PathsBeginningWithCoExportNothing)
{
    // Begins with "/co" but is a file path, and must not be taken for the "-co" switch that
    // exports the English texts.
    Make({"/computer/x.mkv"});
    EXPECT_FALSE(QFile::exists(LangFolder() + "/KF3_ORIGINAL.SPK"));
}

// A template of one page with one button, its highlight picture beside it,
// in a folder of the user's own.
QString WriteOwnTemplate(const QString& folder, const QString& name)
{
    QDir().mkpath(folder);
    // The button in the file names this picture by its bare name, so it has to lie in the same
    // folder as the file.
    QImage highlight(40, 20, QImage::Format_ARGB32);
    highlight.fill(Qt::white);
    EXPECT_TRUE(highlight.save(folder + "/hl.png"));
    const QString ini = folder + "/own.ini";
    QFile f(ini);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Each Count says how many ItemN sections follow, numbered from 0. Locale 1033 is 0x0409, US
    // English, the language Make fixes for the user; %1 takes the template's name.
    f.write(QStringLiteral("[KFT\\localized_names]\nCount=1\n"
                           "[KFT\\localized_names\\Item0]\nlocale=1033\ntemplate_name=%1\n"
                           "[KFT\\pages]\nCount=1\n"
                           "[KFT\\pages\\Item0]\nWidth=720\nHeight=576\nmain_duration=1000000\n"
                           "name=Main\nstyle=MNUS_ROOT\n"
                           "[KFT\\pages\\Item0\\buttons]\nCount=1\n"
                           "[KFT\\pages\\Item0\\buttons\\Item0]\nvalue=hl.png\nlocation=ML_PLAY\n"
                           "Left=100\nTop=100\nWidth=200\nHeight=40\nDefault=TRUE\n")
                .arg(name)
                .toUtf8());
    return ini;
}

// A template added from the user's own folder and made the default is
// there at the next start, and a new project takes it; one whose file is
// gone gives way to the program's template with a warning.
TEST_F(Options, AnAddedTemplateIsThereAtTheNextStart)
{
    // Outlives both starts: the second one has to read the template from this folder again.
    QTemporaryDir own;
    const QString ini = WriteOwnTemplate(own.path() + "/mine", "My Own Menu");
    Make();
    dialogs->Answer({ini});
    ASSERT_TRUE(Run([&] {
        dialog->bt_browse_menu_template->click();
        ASSERT_GE(dialog->cb_default_menu_template->findText("My Own Menu"), 0);
        dialog->cb_default_menu_template->setCurrentText("My Own Menu");
        dialog->PgCtrl_settings->setCurrentIndex(3);
        EXPECT_TRUE(dialog->grab().save(test::ScreenFile("options_added_template")));
    }));
    EXPECT_EQ(Settings().menu_template_name, "My Own Menu");
    // Stored() also saves, and the next start depends on that: it finds the added file and the
    // default's name in the same home.
    EXPECT_TRUE(Stored().contains("own.ini"));

    // The next start.
    window.reset();
    // The old window is gone by now, its dialog with it, and the home is kept, so everything known
    // about the template comes from the key store.
    Make();
    EXPECT_EQ(Settings().menu_template_name, "My Own Menu");
    EXPECT_TRUE(window->FTemplates->FindByName("My Own Menu"));
    window->TakeDefaultMenuTemplate();
    EXPECT_EQ(window->FProject->MenuTemplate().GetLocalizedName(), "My Own Menu");
    EXPECT_EQ(window->FProject->MenuTemplate().pages.Count(), 1);

    // Gone: the program's own template, and the log says so.
    const int before = window->Log.EntryCount();
    // A name that no template carries stands in for one whose file has been removed.
    Settings().menu_template_name = "A template long gone";
    window->TakeDefaultMenuTemplate();
    EXPECT_EQ(window->FProject->MenuTemplate().GetLocalizedName(), DefaultMenuTemplateName());
    EXPECT_GT(window->FProject->MenuTemplate().pages.Count(), 0);
    ASSERT_GT(window->Log.EntryCount(), before);
    // The new warning is looked for at index 0, as the log lists its latest entry first.
    EXPECT_EQ(window->Log.Entries(0).Severity, EVT_WARNING);
    EXPECT_EQ(window->Log.Entries(0).Text,
              QString("The menu template \"A template long gone\" cannot be found: the "
                      "template \"%1\" is used instead")
                  .arg(DefaultMenuTemplateName()));
}

// A template the menu builder cannot use is refused as it is added, with
// its reason; the list and the settings stay as they were.
TEST_F(Options, ATemplateTheBuilderCannotUseIsRefusedWhenAdded)
{
    QTemporaryDir own;
    const QString source = QStringLiteral(KF_TEST_DATA_DIR "/templates/plain_blue");
    // Copied out of the test data, so that the file is added from a folder of the user's own,
    // pictures and all.
    QDir().mkpath(own.path() + "/plain_blue");
    for (const QString& name : QDir(source).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(source + "/" + name, own.path() + "/plain_blue/" + name));
    Make();
    const int listed = window->FTemplates->Count();
    test::StrictPrompt prompt;
    prompt.Expect("The menu template \"plain_blue.ini\" cannot be used: Button 1 of menu page "
                  "\"Chapters\" has no size and no highlight picture to take one from",
                  "Kinofold");
    dialogs->Answer({own.path() + "/plain_blue/plain_blue.ini"});
    // The refusal comes while browsing; the dialog itself stays usable and OK still closes it.
    ASSERT_TRUE(Run([&] {
        dialog->bt_browse_menu_template->click();
        EXPECT_LT(dialog->cb_default_menu_template->findText("Plain Blue"), 0);
        dialog->PgCtrl_settings->setCurrentIndex(3);
        EXPECT_TRUE(dialog->grab().save(test::ScreenFile("options_unusable_template_refused")));
    }));
    EXPECT_EQ(window->FTemplates->Count(), listed);
    // Nothing was remembered for the next start, so the refusal is not repeated then; the prompt
    // was shown exactly once.
    EXPECT_TRUE(Settings().menu_template_files.isEmpty());
    EXPECT_EQ(prompt.ShownPrompts().size(), 1u);
}

// Controls that mean something only while another is on follow it; the
// dialog opens showing every page's tab.
TEST_F(Options, DependentControlsFollowAndEveryTabShows)
{
    Make();
    QTemporaryDir dir;
    const QString chime = dir.filePath("chime.wav");
    QFile(chime).open(QIODevice::WriteOnly);
    Settings().Aud_Compressor = false;
    Settings().Chap_AutoInsertChapter = false;
    Settings().Gen_CheckForUpdate = true;
    Settings().Vp_PlaySoundEvents = true;
    Settings().Vp_OnCompletion = chime;
    Settings().Vp_OnQuestion.clear();
    // Without an address for updates the regular check has nothing to ask, although the setting
    // above is on.
    window->NetUpdate->WebBaseForUpdateFiles.clear();  // no update site set up
    ASSERT_TRUE(Run([&] {
        EXPECT_FALSE(dialog->Aud_Compressor_MaxGain->isEnabled());
        // click() is used for the toggles here because the dependent controls follow the user's
        // click.
        dialog->Aud_Compressor->click();
        EXPECT_TRUE(dialog->Aud_Compressor_MaxGain->isEnabled());

        EXPECT_FALSE(dialog->sp_chap_duration->isEnabled());
        EXPECT_FALSE(dialog->Chap_dont_insert_in_small_segments->isEnabled());
        EXPECT_FALSE(dialog->sp_min_chap_duration->isEnabled());
        dialog->chap_autoinsertchapter->click();
        EXPECT_TRUE(dialog->sp_chap_duration->isEnabled());
        EXPECT_TRUE(dialog->Chap_dont_insert_in_small_segments->isEnabled());
        // The shortest length depends on two boxes: with chapters on, it follows whether the
        // small-segments box is ticked, whatever that box starts as.
        EXPECT_EQ(dialog->sp_min_chap_duration->isEnabled(),
                  dialog->Chap_dont_insert_in_small_segments->isChecked());

        // A sound event with no file has nothing to play.
        EXPECT_TRUE(dialog->SoundPlay[0]->isEnabled());
        EXPECT_FALSE(dialog->SoundPlay[1]->isEnabled());

        // No site: the regular check is shown off and cannot be ticked.
        EXPECT_FALSE(dialog->Gen_CheckForUpdate->isEnabled());
        // Unticked on screen while the stored value is true: OK must not write this state back,
        // which is checked after Run.
        EXPECT_FALSE(dialog->Gen_CheckForUpdate->isChecked());

        // Every tab shows at once, without scroll arrows, the dialog within
        // the screen. A screen too narrow for the whole texts (offscreen's
        // 800 pixels) shortens them, each tab's tooltip its whole name.
        QTabBar* tabs = dialog->PgCtrl_settings->tabBar();
        // Lets pending layout events finish, as the tab rectangles below are only right once the
        // bar has its final size.
        QCoreApplication::processEvents();
        const QRect screen = dialog->screen()->availableGeometry();
        dialog->PgCtrl_settings->setCurrentIndex(7);
        EXPECT_TRUE(dialog->grab().save(test::ScreenFile("options_audio_boost_off")));
        for (int i = 0; i < tabs->count(); ++i) {
            SCOPED_TRACE(tabs->tabText(i).toStdString());
            EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i)))
                << tabs->tabRect(i).right() << " past " << tabs->width();
        }
        EXPECT_LE(tabs->mapTo(dialog, tabs->rect().topRight()).x(), dialog->width());
        // The scroll arrows are child widgets of the tab bar and exist even when unused, so they
        // are checked for being visible, not for being absent.
        for (const QWidget* arrow : tabs->findChildren<QWidget*>())
            EXPECT_FALSE(arrow->isVisible()) << "a scroll arrow shows";
        // The bar asks for more width than it got, so the texts are cut; only then does each tab
        // carry its full name as a tooltip, and otherwise none.
        const bool shortened = tabs->sizeHint().width() > tabs->width();
        for (int i = 0; i < tabs->count(); ++i)
            EXPECT_EQ(tabs->tabToolTip(i), shortened ? tabs->tabText(i) : QString());
        if (screen.width() <= 800) {
            EXPECT_TRUE(shortened) << "the whole texts need more than " << screen.width();
            // On an 800 pixel screen the dialog must use at least 740 before it shortens any text.
            EXPECT_GE(dialog->width(), screen.width() - 60);
        }
        EXPECT_LE(dialog->width(), screen.width());
        EXPECT_LE(dialog->height(), screen.height());
    }));
    // Off only for want of a site: the stored choice stays.
    EXPECT_TRUE(Settings().Gen_CheckForUpdate);
    EXPECT_TRUE(Settings().Aud_Compressor);
}

// Every page, in English and under a test translation, for a person to look at.
TEST(Screens, OptionsPages)
{
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    const QString lang = home.Path() + "/program/lang";
    QDir().mkpath(lang);
    SpkBuilder french = FrenchOptions();
    for (const char* page : {"Pg_General:Général", "Pg_Language:Langue", "Pg_Chapters:Chapitres",
                             "Pg_TvFormat:Format TV", "PG_Burning:Gravure", "Pg_Audio:Audio",
                             "Pg_SoundEvents:Sons", "BtCancel:Annuler", "Gen_FlipPreview:Retourner l'aperçu"}) {
        // Splits "name:text" at the colon, so neither part may contain one. The text is then
        // converted from UTF-8 to CP1252, the encoding given for this file.
        const QStringList parts = QString::fromUtf8(page).split(':');
        french.Group(("Frm_Options." + parts[0]).toUtf8(), 0x21, test::Iconv(parts[1], "CP1252"));
    }
    ASSERT_TRUE(french.Save(lang + "/KF3_0000040C.SPK"));
    TMainWindowOptions o;
    o.TemplatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
    TFrm_ReelforgeMain window(std::move(o));
    window.Lng_LangId->ProgramFolder = home.Path() + "/program/";
    window.Lng_LangId->UserLanguage = [] { return uint16_t(0x0409); };
    // Declared after the window and so destroyed before it, which its place as the window's child
    // requires for a local.
    TFrm_Options dialog(&window);
    TComponentRoot::Application().Register(&dialog);
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.Started() && window.FTemplatesReady; }));
    // English has to come first: the folder holds only the French file, and once it is applied
    // there is no entry to return to.
    for (const char* language : {"en", "fr"}) {
        if (QLatin1String(language) == QLatin1String("fr"))
            window.Lng_LangId->SetLanguageIndex(0);
        // The loop variable is captured by reference, which holds because ShowOptions below
        // returns only after these steps have rejected the dialog.
        QTimer::singleShot(0, &dialog, [&] {
            test::Settle(dialog);
            // Xvfb's screen has room for every tab's whole name: the dialog
            // opens as wide as they need, not wider (shorter names later
            // leave it as it is).
            const QTabBar* tabs = dialog.PgCtrl_settings->tabBar();
            EXPECT_EQ(dialog.PgCtrl_settings->elideMode(), Qt::ElideNone);
            if (QLatin1String(language) == QLatin1String("en"))
                EXPECT_LE(dialog.width(), tabs->sizeHint().width() + 60);
            // The last tab lying inside the bar means those before it do too.
            EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(tabs->count() - 1))) << language;
            for (int i = 0; i < dialog.PgCtrl_settings->count(); ++i) {
                dialog.PgCtrl_settings->setCurrentIndex(i);
                QCoreApplication::processEvents();
                // The page number is padded to two digits, as in options_en_00, so that the eleven
                // pictures sort in page order.
                EXPECT_TRUE(dialog.grab().save(
                    test::ScreenFile(QStringLiteral("options_%1_%2").arg(language).arg(i, 2, 10, QLatin1Char('0')))));
            }
            dialog.reject();
        });
        dialog.ShowOptions(*window.FSettings, nullptr, 0, window.FTemplates.get());
    }
    // The translation stays on the dialog after it has been closed, so the first tab can still be
    // read in French.
    EXPECT_EQ(dialog.PgCtrl_settings->tabText(0), QString::fromUtf8("Général"));
}

}  // namespace
}  // namespace kf
