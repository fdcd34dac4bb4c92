// Encoder parameters, output folder and the size budget of the driver.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>

#include "../driver/fake_stages.h"
#include "engine/U_av_convert_50.h"
#include "foundation/U_FileCluster.h"
#include "input/av_input_file.h"
#include "input/av_titlesets.h"
#include "input/snapshots.h"
#include "model/menu_templates.h"
#include "platform/main_thread_dispatcher.h"
#include "support/fixtures.h"

namespace kf {
namespace {

constexpr int64_t kSec = 1000000;

struct LogLine {
    TSeverity severity;
    QString text;
};

class DriverBudget : public ::testing::Test {
protected:
    DriverBudget()
    {
        auto menu = std::make_unique<test::FakeMenuStage>();
        auto ifo = std::make_unique<test::FakeIfoStage>();
        menuStage = menu.get();
        ifoStage = ifo.get();
        driver =
            std::make_unique<AvConverter>(nullptr, std::move(menu), std::move(ifo), dispatcher);
        driver->OnLog = [this](TSender, TSeverity s, const QString& f,
                               std::span<const TFormatArg> a) {
            lines.push_back({s, SafeFormat(f, a)});
        };
    }

    // A titleset of one video file lasting duration, with audio output
    // streams of the given rates and subpictures sub-picture streams.
    Tav_titleset* AddTitleset(int64_t duration, std::initializer_list<int32_t> audio,
                              int subpictures = 0)
    {
        auto* t = driver->Titlesets().GetTitleset(driver->Titlesets().AddTitleset()->Index());
        auto* f = static_cast<Tinput_file*>(t->FileSet().AddItem());
        f->av_file_type = AVF_VIDEO;
        f->duration_from_user = duration;
        for (int32_t rate : audio)
            static_cast<Tbase_output_stream*>(t->output().audio().Add())->bit_rate = rate;
        for (int i = 0; i < subpictures; ++i)
            t->output().subtitle().Add();
        return t;
    }

    int Count(TSeverity s, const QString& needle) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.severity == s && l.text.contains(needle);
        return n;
    }

    std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
    test::FakeMenuStage* menuStage = nullptr;
    test::FakeIfoStage* ifoStage = nullptr;
    std::unique_ptr<AvConverter> driver;
    std::vector<LogLine> lines;
};

TEST_F(DriverBudget, DefaultsFollowTheDvdTable)
{
    const TEncodingParameters& p = driver->Parameters;
    EXPECT_EQ(p.bit_rate, 6000000);
    EXPECT_EQ(p.bit_rate_tolerance, 3000000);
    EXPECT_EQ(p.qmin, 1);
    EXPECT_EQ(p.lmin, 118);
    EXPECT_EQ(p.mb_lmin, 118);
    EXPECT_EQ(p.qmax, 31);
    EXPECT_EQ(p.lmax, 3658);
    EXPECT_EQ(p.mb_lmax, 3658);
    EXPECT_EQ(p.max_qdiff, 3);
    EXPECT_FLOAT_EQ(p.qblur, 0.5f);
    EXPECT_FLOAT_EQ(p.qcompress, 0.5f);
    EXPECT_EQ(p.rc_eq, "tex^qComp");
    EXPECT_EQ(p.rc_buffer_size, 1835008);
    EXPECT_EQ(p.rc_initial_buffer_occupancy, 1376256);
    EXPECT_EQ(p.rc_max_rate, 9000000);
    EXPECT_EQ(p.rc_min_rate, 0);
    EXPECT_FLOAT_EQ(p.b_quant_factor, 1.25f);
    EXPECT_FLOAT_EQ(p.i_quant_factor, -0.8f);
    EXPECT_EQ(p.intra_quant_bias, 999999);
    EXPECT_EQ(p.me_method, 5);
    EXPECT_EQ(p.workaround_bugs, 1);
    EXPECT_EQ(p.intra_dc_precision, 8);
    EXPECT_EQ(p.me_penalty_compensation, 256);
    EXPECT_EQ(p.gop_size, 12);
    EXPECT_EQ(p.preload, 500000);
    EXPECT_EQ(p.max_delay, 500000);
    EXPECT_EQ(p.strict_std_compliance, 0);
    EXPECT_TRUE(p.intra_matrix.empty());
    EXPECT_EQ(driver->TargetSize, 4502585344LL);
    EXPECT_EQ(driver->Priority(), 0);
}

TEST_F(DriverBudget, RateSettersClampAndKeepMinimumBelowMaximum)
{
    driver->SetMaxBitrate(12000000);
    EXPECT_EQ(driver->Parameters.rc_max_rate, 9800000);
    driver->SetMinBitrate(-5);
    EXPECT_EQ(driver->Parameters.rc_min_rate, 0);
    driver->SetMaxBitrate(5000000);
    driver->SetMinBitrate(7000000);
    EXPECT_EQ(driver->Parameters.rc_min_rate, 7000000);
    EXPECT_EQ(driver->Parameters.rc_max_rate, 7000000);
    driver->SetMaxBitrate(-100000);  // audio above the limit: never a negative cap
    EXPECT_EQ(driver->Parameters.rc_max_rate, 0);
    EXPECT_EQ(driver->Parameters.rc_min_rate, 0);

    driver->SetEncoderQuality(3);
    EXPECT_EQ(driver->Parameters.qmin, 3);
    EXPECT_EQ(driver->Parameters.lmin, 354);
    EXPECT_EQ(driver->Parameters.mb_lmin, 354);
    EXPECT_EQ(driver->Parameters.qmax, 31);
    EXPECT_EQ(driver->Parameters.lmax, 3658);
}

TEST_F(DriverBudget, ClearRestoresParametersAndKeepsTargetFlagsAndFolder)
{
    QTemporaryDir dir;
    driver->SetOutputFolder(dir.path());
    driver->TargetSize = 1000;
    driver->CopyOriginals = true;
    driver->Preview = true;
    driver->SetEncoderQuality(4);
    AddTitleset(10 * kSec, {192000});
    bool logged = false;
    driver->OnStart = [&](TSender) { logged = true; };

    driver->Clear();
    EXPECT_EQ(driver->Parameters.qmin, 1);
    EXPECT_EQ(driver->Titlesets().Count(), 0);
    EXPECT_EQ(driver->TargetSize, 1000);
    EXPECT_TRUE(driver->CopyOriginals);
    EXPECT_TRUE(driver->Preview);
    EXPECT_EQ(driver->OutputFolder(), dir.path() + "/");
    EXPECT_TRUE(driver->OnStart);
    EXPECT_EQ(menuStage->clears, 1);
    EXPECT_EQ(ifoStage->clears, 1);
}

TEST_F(DriverBudget, OutputFolderGetsADelimiterAndItsFolders)
{
    QTemporaryDir dir;
    const QString base = dir.path() + "/out/disc";
    driver->SetOutputFolder(base);
    EXPECT_EQ(driver->OutputFolder(), base + "/");
    for (const char* sub : {"VIDEO_TS", "AUDIO_TS", "MENU_SNAPS"})
        EXPECT_TRUE(QFileInfo(base + "/" + sub).isDir()) << sub;
    EXPECT_EQ(driver->OutputCluster().Path(), base + "/VIDEO_TS/");
    EXPECT_EQ(menuStage->folder, base + "/VIDEO_TS");
    EXPECT_EQ(ifoStage->path, base + "/VIDEO_TS");
}

TEST_F(DriverBudget, OutputFolderPointsSnapshotWritersAtMenuSnaps)
{
    QTemporaryDir dir;
    Tav_titleset* a = AddTitleset(10 * kSec, {});
    Tav_titleset* b = AddTitleset(10 * kSec, {});
    driver->SetOutputFolder(dir.path());
    for (Tav_titleset* t : {a, b}) {
        EXPECT_EQ(t->video_snap_writers->folder, dir.path() + "/MENU_SNAPS");
        EXPECT_EQ(t->audio_snap_writers->folder, dir.path() + "/MENU_SNAPS");
    }
}

// One titleset of an hour with 192 kbit/s of audio against a 4300 MiB setting.
TEST_F(DriverBudget, HourLongTitleAgainst4300MiB)
{
    driver->TargetSize = 4300LL * 1048576 - 31457280;
    ASSERT_EQ(driver->TargetSize, 4477419520LL);
    driver->CurrentTitleset = AddTitleset(3600 * kSec, {192000});

    EXPECT_EQ(driver->GetAudioSize(), 87902235);
    EXPECT_EQ(driver->GetTotalDuration(), 3600 * kSec);
    // The IFO files' allowance: 128 KiB for the disc's pair and for the
    // titleset's, and 24 bytes a second of the titleset's.
    EXPECT_EQ(driver->GetIfoSize(), 131072 + 131072 + 3600 * 24);
    const int64_t B = driver->GetVideoBudget();
    EXPECT_EQ(B, 4389168741LL);
    // The multiplex's 7,500 VOBUs (a NAV pack of 2061 bytes and 1024 of
    // padding each: 23,137,500) and the pack share 49,852,286 leave
    // 4,316,178,955 bytes.
    const long double rate = AvConverter::BudgetRate(B, 3600 * kSec);
    EXPECT_NEAR(double(rate), 4316178955.0 / 3600 * 8, 1e-6);
    EXPECT_NEAR(double(rate), 9591508.79, 0.01);
    EXPECT_EQ(AvConverter::BudgetRequest(rate, 0.991L), 9505185);

    ASSERT_TRUE(driver->SetBudgetBitrate(B, driver->GetTotalDuration(), 3600 * kSec, 0.991L, true));
    EXPECT_EQ(driver->Parameters.rc_max_rate, 9608000);
    EXPECT_EQ(driver->Parameters.bit_rate, 9127600);
    EXPECT_EQ(driver->Parameters.bit_rate_tolerance, 9608000);
    EXPECT_EQ(driver->Parameters.rc_min_rate, 0);
    EXPECT_EQ(Count(EVT_INFO,
                    "Video bitrate has been set to maximum possible value for DVD "
                    "specifications. Target size may not be reached."),
              1);
    EXPECT_EQ(lines.size(), 1u);
}

// A length a container declares may be anything (an MKV whose times start
// at 10^11 s declares 10^11 s): its products with the audio rates and the
// sums over titles stay in range, and the budget says "nothing left".
TEST_F(DriverBudget, DeclaredLengthsPastAnyDiscGiveNoBudget)
{
    const struct {
        const char* name;
        std::initializer_list<int64_t> lengths;
    } cases[] = {
        {"10^11 s", {100000000000 * kSec + 200000}},
        {"the largest length", {INT64_MAX}},
        {"two titles of 2^62 us", {int64_t(1) << 62, int64_t(1) << 62}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver->Titlesets().Clear();
        for (int64_t length : c.lengths)
            AddTitleset(length, {192000, 448000, 448000});
        EXPECT_GT(driver->GetAudioSize(), driver->TargetSize);
        EXPECT_GT(driver->GetTotalDuration(), 0);
        EXPECT_EQ(driver->GetVideoBudget(), 0);
        EXPECT_GE(driver->GetIfoSize(), 0);
        const long double rate =
            AvConverter::BudgetRate(driver->TargetSize, driver->GetTotalDuration());
        EXPECT_TRUE(std::isfinite(double(rate)));
        EXPECT_LT(rate, 1.0L);
    }
}

TEST_F(DriverBudget, BitrateRuleCases)
{
    struct Case {
        const char* name;
        int64_t duration;
        std::vector<int32_t> audio;
        int subpictures;
        int64_t B;
        long double margin;
        bool message;
        bool ok;
        int64_t max, rate;
        int infoLines, warnings, errors;
    };
    const int64_t big = 4477419520LL;
    const Case cases[] = {
        // No duration: 0.991 x 9,100,000 = 9,018,100 under the 95 % cap, so
        // no word of the DVD's limit.
        {"no duration", 0, {}, 0, big, 0.991L, true, true, 9800000, 9018100, 0, 0, 0},
        // An hour at about 6 Mbit/s: the margin lowers the rate, the cap does not.
        {"rate below the cap",
         3600 * kSec,
         {192000},
         0,
         2750000000LL,
         0.991L,
         true,
         true,
         9608000,
         5936371,
         0,
         0,
         0},
        // Each sub-picture stream gives 8,000 bit/s back.
        {"audio and subpictures",
         0,
         {192000, 256000},
         4,
         big,
         0.991L,
         true,
         true,
         9384000,
         8914800,
         1,
         0,
         0},
        // Used up: the defaults stay, with a warning.
        {"budget used up",
         3600 * kSec,
         {192000},
         0,
         0,
         0.991L,
         true,
         true,
         9000000,
         6000000,
         0,
         1,
         0},
        // Ten seconds against 4.3 GB would overflow 32 bits: saturated, then capped.
        {"short title, large budget",
         10 * kSec,
         {192000},
         0,
         big,
         0.991L,
         true,
         true,
         9608000,
         9127600,
         1,
         0,
         0},
        // Audio above the DVD limit leaves nothing for the video.
        {"audio above limit",
         3600 * kSec,
         {9900000},
         0,
         big,
         0.991L,
         true,
         false,
         0,
         6000000,
         0,
         0,
         1},
        // The disc menus: 0.992 and no message.
        {"disc menus", 10 * kSec, {192000}, 0, big, 0.992L, false, true, 9608000, 9127600, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->Clear();
        lines.clear();
        driver->CurrentTitleset = AddTitleset(c.duration, {}, c.subpictures);
        for (int32_t r : c.audio)
            static_cast<Tbase_output_stream*>(driver->CurrentTitleset->output().audio().Add())
                ->bit_rate = r;
        EXPECT_EQ(driver->SetBudgetBitrate(c.B, 0, c.duration, c.margin, c.message), c.ok);
        EXPECT_EQ(driver->Parameters.rc_max_rate, c.max);
        EXPECT_EQ(driver->Parameters.bit_rate, c.rate);
        EXPECT_EQ(Count(EVT_INFO, "maximum possible value"), c.infoLines);
        EXPECT_EQ(Count(EVT_WARNING,
                        "Video bitrate budget exhausted: titleset #1 keeps the previous "
                        "bitrate. Target size will be exceeded."),
                  c.warnings);
        EXPECT_EQ(Count(EVT_ERROR, "Audio streams of titleset #1 leave no bitrate for the video."),
                  c.errors);
    }
    EXPECT_EQ(AvConverter::BudgetRequest(AvConverter::BudgetRate(4477419520LL, 10 * kSec), 0.991L),
              2147483647);
}

// Messages go through the translation hook before their arguments are put in.
TEST_F(DriverBudget, BudgetMessagesAreTranslated)
{
    driver->OnTranslate = [](TSender, QString& text) {
        if (text.startsWith("Audio streams of titleset"))
            text = "Titelset #%d: kein Platz";
    };
    AddTitleset(0, {});
    driver->CurrentTitleset = AddTitleset(10 * kSec, {9900000});
    EXPECT_FALSE(driver->SetBudgetBitrate(4477419520LL, 0, 10 * kSec, 0.991L, true));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Titelset #2: kein Platz");
    EXPECT_EQ(driver->Translate("other"), "other");
}

TEST_F(DriverBudget, BudgetNeverNegativeAndCopiedOriginalsCount)
{
    const QString a = test::FfmpegFixture(
        "driver_a.mpg", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v",
                         "mpeg2video", "-f", "mpeg"});
    const QString b = test::FfmpegFixture(
        "driver_b.mpg", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=2", "-c:v",
                         "mpeg2video", "-f", "mpeg"});
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    int64_t onDisk = 0;
    for (const QString& path : {a, b}) {
        Tav_titleset* t = AddTitleset(0, {});
        t->FileSet().Clear();
        auto* f = static_cast<TAv_input_file*>(t->FileSet().AddItem());
        f->File_Cluster().LoadFromFileName(path);
        ASSERT_TRUE(f->Open(false)) << path.toStdString();
        onDisk += QFileInfo(path).size();
    }
    EXPECT_EQ(driver->GetOriginalsSize(), onDisk);

    driver->TargetSize = 100000000;
    const int64_t plain = driver->GetVideoBudget();
    // Three IFO pairs, the titlesets' address maps growing with their lengths.
    int64_t maps = 0;
    for (int i = 0; i < 2; ++i)
        maps += driver->Titlesets().GetTitleset(i)->GetVideoDuration() / kSec * 24;
    EXPECT_GT(maps, 0);
    EXPECT_EQ(plain, 100000000 - 3 * 131072 - maps);
    driver->CopyOriginals = true;
    EXPECT_EQ(driver->GetVideoBudget(), plain - onDisk);
    driver->TargetSize = 1000;
    EXPECT_EQ(driver->GetVideoBudget(), 0);
    EXPECT_EQ(driver->GetMenuSize(), 0);
}

// A disc without menus still carries the IFO stage's still menus (one for
// the disc, one per titleset): the budget keeps room for them, so a small
// target does not overshoot. Encoded menus are paid as they are written.
TEST_F(DriverBudget, StillMenusOfADiscWithoutMenusAreBudgeted)
{
    ifoStage->placeholderBytes = 170000;
    AddTitleset(10 * kSec, {});
    AddTitleset(10 * kSec, {});
    driver->TargetSize = 100000000;
    EXPECT_EQ(driver->GetMenuSize(), 3 * 170000);
    const int64_t ifo = 3 * 131072 + 20 * 24;
    EXPECT_EQ(driver->GetIfoSize(), ifo);
    EXPECT_EQ(driver->GetVideoBudget(), 100000000 - ifo - 3 * 170000);

    TMenu_Template& tpl = driver->Titlesets().MenuTemplate();
    tpl.localized_names.Add();
    tpl.pages.Add();
    ASSERT_FALSE(tpl.IsEmpty());
    EXPECT_EQ(driver->GetMenuSize(), 0);
    EXPECT_EQ(driver->GetVideoBudget(), 100000000 - ifo);
}

}  // namespace
}  // namespace kf
