// The window's language packs: the language list Lng_LangId, the forms it
// translates, and what the window re-texts itself after a switch.
#include <QPushButton>

#include "app/C_Etr.h"
#include "app/C_LangPack.h"
#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/Lang_langChoice.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/dialogs/F_About.h"
#include "app/dialogs/F_AddChapter.h"
#include "app/dialogs/F_AskForUpdatecheck.h"
#include "app/dialogs/F_Movieduration.h"
#include "app/dialogs/F_Options.h"
#include "app/dialogs/F_SelectBurner.h"
#include "app/dialogs/F_TimeEdit.h"
#include "app/dialogs/F_Titleset_content_editor.h"
#include "app/dialogs/f_titleset_finalization.h"
#include "app/frames/fr_Thumbnail_settings.h"
#include "app/frames/fr_choice_edit.h"
#include "app/frames/fr_inaudiostream_prop.h"
#include "app/frames/fr_list_templates.h"
#include "app/frames/fr_outstream_prop.h"
#include "app/frames/fr_snaptext_edit.h"
#include "app/frames/fr_text_edit.h"
#include "app/lang_components.h"
#include "app/log_tree_view.h"
#include "app/tree/project_tree_panel.h"
#include "model/menu_templates.h"

namespace kf {

namespace {

// Controls whose texts or items code sets, and bars, spinners and read-outs:
// the language files leave them alone.
const char* const kExcludedComps[] = {
    "frame_choice_edit.cb_choice", "frame_list_template.cb_templates", "Frm_About.lb_version_type",
    "Frm_About.lv_VersionInfo", "Frm_AddChapter.sp_chap_position",
    "Frm_AddChapter.tb_chap_position", "Frm_AddChapter.TW_AddChapter",
    "Frm_AudioDelay.TW_AddChapter", "Frm_CheckMedia.dvd_writers_list", "Frm_CheckMedia.LbTitle",
    "Frm_CheckMedia.Tb_dvd_writers", "Frm_CheckMedia.Tb_Volume_Name",
    "Frm_CheckMedia.Tw_CheckMedia", "Frm_ReelforgeMain.ActAbout",
    "Frm_ReelforgeMain.ActAddChapter", "Frm_ReelforgeMain.ActAddSegment",
    "Frm_ReelforgeMain.ActAddStream", "Frm_ReelforgeMain.ActAddStt",
    "Frm_ReelforgeMain.ActBurnDvd", "Frm_ReelforgeMain.ActConvert", "Frm_ReelforgeMain.ActDown",
    "Frm_ReelforgeMain.ActEditStt", "Frm_ReelforgeMain.ActLoadProject",
    "Frm_ReelforgeMain.ActPause", "Frm_ReelforgeMain.ActRemoveChapter",
    "Frm_ReelforgeMain.ActRemoveSegment", "Frm_ReelforgeMain.ActRemoveStream",
    "Frm_ReelforgeMain.ActRemoveStt", "Frm_ReelforgeMain.ActSaveProject",
    "Frm_ReelforgeMain.ActSetAudio", "Frm_ReelforgeMain.ActSetAuthoring",
    "Frm_ReelforgeMain.ActSetBurning", "Frm_ReelforgeMain.ActSetChapters",
    "Frm_ReelforgeMain.ActSetEncoding", "Frm_ReelforgeMain.ActSetGeneral",
    "Frm_ReelforgeMain.ActSetLanguage", "Frm_ReelforgeMain.ActSetSubtitles",
    "Frm_ReelforgeMain.ActSettings", "Frm_ReelforgeMain.ActSetTvFormat",
    "Frm_ReelforgeMain.ActToggleExpand", "Frm_ReelforgeMain.ActUp",
    "Frm_ReelforgeMain.LbAspectRatio", "Frm_ReelforgeMain.LbAutoAspectRatio",
    "Frm_ReelforgeMain.LbDuration", "Frm_ReelforgeMain.lbInputFiletype",
    "Frm_ReelforgeMain.LBNumberOfSegments", "Frm_ReelforgeMain.LbpreviewDetails",
    "Frm_ReelforgeMain.LbStatus", "Frm_ReelforgeMain.LbStreamCount", "Frm_ReelforgeMain.lbStreams",
    "Frm_ReelforgeMain.LbTotalDuration", "Frm_ReelforgeMain.mnu_higher",
    "Frm_ReelforgeMain.mnu_highest", "Frm_ReelforgeMain.Mnu_idle", "Frm_ReelforgeMain.mnu_lower",
    "Frm_ReelforgeMain.mnu_lowest", "Frm_ReelforgeMain.mnu_merge", "Frm_ReelforgeMain.mnu_normal",
    "Frm_ReelforgeMain.mnu_timecritical", "Frm_ReelforgeMain.MnuAddSttChannel",
    "Frm_ReelforgeMain.MnuPause", "Frm_ReelforgeMain.MnuReactivatePreview",
    "Frm_ReelforgeMain.MnuSettingAuthoring", "Frm_ReelforgeMain.popm_chapter_actions",
    "Frm_ReelforgeMain.popm_convpriority", "Frm_ReelforgeMain.popm_input_audio_actions",
    "Frm_ReelforgeMain.Popm_segments", "Frm_ReelforgeMain.popm_slider_chapters_action",
    "Frm_ReelforgeMain.Popm_Stream_actions", "Frm_ReelforgeMain.popm_video_settings",
    "Frm_ReelforgeMain.popmnu_higher", "Frm_ReelforgeMain.popmnu_highest",
    "Frm_ReelforgeMain.popmnu_idle", "Frm_ReelforgeMain.popmnu_lower",
    "Frm_ReelforgeMain.popmnu_lowest", "Frm_ReelforgeMain.popmnu_normal",
    "Frm_ReelforgeMain.popmnu_pause", "Frm_ReelforgeMain.popmnu_reactivatePreview",
    "Frm_ReelforgeMain.popmnu_timecritical", "Frm_ReelforgeMain.popmnu_tray",
    "Frm_ReelforgeMain.PoptConvert", "Frm_ReelforgeMain.PoptPause", "Frm_ReelforgeMain.PopTray",
    "Frm_ReelforgeMain.smnu_add_stream", "Frm_ReelforgeMain.smnu_playstop_audio",
    "Frm_ReelforgeMain.smnu_remove_stream", "Frm_ReelforgeMain.smnu_set_video_params",
    "Frm_ReelforgeMain.Tb_Tree_tools", "Frm_ReelforgeMain.tbConvert",
    "Frm_ReelforgeMain.TBXToolbar1", "Frm_ReelforgeMain.Tw_Segments",
    "Frm_MovieDuration.Lb_Movie_Name", "Frm_MovieDuration.sp_duration",
    "Frm_MovieDuration.tb_duration", "Frm_MovieDuration.TW_AddChapter",
    "Frm_Options.Aud_Compressor", "Frm_Options.cb_aud_language",
    "Frm_Options.cb_default_menu_template", "Frm_Options.cb_stt_language",
    "Frm_Options.dvd_writers_list", "Frm_Options.Gen_Theme", "Frm_Options.Gen_WorkingFolder",
    "Frm_Options.Menu_Entries_Per_Pages", "Frm_Options.sp_chap_duration",
    "Frm_Options.sp_min_chap_duration", "Frm_Options.stt_font_name", "Frm_Options.stt_font_size",
    "Frm_Options.tb_aud_format", "Frm_Options.tb_aud_language", "Frm_Options.tb_chap_duration",
    "Frm_Options.Tb_Conv_Priority", "Frm_Options.tb_deinterleave", "Frm_Options.Tb_dvd_writers",
    "Frm_Options.tb_enc_quality", "Frm_Options.tb_max_bitrate", "Frm_Options.tb_menu_def_title",
    "Frm_Options.tb_min_bitrate", "Frm_Options.tb_min_chap_duration", "Frm_Options.Tb_res_choice",
    "Frm_Options.tb_resample_method", "Frm_Options.tb_stt_font", "Frm_Options.tb_stt_language",
    "Frm_Options.Tb_SttRendering", "Frm_Options.Tb_Target_Size", "Frm_Options.Tb_tv_screen",
    "Frm_Options.tb_video_resize_method", "Frm_Options.TB_video_standard", "frm_resize.cb_sources",
    "frm_resize.LbpreviewDetails", "Frm_SearchUpdate.lb_searchupdatetitle",
    "Frm_SearchUpdate.Tw_SearchUpdate", "Frm_TimeEdit.Lb_TimeEditLabel",
    "Frm_TimeEdit.sp_chap_position", "Frm_TypeSettings", "Frm_TypeSettings.cb_font_name",
    "Frm_TypeSettings.cb_font_size", "Frm_TypeSettings.cb_style_name",
    "Frm_TypeSettings.fr_preview.Grid", "Frm_TypeSettings.SlCodePage",
    "Frm_TypeSettings.spe_xscale", "Frm_TypeSettings.spe_yscale", "Frm_TypeSettings.tb_font",
    "Frm_TypeSettings.tb_font_style", "Frm_TypeSettings.Tb_FontFile", "Frm_TypeSettings.tb_margin",
    "Frm_TypeSettings.tb_misc", "Frm_TypeSettings.tb_outline", "Frm_TypeSettings.tb_shadow",
    "Frm_TypeSettings.tb_style_name", "Frm_TypeSettings.tb_text_rendering", "frmFont.cbCharset",
    "frmFont.cbFont2", "frmFont.cbSize", "frmFont.edHtmlColor",
};

// The log's severity names and banners as the log starts with them.
const std::array<QString, 7>& EnglishLogNames()
{
    // The copy is taken on the first call and never follows GLogSeverityNames afterwards. That
    // first call therefore has to come before a translation is written into the global array, or
    // translated names would be kept as the English ones.
    static const std::array<QString, 7> names = GLogSeverityNames;
    return names;
}

// These English texts are lookup keys as well as wording: LangMainTexts lists them and
// Lng_LangIdAfterLanguageSwitch translates the same constants. Changing one here changes the key
// in both places, and a language pack keyed on the old wording no longer matches.
const char* const kWhen = "When";
const char* const kWhenHint = "Time when the log entry has been added - most recent first";
const char* const kDescription = "Description";
const char* const kDescriptionHint = "Description of the logged event";
// The time pattern goes through translation like any other text, so a language can supply its own;
// the result is handed to Log.SetDateFormat.
const char* const kTimeFormat = "hh:nn:ss";

}  // namespace

// Gives the excluded controls as dotted keys, form name first, such as
// "Frm_About.lb_version_type". An entry may also be a form name by itself ("Frm_TypeSettings") or
// reach deeper ("Frm_TypeSettings.fr_preview.Grid"). The reference stays valid for callers because
// the list is a function static.
const QStringList& MainWindowExcludedComps()
{
    // The lambda runs once, on the first call; later calls return the same list without converting
    // the table again.
    static const QStringList keys = [] {
        QStringList list;
        for (const char* k : kExcludedComps)
            list << QString::fromLatin1(k);
        return list;
    }();
    return keys;
}

// Collects the English keys that Lng_LangIdAfterLanguageSwitch looks up itself: 5 header and
// format texts, 6 time words and 7 severity names, 18 in all. A key added to the direct lookups in
// that handler belongs here too, or this list falls behind it.
QStringList LangMainTexts()
{
    QStringList texts = {QString::fromLatin1(kWhen),        QString::fromLatin1(kWhenHint),
                         QString::fromLatin1(kDescription), QString::fromLatin1(kDescriptionHint),
                         QString::fromLatin1(kTimeFormat)};
    // A default-constructed TEtrWords holds the English words, whatever set was last given to
    // SetEtrWords.
    const TEtrWords words;
    texts << words.hours << words.hour << words.minutes << words.minute << words.seconds << words.second;
    // Read from the kept copy, since GLogSeverityNames holds translations after a switch and those
    // are no keys.
    for (const QString& name : EnglishLogNames())
        texts << name;
    return texts;
}

// Creates the language list and sets it up completely before Loaded is called. It only prepares
// the list: the language itself is initialised later through InitLanguages.
void TFrm_ReelforgeMain::BuildLanguageList()
{
    (void)EnglishLogNames();  // kept before any switch changes them
    // The window is the parent, so Qt deletes the list with it; ForgetLanguage makes the choices
    // in child forms drop their pointers before that.
    Lng_LangId = new TLangList(this);
    Lng_LangId->setObjectName(QStringLiteral("Lng_LangId"));
    Lng_LangId->FilePrefix = QStringLiteral("KF3_");
    Lng_LangId->SubDir = QStringLiteral("lang");
    Lng_LangId->RegKey = QStringLiteral("Software\\QEL\\Kinofold\\3.0");
    Lng_LangId->SetExcludedComps(MainWindowExcludedComps());
    // The list gets the address, not a copy, so FCmdLine has to stay in place for as long as the
    // list may read it.
    Lng_LangId->CmdLine = &FCmdLine;
    // The window's first activation initialises it (AppEvtActivate), also
    // where no window manager activates anything.
    Lng_LangId->AutoActivate = false;
    // Hooked up before Loaded, so the handler is already in place for whatever switch comes first.
    Lng_LangId->SetAfterLanguageSwitch([this](TSender) { Lng_LangIdAfterLanguageSwitch(); });
    Lng_LangId->Loaded();
}

// Returns the current language's id, or the user's system default when there is none. An id of
// 1036 comes back as 1036; an id of 0 gives UserDefaultLCID(). The 16-bit id is unsigned, so
// widening it cannot produce a negative value.
int32_t TFrm_ReelforgeMain::LanguageLcid() const
{
    // A missing list counts as id 0, so this can be asked before BuildLanguageList has run.
    const uint16_t id = Lng_LangId ? Lng_LangId->GetCurrentLanguage().LanguageId : 0;
    return id != 0 ? int32_t(id) : UserDefaultLCID();
}

// Registers the window first and then fifteen further owners with the application's component
// root. The tree panel and the forms have to exist by now, because their pointers are read here as
// they are.
void TFrm_ReelforgeMain::RegisterLanguageOwners()
{
    TComponentRoot& root = TComponentRoot::Application();
    root.Register(this);
    // The forms and the tree's editor frames the window makes: owners of
    // their own wherever the tree puts the frames.
    const QList<QObject*> frames = TreePanel->Frames().All();
    // Indexes 0 to 6 are read without a size check, so Frames().All() must return at least seven
    // entries. The finalization form sits between frames 4 and 5, and the loop below registers in
    // exactly this order.
    const std::initializer_list<QObject*> owners = {Frm_CheckMedia,
                                                    Frm_AddChapter,
                                                    frames[0],
                                                    frames[1],
                                                    frames[2],
                                                    frames[3],
                                                    frames[4],
                                                    m_finalization,
                                                    frames[5],
                                                    frames[6],
                                                    Frm_Titleset_content_editor,
                                                    Frm_SearchUpdate,
                                                    Frm_About,
                                                    Frm_MovieDuration,
                                                    Frm_TimeEdit};
    for (QObject* owner : owners)
        root.Register(owner);
}

// Keeps a failing language set-up from stopping the window: exceptions derived from std::exception
// end here, while any other type still reaches the caller.
void TFrm_ReelforgeMain::InitLanguages()
{
    try {
        Lng_LangId->InitLanguages();
    } catch (const std::exception&) {
        // Logged where the file was refused; the window stays in English.
    }
}

// Undoes what the language switch left outside this window and detaches the language choices
// inside it. It has to run while the child forms still exist, since findChildren, which searches
// all levels below the window, is how the choices are found.
void TFrm_ReelforgeMain::ForgetLanguage()
{
    // Language lists of child forms let go of Lng_LangId before it goes.
    for (TLanguageChoice* choice : findChildren<TLanguageChoice*>())
        choice->SetLanguageList(nullptr);
    // The log's names and the estimator's words are the process's: they go
    // back to English with the window that translated them.
    for (size_t i = 0; i < GLogSeverityNames.size(); ++i)
        GLogSeverityNames[i] = EnglishLogNames()[i];
    // The default-constructed set is the English one, the same source the switch handler
    // translates from.
    SetEtrWords(TEtrWords());
}

// Renews the texts that code sets, after the language has changed. Each lookup made here starts
// from the English key, never from the text now shown, so going from one language to a second and
// on to a third works as well as the first switch.
void TFrm_ReelforgeMain::Lng_LangIdAfterLanguageSwitch()
{
    // Looks the key up in main_ts at the moment of the call, so nothing translated is kept between
    // switches.
    const auto tr = [this](const char* english) { return main_ts->Translate(QString::fromLatin1(english)); };
    BuildExtensionFilter();
    FitStatusLabel();
    FormConstrainedResize();
    UpdateProjectSummary();
    // Column 0 is the time and column 1 the description; each gets its caption and its hint
    // together.
    LvLogModel->SetHeader(0, tr(kWhen), tr(kWhenHint));
    LvLogModel->SetHeader(1, tr(kDescription), tr(kDescriptionHint));
    // Dialog titles are translated where each dialog is opened.
    const TEtrWords english;
    // Filled field by field from the English set, which stays untouched as the source of the keys.
    // Singular and plural are separate lookups, so a language can word "hour" and "hours"
    // independently.
    TEtrWords words;
    words.hours = main_ts->Translate(english.hours);
    words.hour = main_ts->Translate(english.hour);
    words.minutes = main_ts->Translate(english.minutes);
    words.minute = main_ts->Translate(english.minute);
    words.seconds = main_ts->Translate(english.seconds);
    words.second = main_ts->Translate(english.second);
    // Handed over only when all six words are translated, so the estimator never works with a mix
    // of two languages.
    SetEtrWords(words);
    // Slot i is always translated from English slot i. After one switch the global slot holds a
    // translated name, which would not be found as a key at the next.
    for (size_t i = 0; i < GLogSeverityNames.size(); ++i)
        GLogSeverityNames[i] = main_ts->Translate(EnglishLogNames()[i]);
    Log.SetDateFormat(tr(kTimeFormat));
    // The options dialog may not exist yet, hence the check. Many of its controls are on the
    // excluded list, so the language files leave them alone and the dialog has to renew them
    // itself.
    if (Frm_Options)
        Frm_Options->RefreshAfterLanguageSwitch(*FSettings);
    // Only schedules a repaint; the button's text is not set here.
    Btconvert->update();
}

}  // namespace kf
