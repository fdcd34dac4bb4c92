/*
 * Holds the program's settings: fills in defaults, loads and saves them through a property table
 * in the user's key store, and lays the command line's values over them for one run. The expected
 * order is construction, which sets the defaults, then LoadFromRegistry, then ApplyCommandLine,
 * because loading forgets any overrides made earlier. OverrideForRun remembers both the stored and
 * the run value of each overridden field, and SaveToRegistry uses that pair to keep a run's
 * choices out of the store. The folder list saves through the same settings object when it gains
 * an entry.
 */
#include "app/core/U_ReelforgeSettings.h"

#include <QRegularExpression>
#include <set>

#include "app/core/app_key_stores.h"
#include "app/core/event_sounds.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/language_tables.h"
#include "foundation/utils.h"
#include "model/titlesets.h"
#include "platform/audio/audio_out.h"
#include "platform/errors.h"
#include "platform/key_store.h"
#include "platform/property_table.h"
#include "text/type_setting.h"

namespace kf {

namespace {

// In milliseconds, so 15 seconds; SetChap_Duration_Ms raises anything shorter to this.
constexpr int64_t kMinChapterDurationMs = 15000;
// The bounds SetTargetSizeText clamps a typed number to; the two disc names below bypass the
// clamp, and their sizes already lie within it.
constexpr int32_t kMinTargetSize = 200;
constexpr int32_t kMaxTargetSize = 8500;
constexpr int32_t kDvd5TargetSize = 4300;
constexpr int32_t kDvd9TargetSize = 8100;

// The fields a run may override (the command line's settings and its template).
template <typename F>
void ForEachRunField(F&& f)
{
    using V = TReelforgeSettingsValues;
    // SaveToRegistry and OverrideForRun both walk this list. A field that a run changes but that
    // is missing here would be written to the store as if the user had chosen it, so a new command
    // line setting needs its field added.
    f(&V::Enc_Conversion_priority);
    f(&V::Enc_video_qmin);
    f(&V::Enc_target_size);
    f(&V::Burn_On_Dvd);
    f(&V::menu_text_reduction);
    f(&V::menu_template_name);
}
// A key of its own beside kRootKey: SetDefaultSounds reads the sound folder from it, and nothing
// here writes it.
const QString kSoundKey = QStringLiteral("Software\\QEL\\Common");

}  // namespace

// Loading and saving both use this root and path; changing either one leaves settings saved
// earlier unfound.
const QString TReelforgeSettings::kRootKey = QStringLiteral("Software\\qel\\Kinofold\\3.0");
const QString TReelforgeSettings::kSettingsPath = QStringLiteral("settings");

// The order matters beyond the table: ReadCommandLine turns a position in its own word list, kept
// in this same order, straight into a TMenuTextRedux.
const QStringList& TMenuTextReduxNames()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid; the other name lists work the same way.
    static const QStringList names{"MTR_ASK", "MTR_REDUCE", "MTR_CROP", "MTR_IGNORE", "MTR_FAIL"};
    return names;
}

const QStringList& e_video_standardNames()
{
    static const QStringList names{"vs_automatic", "vs_forcepal", "vs_forcentsc"};
    return names;
}

const QStringList& e_tv_screenNames()
{
    static const QStringList names{"tvs_automatic", "tvs_forcefull", "tvs_forcewide"};
    return names;
}

const QStringList& e_audio_formatNames()
{
    static const QStringList names{"af_automatic", "af_ac3", "af_mpeg1", "af_pcm"};
    return names;
}

// ReadCommandLine accepts priorities 1 to 7, one for each of these seven names, and casts the
// number less one; a changed list needs that range changed too.
const QStringList& TThreadPriorityNames()
{
    static const QStringList names{"tpIdle",   "tpLowest",  "tpLower",       "tpNormal",
                                   "tpHigher", "tpHighest", "tpTimeCritical"};
    return names;
}

// ---- folders --------------------------------------------------------------------------

QString TMRUPathEntry::GetPath() const
{
    // The folder is tested at each call because the stored path may have vanished since it was
    // set, or come from the table, which does not test it. The fallback is returned without
    // touching path, so a folder that comes back, such as one on a removable drive, is used again.
    const QString folder = WideExcludeTrailingPathDelimiter(path);
    if (!folder.isEmpty() && WideDirectoryExists(folder))
        return folder;
    return GetMyDocumentsFolder();
}

void TMRUPathEntry::SetPath(const QString& folder)
{
    // An empty or missing folder is ignored and the previous path stays.
    if (!folder.isEmpty() && WideDirectoryExists(folder))
        path = WideExcludeTrailingPathDelimiter(folder);
}

void TMRUPathEntry::AssignTo(TPersistent& dest) const
{
    // A destination of another type is left to the base class, which decides what to do with it.
    auto* d = dynamic_cast<TMRUPathEntry*>(&dest);
    if (!d)
        return TCollectionItem::AssignTo(dest);
    // Copies the raw field rather than GetPath(), so a folder that is missing just now is not
    // replaced by the documents folder in the copy.
    d->path = path;
    d->description = description;
}

const PropertyTable& TMRUPathEntry::Table()
{
    using T = TMRUPathEntry;
    // SetField writes path directly, past the existence test in SetPath.
    static const PropertyTable table = PropertyTableBuilder<T>()
                                           .Value("path", &T::path, SetField(&T::path))
                                           .Value("description", &T::description,
                                                  SetField(&T::description))
                                           .Build();
    return table;
}

// The settings object is both the collection's owner and the object FindOrAdd saves through; with
// a null pointer new entries are still added but not saved.
TMRUPathList::TMRUPathList(TReelforgeSettings* settings)
    : TOwnedCollection(settings), m_settings(settings)
{}

QString TMRUPathList::DefaultFolder() const
{
    return GetMyDocumentsFolder();
}

TMRUPathEntry* TMRUPathList::FindOrAdd(const QString& description)
{
    // Descriptions act as keys without regard to case, and the first match wins. A match returns
    // at once and saves nothing.
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->description.compare(description, Qt::CaseInsensitive) == 0)
            return GetItem(i);
    TMRUPathEntry* entry = AddItem();
    entry->path = DefaultFolder();
    entry->description = description;
    // A new entry saves the whole settings object, not just this list, so a lookup can write to
    // the store. The result is not passed on; SaveToRegistry logs a failed flush itself.
    if (m_settings)
        m_settings->SaveToRegistry();
    return entry;
}

// ---- the settings ---------------------------------------------------------------------

QString TReelforgeSettingsValues::DefaultWorkingFolder()
{
    return GetMyDocumentsFolder() + QStringLiteral("/Kinofold");
}

QString TReelforgeSettingsValues::DefaultLanguageCode()
{
    return Iso639UserDefault().Code2();
}

// The owned objects must exist before the body runs, since SetDefaults dereferences the styles and
// the image processing, and the sound lookup needs the program folder. Nothing stored is read here
// apart from the sound folder.
TReelforgeSettings::TReelforgeSettings(const QString& programFolder)
    : m_programFolder(WideExcludeTrailingPathDelimiter(programFolder)),
      m_mruPathes(std::make_unique<TMRUPathList>(this)),
      m_styles(std::make_unique<TTypeSettingList>(TSU_SUBTITLE, this)),
      m_imgProcessing(std::make_unique<TImageProcessing>())
{
    SetDefaults();
}

TReelforgeSettings::~TReelforgeSettings() = default;

const PropertyTable& TReelforgeSettings::Table()
{
    using T = TReelforgeSettings;
    // Most values are written straight to their field. Chap_Duration_Ms, menu_defaults_asString
    // and Burn_Writer go through their own setters, so a value arriving through the table is
    // clamped, split into lines or filtered like one set in code. Collections and img_processing
    // have no setter, as their objects are owned here and filled in place.
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("Gen_Workingfolder", &T::Gen_Workingfolder, SetField(&T::Gen_Workingfolder))
            .Collection("Gen_MRU_Pathes", &T::Gen_MRU_Pathes)
            .Value("Gen_CheckForUpdate", &T::Gen_CheckForUpdate, SetField(&T::Gen_CheckForUpdate))
            .Value("Gen_BypassPromptForUpdateDialog", &T::Gen_BypassPromptForUpdateDialog,
                   SetField(&T::Gen_BypassPromptForUpdateDialog))
            .Value("Gen_Theme", &T::Gen_Theme, SetField(&T::Gen_Theme))
            .Value("Gen_FlipPreview", &T::Gen_FlipPreview, SetField(&T::Gen_FlipPreview))
            .Value("Gen_RememberLastOpenedFolder", &T::Gen_RememberLastOpenedFolder,
                   SetField(&T::Gen_RememberLastOpenedFolder))
            .Value("Gen_Default_Project_Name", &T::Gen_Default_Project_Name,
                   SetField(&T::Gen_Default_Project_Name))
            .Value("Chap_AutoInsertChapter", &T::Chap_AutoInsertChapter,
                   SetField(&T::Chap_AutoInsertChapter))
            .Value("Chap_dont_insert_in_small_segments", &T::Chap_dont_insert_in_small_segments,
                   SetField(&T::Chap_dont_insert_in_small_segments))
            .Value("Chap_Duration_Ms", &T::Chap_Duration_Ms, &T::SetChap_Duration_Ms)
            .Value("Chap_Minimum_Segment_Duration_Ms", &T::Chap_Minimum_Segment_Duration_Ms,
                   SetField(&T::Chap_Minimum_Segment_Duration_Ms))
            .Value("Chap_name_format", &T::Chap_name_format, SetField(&T::Chap_name_format))
            .Value("Auth_Auto_Start", &T::Auth_Auto_Start, SetField(&T::Auth_Auto_Start))
            .Value("Auth_Integrate_Menu", &T::Auth_Integrate_Menu, SetField(&T::Auth_Integrate_Menu))
            .Value("Auth_Sequential_Playback", &T::Auth_Sequential_Playback,
                   SetField(&T::Auth_Sequential_Playback))
            .Value("Auth_Loop_Playback", &T::Auth_Loop_Playback, SetField(&T::Auth_Loop_Playback))
            .Value("Auth_direct_tt_play", &T::Auth_direct_tt_play, SetField(&T::Auth_direct_tt_play))
            .Value("menu_template_name", &T::menu_template_name, SetField(&T::menu_template_name))
            .Value("menu_template_files", &T::menu_template_files,
                   SetField(&T::menu_template_files))
            .Value("menu_defaults_asString", &T::menu_defaults_asString,
                   &T::Setmenu_defaults_asString)
            .Enum("menu_text_reduction", &T::menu_text_reduction,
                  SetField(&T::menu_text_reduction), TMenuTextReduxNames())
            .Enum("TvFmt_Video_Standard", &T::TvFmt_Video_Standard,
                  SetField(&T::TvFmt_Video_Standard), e_video_standardNames())
            .Enum("TvFmt_TV_Screen", &T::TvFmt_TV_Screen, SetField(&T::TvFmt_TV_Screen),
                  e_tv_screenNames())
            .Value("TvFmt_Constant_video_Standard", &T::TvFmt_Constant_video_Standard,
                   SetField(&T::TvFmt_Constant_video_Standard))
            .Value("TvFmt_Constant_TV_Screen", &T::TvFmt_Constant_TV_Screen,
                   SetField(&T::TvFmt_Constant_TV_Screen))
            .Value("Burn_On_Dvd", &T::Burn_On_Dvd, SetField(&T::Burn_On_Dvd))
            .Value("Burn_Writer", &T::Burn_Writer, &T::SetBurn_Writer)
            .Value("Burn_AddOriginalFilesToDvd", &T::Burn_AddOriginalFilesToDvd,
                   SetField(&T::Burn_AddOriginalFilesToDvd))
            .Value("Burn_Speed", &T::Burn_Speed, SetField(&T::Burn_Speed))
            .Value("Burn_delete_files", &T::Burn_delete_files, SetField(&T::Burn_delete_files))
            .Value("Burn_Send_Stats", &T::Burn_Send_Stats, SetField(&T::Burn_Send_Stats))
            .Value("Burn_Dont_Eject_At_Completion", &T::Burn_Dont_Eject_At_Completion,
                   SetField(&T::Burn_Dont_Eject_At_Completion))
            .Value("Burn_SAO_Options", &T::Burn_SAO_Options, SetField(&T::Burn_SAO_Options))
            .Value("Stt_default_language", &T::Stt_default_language,
                   SetField(&T::Stt_default_language))
            .Value("Stt_auto_select_on_dvd", &T::Stt_auto_select_on_dvd,
                   SetField(&T::Stt_auto_select_on_dvd))
            .Collection("Stt_TypeSettings", &T::Stt_TypeSettings)
            .Value("Aud_default_language", &T::Aud_default_language,
                   SetField(&T::Aud_default_language))
            .Enum("Aud_format", &T::Aud_format, SetField(&T::Aud_format), e_audio_formatNames())
            .Value("Aud_auto_select_on_dvd", &T::Aud_auto_select_on_dvd,
                   SetField(&T::Aud_auto_select_on_dvd))
            .Value("Aud_no_fix_gaps", &T::Aud_no_fix_gaps, SetField(&T::Aud_no_fix_gaps))
            .Value("Aud_Compressor", &T::Aud_Compressor, SetField(&T::Aud_Compressor))
            .Value("Aud_Compressor_MaxGain", &T::Aud_Compressor_MaxGain,
                   SetField(&T::Aud_Compressor_MaxGain))
            .Value("Enc_target_size", &T::Enc_target_size, SetField(&T::Enc_target_size))
            .Enum("Enc_Conversion_priority", &T::Enc_Conversion_priority,
                  SetField(&T::Enc_Conversion_priority), TThreadPriorityNames())
            .Value("Enc_video_qmin", &T::Enc_video_qmin, SetField(&T::Enc_video_qmin))
            .Value("enc_Log_Engine_Messages", &T::enc_Log_Engine_Messages,
                   SetField(&T::enc_Log_Engine_Messages))
            .Value("Vp_PlaySoundEvents", &T::Vp_PlaySoundEvents, SetField(&T::Vp_PlaySoundEvents))
            .Value("Vp_OnCompletion", &T::Vp_OnCompletion, SetField(&T::Vp_OnCompletion))
            .Value("Vp_OnQuestion", &T::Vp_OnQuestion, SetField(&T::Vp_OnQuestion))
            .Value("Vp_OnMediaRequired", &T::Vp_OnMediaRequired, SetField(&T::Vp_OnMediaRequired))
            .Value("Vp_OnProblemDetected", &T::Vp_OnProblemDetected,
                   SetField(&T::Vp_OnProblemDetected))
            .Value("Vp_OnUpdateAvailable", &T::Vp_OnUpdateAvailable,
                   SetField(&T::Vp_OnUpdateAvailable))
            .Object<TImageProcessing>("img_processing", &T::img_processing)
            .Enum("img_output_resolution", &T::img_output_resolution,
                  SetField(&T::img_output_resolution), EOutputResolutionModeNames())
            .Value("Vp_AudioDevice", &T::Vp_AudioDevice, SetField(&T::Vp_AudioDevice))
            .Build();
    return table;
}

void TReelforgeSettings::SetChap_Duration_Ms(int64_t ms)
{
    // There is no upper limit: 10000 becomes 15000, while 300000 stays as it is.
    m_chapDurationMs = std::max(ms, kMinChapterDurationMs);
}

QStringList TReelforgeSettings::AddedMenuTemplates() const
{
    // One file per line, with either kind of line end; blank lines are dropped, so "a\r\n\r\nb"
    // gives "a" and "b".
    QString t = menu_template_files;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TReelforgeSettings::AddMenuTemplateFile(const QString& file)
{
    QStringList files = AddedMenuTemplates();
    // Names are compared exactly, case included, so two spellings of one file count as two
    // entries.
    if (file.isEmpty() || files.contains(file))
        return;
    files << file;
    // Rewrites the whole text with plain "\n" line ends, whatever it held before.
    menu_template_files = files.join(QLatin1Char('\n'));
}

QString TReelforgeSettings::menu_defaults_asString() const
{
    return m_menuDefaults.join(QLatin1Char('\n'));
}

void TReelforgeSettings::Setmenu_defaults_asString(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // An empty text must give an empty list, as split would return one empty string. Blank lines
    // inside the text are kept, unlike in AddedMenuTemplates, so later texts hold their positions:
    // "a\n\nb" gives three entries.
    m_menuDefaults = t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
}

void TReelforgeSettings::SetBurn_Writer(const QString& writer)
{
    // One character is a drive letter of the old form, no device here.
    m_burnWriter = writer.size() == 1 ? QString() : writer;
}

void TReelforgeSettings::SetStt_TypeSettings(const TTypeSettingList& v)
{
    // Copies into the list owned here, so pointers to that list stay valid.
    m_styles->Assign(v);
}

void TReelforgeSettings::SetDefaults()
{
    // Set aside because the next line resets the whole base part, and this option is meant to
    // survive a return to defaults.
    const int32_t sao = Burn_SAO_Options;
    // Assigns only the base class part, so members of the derived class have to be reset one by
    // one below. The recent folders are not among them and are kept.
    static_cast<TReelforgeSettingsValues&>(*this) = TReelforgeSettingsValues();
    Burn_SAO_Options = sao;
    // Five minutes, in milliseconds.
    m_chapDurationMs = 300000;
    m_burnWriter.clear();
    m_menuDefaults = DefaultMenuButtonTexts();
    // Leaves exactly one default style; LoadFromRegistry likewise makes sure the list does not end
    // up empty.
    m_styles->Clear();
    m_styles->Add();
    // Built fresh so that everything not set here takes the class's own defaults instead of
    // keeping the current values.
    TImageProcessing processing;
    processing.resample_method = IRM_FAST_BILINEAR;
    processing.deinterleave_method = IDM_AUTOMATIC;
    processing.SetPadColor(0);
    m_imgProcessing->Assign(processing);
    SetDefaultSounds();
    ApplyAudioDevice();
}

void TReelforgeSettings::SetDefaultSounds()
{
    // The folder named in the store wins if it exists; otherwise the sounds are looked for two
    // levels above the program folder, so "/opt/app/bin" leads to "/opt/common/sounds".
    QString folder = WideExcludeTrailingPathDelimiter(
        AppKeyStore(KeyRoot::CurrentUser).ReadString(kSoundKey, QStringLiteral("SoundPath")).value_or(QString()));
    if (folder.isEmpty() || !WideDirectoryExists(folder))
        WideExpandPath(m_programFolder, QStringLiteral("../../common/sounds/"), folder);
    // The delimiter was stripped for the existence test and is put back for the lookups below.
    folder = WideIncludeTrailingPathDelimiter(folder);
    Vp_OnCompletion = GetEventSoundFile(folder, QStringLiteral("OnOperationComplete_"));
    Vp_OnQuestion = GetEventSoundFile(folder, QStringLiteral("OnQuestion_"));
    Vp_OnMediaRequired = GetEventSoundFile(folder, QStringLiteral("OnWritableMediaRequired_"));
    Vp_OnProblemDetected = GetEventSoundFile(folder, QStringLiteral("OnProblemDetected_"));
    Vp_OnUpdateAvailable = GetEventSoundFile(folder, QStringLiteral("OnNewVersion_"));
}

void TReelforgeSettings::ApplyAudioDevice() const
{
    // Changing Vp_AudioDevice alone does not reach the audio output; this call hands the name
    // over, which is why both SetDefaults and LoadFromRegistry end with it.
    SetAudioDeviceName(Vp_AudioDevice);
}

void TReelforgeSettings::LoadFromRegistry()
{
    // An unreadable store throws before anything is changed, so the settings in memory stay as
    // they were.
    KeyStore& store = AppKeyStore(KeyRoot::CurrentUser);
    if (!store.Readable())
        throw Error(SafeFormat(QStringLiteral("The settings cannot be read from \"%s\"."),
                               store.FileName()));
    // Starting from an empty list lets the count further down tell whether the store supplied any
    // style.
    m_styles->Clear();
    KeyStorePropertyStore keys(store, kRootKey);
    PropertyIOOptions options;
    // Messages from reading are logged as warnings.
    options.OnLog = [](const QString& message) { LogEvent(EVT_WARNING, message); };
    ReadStoredProperties(keys, kSettingsPath, *this, options);
    // The remembered pairs describe values from before this load, and a later save would compare
    // against them wrongly. The command line therefore has to be applied after loading.
    m_runOverrides.reset();
    if (m_styles->Count() == 0)
        m_styles->Add();
    ApplyAudioDevice();
}

bool TReelforgeSettings::SaveToRegistry()
{
    KeyStore& store = AppKeyStore(KeyRoot::CurrentUser);
    KeyStorePropertyStore keys(store, kRootKey);
    // The run's overrides are not the user's choices: what the store held
    // is written for a field still at its run value.
    TReelforgeSettingsValues& values = *this;
    // Writing works on this object itself, so overridden fields are swapped to their stored values
    // in place for the write and put back from this copy afterwards.
    const TReelforgeSettingsValues current = values;
    if (m_runOverrides) {
        // With 4300 stored and 8100 for the run, a field still at 8100 is written as 4300. If it
        // was set to 5000 meanwhile, 5000 is written and becomes both stored and run value, so
        // later saves treat the field as an ordinary one. Setting a field by hand to exactly its
        // run value cannot be told apart from the override.
        ForEachRunField([&](auto field) {
            TRunOverrides& o = *m_runOverrides;
            // Equal values mark a field that is not overridden; it is written as it stands.
            if (o.run.*field == o.stored.*field)
                return;
            if (values.*field == o.run.*field)
                values.*field = o.stored.*field;
            else
                o.stored.*field = o.run.*field = values.*field;  // changed since: the user's
        });
    }
    WriteStoredProperties(keys, kSettingsPath, *this);
    // Brings the run's values back, so saving does not end the overrides.
    values = current;
    // A failed flush is logged and reported by the result; the settings in memory are unaffected.
    if (!store.Flush()) {
        LogEventFmt(EVT_ERROR, QStringLiteral("The settings cannot be saved to \"%s\"."),
                    {store.FileName()});
        return false;
    }
    return true;
}

// ---- command line ---------------------------------------------------------------------

void TReelforgeSettings::OverrideForRun(const std::function<void()>& change)
{
    // The snapshot shows which fields the change touched, so the callback can set fields freely
    // without reporting them.
    const TReelforgeSettingsValues before = *this;
    change();
    // Both halves start equal, meaning nothing is overridden yet. Later calls keep the first
    // stored half: if a run goes from 4300 to 8100 and then to 5000, stored remains 4300 and run
    // becomes 5000.
    if (!m_runOverrides)
        m_runOverrides = TRunOverrides{before, before};
    ForEachRunField([&](auto field) {
        if (this->*field != before.*field)
            m_runOverrides->run.*field = this->*field;
    });
}

void TReelforgeSettings::ApplyCommandLine(const ICmdLineValues& values)
{
    // Calling ReadCommandLine without this wrapper would let the next save store the command
    // line's values as the user's.
    OverrideForRun([&] { ReadCommandLine(values); });
}

void TReelforgeSettings::ReadCommandLine(const ICmdLineValues& values)
{
    // Lower case makes the comparisons below ignore case. An empty result, for a switch that is
    // absent or has no value, leaves its setting alone.
    const auto value = [&](const char* name) { return values.ValueOf(QLatin1String(name)).toLower(); };

    const QString priority = value("priority");
    if (!priority.isEmpty()) {
        bool ok = false;
        // The switch counts from 1 and the enum from 0: "4" gives TThreadPriority(3), the fourth
        // name in the list. "8" and "-2" are logged and change nothing.
        const int n = priority.toInt(&ok);
        // 0 or no number at all means "leave it".
        if (ok && n >= 1 && n <= 7)
            Enc_Conversion_priority = TThreadPriority(n - 1);
        else if (ok && n != 0)
            LogEventFmt(EVT_WARNING, QStringLiteral("Command line: Unknown priority value %d"), {n});
    }

    const QString quality = value("quality");
    if (!quality.isEmpty()) {
        // The number runs against the word: "high" is 1 and "low" is 3.
        if (quality == QLatin1String("low") || quality == QLatin1String("3"))
            Enc_video_qmin = 3;
        else if (quality == QLatin1String("medium") || quality == QLatin1String("2"))
            Enc_video_qmin = 2;
        else if (quality == QLatin1String("high") || quality == QLatin1String("1"))
            Enc_video_qmin = 1;
        else
            LogEventFmt(EVT_WARNING,
                        QStringLiteral("Command line: Unknown video quality override: \"%s\""),
                        {quality});
    }

    const QString size = value("targetsize");
    // The result can be ignored, as a refused text is logged there and leaves the size unchanged.
    if (!size.isEmpty())
        SetTargetSizeText(size);

    const QString burn = value("burn");
    if (!burn.isEmpty()) {
        if (burn == QLatin1String("true") || burn == QLatin1String("1"))
            Burn_On_Dvd = true;
        else if (burn == QLatin1String("false") || burn == QLatin1String("0"))
            Burn_On_Dvd = false;
        else
            LogEventFmt(EVT_WARNING, QStringLiteral("Command line: Unknown burn override: \"%s\""),
                        {burn});
    }

    const QString resize = value("text_resize");
    if (!resize.isEmpty()) {
        // Kept in the order of TMenuTextReduxNames, since the index found is cast to the enum.
        // Word and digit are equivalent: "truncate" and "2" both give 2, which is MTR_CROP there.
        static const char* const kWords[] = {"prompt", "reduce", "truncate", "ignore", "fail"};
        int found = -1;
        // The bound is the number of words above and has to change with them.
        for (int i = 0; i < 5 && found < 0; ++i)
            if (resize == QLatin1String(kWords[i]) || resize == QString::number(i))
                found = i;
        if (found >= 0)
            menu_text_reduction = TMenuTextRedux(found);
        else
            LogEventFmt(EVT_WARNING,
                        QStringLiteral("Command line: unknown text resize override: \"%s\""),
                        {resize});
    }
}

bool TReelforgeSettings::SetTargetSizeText(const QString& text)
{
    // Disc names are matched in capitals with all white space removed, so "dvd 5" is recognised
    // and "4 300" reads as 4300.
    QString t = text.toUpper();
    t.remove(QRegularExpression(QStringLiteral("\\s")));
    // "DVD-5": the dash belongs to the name; in "-1" it is a sign.
    if (t.startsWith(QLatin1String("DVD")))
        t.remove(QLatin1Char('-'));
    if (t == QLatin1String("DVD5")) {
        Enc_target_size = kDvd5TargetSize;
        return true;
    }
    if (t == QLatin1String("DVD9")) {
        Enc_target_size = kDvd9TargetSize;
        return true;
    }
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    // A number too large for 64 bits also fails the conversion and is refused here like any other
    // unreadable text.
    if (!ok || n <= 0) {
        // A typo must not quietly make a disc of 200 MiB.
        LogEventFmt(EVT_WARNING, QStringLiteral("Command line: Unknown target size override: \"%s\""),
                    {text});
        return false;
    }
    // Clamping happens in 64 bits before narrowing, so 5000000000 becomes 8500 instead of wrapping
    // around; 100 becomes 200.
    Enc_target_size = int32_t(std::clamp<qlonglong>(n, kMinTargetSize, kMaxTargetSize));
    return true;
}

QString TReelforgeSettings::SaoOptionText() const
{
    // Any value other than 1 to 4, including 0, reads as automatic.
    switch (Burn_SAO_Options) {
    case 1:
        return QStringLiteral("Force SAO, fail if impossible");
    case 2:
        return QStringLiteral("Force TAO, fail if impossible");
    case 3:
        return QStringLiteral("Prefer SAO, try TAO if needed");
    case 4:
        return QStringLiteral("Prefer TAO, try SAO if needed");
    default:
        return QStringLiteral("Automatic");
    }
}

// ---- menu buttons ---------------------------------------------------------------------

void ApplyMenuDefaultTexts(const TReelforgeSettings& settings, Tinput_titleset& titleset)
{
    // Hands the button texts to the overload that takes them directly, so that one needs no
    // settings object.
    ApplyMenuDefaultTexts(settings.MenuDefaults(), titleset);
}

}  // namespace kf
