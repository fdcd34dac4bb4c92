#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <set>
#include <vector>

#include "foundation/codec_ids.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/property_files.h"
#include "platform/property_table.h"

using namespace kf;

namespace {

constexpr int64_t kSec = 1000000;

Tinput_file* AddFile(Tinput_titleset& t, int pos, int lane, int64_t duration,
                     EAVFileType type = AVF_AUDIOVIDEO)
{
    auto* f = static_cast<Tinput_file*>(t.FileSet().AddItem());
    f->Queue_Pos = static_cast<uint16_t>(pos);
    f->Queue_ID = lane;
    f->av_file_type = type;
    f->duration_from_file = duration;
    return f;
}

Tinput_stream* AddVideo(Tinput_file* f, int width, int height, int bitrate = 0,
                        uint32_t codec = CODEC_ID_MPEG2VIDEO)
{
    auto* s = static_cast<Tinput_stream*>(f->streams().Add());
    s->st_stream_type = kStreamKindVideo;
    s->stream_index = f->streams().Count() - 1;
    s->Width = width;
    s->Height = height;
    s->Bitrate = bitrate;
    s->st_codec_id = codec;
    return s;
}

Tinput_stream* AddAudio(Tinput_file* f, int channels, uint32_t rate, int bitrate,
                        const QString& language = {})
{
    auto* s = static_cast<Tinput_stream*>(f->streams().Add());
    s->st_stream_type = kStreamKindAudio;
    s->stream_index = f->streams().Count() - 1;
    s->Channels = channels;
    s->samplerate = rate;
    s->Bitrate = bitrate;
    s->st_codec_id = CODEC_ID_AC3;
    s->language = language;
    return s;
}

std::vector<int64_t> Starts(const TChapter_collection& list)
{
    std::vector<int64_t> v;
    for (int i = 0; i < list.Count(); ++i)
        v.push_back(list.GetItem(i)->start_pts() / kSec);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output format

TEST(TitlesetFormat, SizesAndNamesPerStandardAndMode)
{
    struct Case {
        bool pal;
        EOutputResolutionMode mode;
        int width, height;
        const char* name;
    };
    const Case cases[] = {
        {true, ORM_FULL_D1, 720, 576, "FULL D1"},
        {true, ORM_BROADCAST_D1, 704, 576, "BROADCAST D1"},
        {true, ORM_HALF_D1, 352, 576, "HALF D1"},
        {true, ORM_SIF, 352, 288, "SIF"},
        {false, ORM_FULL_D1, 720, 480, "FULL D1"},
        {false, ORM_BROADCAST_D1, 704, 480, "BROADCAST D1"},
        {false, ORM_HALF_D1, 352, 480, "HALF D1"},
        {false, ORM_SIF, 352, 240, "SIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pal << " " << c.name);
        Tinput_titleset t;
        t.SetPal(c.pal);
        t.SetOutputResolution(c.mode);
        EXPECT_EQ(t.IsPal(), c.pal);
        EXPECT_EQ(t.GetOutputResolution(), c.mode);
        EXPECT_EQ(t.GetOutputWidth(), c.width);
        EXPECT_EQ(t.GetOutputHeight(), c.height);
        EXPECT_EQ(t.GetFrameWidth(), 720);
        EXPECT_EQ(t.GetFrameHeight(), c.pal ? 576 : 480);
        EXPECT_EQ(t.GetOutputResolutionName(), c.name);
        EXPECT_EQ(t.GetTvStandardName(), c.pal ? "PAL (25 Fps)" : "NTSC (30 Fps)");
    }
}

TEST(TitlesetFormat, AutomaticModeFollowsTheFirstVideoStreamThatIsOn)
{
    struct Case {
        bool pal;
        int width, height;
        bool firstOff;  // a wide first stream, turned off, comes before
        EOutputResolutionMode expected;
    };
    const Case cases[] = {
        {true, 640, 272, false, ORM_BROADCAST_D1},
        {true, 720, 576, false, ORM_FULL_D1},
        {true, 705, 576, false, ORM_FULL_D1},
        {true, 704, 576, false, ORM_BROADCAST_D1},
        {true, 353, 288, false, ORM_BROADCAST_D1},
        {true, 352, 576, false, ORM_HALF_D1},
        {true, 352, 289, false, ORM_HALF_D1},
        {true, 352, 288, false, ORM_SIF},
        {false, 352, 288, false, ORM_HALF_D1},
        {false, 352, 240, false, ORM_SIF},
        {false, 320, 240, true, ORM_SIF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pal << " " << c.width << "x" << c.height);
        Tinput_titleset t;
        t.SetPal(c.pal);
        if (c.firstOff)
            AddVideo(AddFile(t, 0, 0, kSec), 1920, 1080)->Discard = true;
        AddVideo(AddFile(t, 1, 0, kSec), c.width, c.height);
        t.SetOutputResolution(ORM_AUTOMATIC);
        EXPECT_EQ(t.GetOutputResolution(), c.expected);
    }

    // The only video stream turned off, or none at all: full D1.
    Tinput_titleset off;
    off.SetOutputResolution(ORM_SIF);
    AddVideo(AddFile(off, 0, 0, kSec), 352, 240)->Discard = true;
    off.SetOutputResolution(ORM_AUTOMATIC);
    EXPECT_EQ(off.GetOutputResolution(), ORM_FULL_D1);
    Tinput_titleset empty;
    empty.SetOutputResolution(ORM_AUTOMATIC);
    EXPECT_EQ(empty.GetOutputResolution(), ORM_FULL_D1);
}

TEST(TitlesetFormat, SummaryAndQueriesOverAllFiles)
{
    Tinput_titleset t;
    EXPECT_EQ(t.GetOutputSummary(), "");
    Tinput_file* a = AddFile(t, 0, 0, 10 * kSec);
    AddVideo(a, 720, 576);
    AddAudio(a, 2, 48000, 192000);
    Tinput_file* b = AddFile(t, 1, 0, 5 * kSec);
    Tinput_stream* bv = AddVideo(b, 640, 480);
    Tinput_file* extra = AddFile(t, 1, 2, 5 * kSec, AVF_AUDIO);
    AddAudio(extra, 6, 48000, 448000);
    t.FileSet().BuildOutputStreams(QString(), QString());
    t.SetPal(true);
    t.SetWide(true);
    t.SetOutputResolution(ORM_SIF);
    EXPECT_EQ(t.GetOutputSummary(), "MPEG-2 PAL (25 Fps) 16:9 SIF (352x288)");

    EXPECT_EQ(t.GetStreamTotal(), 4);
    EXPECT_EQ(t.GetStreamByGlobalIndex(2), bv);
    EXPECT_EQ(t.GetStreamByGlobalIndex(3), extra->streams().GetItem(0));
    EXPECT_EQ(t.GetStreamByGlobalIndex(4), nullptr);
    EXPECT_EQ(t.GetStreamByGlobalIndex(-1), nullptr);
    EXPECT_EQ(t.GetVideoStream(1), bv);
    EXPECT_EQ(t.GetVideoStream(2), nullptr);
    EXPECT_EQ(a->GetNextLane(), 1);
    EXPECT_EQ(b->GetNextLane(), 3);  // lane 2 is taken at segment 1
    EXPECT_EQ(b->GetTitleset(), &t);
    Tinput_file loose;
    EXPECT_EQ(loose.GetNextLane(), 0);
    EXPECT_EQ(loose.GetTitleset(), nullptr);
}

TEST(InputFile, InfoTexts)
{
    Tinput_file f;
    f.file_type = "MPEG-PS";
    f.duration_from_file = 61 * kSec + 500000;
    f.frame_rate = 30000.0 / 1001.0;
    f.aspect_ratio = 16.0 / 9.0;
    auto* s = static_cast<Tinput_stream*>(f.streams().Add());
    s->Pts_Offset = 40000;
    s->delay = -160500;
    struct Case {
        int kind;
        const char* text;
    };
    const Case cases[] = {
        {0, "MPEG-PS"}, {1, "29.97"}, {2, "00:01:01.500"}, {3, "1.78 (16:9)"},
        {5, "1"},       {100, "-120"}, {101, ""},          {150, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.GetInfoText(c.kind), c.text) << "kind " << c.kind;
    f.frame_rate = 25;
    f.aspect_ratio = 4.0 / 3.0;
    EXPECT_EQ(f.GetInfoText(1), "25");
    f.frame_rate = 6000.0 / 1001.0;
    EXPECT_EQ(f.GetInfoText(1), "5.99");
    EXPECT_EQ(f.GetInfoText(3), "1.33 (4:3)");
}

TEST(InputStream, AspectsAndFrameDuration)
{
    Tinput_stream s;
    EXPECT_EQ(s.GetSampleAspect(), 1.0);
    EXPECT_EQ(s.GetDisplayAspect(), 0.0);
    EXPECT_EQ(s.GetFrameDuration(), 0);
    s.Width = 720;
    s.Height = 576;
    s.Aspect_width = 64;
    s.Aspect_height = 45;
    EXPECT_DOUBLE_EQ(s.GetDisplayAspect(), 16.0 / 9.0);
    s.Aspect_height = 0;
    EXPECT_DOUBLE_EQ(s.GetSampleAspect(), 1.0);
    s.frame_rate = 30000.0 / 1001.0;
    EXPECT_EQ(s.GetFrameDuration(), 33366);  // truncated
    s.frame_rate = -25;
    EXPECT_EQ(s.GetFrameDuration(), 0);
}

// ---------------------------------------------------------------------------
// Preferred stream

TEST(InputStream, PreferredStreamTable)
{
    struct V {
        int kind;
        int width, height, bitrate;
        uint32_t codec;
        int channels;
        uint32_t rate;
    };
    struct Case {
        const char* what;
        V mine, other;
        bool better;
    };
    const V hd{0, 1280, 720, 5000, CODEC_ID_MPEG2VIDEO, 0, 0};
    const V sd{0, 720, 576, 9000, CODEC_ID_MPEG2VIDEO, 0, 0};
    const V sdLow{0, 720, 576, 4000, CODEC_ID_MPEG2VIDEO, 0, 0};
    const V mpeg1Hd{0, 1280, 720, 9000, CODEC_ID_MPEG1VIDEO, 0, 0};
    const V stereo48{1, 0, 0, 192000, CODEC_ID_AC3, 2, 48000};
    const V stereo44{1, 0, 0, 256000, CODEC_ID_AC3, 2, 44100};
    const V surround44{1, 0, 0, 384000, CODEC_ID_AC3, 6, 44100};
    const V stereo48High{1, 0, 0, 256000, CODEC_ID_AC3, 2, 48000};
    const V sub{3, 0, 0, 0, CODEC_ID_DVD_SUBTITLE, 0, 0};
    const Case cases[] = {
        {"larger picture", hd, sd, true},
        {"smaller picture", sd, hd, false},
        {"equal size, higher rate", sd, sdLow, true},
        {"equal size, lower rate", sdLow, sd, false},
        {"equal size and rate", sd, sd, false},
        {"MPEG-1 never replaces", mpeg1Hd, sd, false},
        {"other kind", sd, stereo48, true},
        {"more channels", surround44, stereo48, true},
        {"fewer channels, even at a higher rate", stereo48, surround44, false},
        {"higher sample rate", stereo48, stereo44, true},
        {"lower sample rate, even at a higher bit rate", stereo44, stereo48, false},
        {"higher bit rate", stereo48High, stereo48, true},
        {"subtitles are never better", sub, sub, false},
    };
    auto make = [](const V& v) {
        auto s = std::make_unique<Tinput_stream>();
        s->st_stream_type = v.kind;
        s->Width = v.width;
        s->Height = v.height;
        s->Bitrate = v.bitrate;
        s->st_codec_id = v.codec;
        s->Channels = v.channels;
        s->samplerate = v.rate;
        return s;
    };
    for (const Case& c : cases) {
        auto mine = make(c.mine);
        auto other = make(c.other);
        EXPECT_EQ(mine->IsBetterThan(other.get()), c.better) << c.what;
    }
    auto any = make(sd);
    EXPECT_TRUE(any->IsBetterThan(nullptr));
    TBase_stream foreign;
    EXPECT_TRUE(any->IsBetterThan(&foreign));
}

TEST(InputStream, BestVideoStreamPerSegmentIsKept)
{
    Tinput_titleset t;
    Tinput_file* f = AddFile(t, 0, 0, kSec);
    Tinput_stream* low = AddVideo(f, 720, 576, 4000000);
    Tinput_stream* high = AddVideo(f, 720, 576, 8000000);
    Tinput_stream* mpeg1 = AddVideo(f, 1920, 1080, 9000000, CODEC_ID_MPEG1VIDEO);
    t.FileSet().SelectBestVideoStreams();
    EXPECT_TRUE(low->Discard);
    EXPECT_FALSE(high->Discard);
    EXPECT_TRUE(mpeg1->Discard);
}

// ---------------------------------------------------------------------------
// Turning streams on and off

TEST(Titleset, StreamSwitchesRebuildTheOutputOnlyOnChange)
{
    Tinput_titleset t;
    Tinput_file* f = AddFile(t, 0, 0, kSec);
    AddVideo(f, 720, 576);
    Tinput_stream* en = AddAudio(f, 2, 48000, 192000, "eng");
    Tinput_stream* de = AddAudio(f, 2, 48000, 192000, "deu");
    auto* broken = AddAudio(f, 2, 48000, 192000);
    broken->Unsupported = true;
    t.FileSet().BuildOutputStreams(QString(), QString());
    ASSERT_EQ(t.output().audio().Count(), 2);

    EXPECT_FALSE(t.SetStreamEnabled(en, true));  // already on
    EXPECT_FALSE(t.SetStreamEnabled(broken, false));
    EXPECT_FALSE(broken->Discard);
    const Tbase_output_stream* before = t.output().audio().GetItem(1);
    EXPECT_EQ(t.output().audio().GetItem(1), before);

    EXPECT_TRUE(t.DisableOutputStream(t.output().audio().GetItem(0)));
    EXPECT_TRUE(en->Discard);
    ASSERT_EQ(t.output().audio().Count(), 1);
    EXPECT_EQ(de->dest_stream_index, kDestAudio);
    EXPECT_EQ(t.output().audio().GetItem(0)->Inputs().at(0), de);
    EXPECT_FALSE(t.SetStreamEnabled(en, false));
    EXPECT_TRUE(t.SetStreamEnabled(en, true));
    EXPECT_EQ(t.output().audio().Count(), 2);

    Tbase_output_stream empty(nullptr);
    EXPECT_FALSE(t.DisableOutputStream(&empty));
}

// ---------------------------------------------------------------------------
// Removing files

TEST(Titleset, RemovingTheLastFileOfASegmentCutsItsChapters)
{
    Tinput_titleset t;
    AddFile(t, 0, 0, 600 * kSec);
    Tinput_file* middle = AddFile(t, 1, 0, 300 * kSec);
    AddFile(t, 2, 0, 400 * kSec);
    TImageProcessing defaults;
    for (int pos = 0; pos < 3; ++pos)
        t.img_processings().GetOrAdd(pos, defaults, false);
    for (int64_t s : {0, 300, 600, 700, 899, 900, 1000})
        static_cast<Tchapter*>(t.Chapters().Add())->Setstart_pts(s * kSec);

    // One of two files of a segment: nothing moves.
    Tinput_file* second = AddFile(t, 1, 1, 200 * kSec, AVF_AUDIO);
    t.FileSet().Delete(second->Index());
    EXPECT_EQ(Starts(t.Chapters()), (std::vector<int64_t>{0, 300, 600, 700, 899, 900, 1000}));
    EXPECT_EQ(t.img_processings().Count(), 3);

    // A lone subtitle file takes no time from the title: nothing moves.
    Tinput_file* lone = AddFile(t, 3, 0, 100 * kSec, AVF_SUBTITLE);
    t.FileSet().Delete(lone->Index());
    EXPECT_EQ(Starts(t.Chapters()), (std::vector<int64_t>{0, 300, 600, 700, 899, 900, 1000}));

    t.FileSet().Delete(middle->Index());
    EXPECT_EQ(Starts(t.Chapters()), (std::vector<int64_t>{0, 300, 600, 700}));
    TImageProcessing* settings = nullptr;
    EXPECT_FALSE(t.img_processings().FindByQueuePos(1, settings));
    EXPECT_EQ(t.img_processings().Count(), 2);

    // Taking a file out of the list (not freeing it) cuts as well; the last
    // segment now starts at 600 s, the emptied segment 1 taking no time.
    Tinput_file* last = t.FileSet().GetItem(1);
    ASSERT_EQ(last->Queue_Pos, 2);
    last->SetCollection(nullptr);
    EXPECT_EQ(Starts(t.Chapters()), (std::vector<int64_t>{0, 300}));
    delete last;
}

TEST(Project, RemovingTheLastTitlesetClearsTheName)
{
    Tinput_titlesets project;
    project.Project_Name = "Holiday";
    project.AddTitleset();
    project.AddTitleset();
    project.Delete(0);
    EXPECT_EQ(project.Project_Name, "Holiday");
    project.Delete(0);
    EXPECT_EQ(project.Project_Name, "");

    project.Project_Name = "Again";
    project.AddTitleset();
    project.snaps().AddItem();
    project.MenuTemplate().pages.Add();
    project.Clear();
    EXPECT_EQ(project.Count(), 0);
    EXPECT_EQ(project.snaps().Count(), 0);
    EXPECT_EQ(project.MenuTemplate().pages.Count(), 0);
    EXPECT_EQ(project.Project_Name, "");
}

// ---------------------------------------------------------------------------
// Title-menu entry

TEST(Titleset, TitleMenuEntriesTakeTheTemplateGraphicsInTurn)
{
    TMenu_Template tpl;
    auto* page = static_cast<TMenu_Scene*>(tpl.pages.Add());
    page->style = MNUS_TITLE;
    TMenu_Block* block = page->blocks.AddItem();
    for (int i = 0; i < 3; ++i) {
        TMenu_Graphic* g = block->Gfx.AddItem();
        g->Setgfx_type(GT_TEXT);
        g->SetLocation(ML_PLAY_EPISODE);
        g->Setcustomizable(true);
        g->SetValue(QStringLiteral("Title"));
        g->SetStyle(QStringLiteral("Style%1").arg(i));
        g->SetWidth(100 + i);
        g->SetHeight(30);
    }
    // A chapter entry of the same page is not a title entry.
    TMenu_Graphic* chapterText = block->Gfx.AddItem();
    chapterText->Setgfx_type(GT_TEXT);
    chapterText->SetLocation(ML_PLAY_CHAPTER);
    chapterText->Setcustomizable(true);
    chapterText->SetStyle("Chapter");

    Tinput_titlesets project;
    for (int i = 0; i < 5; ++i)
        project.AddTitleset()->title_menu().have_bg = true;
    const char* expected[] = {"Style0", "Style1", "Style2", "Style0", "Style1"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Tinput_titleset* t = project.GetTitleset(i);
        t->ApplyTemplateToTitleMenu(tpl);
        const TChapter_customizer& m = t->title_menu();
        EXPECT_TRUE(m.have_text);
        EXPECT_FALSE(m.have_bg);  // the template has no picture for it
        EXPECT_EQ(m.text_style, expected[i]);
        EXPECT_EQ(m.text_label(), "Title");
        EXPECT_EQ(m.param(), i + 1);
        EXPECT_EQ(m.Location(), ML_PLAY_EPISODE);
        EXPECT_EQ(m.menu_style(), MNUS_TITLE);
    }
}

// ---------------------------------------------------------------------------
// A whole project: copy, relink, store and read back

namespace {

// Three segments in two lanes: a video file per segment, an extra audio file
// beside segment 0 and a subtitle file beside segment 2. Cluster members are
// real files, so the loader's check of missing or changed files passes.
struct SampleProject {
    QTemporaryDir dir;
    Tinput_titlesets project;

    QString MakeFile(const QString& name, int size)
    {
        const QString path = dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        return path;
    }

    SampleProject()
    {
        project.Project_Name = "Summer <2026> & \"friends\"";
        project.sequential_play = true;
        project.auto_play = true;
        project.menu_template_file = "/usr/share/kinofold/templates/blue.kft";
        TMenu_customizer* pageTitle = project.snaps().AddItem();
        pageTitle->SetValue("Our summer");
        pageTitle->Setmenu_style(MNUS_ROOT);
        pageTitle->SetLocation(ML_PAGE_TITLE);

        for (int n = 0; n < 2; ++n) {
            Tinput_titleset* t = project.AddTitleset();
            t->SetPal(n == 0);
            t->SetWide(true);
            for (int pos = 0; pos < 3; ++pos) {
                Tinput_file* f = AddFile(*t, pos, 0, (100 + 10 * pos + n) * kSec);
                f->file_name = MakeFile(QStringLiteral("t%1_clip%2.mpg").arg(n).arg(pos), 100 + pos);
                f->File_Cluster().LoadFromFileName(f->file_name);
                f->file_type = "MPEG-PS";
                f->frame_rate = 25;
                f->aspect_ratio = 16.0 / 9.0;
                f->start_Pts = 90000 + pos;
                f->Sync_Ok = true;
                f->streams().title = QStringLiteral("Clip %1").arg(pos);
                Tinput_stream* v = AddVideo(f, 720, 576, 6000000);
                v->Interlaced = true;
                v->Aspect_width = 64;
                v->Aspect_height = 45;
                v->frame_rate = 25;
                Tinput_stream* a = AddAudio(f, 2, 48000, 192000, "eng");
                a->Pts_Offset = -20000 * pos;
                a->compress_audio = pos == 1;
                a->compress_audio_maxgain = 6;
            }
            Tinput_file* dub = AddFile(*t, 0, 1, 100 * kSec, AVF_AUDIO);
            dub->file_name = MakeFile(QStringLiteral("t%1_dub.ac3").arg(n), 50);
            dub->File_Cluster().LoadFromFileName(dub->file_name);
            dub->SetDuration(90 * kSec);
            AddAudio(dub, 6, 48000, 448000, "fre")->Copy = true;
            Tinput_file* subs = AddFile(*t, 2, 1, 0, AVF_SUBTITLE);
            // Title 0's subtitle file is empty.
            subs->file_name = MakeFile(QStringLiteral("t%1_subs.srt").arg(n), n == 0 ? 0 : 20);
            subs->File_Cluster().LoadFromFileName(subs->file_name);
            auto* s = static_cast<Tinput_stream*>(subs->streams().Add());
            s->st_stream_type = kStreamKindSubtitle;
            s->st_codec_id = CODEC_ID_DVD_SUBTITLE;
            s->language = "deu";
            s->Style = "Default";
            subs->TypeSettings().AddItem();

            t->FileSet().BuildOutputStreams("eng", "deu");
            TImageProcessing defaults;
            defaults.crop_top = 8;
            for (int pos = 0; pos < 3; ++pos)
                t->img_processings().GetOrAdd(pos, defaults, true)->denoise = pos == 2;
            t->SetOutputResolution(ORM_AUTOMATIC);

            t->Chapters().chapter_name_format = "Chapter <c>";
            t->Chapters().Setmax_chapters(99);
            t->Chapters().AddEvery(3, 70 * kSec);
            t->Chapters().GetItem(1)->SetValue(f_dummy());
            t->Chapters().GetItem(1)->time_slices.Build(2, 10 * kSec, 2 * kSec, 70 * kSec);
            // A text box whose style the template does not have: checking it
            // must not change the template's style list.
            t->Chapters().GetItem(0)->text_style = "Missing";
            t->Chapters().GetItem(0)->text_width = 200;
            t->Chapters().GetItem(0)->text_height = 40;
            TMenu_customizer* c = t->snaps().AddItem();
            c->SetValue("Audio");
            c->Setmenu_style(MNUS_SETTINGS);
            t->title_menu().SetText_label(QStringLiteral("Title %1").arg(n + 1));
            t->title_menu().have_text = true;
        }
    }
    static QString f_dummy() { return QStringLiteral("/media/pictures/chapter 2.png"); }
};

// Every input linked in an output stream of t belongs to t's own files, and
// every linked input points back to an output stream of t.
void ExpectLinksStayInside(const Tinput_titleset& t)
{
    std::set<const TBase_stream*> own;
    for (int i = 0; i < t.FileSet().Count(); ++i) {
        const Tinput_file* f = t.FileSet().GetItem(i);
        for (int k = 0; k < f->GetStreamCount(); ++k)
            own.insert(f->GetStream(k));
    }
    std::set<const Tbase_output_stream*> outputs;
    int links = 0;
    for (int kind : {kStreamKindVideo, kStreamKindAudio, kStreamKindSubtitle}) {
        const Tbase_output_streams* list = t.output().GetListByKind(kind);
        for (int i = 0; i < list->Count(); ++i) {
            outputs.insert(list->GetItem(i));
            for (const TBase_stream* in : list->GetItem(i)->Inputs()) {
                if (!in)
                    continue;
                ++links;
                EXPECT_TRUE(own.count(in)) << "an input of another titleset is linked";
                EXPECT_EQ(in->OutputStream(), list->GetItem(i));
            }
        }
    }
    EXPECT_GT(links, 0);
    for (const TBase_stream* s : own) {
        if (s->OutputStream()) {
            EXPECT_TRUE(outputs.count(s->OutputStream())) << "linked to another titleset";
        }
    }
}

QByteArray Save(const Tinput_titlesets& project)
{
    XmlPropertyFile out(QStringLiteral("Kinofold"));
    SaveProjectTree(out, project);
    return out.SaveToData();
}

// Reads the document and drops the titles whose files went wrong.
std::vector<TDroppedTitle> Load(const QByteArray& data, Tinput_titlesets& project,
                                QStringList* messages)
{
    XmlPropertyFile in(QStringLiteral("Kinofold"));
    in.LoadFromData(data);
    PropertyIOOptions options;
    options.OnLog = [messages](const QString& m) { *messages << m; };
    LoadProjectTree(in, project, options);
    return DropInvalidTitles(project);
}

}  // namespace

TEST(Project, CopyLinksEveryStreamIntoTheCopy)
{
    SampleProject sample;
    Tinput_titlesets copy;
    copy.Assign(sample.project);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Project_Name, sample.project.Project_Name);
    EXPECT_TRUE(copy.sequential_play);
    EXPECT_EQ(copy.snaps().Count(), 1);
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const Tinput_titleset* t = copy.GetTitleset(n);
        ExpectLinksStayInside(*t);
        // Copying the files must not have cut the copied chapters.
        EXPECT_EQ(Starts(t->Chapters()), (std::vector<int64_t>{0, 70, 140, 210}));
        EXPECT_EQ(t->img_processings().Count(), 3);
        EXPECT_EQ(t->output().audio().Count(), 2);
        EXPECT_EQ(t->output().audio().GetItem(0)->Inputs().size(), 3u);
    }
    // The source keeps its own links.
    ExpectLinksStayInside(*sample.project.GetTitleset(0));
    EXPECT_EQ(sample.project.GetTotalDuration(), copy.GetTotalDuration());
    EXPECT_EQ(copy.GetTotalDuration(), (330 + 333) * kSec);
}

TEST(Project, XmlRoundTripKeepsEveryField)
{
    SampleProject sample;
    sample.project.MenuTemplate().TypeSettings.AddItem()->SetName("Menu text");
    const QByteArray first = Save(sample.project);

    Tinput_titlesets loaded;
    QStringList messages;
    EXPECT_TRUE(Load(first, loaded, &messages).empty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // Written again, the loaded project gives the same document: every
    // stored field came back.
    EXPECT_EQ(Save(loaded), first);

    // A few fields checked by hand, so an empty document could not pass.
    EXPECT_EQ(loaded.Project_Name, "Summer <2026> & \"friends\"");
    EXPECT_EQ(loaded.MenuTemplate().TypeSettings.Count(), 1);
    ASSERT_EQ(loaded.Count(), 2);
    const Tinput_titleset* t = loaded.GetTitleset(1);
    EXPECT_FALSE(t->IsPal());
    EXPECT_EQ(t->GetOutputResolution(), ORM_FULL_D1);
    ASSERT_EQ(t->FileSet().Count(), 5);
    const Tinput_file* dub = t->FileSet().GetItem(3);
    EXPECT_EQ(dub->GetDuration(), 90 * kSec);
    EXPECT_EQ(dub->File_Cluster().Atoms(0).FileSize(), 50);
    EXPECT_EQ(dub->streams().GetItem(0)->dest_stream_index, kDestAudio + 1);
    EXPECT_TRUE(t->FileSet().GetItem(0)->streams().GetItem(0)->Interlaced);
    EXPECT_EQ(t->FileSet().GetItem(2)->streams().title, "Clip 2");
    EXPECT_EQ(t->Chapters().GetItem(1)->value(), SampleProject::f_dummy());
    EXPECT_EQ(t->Chapters().GetItem(1)->time_slices.Count(), 2);
    EXPECT_EQ(t->title_menu().text_label(), "Title 2");
    EXPECT_EQ(t->snaps().GetItem(0)->menu_style(), MNUS_SETTINGS);
    TImageProcessing* seg2 = nullptr;
    ASSERT_TRUE(t->img_processings().FindByQueuePos(2, seg2));
    EXPECT_TRUE(seg2->denoise);
    EXPECT_EQ(seg2->crop_top, 8);
    // Links are rebuilt from the destination numbers.
    ExpectLinksStayInside(*t);
    EXPECT_EQ(t->output().audio().GetItem(1)->Inputs().at(0), dub->streams().GetItem(0));

    // Reading the same file again into the same project gives the same project.
    EXPECT_TRUE(Load(first, loaded, &messages).empty());
    EXPECT_EQ(Save(loaded), first);
}

TEST(Project, TitlesWithMissingOrChangedFilesAreDropped)
{
    SampleProject sample;
    const QByteArray data = Save(sample.project);
    // Title 1's dub grows, title 0's subtitle file goes away.
    const QString changed = sample.dir.path() + "/t1_dub.ac3";
    QFile grow(changed);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    grow.write("more");
    grow.close();
    // An empty file that is gone is missing too, though it measures 0 bytes.
    const QString missing = sample.dir.path() + "/t0_subs.srt";
    ASSERT_TRUE(QFile::remove(missing));

    Tinput_titlesets loaded;
    QStringList messages;
    const std::vector<TDroppedTitle> dropped = Load(data, loaded, &messages);
    ASSERT_EQ(dropped.size(), 2u);
    // The second title moved up when the first went: both are title 1.
    EXPECT_EQ(dropped[0].number, 1);
    EXPECT_EQ(dropped[0].file, missing);
    EXPECT_TRUE(dropped[0].missing);
    EXPECT_EQ(dropped[1].number, 1);
    EXPECT_EQ(dropped[1].file, changed);
    EXPECT_FALSE(dropped[1].missing);
    EXPECT_EQ(dropped[1].actual_size - dropped[1].expected_size, 4);
    EXPECT_EQ(dropped[1].expected_size, 50);
    EXPECT_EQ(loaded.Count(), 0);
}
