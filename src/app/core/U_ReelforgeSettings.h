// Every user setting of the program, stored under the current user's
// "Software\qel\Kinofold\3.0\settings"; the remembered folders, the event
// sounds' files, the command-line overrides and the default texts of menu
// buttons. The values only: event_sounds plays the sounds.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/adding_sources.h"
#include "app/core/menu_text_fit.h"
#include "foundation/log.h"
#include "model/image_processing.h"
#include "model/template_folders.h"
#include "platform/persistent.h"

class QObject;

namespace kf {

class TReelforgeSettings;
class TTypeSettingList;
class Tinput_titleset;

enum e_audio_format : int32_t { af_automatic, af_ac3, af_mpeg1, af_pcm };
// The ordinal is the worker's scheduling level (platform/thread_priority.h).
enum TThreadPriority : int32_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical,
};

const QStringList& TMenuTextReduxNames();
const QStringList& e_video_standardNames();
const QStringList& e_tv_screenNames();
const QStringList& e_audio_formatNames();
const QStringList& TThreadPriorityNames();

// A remembered folder and what it is for ("projects", "vid", "aud", "sub", "img").
class TMRUPathEntry : public TCollectionItem {
public:
    explicit TMRUPathEntry(TCollection* collection = nullptr) : TCollectionItem(collection) {}

    QString path;
    QString description;

    // The folder when it exists, else the user's documents folder.
    QString GetPath() const;
    // Stored (without trailing "/") only when the folder exists.
    void SetPath(const QString& folder);

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TMRUPathEntry"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

class TMRUPathList : public TOwnedCollection<TMRUPathEntry> {
public:
    explicit TMRUPathList(TReelforgeSettings* settings);

    // The folder a new entry starts with: the user's documents.
    QString DefaultFolder() const;
    // The first entry of that purpose (without case); else a new one, and
    // the settings are saved.
    TMRUPathEntry* FindOrAdd(const QString& description);

    QString ClassName() const override { return QStringLiteral("TMRUPathList"); }

private:
    TReelforgeSettings* m_settings;
};

// What the command line supplies (the program's command-line parser
// implements it): the value of a switch, empty when it is absent.
class ICmdLineValues {
public:
    virtual ~ICmdLineValues() = default;
    virtual QString ValueOf(const QString& name) const = 0;
};

// The settings' plain values with their defaults; SetDefaults goes back to
// these. Their storing order is the settings' table.
struct TReelforgeSettingsValues {
    QString Gen_Workingfolder = DefaultWorkingFolder();
    bool Gen_CheckForUpdate = true;
    bool Gen_BypassPromptForUpdateDialog = false;
    QString Gen_Theme = QStringLiteral("Default");
    bool Gen_FlipPreview = false;
    bool Gen_RememberLastOpenedFolder = true;
    QString Gen_Default_Project_Name = QStringLiteral("My DVD");
    bool Chap_AutoInsertChapter = true;
    bool Chap_dont_insert_in_small_segments = true;
    int64_t Chap_Minimum_Segment_Duration_Ms = 900000;
    QString Chap_name_format = QStringLiteral("Chapter #<c>");
    bool Auth_Auto_Start = false;
    bool Auth_Integrate_Menu = true;
    bool Auth_Sequential_Playback = false;
    bool Auth_Loop_Playback = false;
    bool Auth_direct_tt_play = true;
    // The template that ships with the program.
    QString menu_template_name = DefaultMenuTemplateName();
    // Templates the user added from their own folders (the program's are
    // found by its scan), one file a line: the list offers them again at
    // the next start.
    QString menu_template_files;
    TMenuTextRedux menu_text_reduction = MTR_REDUCE;
    e_video_standard TvFmt_Video_Standard = vs_automatic;
    e_tv_screen TvFmt_TV_Screen = tvs_automatic;
    bool TvFmt_Constant_video_Standard = true;
    bool TvFmt_Constant_TV_Screen = false;
    bool Burn_On_Dvd = true;
    bool Burn_AddOriginalFilesToDvd = false;
    QString Burn_Speed = QStringLiteral("x4");
    bool Burn_delete_files = true;
    bool Burn_Send_Stats = true;
    bool Burn_Dont_Eject_At_Completion = false;
    int32_t Burn_SAO_Options = 0;  // kept by SetDefaults
    QString Stt_default_language = DefaultLanguageCode();
    bool Stt_auto_select_on_dvd = true;
    QString Aud_default_language = DefaultLanguageCode();
    e_audio_format Aud_format = af_automatic;
    bool Aud_auto_select_on_dvd = true;
    bool Aud_no_fix_gaps = false;
    bool Aud_Compressor = false;
    int32_t Aud_Compressor_MaxGain = 8;
    int32_t Enc_target_size = 4300;
    TThreadPriority Enc_Conversion_priority = tpNormal;
    int32_t Enc_video_qmin = 1;
    bool enc_Log_Engine_Messages = false;
    bool Vp_PlaySoundEvents = true;
    QString Vp_OnCompletion;
    QString Vp_OnQuestion;
    QString Vp_OnMediaRequired;
    QString Vp_OnProblemDetected;
    QString Vp_OnUpdateAvailable;
    EOutputResolutionMode img_output_resolution = ORM_FULL_D1;
    // The ALSA device the sounds and previews play on.
    QString Vp_AudioDevice = QStringLiteral("default");

    // The user's documents + "/Kinofold".
    static QString DefaultWorkingFolder();
    // The two-letter code of the user's language.
    static QString DefaultLanguageCode();
};

class TReelforgeSettings : public TPersistent, public TReelforgeSettingsValues {
public:
    // The key the settings live under (current user); the values are in its
    // sub-key kSettingsPath.
    static const QString kRootKey;
    static const QString kSettingsPath;

    explicit TReelforgeSettings(const QString& programFolder);
    ~TReelforgeSettings() override;

    void SetDefaults();
    // Raises kf::Error when the store cannot be read; values that cannot be
    // taken keep their value and are logged as warnings.
    void LoadFromRegistry();
    // False (logged) when the store cannot be written; the values stay.
    bool SaveToRegistry();

    // The command line's overrides, for this run only (see OverrideForRun).
    void ApplyCommandLine(const ICmdLineValues& values);
    // Runs change as an override for this run: a field it changes (of those
    // the command line can set) is saved with its stored value for as long
    // as it keeps the run's value; once changed again (the Options dialog)
    // it is the user's and saved as it stands.
    void OverrideForRun(const std::function<void()>& change);
    // "DVD5", "DVD9" or a number of MiB (clamped to 200..8500); false (logged,
    // nothing changed) for anything else.
    bool SetTargetSizeText(const QString& text);
    QString SaoOptionText() const;

    const QString& ProgramFolder() const { return m_programFolder; }
    // The default button texts (index 0..6 when complete).
    const QStringList& MenuDefaults() const { return m_menuDefaults; }
    QStringList AddedMenuTemplates() const;
    // Remembers a template file the user added (once).
    void AddMenuTemplateFile(const QString& file);

    // Stored properties that need more than a field (the plain ones are in
    // TReelforgeSettingsValues).
    TMRUPathList& Gen_MRU_Pathes() const { return *m_mruPathes; }
    void SetGen_MRU_Pathes(const TMRUPathList& v) { m_mruPathes->Assign(v); }
    int64_t Chap_Duration_Ms() const { return m_chapDurationMs; }
    void SetChap_Duration_Ms(int64_t ms);  // never below 15000
    QString menu_defaults_asString() const;
    // Lines end in LF or CR LF.
    void Setmenu_defaults_asString(const QString& text);
    // The default writer's device path ("/dev/sr0"); "" for none.
    const QString& Burn_Writer() const { return m_burnWriter; }
    void SetBurn_Writer(const QString& writer);
    TTypeSettingList& Stt_TypeSettings() const { return *m_styles; }
    void SetStt_TypeSettings(const TTypeSettingList& v);
    TImageProcessing& img_processing() const { return *m_imgProcessing; }
    void Setimg_processing(const TImageProcessing& v) { m_imgProcessing->Assign(v); }

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TReelforgeSettings"); }

    // Hands the chosen sound device to the player (after the Options dialog).
    void ApplyAudioDevice() const;

private:
    void SetDefaultSounds();
    void ReadCommandLine(const ICmdLineValues& values);

    // What the store held and what this run set, once something was overridden.
    struct TRunOverrides {
        TReelforgeSettingsValues stored;
        TReelforgeSettingsValues run;
    };
    std::optional<TRunOverrides> m_runOverrides;

    QString m_programFolder;
    std::unique_ptr<TMRUPathList> m_mruPathes;
    std::unique_ptr<TTypeSettingList> m_styles;
    std::unique_ptr<TImageProcessing> m_imgProcessing;
    QStringList m_menuDefaults;
    int64_t m_chapDurationMs = 300000;
    QString m_burnWriter;
};

// Gives the titleset's text buttons the default texts: the title page's
// heading of the root menu gets the title menu's label, the rest the
// settings' default texts. A text the list lacks leaves its buttons alone.
void ApplyMenuDefaultTexts(const TReelforgeSettings& settings, Tinput_titleset& titleset);

}  // namespace kf
