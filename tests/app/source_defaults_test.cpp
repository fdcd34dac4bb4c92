// A new source's defaults as both roads take them from the settings: each
// from the setting of its own name.
#include <gtest/gtest.h>

#include "app/core/U_ReelforgeSettings.h"
#include "app/core/source_defaults.h"
#include "app_test_support.h"
#include "model/titlesets.h"
#include "support/qt_printers.h"

using namespace kf;

namespace {

// Checks that settings reach a new source's defaults and a new project without being mixed up. The
// first test fills the settings, lets SourceDefaultsFrom build the defaults and compares them
// field by field. The second runs ApplyNewProjectDefaults with one playback switch on at a time,
// then looks at the project's name with and without a default name set.
TEST(SourceDefaults, EachComesFromItsOwnSetting)
{
    // Stands ahead of the settings object, so it is in place when that is constructed and goes
    // away after it.
    test::TempAppKeyStores stores;
    TReelforgeSettings s("/opt/kinofold/bin");
    // Values unlike the defaults and unlike each other where two could be mixed up.
    s.Aud_Compressor = true;
    s.Aud_Compressor_MaxGain = 13;
    s.TvFmt_Video_Standard = vs_forcentsc;
    // The two constant flags get opposite values, so reading one in place of the other fails
    // below.
    s.TvFmt_Constant_video_Standard = false;
    s.TvFmt_TV_Screen = tvs_forcewide;
    s.TvFmt_Constant_TV_Screen = true;
    s.img_output_resolution = ORM_HALF_D1;
    s.Aud_default_language = QStringLiteral("fr");
    s.Stt_default_language = QStringLiteral("de");
    s.Stt_auto_select_on_dvd = false;
    s.Chap_AutoInsertChapter = false;
    s.SetChap_Duration_Ms(420000);
    s.Chap_dont_insert_in_small_segments = false;
    s.Chap_Minimum_Segment_Duration_Ms = 1230000;
    s.Chap_name_format = QStringLiteral("Part <c>");

    const TSourceDefaults d = SourceDefaultsFrom(s);
    EXPECT_TRUE(d.Aud_Compressor);
    EXPECT_EQ(d.Aud_Compressor_MaxGain, 13);
    // Compared by address: the defaults point into the settings object instead of holding a copy,
    // so they are valid only while s lives.
    EXPECT_EQ(d.img_processing, &s.img_processing());
    EXPECT_EQ(d.TvFmt_Video_Standard, vs_forcentsc);
    EXPECT_FALSE(d.TvFmt_Constant_video_Standard);
    EXPECT_EQ(d.TvFmt_TV_Screen, tvs_forcewide);
    EXPECT_TRUE(d.TvFmt_Constant_TV_Screen);
    EXPECT_EQ(d.img_output_resolution, ORM_HALF_D1);
    EXPECT_EQ(d.Aud_default_language, "fr");
    EXPECT_EQ(d.Stt_default_language, "de");
    EXPECT_FALSE(d.Stt_auto_select_on_dvd);
    EXPECT_EQ(d.Stt_TypeSettings, &s.Stt_TypeSettings());
    EXPECT_FALSE(d.Chap_AutoInsertChapter);
    EXPECT_EQ(d.Chap_Duration_Ms, 420000);
    EXPECT_FALSE(d.Chap_dont_insert_in_small_segments);
    EXPECT_EQ(d.Chap_Minimum_Segment_Duration_Ms, 1230000);
    EXPECT_EQ(d.Chap_name_format, "Part <c>");
    // No setting filled in above feeds this one; it is expected on regardless.
    EXPECT_TRUE(d.Companion_subtitles);
}

// A new project's playback options: each on alone in the settings turns on
// its own field only (every field starts off).
TEST(SourceDefaults, NewProjectTakesEachPlaybackOptionFromItsOwnSetting)
{
    test::TempAppKeyStores stores;
    struct Row {
        const char* name;
        // Pointers to members pair each setting with its field, so one loop can set and check them
        // all; a new option needs just another row.
        bool TReelforgeSettings::*setting;
        bool Tinput_titlesets::*field;
    };
    const Row rows[] = {
        {"auto start", &TReelforgeSettings::Auth_Auto_Start, &Tinput_titlesets::auto_play},
        {"loop", &TReelforgeSettings::Auth_Loop_Playback, &Tinput_titlesets::loop_playback},
        {"sequential", &TReelforgeSettings::Auth_Sequential_Playback,
         &Tinput_titlesets::sequential_play},
        {"direct title play", &TReelforgeSettings::Auth_direct_tt_play,
         &Tinput_titlesets::direct_tt_play},
    };
    for (const Row& on : rows) {
        SCOPED_TRACE(on.name);
        TReelforgeSettings s("/opt/kinofold/bin");
        // Both references point into rows, so equal addresses mean the same row and exactly one
        // setting is on in each round.
        for (const Row& r : rows)
            s.*r.setting = &r == &on;
        s.Gen_Default_Project_Name = QStringLiteral("Holiday");
        Tinput_titlesets project;
        ApplyNewProjectDefaults(project, s, QStringLiteral("/clips/first clip.mkv"));
        // All four fields are checked in every round, which catches a setting that feeds the wrong
        // field as well as one that feeds two.
        for (const Row& r : rows)
            EXPECT_EQ(project.*r.field, &r == &on) << r.name;
        EXPECT_EQ(project.Project_Name, "Holiday");
    }
    TReelforgeSettings s("/opt/kinofold/bin");
    // Without a default name the project takes the clip's file name, folder dropped and extension
    // kept: "/clips/first clip.mkv" gives "first clip.mkv".
    s.Gen_Default_Project_Name.clear();
    Tinput_titlesets project;
    ApplyNewProjectDefaults(project, s, QStringLiteral("/clips/first clip.mkv"));
    EXPECT_EQ(project.Project_Name, "first clip.mkv");
}

}  // namespace
