/*
 * Builds the options dialog in code, fills it from the program's settings, and writes the result
 * back on OK or restores a snapshot on Cancel. Plain settings travel through kBindings, which
 * pairs a setting with a control by object name; values that need conversion go through getter and
 * setter pairs of the form. ShowOptions drives one run: it takes the snapshot, fills the lists,
 * loads the controls, runs the dialog modally, then stores or undoes. Theme, preview flip, text
 * styles, reset and added menu templates act on live objects while the dialog is open, so the
 * handlers test m_settings, which is set for the length of a run.
 */
#include "app/dialogs/F_Options.h"

#include <filesystem>
#include <system_error>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <limits>

#include "app/C_BrowseFolder.h"
#include "app/C_LangPack.h"
#include "app/C_NetUpdater.h"
#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/event_sounds.h"
#include "app/Lang_langChoice.h"
#include "app/control_binding.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/file_dialogs.h"
#include "app/html_text.h"
#include "app/min_sec_spin_box.h"
#include "app/video_choice_texts.h"
#include "engine/burn/U_EngineBase.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/language_tables.h"
#include "model/menu_templates.h"
#include "model/template_check.h"
#include "text/type_setting.h"

namespace kf {

// Points to the first dialog constructed. A later instance leaves it alone, and the destructor
// clears it only when it still refers to the dialog being destroyed.
TFrm_Options* Frm_Options = nullptr;

namespace {

// Ts_Options: the texts the dialog's code shows.
const QStringList kOptionsTexts = {
    QStringLiteral("%d MB"),
    QStringLiteral("Select folder"),
    QStringLiteral("Please select the working folder:"),
    QStringLiteral(
        "This will reset all settings to their default values. Do you want to continue?"),
    QStringLiteral("Audio boost - Max. Gain %d dB"),
    QStringLiteral("Audio boost"),
    QStringLiteral("All supported audio formats"),
    QStringLiteral("Mpeg audio (mp3, mp2, mp1, mpa)"),
    QStringLiteral("Ogg Vorbis (ogg)"),
    QStringLiteral("Mpeg4-AAC (aac, m4a)"),
    QStringLiteral("Wave (wav)"),
    QStringLiteral("Windows Media (wma, asf)"),
    QStringLiteral("Monkey Audio (ape)"),
    QStringLiteral("DVD audio (ac3)"),
    QStringLiteral("Musepack (mpc)"),
    QStringLiteral("Any files (*.*)"),
    QStringLiteral("Select a sound file for %s"),
    QStringLiteral("The folder \"%s\" doesn't exist."),
    QStringLiteral("If you continue, this folder will be created."),
    QStringLiteral("Are you sure?"),
    QStringLiteral("Creating folder"),
    QStringLiteral("The folder \"%s\" cannot be created: %s"),
    QStringLiteral("Chapter #<c>"),
    QStringLiteral("Element location"),
    QStringLiteral("Default value"),
    QStringLiteral("My DVD"),
    QStringLiteral("The menu template \"%s\" cannot be used: %s"),
    QStringLiteral("The template holds no menu page"),
};

// TS_MenuDefaults: per default text of the settings, its place and its English value.
const QStringList kMenuDefaults = {
    QStringLiteral("\"Play\" button"),        QStringLiteral("Play"),
    QStringLiteral("\"Back\" button"),        QStringLiteral("Menu"),
    QStringLiteral("\"Chapters\" button"),    QStringLiteral("Chapters"),
    QStringLiteral("\"Settings\" button"),    QStringLiteral("Settings"),
    QStringLiteral("\"No subtitle\" button"), QStringLiteral("No subtitle"),
    QStringLiteral("Settings menu title"),    QStringLiteral("Settings"),
    QStringLiteral("Chapter menu title"),     QStringLiteral("Chapters"),
};

// The sound filters: a text of Ts_Options and its patterns.
const std::pair<const char*, const char*> kSoundFilters[] = {
    {"All supported audio formats", "*.mp? *.ogg *.aac *.m4a *.wav *.wma *.asf *.ape *.ac3 *.mpc"},
    {"Mpeg audio (mp3, mp2, mp1, mpa)", "*.mp?"},
    {"Ogg Vorbis (ogg)", "*.ogg"},
    {"Mpeg4-AAC (aac, m4a)", "*.aac *.m4a"},
    {"Wave (wav)", "*.wav"},
    {"Windows Media (wma, asf)", "*.wma *.asf"},
    {"Monkey Audio (ape)", "*.ape"},
    {"DVD audio (ac3)", "*.ac3"},
    {"Musepack (mpc)", "*.mpc"},
    {"Any files (*.*)", "*"},
};

// One sound event's row on the Sound events page. Four members are object names given to the
// header label, path field, browse button and play button; headerText is the English caption of
// the header.
struct SoundGroup {
    const char* header;
    const char* headerText;
    const char* edit;
    const char* browse;
    const char* play;
};
// The position in this table is the index into SoundHeaders, SoundEdits, SoundBrowse and
// SoundPlay. The loops over those arrays use the literal 5, so a new event means changing the
// arrays, the loops and the grid rows together.
const SoundGroup kSoundGroups[5] = {
    {"hd_OnCompletion", "Process Completed", "Vp_OnCompletion", "bt_browse_oncompletion",
     "bt_play_oncompletion"},
    {"hd_OnQuestion", "Question", "Vp_OnQuestion", "bt_browse_onquestion", "bt_play_OnQuestion"},
    {"hd_OnMediaRequired", "Writable DVD Required", "Vp_OnMediaRequired",
     "bt_browse_onmediarequired", "bt_play_OnMediaRequired"},
    {"hd_OnProblemDetected", "Problem Detected", "Vp_OnProblemDetected", "bt_browse_OnProblem",
     "bt_play_OnProblem"},
    {"hd_OnUpdateAvailable", "Update Available", "Vp_OnUpdateAvailable", "bt_browse_onupdate",
     "bt_play_OnUpdateAvailable"},
};

// Which control shows which setting. The object names are the language
// files' keys and stay as they are; the table, not name likeness, binds.
constexpr const char* kSetElsewhere = "edited by code of the dialog, not through a control";
constexpr const char* kPerTitle = "no page offers it; each title's own value is edited in the tree";
// Reason given for settings whose controls BuildControls creates without a caption or entries and
// hides at once. Their stored values are not touched through the dialog.
constexpr const char* kHiddenUnbound = "its control is kept hidden, bound to nothing";
// Bound names a setting and the control that holds it directly. BoundThroughForm adds a form
// property between them: "deinterleave_method" goes through deinterleave_method() and
// Setdeinterleave_method(), which turn list positions into stored values. Unbound records why a
// setting has no control. Spelling matters, since some pairs differ in case, such as
// Burn_delete_files and Burn_Delete_Files.
const TSettingBinding kBindings[] = {
    // General
    Bound("Gen_Workingfolder", "Gen_WorkingFolder"),
    Unbound("Gen_MRU_Pathes", "remembered by the file dialogs as folders are used"),
    Bound("Gen_CheckForUpdate", "Gen_CheckForUpdate"),
    Bound("Gen_BypassPromptForUpdateDialog", "Gen_BypassPromptForUpdateDialog"),
    Bound("Gen_Theme", "Gen_Theme"),
    Bound("Gen_FlipPreview", "Gen_FlipPreview"),
    Bound("Gen_RememberLastOpenedFolder", "Gen_RememberLastOpenedFolder"),
    Bound("Gen_Default_Project_Name", "Gen_Default_Project_Name"),
    // Chapters
    Bound("Chap_AutoInsertChapter", "chap_autoinsertchapter"),
    Bound("Chap_dont_insert_in_small_segments", "Chap_dont_insert_in_small_segments"),
    BoundThroughForm("Chap_Duration_Ms", "Chap_Duration_Ms", "sp_chap_duration"),
    BoundThroughForm("Chap_Minimum_Segment_Duration_Ms", "Chap_Minimum_Segment_Duration_Ms",
                     "sp_min_chap_duration"),
    Bound("Chap_name_format", "Chap_name_format"),
    // Menu
    Bound("Auth_Auto_Start", "Auth_Auto_Start"),
    Unbound("Auth_Integrate_Menu", "no page offers it; kept for the settings file"),
    Bound("Auth_Sequential_Playback", "Auth_Sequential_Playback"),
    Bound("Auth_Loop_Playback", "Auth_Loop_Playback"),
    Bound("Auth_direct_tt_play", "Auth_direct_tt_play"),
    BoundThroughForm("menu_template_name", "menu_template_name", "cb_default_menu_template"),
    Unbound("menu_defaults_asString", kSetElsewhere),  // VST5, StoreMenuDefaults
    Unbound("menu_template_files", kSetElsewhere),     // bt_browse_menu_template
    BoundThroughForm("menu_text_reduction", "menu_text_reduction", "cb_text_reduction"),
    // TV format
    Bound("TvFmt_Video_Standard", "TvFmt_video_standard"),
    Bound("TvFmt_TV_Screen", "TvFmt_tv_screen"),
    Unbound("TvFmt_Constant_video_Standard", "no page offers it; read as titles are added"),
    Unbound("TvFmt_Constant_TV_Screen", "no page offers it; read as titles are added"),
    BoundThroughForm("img_output_resolution", "img_output_resolution", "cb_DvdRes"),
    // Burning
    Bound("Burn_On_Dvd", "Burn_On_Dvd"),
    BoundThroughForm("Burn_Writer", "burn_writer", "dvd_writers_list"),
    Bound("Burn_AddOriginalFilesToDvd", "Burn_AddOriginalFilesToDvd"),
    BoundThroughForm("Burn_Speed", "burn_speed", "dvd_speed_list"),
    Bound("Burn_delete_files", "Burn_Delete_Files"),
    Bound("Burn_Send_Stats", "Burn_Send_Stats"),
    Bound("Burn_Dont_Eject_At_Completion", "Burn_Dont_Eject_At_Completion"),
    Bound("Burn_SAO_Options", "Burn_SAO_Options"),
    // Subtitles
    BoundThroughForm("Stt_default_language", "Stt_default_language", "cb_stt_language"),
    Bound("Stt_auto_select_on_dvd", "stt_auto_select_on_dvd"),
    Unbound("Stt_TypeSettings", "edited in place by the text style dialog"),
    // Audio
    BoundThroughForm("Aud_default_language", "Aud_default_language", "cb_aud_language"),
    Bound("Aud_format", "aud_format"),
    Bound("Aud_auto_select_on_dvd", "aud_auto_select_on_dvd"),
    Bound("Aud_no_fix_gaps", "Aud_no_fix_gaps"),
    Bound("Aud_Compressor", "Aud_Compressor"),
    Bound("Aud_Compressor_MaxGain", "Aud_Compressor_MaxGain"),
    // Encoding
    BoundThroughForm("Enc_target_size", "Enc_target_size", "CbTargetSize"),
    BoundThroughForm("Enc_Conversion_priority", "Enc_Conversion_priority", "Cb_Conv_Priority"),
    BoundThroughForm("Enc_video_qmin", "Enc_video_qmin", "cb_enc_quality"),
    Bound("enc_Log_Engine_Messages", "enc_Log_Engine_Messages"),
    // Video processing
    BoundThroughForm("img_processing.deinterleave_method", "deinterleave_method",
                     "cb_deinterleave_method"),
    Bound("img_processing.padding_method", "padding_method"),
    Unbound("img_processing.resample_method", kHiddenUnbound),
    Unbound("img_processing.deblock", kHiddenUnbound),
    Unbound("img_processing.dering", kHiddenUnbound),
    Unbound("img_processing.auto_brightness", kHiddenUnbound),
    Unbound("img_processing.denoise", kHiddenUnbound),
    Unbound("img_processing.crop_top", kPerTitle),
    Unbound("img_processing.crop_left", kPerTitle),
    Unbound("img_processing.crop_right", kPerTitle),
    Unbound("img_processing.crop_bottom", kPerTitle),
    Unbound("img_processing.pad_top", kPerTitle),
    Unbound("img_processing.pad_left", kPerTitle),
    Unbound("img_processing.pad_right", kPerTitle),
    Unbound("img_processing.pad_bottom", kPerTitle),
    Unbound("img_processing.pad_color", kPerTitle),
    Unbound("img_processing.Queue_Pos", "no page offers it; kept for the settings file"),
    // Sound events
    BoundThroughForm("Vp_PlaySoundEvents", "Vp_PlaySoundEvents", "ckPlaySoundEvents"),
    Bound("Vp_OnCompletion", "Vp_OnCompletion"),
    Bound("Vp_OnQuestion", "Vp_OnQuestion"),
    Bound("Vp_OnMediaRequired", "Vp_OnMediaRequired"),
    Bound("Vp_OnProblemDetected", "Vp_OnProblemDetected"),
    Bound("Vp_OnUpdateAvailable", "Vp_OnUpdateAvailable"),
    Unbound("Vp_AudioDevice", "no page offers a device; set in the settings file"),
};

// Limits in megabytes applied both when a size is read from the text and when one is shown, so 100
// becomes 200 and 9000 becomes 8500.
constexpr int kMinTargetSize = 200;
constexpr int kMaxTargetSize = 8500;
// This size and the next belong to entries 0 and 1 of the target size list. A stored value equal
// to one of them selects the entry; other values appear as typed text.
constexpr int kDvd5Size = 4300;
constexpr int kDvd9Size = 8100;
// Put into the size field when the user picks the "Custom" entry, giving a number to edit in place
// of the entry's caption.
const QString kCustomSize = QStringLiteral("4400");
// Seconds. It is the step of both chapter time fields and also the smallest chapter interval,
// while the minimum video length may go down to 0.
constexpr int kChapterStep = 15;
// Red, green and blue of the background given to rows 0, 2, 4 and so on of the menu text list.
constexpr int kEvenRowColor[3] = {239, 221, 73};
// Item data on column 1 of the menu text list: true once the user has changed the row's text.
// StoreMenuDefaults copies just the rows marked this way.
constexpr int kModifiedRole = Qt::UserRole;
// Item data on column 1 holding the text last accepted, against which VST5NewText tells a real
// edit from a change of font or data.
constexpr int kOldTextRole = Qt::UserRole + 1;
constexpr int kTemplateIconWidth = 45;

// The chapter-name hint, in the hint markup.
const QString kChapterNameHint = QStringLiteral(
    "<b>Automatic chapter naming</b><br>"
    "Variables in the chapter names:<br>"
    "&lt;c&gt; chapter number<br>&lt;cc&gt; chapter count<br>"
    "&lt;p&gt; page number<br>&lt;pp&gt; page count<br>"
    "&lt;fb&gt; first chapter number in page<br>&lt;lb&gt; last chapter number in page");

// Sets the object name and returns the same pointer with its own type, so a control can be
// created, named and assigned in one expression. The names must match those in kBindings.
template <typename W>
W* Named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Creates a named combo box. Lists whose entries depend on the run, such as the burners and menu
// templates, are created empty here and filled later.
QComboBox* List(QWidget* parent, const char* name, const QStringList& items = {})
{
    auto* box = Named(new QComboBox(parent), name);
    box->addItems(items);
    return box;
}

// Shows the hint markup of the widgets it watches as rich text.
class HtmlHintFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Replaces the standard tooltip with one converted to rich text. Other events pass through
    // untouched.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || e->type() != QEvent::ToolTip)
            return false;
        // The hint appears when the property is missing or true; a widget switches its hint off by
        // setting ShowHint to false.
        const QVariant show = w->property("ShowHint");
        if (!show.isValid() || show.toBool())
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(),
                               TmsToRichText(w->toolTip()), w);
        // The event counts as handled even when no hint is shown. Otherwise the widget would go on
        // to show its raw markup as an ordinary tooltip.
        return true;
    }
};

// Ctrl+Tab and Ctrl+Shift+Tab turn the pages from whichever field has the
// focus: lists, combo boxes and text fields of a page would otherwise keep
// the keys and hold the user on that page. Watches the application while the
// pages live, and acts only for keys sent into their window.
class PageCycleKeys : public QObject {
public:
    // The tab widget becomes the parent, so the filter is deleted with the pages, and Qt drops a
    // deleted object from the application's filters.
    explicit PageCycleKeys(QTabWidget* pages) : QObject(pages), m_pages(pages)
    {
        // Installed on the application because a filter on the tab widget alone would not see keys
        // sent directly to the fields inside its pages.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Both event types matter: a key may first be offered as a shortcut override and then
        // arrive as a key press. Only the press turns the page.
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
            return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        // Shift+Tab normally arrives as Key_Backtab, so both key codes are accepted as long as
        // Ctrl is held.
        if (!(key->modifiers() & Qt::ControlModifier) ||
            (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab))
            return false;
        const auto* w = qobject_cast<QWidget*>(watched);
        // Since the filter sees the whole application, keys for other windows are let through, as
        // are keys arriving while the pages are hidden.
        if (!w || w->window() != m_pages->window() || !m_pages->isVisible())
            return false;
        if (e->type() == QEvent::ShortcutOverride) {
            // No shortcut takes the keys: they come back as a key press.
            e->accept();
            return true;
        }
        // Either the Backtab code or a held Shift means backwards, which covers platforms that
        // report Shift+Tab as Key_Tab with the modifier.
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        const int count = m_pages->count();
        int page = m_pages->currentIndex();
        for (int step = 0; step < count; ++step) {
            // Adding count - 1 instead of subtracting 1 keeps the remainder from going negative.
            // With 11 pages, going back from page 0 gives (0 + 10) % 11 = 10, and going forward
            // from page 10 gives 11 % 11 = 0.
            page = (page + (back ? count - 1 : 1)) % count;
            // Disabled and hidden tabs are skipped. The loop makes at most count steps, so if no
            // other tab can be shown it comes round to the current page and stops.
            if (m_pages->isTabEnabled(page) && m_pages->isTabVisible(page))
                break;
        }
        m_pages->setCurrentIndex(page);
        // A field of the page left behind hands the focus to the page tabs,
        // so the arrow keys and Tab act where the user looks.
        QWidget* focus = QApplication::focusWidget();
        // Focus moves to the tab bar when nothing has it, or when it is still inside the tab
        // widget but outside the page now shown. Focus on the dialog's own buttons, such as OK,
        // stays where it is.
        if (!focus || (m_pages->currentWidget() && !m_pages->currentWidget()->isAncestorOf(focus) &&
                       m_pages->isAncestorOf(focus) && focus != m_pages->tabBar()))
            m_pages->tabBar()->setFocus(Qt::TabFocusReason);
        // Consumes the key so that the field that had the focus does not also act on it.
        return true;
    }

private:
    // Also the parent of this object, so the pointer stays valid as long as the filter exists.
    QTabWidget* m_pages;
};

// Only the default value of a menu text is edited.
class ValueColumnDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Returning no editor makes a cell read-only. This is needed because Qt::ItemIsEditable is set
    // for a whole row, which would otherwise make the location column editable too.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        return index.column() == 1 ? QStyledItemDelegate::createEditor(parent, option, index)
                                   : nullptr;
    }
};

}  // namespace

// The settings' plain values and those kept apart.
struct TFrm_Options::Snapshot {
    // A copy of the value part of the settings, assigned back in one go on Cancel. The members
    // below are read and restored through accessors of their own.
    TReelforgeSettingsValues values;
    int64_t chapterMs = 0;
    QString writer;
    QString menuDefaults;
    // A separate copy is needed because the text style dialog edits the settings' own list in
    // place.
    TTypeSettingList styles;
    TImageProcessing processing;
};

// Creates the text stores before BuildControls, then hooks the dialog into the main window.
// Without a main window the dialog still builds, but it has no theme list, no sounds and no update
// site.
TFrm_Options::TFrm_Options(TFrm_ReelforgeMain* main) : QDialog(main), m_main(main)
{
    setObjectName(QStringLiteral("Frm_Options"));
    setWindowTitle(QStringLiteral("Options"));
    resize(391, 407);
    Ts_Options = new TTextStorage(QStringLiteral("Ts_Options"), kOptionsTexts, this);
    Ts_Options->setObjectName(QStringLiteral("Ts_Options"));
    TS_MenuDefaults = new TTextStorage(QStringLiteral("TS_MenuDefaults"), kMenuDefaults, this);
    TS_MenuDefaults->setObjectName(QStringLiteral("TS_MenuDefaults"));
    BrowseFolder = new TBrowseFolder(this);
    BrowseFolder->setObjectName(QStringLiteral("BrowseFolder"));
    BrowseFolder->SetFlags(BF_EDITBOX | BF_NEWDIALOGSTYLE | BF_USENEWUI | BF_RETURNONLYFSDIRS |
                           BF_STATUSTEXT);
    BuildControls();
    if (!Frm_Options)
        Frm_Options = this;
    if (m_main) {
        // Must follow BuildControls, which creates Language_Choice.
        Language_Choice->SetLanguageList(m_main->Lng_LangId);
        // The window may outlive the dialog (or go first, its hooks with it).
        const QPointer<TFrm_Options> self(this);
        // The hook hands over the main window's current settings, burner and templates at each
        // call, so nothing is remembered from the time of construction.
        m_main->OpenOptionsDialog = [self](int page) {
            if (self)
                self->ShowOptions(*self->m_main->FSettings, self->m_main->FBurner.get(), page,
                                  self->m_main->FTemplates.get());
        };
        // Once the dialog is gone the hook falls back to VideoChoiceTexts, the same texts that
        // first filled the lists. While it lives, the answer comes from the lists themselves.
        m_main->VideoChoiceEntries = [self](TVideoChoiceList list) {
            return self ? self->VideoChoiceEntries(list) : VideoChoiceTexts(list);
        };
    }
}

TFrm_Options::~TFrm_Options()
{
    if (Frm_Options == this)
        Frm_Options = nullptr;
}

// Looks up the dialog's text by its English wording, so a string passed here should match an entry
// of kOptionsTexts letter for letter.
QString TFrm_Options::Tr(const char* English) const
{
    return Ts_Options->Translate(QString::fromUtf8(English));
}

TBindingTable TFrm_Options::Bindings()
{
    return kBindings;
}

// Null when the dialog has no main window or the main window holds no sound player, so callers
// test the result before use.
TEventSounds* TFrm_Options::Sounds() const
{
    return m_main ? m_main->FSounds.get() : nullptr;
}

// Uses the main window's file dialogs if there is a main window, otherwise passes an empty
// pointer. The empty pointer is static so that it outlasts the call.
IFileDialogs& TFrm_Options::Dialogs() const
{
    static const std::shared_ptr<IFileDialogs> none;
    return DialogsOrQt(m_main ? m_main->FileDialogs : none);
}

// Creates every page in a fixed order. That order gives the page numbers ShowOptions accepts, from
// 0 for General to 10 for Sound events, so inserting a page in the middle shifts the numbers
// callers use.
void TFrm_Options::BuildControls()
{
    auto* outer = new QVBoxLayout(this);
    PgCtrl_settings = Named(new QTabWidget(this), "PgCtrl_settings");
    // Not stored, since the object belongs to the tab widget passed to it.
    new PageCycleKeys(PgCtrl_settings);
    outer->addWidget(PgCtrl_settings, 1);
    auto* buttons = new QHBoxLayout();
    BtReset = Named(new QPushButton(QStringLiteral("Reset to defaults"), this), "BtReset");
    BtOk = Named(new QPushButton(QStringLiteral("OK"), this), "BtOk");
    BtCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "BtCancel");
    BtOk->setDefault(true);
    buttons->addWidget(BtReset);
    buttons->addStretch(1);
    buttons->addWidget(BtOk);
    buttons->addWidget(BtCancel);
    outer->addLayout(buttons);
    connect(BtOk, &QPushButton::clicked, this, &TFrm_Options::BtOkClick);
    connect(BtCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtReset, &QPushButton::clicked, this, &TFrm_Options::BtResetClick);

    // Adds a page at the end of the tabs, so the order of the blocks below is the order of the
    // tabs.
    const auto page = [this](const char* name, const char* caption) {
        auto* w = Named(new QWidget(PgCtrl_settings), name);
        PgCtrl_settings->addTab(w, QString::fromLatin1(caption));
        return w;
    };
    const auto label = [](QWidget* parent, const char* name, const char* text) {
        return Named(new QLabel(QString::fromUtf8(text), parent), name);
    };
    const auto check = [](QWidget* parent, const char* name, const char* text) {
        return Named(new QCheckBox(QString::fromUtf8(text), parent), name);
    };

    // 0 General
    {
        QWidget* p = page("Pg_General", "General");
        auto* l = new QVBoxLayout(p);
        l->addWidget(label(p, "lb_working_folder", "Working Folder:"));
        auto* row = new QHBoxLayout();
        Gen_WorkingFolder = Named(new QLineEdit(p), "Gen_WorkingFolder");
        Bt_Browse_Working_Folder =
            Named(new QPushButton(QStringLiteral("..."), p), "Bt_Browse_Working_Folder");
        row->addWidget(Gen_WorkingFolder, 1);
        row->addWidget(Bt_Browse_Working_Folder);
        l->addLayout(row);
        QCheckBox* remember = check(p, "Gen_RememberLastOpenedFolder", "Remember last folder");
        remember->setToolTip(QStringLiteral(
            "If checked, browsing start from the last opened folder, else from default location"));
        l->addWidget(remember);
        Gen_FlipPreview = check(p, "Gen_FlipPreview", "Flip preview");
        l->addWidget(Gen_FlipPreview);
        Gen_CheckForUpdate = check(p, "Gen_CheckForUpdate", "Check internet for updates regularly");
        l->addWidget(Gen_CheckForUpdate);
        l->addWidget(check(p, "Gen_BypassPromptForUpdateDialog", "Do not prompt for updates"));
        l->addWidget(label(p, "LbThemeListTitle", "Theme"));
        Gen_Theme = Named(new QListWidget(p), "Gen_Theme");
        l->addWidget(Gen_Theme, 1);
        connect(Bt_Browse_Working_Folder, &QPushButton::clicked, this,
                &TFrm_Options::Bt_Browse_Working_FolderClick);
        // Uses clicked, not toggled: loading the settings into the box emits toggled but not
        // clicked, so only the user's own click changes the live setting and redraws the preview.
        connect(Gen_FlipPreview, &QCheckBox::clicked, this, &TFrm_Options::Gen_FlipPreviewChange);
        // Reacts to a click on an item and not to selection by code, so rebuilding the list in
        // FormActivate does not apply a theme. Code that wants the theme applied calls
        // Gen_ThemeClick itself.
        connect(Gen_Theme, &QListWidget::itemClicked, this, &TFrm_Options::Gen_ThemeClick);
    }
    // 1 Language
    {
        QWidget* p = page("Pg_Language", "Language");
        auto* l = new QVBoxLayout(p);
        Language_Choice = Named(new TLanguageChoice(p), "Language_Choice");
        l->addWidget(Language_Choice, 1);
    }
    // 2 Chapters
    {
        QWidget* p = page("Pg_Chapters", "Chapters");
        auto* l = new QGridLayout(p);
        chap_autoinsertchapter = check(p, "chap_autoinsertchapter", "Insert Chapter every");
        l->addWidget(chap_autoinsertchapter, 0, 0);
        sp_chap_duration = Named(new MinSecSpinBox(p), "sp_chap_duration");
        // The lower limit means a stored interval below 15 seconds is shown as 15 seconds and, on
        // OK, read back as 15000 ms.
        sp_chap_duration->setRange(kChapterStep, std::numeric_limits<int32_t>::max());
        sp_chap_duration->setSingleStep(kChapterStep);
        sp_chap_duration->setValue(kChapterStep);
        l->addWidget(sp_chap_duration, 0, 1);
        l->addWidget(label(p, "Lb_minutes1", "M:S"), 0, 2);
        Chap_dont_insert_in_small_segments =
            check(p, "Chap_dont_insert_in_small_segments", "For videos longer than");
        l->addWidget(Chap_dont_insert_in_small_segments, 1, 0);
        sp_min_chap_duration = Named(new MinSecSpinBox(p), "sp_min_chap_duration");
        sp_min_chap_duration->setRange(0, std::numeric_limits<int32_t>::max());
        sp_min_chap_duration->setSingleStep(kChapterStep);
        l->addWidget(sp_min_chap_duration, 1, 1);
        l->addWidget(label(p, "Lb_minutes2", "M:S"), 1, 2);
        l->addWidget(label(p, "Label2", "Automatic chapter naming"), 2, 0);
        Chap_name_format = Named(new QLineEdit(p), "Chap_name_format");
        Chap_name_format->setToolTip(kChapterNameHint);
        // The hint text contains markup, which the filter converts before showing. The dialog owns
        // the filter.
        Chap_name_format->installEventFilter(new HtmlHintFilter(this));
        l->addWidget(Chap_name_format, 2, 1, 1, 2);
        l->setRowStretch(3, 1);
        // Uses toggled so that the dependent fields follow changes made by code as well as by the
        // user, for instance when the settings are loaded.
        for (QCheckBox* box : {chap_autoinsertchapter, Chap_dont_insert_in_small_segments})
            connect(box, &QCheckBox::toggled, this, &TFrm_Options::UpdateDependentControls);
    }
    // 3 Menu
    {
        QWidget* p = page("Pg_Authoring", "Menu");
        auto* l = new QVBoxLayout(p);
        l->addWidget(label(p, "lbl_default_template", "Default template"));
        auto* row = new QHBoxLayout();
        cb_default_menu_template = List(p, "cb_default_menu_template");
        cb_default_menu_template->setMaxVisibleItems(4);
        // The icon height follows the proportions of the menu thumbnails. Multiplying before
        // dividing keeps the integer division from rounding the ratio down first.
        cb_default_menu_template->setIconSize(QSize(
            kTemplateIconWidth,
            kTemplateIconWidth * TMenu_Templates::kThumbHeight / TMenu_Templates::kThumbWidth));
        bt_browse_menu_template =
            Named(new QPushButton(QStringLiteral("..."), p), "bt_browse_menu_template");
        row->addWidget(cb_default_menu_template, 1);
        row->addWidget(bt_browse_menu_template);
        l->addLayout(row);
        l->addWidget(label(p, "lbl_text_redux", "If a text label is too large in the menu ?"));
        // The entry's position is the stored value, so the order must agree with the constants
        // that begin at MTR_ASK.
        cb_text_reduction = List(
            p, "cb_text_reduction",
            {QStringLiteral("Ask (a messagebox will pop to ask you what to do)"),
             QStringLiteral("Reduce the text (the size of the font will be reduced)"),
             QStringLiteral("Crop the text (letters will be removed)"),
             QStringLiteral("Ignore (do nothing, some part of the text may not appear)"),
             QStringLiteral("Fail (cancel the conversion and highlight the problematic text)")});
        l->addWidget(cb_text_reduction);
        l->addWidget(label(p, "lbl_default_text_labels", "Default values for text labels"));
        VST5 = Named(new QTreeWidget(p), "VST5");
        VST5->setColumnCount(2);
        VST5->setHeaderLabels(
            {QStringLiteral("Element location"), QStringLiteral("Default value")});
        VST5->setRootIsDecorated(false);
        VST5->header()->resizeSection(0, 110);
        VST5->header()->setSectionResizeMode(0, QHeaderView::Fixed);
        VST5->header()->resizeSection(1, 210);
        // The view does not take ownership of a delegate; naming it as the parent has the delegate
        // deleted with it.
        VST5->setItemDelegate(new ValueColumnDelegate(VST5));
        VST5->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::SelectedClicked);
        l->addWidget(VST5, 1);
        struct Play {
            const char* name;
            const char* text;
            const char* hint;
        };
        const Play plays[] = {
            {"Auth_Auto_Start", "Auto-start playback",
             "Skip menu when DVD is inserted, and start immediately the playback"},
            {"Auth_Loop_Playback", "Loop playback",
             "When the last title finishes to play, the first title will play if this option is "
             "set"},
            {"Auth_Sequential_Playback", "Play videos one after the other",
             "Play all video segments in sequence without returning to the menu"},
            {"Auth_direct_tt_play", "Skip root menu",
             "When selecting a title in the Titles menu, the title will play immediately if this "
             "option is "
             "checked"},
        };
        for (const Play& play : plays)
            check(p, play.name, play.text)->setToolTip(QString::fromUtf8(play.hint));
        for (const Play& play : plays)
            l->addWidget(p->findChild<QCheckBox*>(QString::fromLatin1(play.name)));
        connect(bt_browse_menu_template, &QPushButton::clicked, this,
                &TFrm_Options::bt_browse_menu_templateClick);
        // itemChanged is also emitted for changes made by code, so code that fills or marks rows
        // blocks the list's signals while it works.
        connect(VST5, &QTreeWidget::itemChanged, this, &TFrm_Options::VST5NewText);
    }
    // 4 TV format
    {
        QWidget* p = page("Pg_TvFormat", "TV Format");
        auto* l = new QVBoxLayout(p);
        l->addWidget(label(p, "lb_video_standard_title", "Video Standard"));
        TvFmt_video_standard =
            List(p, "TvFmt_video_standard", VideoChoiceTexts(TVideoChoiceList::TvStandards));
        l->addWidget(TvFmt_video_standard);
        l->addWidget(label(p, "LbHAlfD1Choicetitle", "DVD Resolution"));
        cb_DvdRes = List(p, "cb_DvdRes", VideoChoiceTexts(TVideoChoiceList::OutputResolutions));
        l->addWidget(cb_DvdRes);
        l->addWidget(label(p, "lb_tv_screen_title", "TV Screen"));
        TvFmt_tv_screen = List(p, "TvFmt_tv_screen", VideoChoiceTexts(TVideoChoiceList::TvScreens));
        l->addWidget(TvFmt_tv_screen);
        l->addStretch(1);
    }
    // 5 Burning
    {
        QWidget* p = page("PG_Burning", "Burning");
        auto* l = new QVBoxLayout(p);
        l->addWidget(check(p, "Burn_On_Dvd", "Burn result to DVD"));
        auto* row = new QHBoxLayout();
        // Left empty here; ShowOptions fills it from the burner at each run and stores the device
        // as the item data that burn_writer returns.
        dvd_writers_list = List(p, "dvd_writers_list");
        // The speeds are spelled as the settings and the burner spell them.
        dvd_speed_list = List(p, "dvd_speed_list",
                              {QStringLiteral("Max"), QStringLiteral("x18"), QStringLiteral("x16"),
                               QStringLiteral("x12"), QStringLiteral("x10"), QStringLiteral("x8"),
                               QStringLiteral("x6"), QStringLiteral("x4"), QStringLiteral("x2.4"),
                               QStringLiteral("x2"), QStringLiteral("x1")});
        dvd_speed_list->setToolTip(QStringLiteral("Writing speed "));
        row->addWidget(dvd_writers_list, 1);
        row->addWidget(dvd_speed_list);
        l->addLayout(row);
        l->addWidget(
            check(p, "Burn_AddOriginalFilesToDvd", "Add original files to DVD (if possible)"));
        l->addWidget(check(p, "Burn_Delete_Files", "Delete folder after successful burn"));
        // Nothing is ever sent: the box stays only so that the stored value
        // of older settings files goes back unchanged.
        QCheckBox* sendStats =
            check(p, "Burn_Send_Stats", "Send burn statistics to QEL online database");
        sendStats->setVisible(false);
        l->addWidget(sendStats);
        l->addWidget(
            check(p, "Burn_Dont_Eject_At_Completion", "Do not eject disc when burn is complete"));
        l->addWidget(label(p, "lb_SAOOptions", "SAO options on DVD-R"));
        l->addWidget(
            List(p, "Burn_SAO_Options",
                 {QStringLiteral("Automatic (recommended)"),
                  QStringLiteral("Force SAO (will stop in case of failure)"),
                  QStringLiteral("Force packet writing (will stop in case of failure)"),
                  QStringLiteral("Prefer SAO (try SAO, then packet writing)"),
                  QStringLiteral("Prefer packet writing (try packet writing, then SAO)")}));
        l->addWidget(label(p, "lbl_dvd_volume_name", "Default DVD Label"));
        Gen_Default_Project_Name = Named(new QLineEdit(p), "Gen_Default_Project_Name");
        Gen_Default_Project_Name->setToolTip(
            QStringLiteral("Type here the text to use as default for the Title of the DVD menu, "
                           "and for the DVD Media "
                           "Label. Leave this field empty to use the First file name."));
        l->addWidget(Gen_Default_Project_Name);
        l->addStretch(1);
    }
    // 6 Subtitles
    {
        QWidget* p = page("Pg_Subtitles", "Subtitles");
        auto* l = new QVBoxLayout(p);
        l->addWidget(label(p, "lb_def_stt_lang_title", "Default language"));
        cb_stt_language = List(p, "cb_stt_language");
        l->addWidget(cb_stt_language);
        QCheckBox* autoSelect = check(p, "stt_auto_select_on_dvd", "Auto-select default subtitle ");
        // Hidden and disabled, yet kBindings still names this control, so it has to exist under
        // this object name.
        autoSelect->setVisible(false);
        autoSelect->setEnabled(false);
        auto* bar = Named(new QToolBar(QStringLiteral("Subtitle rendering settings"), p),
                          "Tb_SttRendering");
        bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        BtStt_Rendering_Settings =
            Named(new QAction(QStringLiteral("Text subtitles rendering settings"), this),
                  "BtStt_Rendering_Settings");
        bar->addAction(BtStt_Rendering_Settings);
        l->addWidget(bar);
        l->addStretch(1);
        connect(BtStt_Rendering_Settings, &QAction::triggered, this,
                &TFrm_Options::BtStt_Rendering_SettingsClick);
    }
    // 7 Audio
    {
        QWidget* p = page("Pg_Audio", "Audio");
        auto* l = new QVBoxLayout(p);
        l->addWidget(label(p, "lb_def_aud_lang_title", "Default language"));
        cb_aud_language = List(p, "cb_aud_language");
        l->addWidget(cb_aud_language);
        QLabel* formatTitle = label(p, "lb_def_aud_format_title", "Audio format");
        QComboBox* format = List(
            p, "aud_format",
            {QStringLiteral("Automatic"), QStringLiteral("AC-3 (up to 6 Ch.)"),
             QStringLiteral("MPEG (up to 2 Ch.)"), QStringLiteral("PCM (lossless, up to 6 Ch.)")});
        // The format list stays out of the layout and out of sight, but it is bound to Aud_format
        // and so must be kept together with its entries' order.
        formatTitle->setVisible(false);
        format->setVisible(false);
        format->setEnabled(false);
        QCheckBox* autoSelect =
            check(p, "aud_auto_select_on_dvd", "Auto-select DVD player's default audio");
        autoSelect->setVisible(false);
        autoSelect->setEnabled(false);
        l->addWidget(check(p, "Aud_no_fix_gaps", "Don't check/fix audio discontinuities"));
        Aud_Compressor = check(p, "Aud_Compressor", "Audio boost");
        l->addWidget(Aud_Compressor);
        Aud_Compressor_MaxGain = Named(new QSlider(Qt::Horizontal, p), "Aud_Compressor_MaxGain");
        // Decibels. The chosen value is shown in the caption of the box above, for example "Audio
        // boost - Max. Gain 12 dB".
        Aud_Compressor_MaxGain->setRange(3, 40);
        Aud_Compressor_MaxGain->setTickPosition(QSlider::TicksAbove);
        l->addWidget(Aud_Compressor_MaxGain);
        auto* ends = new QHBoxLayout();
        ends->addWidget(label(p, "lb_verysoft", "Very soft"));
        ends->addStretch(1);
        ends->addWidget(label(p, "lb_veryloud", "Very loud"));
        l->addLayout(ends);
        l->addStretch(1);
        connect(Aud_Compressor, &QCheckBox::toggled, this, &TFrm_Options::Aud_CompressorChange);
        connect(Aud_Compressor_MaxGain, &QSlider::valueChanged, this,
                &TFrm_Options::Aud_Compressor_MaxGainChange);
    }
    // 8 Encoding
    {
        QWidget* p = page("Pg_Encoding", "Encoding");
        auto* l = new QVBoxLayout(p);
        l->addWidget(label(p, "Lb_enc_quality_title", "Encoding quality/speed"));
        // The positions are not the stored values: entries 0, 1 and 2 stand for 1, 2 and 3,
        // converted by Enc_video_qmin and its setter.
        cb_enc_quality = List(p, "cb_enc_quality",
                              {QStringLiteral("High quality / Slow encoding"),
                               QStringLiteral("Medium quality / encoding speed (Recommended)"),
                               QStringLiteral("Low quality / Fast encoding")});
        l->addWidget(cb_enc_quality);
        l->addWidget(label(p, "lb_target_size_title", "Target size"));
        CbTargetSize = List(p, "CbTargetSize",
                            {QStringLiteral("DVD-5 (4300 MB)"), QStringLiteral("DVD-9 (8100 MB)"),
                             QStringLiteral("Custom (enter value in MB)")});
        CbTargetSize->setEditable(true);
        // Without this, pressing Enter would add the typed size as a new entry. The size code
        // relies on the fixed positions 0, 1 and 2.
        CbTargetSize->setInsertPolicy(QComboBox::NoInsert);
        l->addWidget(CbTargetSize);
        l->addWidget(label(p, "lb_conv_priority_title", "Conversion priority"));
        Cb_Conv_Priority =
            List(p, "Cb_Conv_Priority",
                 {QStringLiteral("Idle"), QStringLiteral("Lowest"), QStringLiteral("Below normal"),
                  QStringLiteral("Normal"), QStringLiteral("Higher"), QStringLiteral("Highest"),
                  QStringLiteral("TimeCritical")});
        l->addWidget(Cb_Conv_Priority);
        l->addWidget(check(p, "enc_Log_Engine_Messages", "Log engine messages"));
        l->addStretch(1);
        // activated fires for a choice by the user, not for setCurrentIndex, so showing a stored
        // size does not trigger the custom value.
        connect(CbTargetSize, &QComboBox::activated, this, &TFrm_Options::CbTargetSizeItemClick);
    }
    // 9 Video processing
    {
        QWidget* p = page("Pg_ImgProcessing", "Video processing");
        auto* l = new QVBoxLayout(p);
        l->addWidget(label(p, "TBXLabel3", "De-Interlacing"));
        // The entries' order differs from the stored constants; deinterleave_method and its setter
        // translate between the two.
        cb_deinterleave_method =
            List(p, "cb_deinterleave_method",
                 {QStringLiteral("Automatic (Recommended)"), QStringLiteral("Never Deinterlace"),
                  QStringLiteral("Always Deinterlace")});
        l->addWidget(cb_deinterleave_method);
        l->addWidget(label(p, "TBXLabel4", "Video resize method"));
        padding_method =
            List(p, "padding_method", VideoChoiceTexts(TVideoChoiceList::ResizeMethods));
        l->addWidget(padding_method);
        // Kept with the form, bound to nothing.
        List(p, "cb_resample_method")->setVisible(false);
        for (const char* name :
             {"ckDeblock", "CkDering", "CkAutoBrightnessContrast", "CkVideoNoiseRedux"})
            check(p, name, "")->setVisible(false);
        l->addStretch(1);
    }
    // 10 Sound events
    {
        QWidget* p = page("Pg_SoundEvents", "Sound events");
        auto* l = new QGridLayout(p);
        ckPlaySoundEvents = check(p, "ckPlaySoundEvents", "Play Sound Events");
        l->addWidget(ckPlaySoundEvents, 0, 0, 1, 3);
        // Each event takes two grid rows: the header in row 1 + 2 * i and the field with its
        // buttons in row 2 + 2 * i. Event 4 therefore ends in row 10, and row 11 takes up the
        // remaining height.
        for (int i = 0; i < 5; ++i) {
            const SoundGroup& g = kSoundGroups[i];
            SoundHeaders[i] = label(p, g.header, g.headerText);
            SoundEdits[i] = Named(new QLineEdit(p), g.edit);
            // A path can be changed only through the browse button, which keeps free typing out of
            // the field.
            SoundEdits[i]->setReadOnly(true);
            SoundBrowse[i] = Named(new QPushButton(QStringLiteral("..."), p), g.browse);
            SoundPlay[i] = Named(new QPushButton(p), g.play);
            SoundPlay[i]->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
            l->addWidget(SoundHeaders[i], 1 + 2 * i, 0, 1, 3);
            l->addWidget(SoundEdits[i], 2 + 2 * i, 0);
            l->addWidget(SoundBrowse[i], 2 + 2 * i, 1);
            l->addWidget(SoundPlay[i], 2 + 2 * i, 2);
            connect(SoundBrowse[i], &QPushButton::clicked, this,
                    [this, i] { SelectSoundFile(SoundHeaders[i]->text(), SoundEdits[i]); });
            // A sound event without a file has nothing to play.
            connect(SoundEdits[i], &QLineEdit::textChanged, this,
                    [this] { EnablePlayButtons(true); });
            // Starting a sound disables all five play buttons, so no second one can be started
            // from here; SoundEnded enables them again when the player reports the end.
            connect(SoundPlay[i], &QPushButton::clicked, this, [this, i] {
                EnablePlayButtons(false);
                if (TEventSounds* sounds = Sounds())
                    sounds->PlaySoundFile(false, SoundEdits[i]->text());
            });
        }
        l->setRowStretch(11, 1);
        // Connected to clicked because SetVp_PlaySoundEvents sets the box itself; clicked is not
        // emitted for that, so the handler does not call itself.
        connect(ckPlaySoundEvents, &QCheckBox::clicked, this,
                &TFrm_Options::ckPlaySoundEventsClick);
    }

    // The language lists: the ISO 639 table, sorted.
    std::vector<Iso639ListItem> languages;
    Iso639FillList(languages, true, false);
    // Both lists get the same entries. Each keeps its Code2() as item data, which SelectLanguage
    // searches and SelectedLanguage returns, so the stored value does not depend on the shown
    // text.
    for (QComboBox* list : {cb_stt_language, cb_aud_language})
        for (const Iso639ListItem& item : languages)
            list->addItem(item.text, item.entry->Code2());
}

// Rebuilds the theme list whenever the window becomes active, so a theme switched elsewhere in the
// meantime is shown correctly. The event then goes on to the base class.
bool TFrm_Options::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return QDialog::event(e);
}

// ---- showing -------------------------------------------------------------------------------

bool TFrm_Options::ShowOptions(TReelforgeSettings& Settings, TBurningEngine* Burner, int Page,
                               TMenu_Templates* Templates)
{
    // Used by bt_browse_menu_templateClick, which drops the chosen files when there is no template
    // collection.
    m_templates = Templates;
    if (Templates) {
        // The template list must be filled before the settings are loaded, because the stored
        // template name is selected by looking for it among the entries.
        RefreshTemplates(*Templates);
        // RefreshTemplates enables the list whenever it has entries; this line comes after it so
        // that a scan still under way keeps the list disabled.
        cb_default_menu_template->setEnabled(cb_default_menu_template->count() > 0 &&
                                             !Templates->IsBrowsing());
    }
    m_settings = &Settings;
    // Taken before any control can change the live settings, because several handlers write to
    // them while the dialog is open.
    m_before = std::make_unique<Snapshot>();
    m_before->values = Settings;
    m_before->chapterMs = Settings.Chap_Duration_Ms();
    m_before->writer = Settings.Burn_Writer();
    m_before->menuDefaults = Settings.menu_defaults_asString();
    m_before->styles.Assign(Settings.Stt_TypeSettings());
    m_before->processing.Assign(Settings.img_processing());
    // A number outside the pages, such as -1, leaves the page shown last.
    if (Page >= 0 && Page < PgCtrl_settings->count())
        PgCtrl_settings->setCurrentIndex(Page);

    // Filled anew at each run, before the settings are loaded, so that the stored burner can be
    // found by its device. Without a burner engine the list stays empty and disabled.
    dvd_writers_list->clear();
    dvd_writers_list->setEnabled(Burner != nullptr);
    if (Burner) {
        std::vector<TBurnWriterItem> writers;
        Burner->GetWriterList(writers);
        const QIcon drive = style()->standardIcon(QStyle::SP_DriveCDIcon);
        for (const TBurnWriterItem& w : writers)
            dvd_writers_list->addItem(drive, w.Name, w.Device);
    }

    // The theme list needs its entries before the settings are loaded, since Gen_Theme is bound to
    // it. The window's own activation event comes later, once the dialog is shown.
    FormActivate();
    // A stored value that cannot be shown raises an exception; the settings are then set to their
    // defaults and loaded again. The snapshot still holds the earlier values, so Cancel brings
    // those back.
    try {
        WriteStoredToControls(Settings, this, kBindings);
    } catch (const std::exception&) {
        Settings.SetDefaults();
        WriteStoredToControls(Settings, this, kBindings);
    }
    // Called explicitly because loading a box with the state it already has emits no toggled
    // signal, and because the update box depends on the site and not on a signal.
    UpdateDependentControls();
    // Sets the caption of the audio boost box for the loaded gain even when neither the box nor
    // the slider changed its value.
    Aud_CompressorChange();
    FitPageTabs();

    // Without the block, setText would reach VST5NewText before the old text is stored, and each
    // filled row would be marked as modified and turned bold.
    QSignalBlocker block(VST5);
    VST5->clear();
    const QStringList& defaults = Settings.MenuDefaults();
    for (int i = 0; i < int(defaults.size()); ++i) {
        auto* item = new QTreeWidgetItem(VST5);
        // The text store alternates location and default text, so setting i has its location at 2
        // * i. Setting 2 reads entry 4, the "Chapters" button.
        item->setText(0, TS_MenuDefaults->GetText(2 * i));
        item->setText(1, defaults[i]);
        item->setData(1, kOldTextRole, defaults[i]);
        item->setData(1, kModifiedRole, false);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        if (i % 2 == 0)
            for (int c = 0; c < 2; ++c)
                item->setBackground(c,
                                    QColor(kEvenRowColor[0], kEvenRowColor[1], kEvenRowColor[2]));
    }

    // Signals are needed again from here on, otherwise the user's edits would not be marked and
    // StoreMenuDefaults would skip them.
    block.unblock();

    // The callback holds a plain pointer to this dialog, so it is taken away again before the
    // method returns.
    if (TEventSounds* sounds = Sounds())
        sounds->OnSoundEnded = [this](TSender) { SoundEnded(); };
    EnablePlayButtons(true);
    // Shows the stored chapter name pattern in the current language if the text store knows it. On
    // OK the text shown here is what gets stored.
    Chap_name_format->setText(Ts_Options->Translate(Chap_name_format->text()));
    if (VST5->columnCount() > 1)
        VST5->setHeaderLabels({Tr("Element location"), Tr("Default value")});

    BtOk->setFocus();
    // Runs modally; the handlers that need m_settings and m_before work during this call.
    const bool ok = exec() == QDialog::Accepted;
    if (ok) {
        // Copies the bound controls into the settings. Values no control holds, such as the menu
        // texts, are handled by the steps that follow.
        ReadStoredFromControls(Settings, this, kBindings);
        // Off only because there is no site to ask: the user's choice stays.
        if (!Gen_CheckForUpdate->isEnabled())
            Settings.Gen_CheckForUpdate = m_before->values.Gen_CheckForUpdate;
        Settings.ApplyAudioDevice();
        // Has to come before SaveToRegistry, or the edited menu texts would be missing from what
        // is saved.
        StoreMenuDefaults();
        if (m_main)
            m_main->UpdateConversionAdvisor();
        Settings.SaveToRegistry();
    } else {
        // Cancel undoes every change, those that acted at once included.
        const Snapshot& s = *m_before;
        // Compared before the next line overwrites the live value, since afterwards the two would
        // always be equal.
        const bool flipped = Settings.Gen_FlipPreview != s.values.Gen_FlipPreview;
        // The cast limits the assignment to the base part that the snapshot copied. The five calls
        // below restore the parts kept outside it.
        static_cast<TReelforgeSettingsValues&>(Settings) = s.values;
        Settings.SetChap_Duration_Ms(s.chapterMs);
        Settings.SetBurn_Writer(s.writer);
        Settings.Setmenu_defaults_asString(s.menuDefaults);
        Settings.SetStt_TypeSettings(s.styles);
        Settings.Setimg_processing(s.processing);
        // Restoring the values does not undo what is already on screen, so the theme is applied
        // again, and the preview is redrawn if its flip had changed.
        if (m_main) {
            m_main->ApplyTheme(Settings.Gen_Theme);
            if (flipped)
                m_main->RefreshPushPreview();
        }
    }
    m_before.reset();
    if (TEventSounds* sounds = Sounds())
        sounds->OnSoundEnded = nullptr;
    // Marks the end of the run: handlers that find no settings leave them alone, and no pointer to
    // the caller's object is kept.
    m_settings = nullptr;
    return ok;
}

void TFrm_Options::FormActivate()
{
    const QSignalBlocker block(Gen_Theme);
    Gen_Theme->clear();
    // Without a main window or its theme switch the list stays empty, and Gen_ThemeClick finds no
    // current item to apply.
    if (!m_main || !m_main->ThemeSwitch)
        return;
    for (int i = 0; i < m_main->ThemeSwitch->count(); ++i)
        Gen_Theme->addItem(m_main->ThemeSwitch->itemText(i));
    // The main window's switch is the source of both the entries and the selection, so the row
    // numbers agree.
    Gen_Theme->setCurrentRow(m_main->ThemeSwitch->currentIndex());
}

// Applies the selected theme at once as a preview. BtResetClick also calls it, and Cancel returns
// to the theme in the snapshot.
void TFrm_Options::Gen_ThemeClick()
{
    if (m_main && Gen_Theme->currentItem())
        m_main->ApplyTheme(Gen_Theme->currentItem()->text());
}

void TFrm_Options::Gen_FlipPreviewChange()
{
    // Written to the live settings before the redraw, so that the preview can use the new value.
    // ShowOptions compares it with the snapshot on Cancel.
    if (m_settings)
        m_settings->Gen_FlipPreview = Gen_FlipPreview->isChecked();
    if (m_main)
        m_main->RefreshPushPreview();
}

void TFrm_Options::Bt_Browse_Working_FolderClick()
{
    BrowseFolder->SetCaption(Tr("Select folder"));
    BrowseFolder->SetTitle(Tr("Please select the working folder:"));
    // The browser starts in the typed folder only if it exists; otherwise its previous path stays
    // in place.
    if (WideDirectoryExists(Gen_WorkingFolder->text()))
        BrowseFolder->SetPath(Gen_WorkingFolder->text());
    if (BrowseFolder->Execute())
        Gen_WorkingFolder->setText(BrowseFolder->Path());
}

void TFrm_Options::BtOkClick()
{
    // The shortened path goes back into the field because the binding reads the field, not this
    // variable, once the dialog is accepted.
    const QString folder = WideExcludeTrailingPathDelimiter(Gen_WorkingFolder->text());
    Gen_WorkingFolder->setText(folder);
    if (WideDirectoryExists(folder)) {
        accept();
        return;
    }
    // A missing folder is created only with the user's consent. Answering anything but Yes leaves
    // the dialog open with its fields unchanged.
    const QString question = SafeFormat(Tr("The folder \"%s\" doesn't exist."), {folder}) +
                             QStringLiteral("\r\n") +
                             Tr("If you continue, this folder will be created.") +
                             QStringLiteral("\r\n") + Tr("Are you sure?");
    if (WideMessageBox(question, Tr("Creating folder"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Made now, as the question promised; a folder that cannot be made keeps the dialog.
    std::error_code error;
    // An empty path names nothing that could be created, so it is reported as an error directly
    // without asking the file system.
    if (folder.isEmpty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        // Creates missing parent folders too. This overload reports failure through the error code
        // and not by a file system exception, so the message below can show the reason.
        std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
        // Checks the outcome itself: the call may report no error although no usable folder stands
        // there, and accepting would then store a path that cannot be used.
        if (!error && !WideDirectoryExists(folder))
            error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        WideMessageBox(SafeFormat(Tr("The folder \"%s\" cannot be created: %s"),
                                  {folder, QString::fromLocal8Bit(error.message())}),
                       Tr("Creating folder"), MB_OK | MB_ICONERROR);
        return;
    }
    accept();
}

// Sets the live settings to their defaults and reloads the bound controls while the dialog stays
// open. The snapshot is not renewed, so Cancel still returns to the values from before the dialog.
void TFrm_Options::BtResetClick()
{
    if (!m_settings)
        return;
    const QString title = m_main ? m_main->Title : QStringLiteral("Kinofold");
    if (WideMessageBox(
            Tr("This will reset all settings to their default values. Do you want to continue?"),
            title, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    m_settings->SetDefaults();
    WriteStoredToControls(*m_settings, this, kBindings);
    UpdateDependentControls();
    // Loading the controls does not emit itemClicked, so the theme now selected has to be applied
    // by hand.
    Gen_ThemeClick();
}

// ---- form properties ------------------------------------------------------------------------

void TFrm_Options::SelectLanguage(QComboBox* list, const QString& code)
{
    if (list->count() == 0)
        return;
    // The code is first looked up in the language table and turned into its Code2() form, the one
    // stored with the entries. If that is not found, findData gives -1 and the list shows no
    // selection.
    const QString code2 = Iso639FindByCode(code).Code2();
    list->setCurrentIndex(list->findData(code2));
}

QString TFrm_Options::SelectedLanguage(const QComboBox* list)
{
    // An empty list gives an empty code. With entries but no selection, -1 is raised to 0 and the
    // first language is returned.
    if (list->count() == 0)
        return {};
    return list->itemData(std::max(list->currentIndex(), 0)).toString();
}

QString TFrm_Options::Aud_default_language() const
{
    return SelectedLanguage(cb_aud_language);
}
void TFrm_Options::SetAud_default_language(const QString& code)
{
    SelectLanguage(cb_aud_language, code);
}
QString TFrm_Options::Stt_default_language() const
{
    return SelectedLanguage(cb_stt_language);
}
void TFrm_Options::SetStt_default_language(const QString& code)
{
    SelectLanguage(cb_stt_language, code);
}

QString TFrm_Options::menu_template_name() const
{
    return cb_default_menu_template->currentText();
}
void TFrm_Options::Setmenu_template_name(const QString& name)
{
    // The list is not editable, so this selects the entry with that text; a name that is not
    // listed leaves the current selection as it is.
    cb_default_menu_template->setCurrentText(name);
}

int TFrm_Options::menu_text_reduction() const
{
    // The list position is the value itself. A list without a selection has position -1, which is
    // raised to MTR_ASK.
    return std::max(cb_text_reduction->currentIndex(), int(MTR_ASK));
}
void TFrm_Options::Setmenu_text_reduction(int value)
{
    cb_text_reduction->setCurrentIndex(value);
}

QString TFrm_Options::burn_writer() const
{
    // Returns the device stored with the entry, not the shown name. No entries give an empty
    // string, and no selection counts as the first burner.
    if (dvd_writers_list->count() == 0)
        return {};
    return dvd_writers_list->itemData(std::max(dvd_writers_list->currentIndex(), 0)).toString();
}
void TFrm_Options::Setburn_writer(const QString& device)
{
    // A stored burner that is no longer present falls back to the first one listed; with an empty
    // list the selection is cleared with -1.
    const int found = dvd_writers_list->findData(device);
    dvd_writers_list->setCurrentIndex(found >= 0 ? found
                                                 : (dvd_writers_list->count() > 0 ? 0 : -1));
}

QString TFrm_Options::burn_speed() const
{
    const int i = dvd_speed_list->currentIndex();
    // Position -1 and position 0 both give the first entry, "Max".
    return dvd_speed_list->itemText(i > 0 && i < dvd_speed_list->count() ? i : 0);
}
void TFrm_Options::Setburn_speed(const QString& speed)
{
    // MatchFixedString ignores case, so "X8" finds "x8". A speed not in the list gives -1, which
    // becomes 0, "Max".
    const int found = dvd_speed_list->findText(speed, Qt::MatchFixedString);
    dvd_speed_list->setCurrentIndex(std::max(found, 0));
}

// Turns the size field's text into megabytes. It tries a list entry first, then the disc names,
// then a number, and clamps a number to the allowed range. It uses no controls, only its
// arguments.
int TFrm_Options::TargetSizeOfText(const QString& text, const QStringList& entries)
{
    const QString t = text.toUpper();
    // Comparing with the entries as they now read also works for translated texts. Entry 1 gives
    // 8100; entry 0 and the untouched "Custom" caption give 4300.
    for (int i = 0; i < int(entries.size()); ++i)
        if (t.compare(entries[i], Qt::CaseInsensitive) == 0)
            return i == 1 ? kDvd9Size : kDvd5Size;
    if (t.contains(QLatin1String("DVD-5")))
        return kDvd5Size;
    if (t.contains(QLatin1String("DVD-9")))
        return kDvd9Size;
    QString rest = t;
    const int open = t.indexOf(QLatin1Char('('));
    const int close = open >= 0 ? t.indexOf(QLatin1Char(')'), open) : -1;
    // Takes the text between the brackets if it has at least three characters. In "DISC (4400 MB)"
    // the brackets are at 5 and 13, so "4400 MB" is searched; otherwise the whole text is.
    if (open >= 0 && close > open + 3)
        rest = t.mid(open + 1, close - open - 1);
    // Digits from the first one on, spaces skipped; a long run saturates.
    int64_t value = -1;
    // "4 400 MB" gives 4, skips the space, goes on to 4400 and stops at the M. The cap of
    // 1000000000 keeps a long row of digits from overflowing before the final clamp. Digits of
    // other scripts are not accepted.
    for (const QChar c : rest) {
        if (c.isDigit() && c.unicode() < 128) {
            value = std::min<int64_t>((std::max<int64_t>(value, 0)) * 10 + (c.unicode() - '0'),
                                      1000000000);
        } else if (value >= 0 && c != QLatin1Char(' ')) {
            break;
        }
    }
    // Still -1 when no digit was found, as in an empty field; the single-layer size is used then.
    if (value < 0)
        value = kDvd5Size;
    // A lone 5 or 9 is taken as the disc type, giving 4300 or 8100. Without this step the clamp
    // would turn both into 200.
    if (value == 5)
        value = kDvd5Size;
    else if (value == 9)
        value = kDvd9Size;
    return int(std::clamp<int64_t>(value, kMinTargetSize, kMaxTargetSize));
}

int TFrm_Options::Enc_target_size() const
{
    // The entries are collected at each call because their texts can change with the language.
    QStringList entries;
    for (int i = 0; i < CbTargetSize->count(); ++i)
        entries << CbTargetSize->itemText(i);
    return TargetSizeOfText(CbTargetSize->currentText(), entries);
}
void TFrm_Options::SetEnc_target_size(int megabytes)
{
    // Clamped as on reading, so showing a size and reading it back gives the same number: 4400 is
    // shown as "4400 MB" and read as 4400.
    const int v = std::clamp(megabytes, kMinTargetSize, kMaxTargetSize);
    if (v == kDvd5Size || v == kDvd9Size) {
        CbTargetSize->setCurrentIndex(v == kDvd5Size ? 0 : 1);
        return;
    }
    // The selection is cleared first because changing the index rewrites the text of an editable
    // list and would wipe out the text set next.
    CbTargetSize->setCurrentIndex(-1);
    CbTargetSize->setEditText(SafeFormat(Tr("%d MB"), {v}));
}

void TFrm_Options::CbTargetSizeItemClick(int index)
{
    // Entry 2 is an instruction and not a size. Left as it is, its caption would be read as 4300.
    if (index == 2)
        CbTargetSize->setEditText(kCustomSize);
}

qlonglong TFrm_Options::Chap_Duration_Ms() const
{
    // The field counts seconds and the setting milliseconds, so 90 becomes 90000.
    return qlonglong(sp_chap_duration->value()) * 1000;
}
void TFrm_Options::SetChap_Duration_Ms(qlonglong ms)
{
    // The division is done on integers, dropping parts of a second: 90500 ms is shown as 90
    // seconds and read back as 90000. The field's range then applies.
    sp_chap_duration->setValue(double(ms / 1000));
}
qlonglong TFrm_Options::Chap_Minimum_Segment_Duration_Ms() const
{
    return qlonglong(sp_min_chap_duration->value()) * 1000;
}
void TFrm_Options::SetChap_Minimum_Segment_Duration_Ms(qlonglong ms)
{
    sp_min_chap_duration->setValue(double(ms / 1000));
}

int TFrm_Options::Enc_Conversion_priority() const
{
    // A list without a selection reads as 0, the "Idle" entry.
    return std::max(Cb_Conv_Priority->currentIndex(), 0);
}
void TFrm_Options::SetEnc_Conversion_priority(int value)
{
    // Only the lowest seven bits select the entry: 131 is 128 + 3 and selects entry 3, "Normal".
    Cb_Conv_Priority->setCurrentIndex(value & 0x7F);
}

int TFrm_Options::Enc_video_qmin() const
{
    const int i = cb_enc_quality->currentIndex();
    // Positions 0, 1 and 2 give 1, 2 and 3. No selection gives 2, the medium entry marked as
    // recommended.
    return i == 0 ? 1 : (i == 2 ? 3 : 2);
}
void TFrm_Options::SetEnc_video_qmin(int value)
{
    // The reverse of the getter. A stored value other than 1 or 3 selects the medium entry, so an
    // unknown number still shows a valid choice.
    cb_enc_quality->setCurrentIndex(value == 1 ? 0 : (value == 3 ? 2 : 1));
}

int TFrm_Options::deinterleave_method() const
{
    const int i = cb_deinterleave_method->currentIndex();
    // Position 1 is "Never" and position 2 "Always"; the first entry and a missing selection both
    // mean automatic.
    return i == 1 ? IDM_NONE : (i == 2 ? IDM_FFMPEG : IDM_AUTOMATIC);
}
void TFrm_Options::Setdeinterleave_method(int value)
{
    cb_deinterleave_method->setCurrentIndex(value == IDM_NONE ? 1 : (value == IDM_FFMPEG ? 2 : 0));
}

int TFrm_Options::img_output_resolution() const
{
    const int i = cb_DvdRes->currentIndex();
    return i >= ORM_FULL_D1 && i <= ORM_SIF ? i : ORM_AUTOMATIC;
}
void TFrm_Options::Setimg_output_resolution(int value)
{
    // Values from ORM_FULL_D1 to ORM_SIF are used directly as list positions. Other values select
    // entry 4, so the order of the OutputResolutions texts must keep to this.
    cb_DvdRes->setCurrentIndex(value >= ORM_FULL_D1 && value <= ORM_SIF ? value : 4);
}

bool TFrm_Options::Vp_PlaySoundEvents() const
{
    return ckPlaySoundEvents->isChecked();
}
void TFrm_Options::SetVp_PlaySoundEvents(bool value)
{
    // Sets the box and then the state of what depends on it. The order matters, because
    // EnablePlayButtons reads the box and not the argument.
    ckPlaySoundEvents->setChecked(value);
    for (int i = 0; i < 5; ++i)
        for (QWidget* w :
             {static_cast<QWidget*>(SoundEdits[i]), static_cast<QWidget*>(SoundBrowse[i])})
            w->setEnabled(value);
    EnablePlayButtons(true);
}

// ---- pages' handlers -------------------------------------------------------------------------

void TFrm_Options::UpdateDependentControls()
{
    // Enables fields according to the boxes they belong to. The minimum length needs both chapter
    // boxes checked, while the box that controls it needs just the first.
    const bool chapters = chap_autoinsertchapter->isChecked();
    sp_chap_duration->setEnabled(chapters);
    Chap_dont_insert_in_small_segments->setEnabled(chapters);
    sp_min_chap_duration->setEnabled(chapters && Chap_dont_insert_in_small_segments->isChecked());
    Aud_Compressor_MaxGain->setEnabled(Aud_Compressor->isChecked());
    // Without a site no check can run: the box says so, whatever is stored.
    const bool site = UpdateSiteSetUp();
    Gen_CheckForUpdate->setEnabled(site);
    // Unchecking changes the display but must not change the stored choice, so ShowOptions puts
    // the snapshot's value back on OK when the box is disabled.
    if (!site)
        Gen_CheckForUpdate->setChecked(false);
}

bool TFrm_Options::UpdateSiteSetUp() const
{
    // True only if there is a main window with an update component whose base address is accepted
    // by HttpsSiteUrl.
    return m_main && m_main->NetUpdate &&
           HttpsSiteUrl(m_main->NetUpdate->WebBaseForUpdateFiles, nullptr).isValid();
}

void TFrm_Options::FitPageTabs()
{
    // The tab bar's wish is every tab side by side with its whole text; the
    // dialog grows to it (never past the screen). A screen too narrow for
    // that gets every tab still, its text shortened (the whole of it in its
    // tooltip), never some of them behind scroll arrows.
    // What lies around the tab bar is measured on the laid out dialog (on
    // its first showing it is not laid out yet).
    if (layout())
        layout()->activate();
    const int tabs = PgCtrl_settings->tabBar()->sizeHint().width();
    // The dialog's width beyond the tab widget, plus two frame widths and 8 pixels to spare. With
    // a dialog 391 wide, a tab widget 373 wide and a frame of 2, this gives 18 + 4 + 8 = 30.
    const int around = width() - PgCtrl_settings->width() + 2 * PgCtrl_settings->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
    // The dialog is never made narrower than it is. If the tabs ask for 700 and 30 lies around
    // them, the wish is 730; the 24 is a lower limit for what is added.
    QSize wanted(std::max(width(), tabs + std::max(around, 24)), height());
    QSize room = wanted;
    // Without a screen to ask, the room equals the wish and nothing is shortened.
    if (const QScreen* screen = m_main ? m_main->screen() : QGuiApplication::primaryScreen())
        room = screen->availableGeometry().size();
    const bool shortened = wanted.width() > room.width();
    PgCtrl_settings->setUsesScrollButtons(false);
    PgCtrl_settings->setElideMode(shortened ? Qt::ElideRight : Qt::ElideNone);
    // The tooltips are reset on each run as well, so one left from a narrower screen disappears
    // when the full text fits again.
    for (int i = 0; i < PgCtrl_settings->count(); ++i)
        PgCtrl_settings->setTabToolTip(i, shortened ? PgCtrl_settings->tabText(i) : QString());
    // Limits the height as well as the width to the screen's available area.
    resize(wanted.boundedTo(room));
}

// Runs when the box changes and once as the dialog is loaded; the caption depends on the box too,
// so it is refreshed along with the slider's state.
void TFrm_Options::Aud_CompressorChange()
{
    Aud_Compressor_MaxGain->setEnabled(Aud_Compressor->isChecked());
    Aud_Compressor_MaxGainChange();
}

void TFrm_Options::Aud_Compressor_MaxGainChange()
{
    // The gain is part of the caption only while the boost is on; otherwise the plain text
    // returns.
    Aud_Compressor->setText(
        Aud_Compressor->isChecked()
            ? SafeFormat(Tr("Audio boost - Max. Gain %d dB"), {Aud_Compressor_MaxGain->value()})
            : Tr("Audio boost"));
}

void TFrm_Options::BtStt_Rendering_SettingsClick()
{
    // Needs a running ShowOptions for the settings and an existing text style dialog; without
    // either the click does nothing.
    if (!m_settings || !Frm_TypeSettings)
        return;
    // A reference to the live list, so edits reach the settings at once. Cancelling the options
    // dialog restores the copy in the snapshot.
    TTypeSettingList& styles = m_settings->Stt_TypeSettings();
    // Opens with the first style. If there are none, the name "default" is passed instead.
    QString name = styles.Count() > 0 ? styles.GetItem(0)->Name() : QStringLiteral("default");
    Frm_TypeSettings->EditStyles(styles, name, QString());
}

// Lets the user add menu template files, checks each one and records the accepted ones. A refused
// file is reported and skipped, and the rest of the selection is still processed.
void TFrm_Options::bt_browse_menu_templateClick()
{
    TFileDialogRequest request;
    request.Caption = QStringLiteral("Open QEL Advanced menu templates");
    request.Filters = {QStringLiteral("QEL advanced menu templates (*.ini)"),
                       QStringLiteral("all files (*)")};
    request.DefaultSuffix = QStringLiteral("ini");
    request.Multi = true;
    const QStringList files = Dialogs().OpenFiles(this, request);
    if (!m_templates)
        return;
    const QString title = m_main ? m_main->Title : QStringLiteral("Kinofold");
    for (const QString& file : files) {
        // Read in full and checked now: a template the menu builder cannot
        // use is refused here, not found out at the end of a job.
        const QString problem = Ts_Options->Translate(MenuTemplateFileProblem(file));
        if (!problem.isEmpty()) {
            WideMessageBox(SafeFormat(Tr("The menu template \"%s\" cannot be used: %s"),
                                      {QFileInfo(file).fileName(), problem}),
                           title, MB_OK | MB_ICONWARNING);
            continue;
        }
        // Null means the collection did not take the file, so its path must not be recorded in the
        // settings.
        const TMenu_Template* listed = m_templates->AddTemplateFile(file, true);
        if (!listed)
            continue;
        // Kept with the settings (even on Cancel: the list has it now).
        if (m_settings) {
            // Stored as an absolute path, so that finding the file later does not depend on the
            // working folder of the moment.
            m_settings->AddMenuTemplateFile(QFileInfo(file).absoluteFilePath());
            // The snapshot is brought up to date too; otherwise Cancel would restore the old file
            // list and drop the template just added.
            if (m_before)
                m_before->values.menu_template_files = m_settings->menu_template_files;
        }
    }
    RefreshTemplates(*m_templates);
}

// Rebuilds the template list with icons and keeps the selection by name. It runs at each showing
// and again after files were added.
void TFrm_Options::RefreshTemplates(TMenu_Templates& Templates)
{
    const TLangList* languages = m_main ? m_main->Lng_LangId : nullptr;
    // Set before the names are fetched, so that they can be given for the current language.
    // Without a main window the locale is 0.
    Templates.SetLocale(languages ? languages->GetCurrentLanguage().LanguageId : 0);
    // Read before the list is cleared, which would lose the selected name.
    const QString remembered = cb_default_menu_template->currentText();
    std::vector<std::pair<QString, TMenu_Template*>> names;
    Templates.GetNames(names);
    const QSignalBlocker block(cb_default_menu_template);
    cb_default_menu_template->clear();
    // As the tree's template list draws them: the scan's thumbnails in list
    // order, one made here for a template added later.
    const std::vector<Bitmap32>& thumbs = Templates.Thumbnails();
    for (size_t i = 0; i < names.size(); ++i) {
        // With 5 scanned thumbnails and 6 names, positions 0 to 4 use the scan's pictures and
        // position 5 gets one made here. The local variable keeps that picture alive while the
        // reference below uses it.
        const Bitmap32 made = i < thumbs.size() || !names[i].second
                                  ? Bitmap32()
                                  : Templates.MakeThumbnail(*names[i].second);
        const Bitmap32& thumb = i < thumbs.size() ? thumbs[i] : made;
        // A template without a picture is still listed, just without an icon.
        cb_default_menu_template->addItem(
            thumb.Empty() ? QIcon() : QIcon(QPixmap::fromImage(thumb.ConstImage().copy())),
            names[i].first);
    }
    if (!remembered.isEmpty() && cb_default_menu_template->count() > 0) {
        // Compared without regard to case. If the remembered template is gone, -1 becomes 0 and
        // the first entry is selected.
        const int found = cb_default_menu_template->findText(remembered, Qt::MatchFixedString);
        cb_default_menu_template->setCurrentIndex(std::max(found, 0));
    }
    cb_default_menu_template->setEnabled(cb_default_menu_template->count() > 0);
}

// Handles a change in the menu text list. A new text in the value column is remembered as the
// current one, marked as modified and shown in bold across the row.
void TFrm_Options::VST5NewText(QTreeWidgetItem* item, int column)
{
    if (column != 1)
        return;
    const QString old = item->data(1, kOldTextRole).toString();
    const QString now = item->text(1);
    // A change that leaves the text as it was, such as closing the editor without typing, does not
    // mark the row.
    if (now == old)
        return;
    // The calls below change the item and would emit itemChanged again, calling this method from
    // within itself.
    const QSignalBlocker block(VST5);
    item->setData(1, kOldTextRole, now);
    // Never set back during a run: changing "Play" to "Start" and then to "Play" again leaves the
    // row marked, and its text is stored all the same.
    item->setData(1, kModifiedRole, true);
    QFont bold = item->font(1);
    bold.setBold(true);
    item->setFont(0, bold);
    item->setFont(1, bold);
}

void TFrm_Options::StoreMenuDefaults()
{
    if (!m_settings)
        return;
    // Starts from the settings' current texts, so rows the user did not edit keep what the
    // settings hold now and not what the list showed.
    QStringList texts = m_settings->MenuDefaults();
    // Both limits are checked because the list was filled earlier and the settings may hold a
    // different number of texts by now.
    for (int i = 0; i < VST5->topLevelItemCount() && i < int(texts.size()); ++i) {
        const QTreeWidgetItem* item = VST5->topLevelItem(i);
        if (item->data(1, kModifiedRole).toBool())
            texts[i] = item->text(1);
    }
    // The texts travel as one string with a line break between them, so their order carries the
    // meaning.
    m_settings->Setmenu_defaults_asString(texts.join(QLatin1Char('\n')));
}

// ---- sound events ----------------------------------------------------------------------------

void TFrm_Options::ckPlaySoundEventsClick()
{
    SetVp_PlaySoundEvents(ckPlaySoundEvents->isChecked());
}

// Chooses a file for one sound event. It returns false and leaves the field alone when the user
// cancels, and true once a file was put into it.
bool TFrm_Options::SelectSoundFile(const QString& EventTitle, QLineEdit* Edit)
{
    const QString programFolder =
        m_settings ? m_settings->ProgramFolder() : QCoreApplication::applicationDirPath();
    TFileDialogRequest request;
    // Joins the translated text and its patterns, giving for example "Wave (wav) (*.wav)". The
    // last bracket holds the patterns the file dialog filters by.
    for (const auto& [text, patterns] : kSoundFilters)
        request.Filters << Tr(text) + QStringLiteral(" (") + QString::fromLatin1(patterns) +
                               QLatin1Char(')');
    request.Caption = SafeFormat(Tr("Select a sound file for %s"), {EventTitle});
    // A relative path is taken from the program folder, while an absolute one is used as it
    // stands.
    const QFileInfo current(QDir(programFolder), Edit->text());
    if (!Edit->text().isEmpty() && current.isFile()) {
        request.Folder = current.absolutePath();
        request.FileName = current.fileName();
    } else {
        // Goes two levels up from the program folder: "/opt/kf/bin/x" leads to
        // "/opt/kf/common/sounds". Used when the field is empty or its file is missing.
        request.Folder = QDir::cleanPath(programFolder + QStringLiteral("/../../common/sounds"));
        request.FileName = current.fileName();
    }
    const QStringList chosen = Dialogs().OpenFiles(this, request);
    if (chosen.isEmpty())
        return false;
    // Changing the text emits textChanged, which checks again whether the play buttons may be
    // enabled.
    Edit->setText(chosen.first());
    return true;
}

// A play button is enabled when the caller allows it, sound events are switched on and its field
// holds more than spaces. Passing true therefore means "where possible", and passing false
// disables all five.
void TFrm_Options::EnablePlayButtons(bool Enable)
{
    for (int i = 0; i < 5; ++i)
        SoundPlay[i]->setEnabled(Enable && ckPlaySoundEvents->isChecked() &&
                                 !SoundEdits[i]->text().trimmed().isEmpty());
}

// Called through the player's OnSoundEnded, which is set only while ShowOptions runs.
void TFrm_Options::SoundEnded()
{
    EnablePlayButtons(true);
}

// ---- language ----------------------------------------------------------------------------------

void TFrm_Options::RefreshAfterLanguageSwitch(TReelforgeSettings& Settings)
{
    // Translates from the stored settings and not from the fields, so the result does not build on
    // a text already translated for display.
    Chap_name_format->setText(Ts_Options->Translate(Settings.Chap_name_format));
    Gen_Default_Project_Name->setText(Ts_Options->Translate(Settings.Gen_Default_Project_Name));
    VST5->setHeaderLabels({Tr("Element location"), Tr("Default value")});
    QStringList texts = Settings.MenuDefaults();
    // Setting n has its English default at 2 * n + 1: the "Back" button is setting 1 and its
    // "Menu" stands at 3. The second limit keeps the index inside the table if the settings hold
    // more texts.
    for (int n = 0; n < int(texts.size()) && 2 * n + 1 < int(kMenuDefaults.size()); ++n)
        if (texts[n] == kMenuDefaults[2 * n + 1])
            texts[n] = TS_MenuDefaults->GetText(2 * n + 1);
    Settings.Setmenu_defaults_asString(texts.join(QLatin1Char('\n')));
}

QStringList TFrm_Options::VideoChoiceEntries(TVideoChoiceList list) const
{
    // Any list other than the three tested here is answered from the resize methods, so a new kind
    // of list needs its own case.
    const QComboBox* box = list == TVideoChoiceList::OutputResolutions ? cb_DvdRes
                           : list == TVideoChoiceList::TvStandards     ? TvFmt_video_standard
                           : list == TVideoChoiceList::TvScreens       ? TvFmt_tv_screen
                                                                       : padding_method;
    // Read from the boxes as they stand, so the caller gets the same wording and order the dialog
    // shows.
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

}  // namespace kf
