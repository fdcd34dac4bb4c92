/*
 * Checks the settings object as a whole: saving and loading through the key store, defaults and
 * reset, command line overrides and the remembered folders. Two helpers work from the property
 * tables instead of naming fields: one changes the stored values, the other turns them into ini
 * text that can be compared. Each test first creates a TempAppKeyStores, which therefore outlives
 * the settings objects made after it. Several tests then look behind the object, at the ini file
 * or the store itself, to see what was really written.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <map>

#include "app/core/U_ReelforgeSettings.h"
#include "app/core/app_key_stores.h"
#include "app_test_support.h"
#include "foundation/language_tables.h"
#include "foundation/utils.h"
#include "platform/audio/audio_out.h"
#include "platform/errors.h"
#include "platform/property_files.h"
#include "platform/property_table.h"
#include "support/qt_printers.h"
#include "text/type_setting.h"

using namespace kf;

namespace {

// The key store takes this path with backslashes; in the ini file the same path is read with
// slashes, as the round trip does.
const QString kSettingsKey = "Software\\qel\\Kinofold\\3.0\\settings";

// Gives every stored value of the object (and of its nested objects)
// another value than it has.
void ChangeEverything(TPersistent& o)
{
    // Only nested objects are entered. Items of collections are left alone, so a caller that wants
    // them changed adds them and passes each one in, as the round trip does with its style.
    for (const PropertyDef& d : o.StoredProperties().Defs()) {
        if (d.kind == PropKind::Object) {
            // A nested object may be absent; it is then skipped.
            if (TPersistent* nested = d.object(o))
                ChangeEverything(*nested);
            continue;
        }
        // A value that cannot be both read and written has nothing to change.
        if (!d.get || !d.set)
            continue;
        const PropValue v = d.get(o);
        switch (d.kind) {
        case PropKind::Bool:
            d.set(o, !std::get<bool>(v));
            break;
        case PropKind::Int: {
            const int64_t x = std::get<int64_t>(v);
            // Goes down instead of up where the limit would be passed: with a maximum of 100, 50
            // becomes 57 but 95 becomes 88.
            d.set(o, x + 7 <= d.intMax ? x + 7 : x - 7);
            break;
        }
        case PropKind::UInt: {
            const uint64_t x = std::get<uint64_t>(v);
            d.set(o, x + 7 <= d.uintMax ? x + 7 : x - 7);
            break;
        }
        case PropKind::Enum:
            // Takes the next name and wraps at the end: with three names 0 becomes 1 and 2 becomes
            // 0. From the defaults, tpNormal becomes tpHigher and MTR_REDUCE becomes MTR_CROP, the
            // names the round trip looks for in the file.
            d.set(o, (std::get<int64_t>(v) + 1) % d.names.size());
            break;
        case PropKind::String:
            // Never one character: that is a drive letter to Burn_Writer.
            d.set(o, std::get<QString>(v) + "/dev/sr9");
            break;
        default:  // colours convert through Y Cr Cb; sets and floats are not stored here
            break;
        }
    }
}

// Writes the stored values of an object as ini text, so two objects can be compared in one step,
// nested values included, without listing fields.
QByteArray Tree(const TPersistent& o)
{
    IniPropertyFile file;
    WriteStoredProperties(file, "", o);
    return file.SaveToData();
}

TEST(SettingsTest, RoundTripThroughTheKeyStore)
{
    test::TempAppKeyStores stores;
    TReelforgeSettings saved("/opt/kinofold/bin");
    // With defaults a value that is never saved or never loaded would go unnoticed, since the new
    // object holds the same one.
    ChangeEverything(saved);
    TMRUPathEntry* projects = saved.Gen_MRU_Pathes().AddItem();
    projects->path = "/home/user/projects";
    projects->description = "projects";
    TMRUPathEntry* videos = saved.Gen_MRU_Pathes().AddItem();
    videos->path = "/home/user/Videos";
    videos->description = "vid";
    // New settings already hold one style, so this is the second: Item1 in the file, and a count
    // of 2.
    TTypeSettingEntry* style = saved.Stt_TypeSettings().AddItem();
    ChangeEverything(*style);
    // Set after ChangeEverything, which would otherwise have altered the name.
    style->SetName("Yellow subtitles");
    // One entry per line; MenuDefaults() gives them back as a list of three.
    saved.Setmenu_defaults_asString("Lecture\nMenu\nChapitres");
    ASSERT_TRUE(saved.SaveToRegistry());

    TReelforgeSettings loaded("/opt/kinofold/bin");
    loaded.LoadFromRegistry();
    EXPECT_EQ(Tree(loaded), Tree(saved));
    // Guards the check above: two trees holding nothing but defaults would be equal as well.
    EXPECT_NE(Tree(loaded), Tree(TReelforgeSettings("/opt/kinofold/bin")));
    EXPECT_EQ(loaded.Stt_TypeSettings().Count(), 2);
    EXPECT_EQ(loaded.MenuDefaults(), (QStringList{"Lecture", "Menu", "Chapitres"}));

    // The layout other tools see.
    QSettings ini(stores.CurrentUserFile(), QSettings::IniFormat);
    const QString base = "Software/qel/Kinofold/3.0/settings/";
    EXPECT_EQ(ini.value(base + "Enc_target_size").toString(), QString::number(saved.Enc_target_size));
    EXPECT_EQ(ini.value(base + "img_processing/deinterleave_method").toString(), "IDM_NONE");
    EXPECT_EQ(ini.value(base + "Gen_MRU_Pathes/Count").toString(), "2");
    // Items are numbered from 0, so the second folder added is Item1.
    EXPECT_EQ(ini.value(base + "Gen_MRU_Pathes/Item1/description").toString(), "vid");
    EXPECT_EQ(ini.value(base + "Enc_Conversion_priority").toString(), "tpHigher");
    EXPECT_EQ(ini.value(base + "menu_text_reduction").toString(), "MTR_CROP");
    EXPECT_EQ(ini.value(base + "Stt_TypeSettings/Item1/Name").toString(), "Yellow subtitles");
}

TEST(SettingsTest, Loading)
{
    test::TempAppKeyStores stores;
    test::CapturedLog log;
    {
        // Fills the store with a complete set of defaults; the lines after this block then spoil
        // or replace single entries.
        TReelforgeSettings s("/opt/kinofold/bin");
        ASSERT_TRUE(s.SaveToRegistry());
    }
    KeyStore& store = AppKeyStore(KeyRoot::CurrentUser);
    ASSERT_TRUE(store.DeleteKey(kSettingsKey + "\\Stt_TypeSettings"));
    // No name of the enum: loading must log it once and leave the field at MTR_REDUCE instead of
    // giving up.
    store.WriteString(kSettingsKey, "menu_text_reduction", "MTR_SHRINK");
    store.WriteString(kSettingsKey, "Burn_Writer", "E");
    store.WriteString(kSettingsKey, "Vp_AudioDevice", "hw:1");
    store.WriteString(kSettingsKey, "Chap_Duration_Ms", "60000");
    // Drops whatever the preparation logged, so that the single line expected below comes from the
    // load.
    log.Take();

    TReelforgeSettings s("/opt/kinofold/bin");
    // The object is altered before loading: it now has two styles and a writer. Loading has to
    // replace both, not add to them, which leaves one style and no writer.
    s.Stt_TypeSettings().AddItem();
    s.SetBurn_Writer("/dev/sr1");
    s.LoadFromRegistry();
    EXPECT_EQ(s.Stt_TypeSettings().Count(), 1);  // none stored: one default style
    EXPECT_EQ(s.menu_text_reduction, MTR_REDUCE);
    const QStringList logged = log.Take();
    // ASSERT instead of EXPECT, because the next line takes the first element and an empty list
    // has none.
    ASSERT_EQ(logged.size(), 1) << logged.join(" | ").toStdString();
    EXPECT_TRUE(logged[0].contains("MTR_SHRINK")) << logged[0].toStdString();
    EXPECT_EQ(s.Burn_Writer(), "");  // an old drive letter: no writer
    EXPECT_EQ(s.Chap_Duration_Ms(), 60000);
    EXPECT_EQ(s.Vp_AudioDevice, "hw:1");
    // Loading also hands the device to the audio output, with no call of ApplyAudioDevice() in
    // between. The reset below does the same.
    EXPECT_EQ(AudioDeviceName(), "hw:1");
    s.SetDefaults();
    EXPECT_EQ(AudioDeviceName(), "default");

    // A store that cannot be read raises; one that cannot be written says so.
    ASSERT_TRUE(QDir(stores.Folder()).mkdir("folder.ini"));
    SetAppKeyStore(KeyRoot::CurrentUser,
                   std::make_unique<KeyStore>(stores.Folder() + "/folder.ini", false));
    EXPECT_THROW(s.LoadFromRegistry(), Error);
    s.Enc_target_size = 1000;
    // Loading throws, but saving catches the failure: it returns false, logs the reason and leaves
    // the fields as they were.
    EXPECT_FALSE(s.SaveToRegistry());
    EXPECT_EQ(s.Enc_target_size, 1000);
    const QStringList failed = log.Take();
    ASSERT_FALSE(failed.isEmpty());
    EXPECT_TRUE(failed.back().startsWith("The settings cannot be saved")) << failed.back().toStdString();
}

// Every stored value's default, as the settings store writes it: on a fresh
// object and after a reset of one whose every value was changed.
TEST(SettingsTest, Defaults)
{
    test::TempAppKeyStores stores;
    // Taken from the user's locale at run time, so the expected languages fit the machine the test
    // runs on.
    const QString language = Iso639UserDefault().Code2();
    // Each row is a name and the text expected in the file: TRUE or FALSE, enum names, decimal
    // numbers. A slash marks a value of a nested object. The plain names must stand in the order
    // of the settings' own property table, since the two lists are compared in order.
    const std::vector<std::pair<QString, QString>> table = {
        {"Gen_Workingfolder", GetMyDocumentsFolder() + "/Kinofold"},
        {"Gen_CheckForUpdate", "TRUE"},
        {"Gen_BypassPromptForUpdateDialog", "FALSE"},
        {"Gen_Theme", "Default"},
        {"Gen_FlipPreview", "FALSE"},
        {"Gen_RememberLastOpenedFolder", "TRUE"},
        {"Gen_Default_Project_Name", "My DVD"},
        {"Chap_AutoInsertChapter", "TRUE"},
        {"Chap_dont_insert_in_small_segments", "TRUE"},
        {"Chap_Duration_Ms", "300000"},
        {"Chap_Minimum_Segment_Duration_Ms", "900000"},
        {"Chap_name_format", "Chapter #<c>"},
        {"Auth_Auto_Start", "FALSE"},
        {"Auth_Integrate_Menu", "TRUE"},
        {"Auth_Sequential_Playback", "FALSE"},
        {"Auth_Loop_Playback", "FALSE"},
        {"Auth_direct_tt_play", "TRUE"},
        {"menu_template_name", "Default, simple menu"},
        {"menu_template_files", ""},
        {"menu_defaults_asString", "Play\nMenu\nChapters\nSettings\nNo subtitle\nSettings\nChapters"},
        {"menu_text_reduction", "MTR_REDUCE"},
        {"TvFmt_Video_Standard", "vs_automatic"},
        {"TvFmt_TV_Screen", "tvs_automatic"},
        {"TvFmt_Constant_video_Standard", "TRUE"},
        {"TvFmt_Constant_TV_Screen", "FALSE"},
        {"Burn_On_Dvd", "TRUE"},
        {"Burn_Writer", ""},  // none
        {"Burn_AddOriginalFilesToDvd", "FALSE"},
        {"Burn_Speed", "x4"},
        {"Burn_delete_files", "TRUE"},
        {"Burn_Send_Stats", "TRUE"},
        {"Burn_Dont_Eject_At_Completion", "FALSE"},
        {"Burn_SAO_Options", "0"},  // on a fresh object; a reset keeps it
        {"Stt_default_language", language},
        {"Stt_auto_select_on_dvd", "TRUE"},
        {"Aud_default_language", language},
        {"Aud_format", "af_automatic"},
        {"Aud_auto_select_on_dvd", "TRUE"},
        {"Aud_no_fix_gaps", "FALSE"},
        {"Aud_Compressor", "FALSE"},
        {"Aud_Compressor_MaxGain", "8"},
        {"Enc_target_size", "4300"},
        {"Enc_Conversion_priority", "tpNormal"},
        {"Enc_video_qmin", "1"},
        {"enc_Log_Engine_Messages", "FALSE"},
        {"Vp_PlaySoundEvents", "TRUE"},
        // No sounds ship: each event's file is empty.
        {"Vp_OnCompletion", ""},
        {"Vp_OnQuestion", ""},
        {"Vp_OnMediaRequired", ""},
        {"Vp_OnProblemDetected", ""},
        {"Vp_OnUpdateAvailable", ""},
        {"img_processing/resample_method", "IRM_FAST_BILINEAR"},
        {"img_processing/deinterleave_method", "IDM_AUTOMATIC"},
        {"img_processing/auto_brightness", "FALSE"},
        {"img_processing/denoise", "FALSE"},
        {"img_processing/dering", "FALSE"},
        {"img_processing/deblock", "FALSE"},
        {"img_processing/pad_color", "4278190080"},  // black, opaque
        {"img_output_resolution", "ORM_FULL_D1"},
        {"Vp_AudioDevice", "default"},
    };
    // The table names every plain value the settings store.
    QStringList stored, listed;
    // Objects and collections have no single text to compare; their contents are covered by the
    // rows with a slash and by the counts.
    for (const PropertyDef& d : TReelforgeSettings::Table().Defs())
        if (d.kind != PropKind::Object && d.kind != PropKind::Collection)
            stored << d.name;
    for (const auto& [name, value] : table)
        if (!name.contains('/'))
            listed << name;
    // A setting added to the class fails here until it has a row in the same position, so no
    // default goes in unchecked.
    EXPECT_EQ(listed, stored);

    // Used for both a new object and a reset one. They differ in one value: Burn_SAO_Options
    // survives a reset, so its row is skipped then and its value is checked separately below.
    const auto expectDefaults = [&](const TReelforgeSettings& s, bool reset) {
        IniPropertyFile file;
        WriteStoredProperties(file, "", s);
        for (const auto& [name, value] : table) {
            SCOPED_TRACE(name.toStdString());
            // Splits at the last slash: "img_processing/denoise" gives the path "img_processing"
            // and the key "denoise", while "Gen_Theme" gives an empty path and the whole name as
            // key.
            const QString path = name.section('/', 0, -2);
            const QString key = name.section('/', -1);
            if (reset && key == "Burn_SAO_Options")
                continue;
            // The text "(none)" keeps a key missing from the file apart from one stored with an
            // empty value.
            EXPECT_EQ(file.ReadValue(path, key).value_or("(none)"), value);
        }
        EXPECT_EQ(s.Stt_TypeSettings().Count(), 1);
    };
    {
        SCOPED_TRACE("fresh");
        TReelforgeSettings fresh("/opt/kinofold/bin");
        expectDefaults(fresh, false);
    }
    SCOPED_TRACE("reset");
    // The trailing slash is deliberate: ProgramFolder() must return the path without it.
    TReelforgeSettings s("/opt/kinofold/bin/");
    EXPECT_EQ(s.ProgramFolder(), "/opt/kinofold/bin");
    ChangeEverything(s);
    s.Gen_MRU_Pathes().AddItem()->description = "projects";
    // ChangeEverything has already altered this one; a fixed 3 makes it plain below that the reset
    // kept it.
    s.Burn_SAO_Options = 3;
    s.SetDefaults();
    expectDefaults(s, true);
    EXPECT_EQ(s.menu_template_name, DefaultMenuTemplateName());
    EXPECT_EQ(s.MenuDefaults(), (QStringList{"Play", "Menu", "Chapters", "Settings",
                                             "No subtitle", "Settings", "Chapters"}));
    // Kept by a reset.
    EXPECT_EQ(s.Gen_MRU_Pathes().Count(), 1);
    EXPECT_EQ(s.Burn_SAO_Options, 3);

    // Pairs of value set and value kept. The setter raises anything under 15000 to 15000, negative
    // numbers included; the limit itself and larger values pass unchanged.
    for (auto [set, stored] : std::vector<std::pair<int64_t, int64_t>>{
             {1000, 15000}, {-1, 15000}, {15000, 15000}, {300000, 300000}}) {
        s.SetChap_Duration_Ms(set);
        EXPECT_EQ(s.Chap_Duration_Ms(), stored) << set;
    }

    // The index is the option's value. 0 to 4 have their own texts; 5 is past the last one and
    // reads as "Automatic", like 0.
    const char* sao[] = {"Automatic",
                         "Force SAO, fail if impossible",
                         "Force TAO, fail if impossible",
                         "Prefer SAO, try TAO if needed",
                         "Prefer TAO, try SAO if needed",
                         "Automatic"};
    for (int i = 0; i <= 5; ++i) {
        s.Burn_SAO_Options = i;
        EXPECT_EQ(s.SaoOptionText(), sao[i]) << i;
    }
}

// Answers from a map that the test fills. A name not in the map gives a null string, which is how
// an override that was not given looks to the settings. Names must match exactly, case included.
class MapCmdLine : public ICmdLineValues {
public:
    std::map<QString, QString> values;
    QString ValueOf(const QString& name) const override
    {
        const auto it = values.find(name);
        return it == values.end() ? QString() : it->second;
    }
};

TEST(SettingsTest, CommandLineOverrides)
{
    test::TempAppKeyStores stores;
    test::CapturedLog log;
    using Get = int (*)(const TReelforgeSettings&);
    using Set = void (*)(TReelforgeSettings&, int);
    // Each pair below reads and writes one field as an int, so a single table of cases can cover
    // enums, a bool and numbers. The lambdas must stay without captures, or they no longer convert
    // to plain function pointers.
    const Get priority = [](const TReelforgeSettings& s) { return int(s.Enc_Conversion_priority); };
    const Set setPriority = [](TReelforgeSettings& s, int v) { s.Enc_Conversion_priority = TThreadPriority(v); };
    const Get quality = [](const TReelforgeSettings& s) { return int(s.Enc_video_qmin); };
    const Set setQuality = [](TReelforgeSettings& s, int v) { s.Enc_video_qmin = v; };
    const Get size = [](const TReelforgeSettings& s) { return int(s.Enc_target_size); };
    const Set setSize = [](TReelforgeSettings& s, int v) { s.Enc_target_size = v; };
    const Get burn = [](const TReelforgeSettings& s) { return int(s.Burn_On_Dvd); };
    const Set setBurn = [](TReelforgeSettings& s, int v) { s.Burn_On_Dvd = v != 0; };
    const Get resize = [](const TReelforgeSettings& s) { return int(s.menu_text_reduction); };
    const Set setResize = [](TReelforgeSettings& s, int v) { s.menu_text_reduction = TMenuTextRedux(v); };
    // Each case sets the field to before, applies name=value and expects after. Accepted values
    // have an after that differs from before, so an override without effect fails. Priorities 1 to
    // 7 map to one less: 1 gives 0 and 7 gives 6. Sizes are held between 200 and 8500, so 100
    // becomes 200 and 9000 becomes 8500, but -1 is refused, not raised.
    const struct {
        const char* name;
        const char* value;
        Get get;
        Set set;
        int before;
        int after;
        // A refused value leaves the field alone and usually gives one warning. Priority "0" and
        // "abc" and an empty size are passed over without one. The size warning quotes the text in
        // lower case, so "4.7GB" appears as "4.7gb".
        const char* warning;  // "" for none
    } cases[] = {
        {"priority", "1", priority, setPriority, 3, 0, ""},
        {"priority", "7", priority, setPriority, 3, 6, ""},
        {"priority", "0", priority, setPriority, 3, 3, ""},
        {"priority", "9", priority, setPriority, 3, 3, "Command line: Unknown priority value 9"},
        {"priority", "abc", priority, setPriority, 3, 3, ""},
        {"quality", "LOW", quality, setQuality, 0, 3, ""},
        {"quality", "2", quality, setQuality, 0, 2, ""},
        {"quality", "High", quality, setQuality, 0, 1, ""},
        {"quality", "best", quality, setQuality, 0, 0,
         "Command line: Unknown video quality override: \"best\""},
        {"targetsize", "dvd-5", size, setSize, 1234, 4300, ""},
        {"targetsize", "DVD 9", size, setSize, 1234, 8100, ""},
        {"targetsize", "100", size, setSize, 1234, 200, ""},
        {"targetsize", "9000", size, setSize, 1234, 8500, ""},
        {"targetsize", "abc", size, setSize, 1234, 1234,
         "Command line: Unknown target size override: \"abc\""},
        {"targetsize", "4.7GB", size, setSize, 1234, 1234,
         "Command line: Unknown target size override: \"4.7gb\""},
        {"targetsize", "", size, setSize, 1234, 1234, ""},
        {"targetsize", "-1", size, setSize, 1234, 1234,
         "Command line: Unknown target size override: \"-1\""},
        {"burn", "TRUE", burn, setBurn, 0, 1, ""},
        {"burn", "0", burn, setBurn, 1, 0, ""},
        {"burn", "maybe", burn, setBurn, 1, 1, "Command line: Unknown burn override: \"maybe\""},
        {"text_resize", "prompt", resize, setResize, 4, 0, ""},
        {"text_resize", "reduce", resize, setResize, 0, 1, ""},
        {"text_resize", "Truncate", resize, setResize, 0, 2, ""},
        {"text_resize", "ignore", resize, setResize, 0, 3, ""},
        {"text_resize", "fail", resize, setResize, 0, 4, ""},
        {"text_resize", "0", resize, setResize, 4, 0, ""},
        {"text_resize", "1", resize, setResize, 0, 1, ""},
        {"text_resize", "2", resize, setResize, 0, 2, ""},
        {"text_resize", "3", resize, setResize, 0, 3, ""},
        {"text_resize", "4", resize, setResize, 0, 4, ""},
        {"text_resize", "squash", resize, setResize, 0, 0,
         "Command line: unknown text resize override: \"squash\""},
    };
    for (const auto& c : cases) {
        // A new object for each case, so no override is carried into the next.
        TReelforgeSettings s("/opt/kinofold/bin");
        c.set(s, c.before);
        MapCmdLine line;
        line.values[c.name] = c.value;
        // A name the settings do not know must neither change the field nor be logged.
        line.values["unrelated"] = "5";
        log.Take();
        s.ApplyCommandLine(line);
        EXPECT_EQ(c.get(s), c.after) << c.name << "=" << c.value;
        const QStringList logged = log.Take();
        if (*c.warning) {
            // Compares the whole list: exactly this warning and no second one.
            EXPECT_EQ(logged, QStringList{c.warning}) << c.name << "=" << c.value;
        } else {
            EXPECT_TRUE(logged.isEmpty()) << c.name << "=" << c.value << ": "
                                          << logged.join(" | ").toStdString();
        }
    }
}

// A run's override is saved as the stored value for as long as the field
// keeps it; a value set after it (the Options dialog) is the user's, at
// every save that follows.
TEST(SettingsTest, RunOverridesAreSavedAsTheStoredValueUntilChanged)
{
    test::TempAppKeyStores stores;
    {
        TReelforgeSettings s("/opt/kinofold/bin");
        s.Enc_target_size = 2000;
        s.Burn_On_Dvd = true;
        ASSERT_TRUE(s.SaveToRegistry());
    }
    // Loads a new object each time, so it tells what the store holds, not what s has in memory.
    const auto stored = [] {
        TReelforgeSettings s("/opt/kinofold/bin");
        s.LoadFromRegistry();
        return std::pair{s.Enc_target_size, s.Burn_On_Dvd};
    };
    TReelforgeSettings s("/opt/kinofold/bin");
    s.LoadFromRegistry();
    MapCmdLine line;
    line.values["targetsize"] = "500";
    line.values["burn"] = "false";
    s.ApplyCommandLine(line);
    ASSERT_EQ(s.Enc_target_size, 500);
    ASSERT_TRUE(s.SaveToRegistry());
    // The run works with 500 and false, but the store still has the 2000 and true saved before the
    // override.
    EXPECT_EQ(stored(), std::pair(2000, true));
    EXPECT_EQ(s.Enc_target_size, 500) << "the run keeps its value";

    // Only the size is changed. Burn_On_Dvd still has the run's false and goes on being saved as
    // true, so each field is followed on its own.
    s.Enc_target_size = 700;
    // Saved more than once, because a single save would not show the old 2000 coming back at a
    // later one.
    for (int save = 1; save <= 3; ++save) {
        SCOPED_TRACE(save);
        ASSERT_TRUE(s.SaveToRegistry());
        EXPECT_EQ(stored(), std::pair(700, true));
        EXPECT_EQ(s.Enc_target_size, 700);
    }
    // Set back to the run's value, it is still the user's choice.
    s.Enc_target_size = 500;
    // The field equals the override again, but the saves with 700 have already ended it. Comparing
    // only with the run's value would mistake this 500 for the override and store 2000.
    ASSERT_TRUE(s.SaveToRegistry());
    ASSERT_TRUE(s.SaveToRegistry());
    EXPECT_EQ(stored(), std::pair(500, true));
}

TEST(SettingsTest, RememberedFolders)
{
    test::TempAppKeyStores stores;
    QTemporaryDir dir;
    TReelforgeSettings s("/opt/kinofold/bin");
    TMRUPathList& folders = s.Gen_MRU_Pathes();
    // With no folder remembered yet, the documents folder is the answer.
    EXPECT_EQ(folders.DefaultFolder(), GetMyDocumentsFolder());

    TMRUPathEntry* first = folders.FindOrAdd("projects");
    // The entry is used through this pointer from here on, so the test stops if there is none.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->description, "projects");
    EXPECT_TRUE(QFile::exists(stores.CurrentUserFile()));  // a new entry is saved
    // With the file gone, any further save would show by bringing it back.
    ASSERT_TRUE(QFile::remove(stores.CurrentUserFile()));
    // Found without regard to case: the same entry is returned and the list does not grow.
    EXPECT_EQ(folders.FindOrAdd("PROJECTS"), first);
    EXPECT_EQ(folders.Count(), 1);
    // Forces out anything still waiting to be written, so a missing file proves that nothing was,
    // not that it was merely delayed.
    AppKeyStore(KeyRoot::CurrentUser).Flush();
    EXPECT_FALSE(QFile::exists(stores.CurrentUserFile()));  // the second call saved nothing

    // An existing folder is accepted and its trailing slash dropped.
    first->SetPath(dir.path() + "/");
    EXPECT_EQ(first->path, dir.path());
    // A folder that does not exist is ignored, and the earlier path stays.
    first->SetPath(dir.path() + "/missing");
    EXPECT_EQ(first->path, dir.path());
    EXPECT_EQ(first->GetPath(), dir.path());
    const QString gone = dir.path() + "/gone";
    ASSERT_TRUE(QDir().mkdir(gone));
    // The folder must exist at this moment to be accepted. It is removed only afterwards, so the
    // next check shows that GetPath() looks at the disk again on reading and falls back to the
    // documents folder.
    first->SetPath(gone);
    ASSERT_TRUE(QDir().rmdir(gone));
    EXPECT_EQ(first->GetPath(), GetMyDocumentsFolder());
}

}  // namespace
