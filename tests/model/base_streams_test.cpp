#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>
#include <tuple>

#include "foundation/codec_ids.h"
#include "model/base_streams.h"
#include "platform/property_files.h"
#include "platform/property_table.h"
#include "text/type_setting.h"

namespace kf {
namespace {

// A stream that prefers the higher bit rate, as the project's streams do for
// pictures of equal size.
class TTestStream : public TBase_stream {
public:
    using TBase_stream::TBase_stream;
    bool IsBetterThan(const TBase_stream* other) const override
    {
        return !other || other->Bitrate < Bitrate;
    }
};

class TTestStreams : public TOwnedCollection<TTestStream> {
public:
    using TOwnedCollection::TOwnedCollection;
};

class TTestFile : public TBase_av_file {
public:
    explicit TTestFile(TCollection* c) : TBase_av_file(c), streams(this) {}
    TTestStreams streams;

    TBase_stream* GetStream(int i) const override
    {
        return i >= 0 && i < streams.Count() ? streams.GetItem(i) : nullptr;
    }
    int GetStreamCount() const override { return streams.Count(); }

    void Assign(const TPersistent& source) override
    {
        TBase_av_file::Assign(source);
        if (const auto* o = dynamic_cast<const TTestFile*>(&source))
            streams.Assign(o->streams);
    }

    static const PropertyTable& Table()
    {
        static const PropertyTable table =
            PropertyTableBuilder<TTestFile>(TBase_av_file::Table())
                .Collection("streams", [](TTestFile& f) -> TCollection& { return f.streams; })
                .Build();
        return table;
    }
    const PropertyTable& StoredProperties() const override { return Table(); }
};

// A titleset's file list and DVD streams, as the project keeps them.
class TTestTitleset : public TPersistent {
public:
    TTestTitleset()
        : output(OutputStreamClassOf<Tbase_output_stream>()),
          FileSet(this, &output, AvFileClassOf<TTestFile>())
    {
    }
    ~TTestTitleset() override { FileSet.SetOutput(nullptr); }

    TTitleset_output output;
    TBase_av_files FileSet;

    TTestFile* AddFile(int pos, int lane, EAVFileType type = AVF_AUDIOVIDEO)
    {
        auto* f = static_cast<TTestFile*>(FileSet.AddItem());
        f->Queue_Pos = static_cast<uint16_t>(pos);
        f->Queue_ID = lane;
        f->av_file_type = type;
        return f;
    }

    static const PropertyTable& Table()
    {
        using T = TTestTitleset;
        static const PropertyTable table =
            PropertyTableBuilder<T>()
                .Collection("FileSet", [](T& t) -> TCollection& { return t.FileSet; })
                .Object<TTitleset_output>("output", [](T& t) { return &t.output; })
                .Build();
        return table;
    }
    const PropertyTable& StoredProperties() const override { return Table(); }
};

TTestStream* AddStream(TTestFile* f, int kind, uint32_t codec = 0, int channels = 2,
                       const QString& language = {})
{
    TTestStream* s = f->streams.AddItem();
    s->st_stream_type = kind;
    s->st_codec_id = codec;
    s->Channels = channels;
    s->language = language;
    s->stream_index = f->streams.Count() - 1;
    return s;
}

std::vector<int> Dests(const TBase_av_files& files)
{
    TStreamList all;
    files.AddAllStreamsToList(all);
    std::vector<int> d;
    for (auto* s : all)
        d.push_back(s->dest_stream_index);
    return d;
}

TEST(OutputStreams, BuildMapsOneFileToDvdStreams)
{
    TTestTitleset t;
    TTestFile* f = t.AddFile(0, 0);
    TBase_stream* v = AddStream(f, kStreamKindVideo, CODEC_ID_MPEG4);
    TBase_stream* a0 = AddStream(f, kStreamKindAudio, CODEC_ID_AC3, 6, "eng");
    TBase_stream* a1 = AddStream(f, kStreamKindAudio, CODEC_ID_MP3, 2);
    TBase_stream* s0 = AddStream(f, kStreamKindSubtitle, CODEC_ID_TEXT, 0, "ger");

    EXPECT_TRUE(t.FileSet.BuildOutputStreams({}, {}));
    EXPECT_EQ(Dests(t.FileSet), (std::vector<int>{0xC0, 0x80, 0x81, 0x20}));
    ASSERT_EQ(t.output.video().Count(), 1);
    ASSERT_EQ(t.output.audio().Count(), 2);
    ASSERT_EQ(t.output.subtitle().Count(), 1);
    EXPECT_TRUE(t.output.IsComplete());

    const Tbase_output_stream* ov = t.output.video().GetItem(0);
    EXPECT_EQ(v->OutputStream(), ov);
    EXPECT_EQ(ov->Inputs(), (std::vector<TBase_stream*>{v}));
    EXPECT_EQ(ov->st_codec_id, uint32_t(CODEC_ID_MPEG2VIDEO));
    EXPECT_EQ(ov->thumb_label, "MPEG-2");
    EXPECT_EQ(ov->GetStreamKind(), kStreamKindVideo);

    const Tbase_output_stream* oa0 = t.output.audio().GetItem(0);
    EXPECT_EQ(a0->OutputStream(), oa0);
    EXPECT_EQ(oa0->st_codec_id, uint32_t(CODEC_ID_AC3));
    EXPECT_EQ(oa0->bit_rate, 448000);  // more than two channels, re-encoded
    EXPECT_EQ(oa0->language, "eng");
    EXPECT_EQ(oa0->thumb_label, "English, AC3, 6 ch.");
    EXPECT_EQ(a1->OutputStream(), t.output.audio().GetItem(1));

    const Tbase_output_stream* os = t.output.subtitle().GetItem(0);
    EXPECT_EQ(s0->OutputStream(), os);
    EXPECT_EQ(os->st_codec_id, uint32_t(CODEC_ID_DVD_SUBTITLE));
    EXPECT_EQ(os->thumb_label, "German");
}

TEST(OutputStreams, LimitsAndUnknownKindsDropStreams)
{
    TTestTitleset t;
    TTestFile* f = t.AddFile(0, 0);
    AddStream(f, kStreamKindVideo);
    AddStream(f, kStreamKindVideo);  // a second picture of the same segment
    for (int i = 0; i < 9; ++i)
        AddStream(f, kStreamKindAudio, CODEC_ID_AC3);
    AddStream(f, kStreamKindData);
    // Kinds straight from a project file: any 8-bit value, read back signed.
    AddStream(f, 5);
    AddStream(f, 0x7F);
    AddStream(f, 0xC8);  // -56
    AddStream(f, -1);
    TBase_stream* discarded = AddStream(f, kStreamKindAudio);
    discarded->Discard = true;
    TBase_stream* unsupported = AddStream(f, kStreamKindSubtitle);
    unsupported->Unsupported = true;
    for (int i = 0; i < 33; ++i)
        AddStream(f, kStreamKindSubtitle);

    t.FileSet.BuildOutputStreams({}, {});
    std::vector<int> expected = {0xC0, 255};
    for (int i = 0; i < 8; ++i)
        expected.push_back(0x80 + i);
    expected.insert(expected.end(), {255, 255, 255, 255, 255, 255, 0, 255});
    for (int i = 0; i < 32; ++i)
        expected.push_back(0x20 + i);
    expected.push_back(255);
    EXPECT_EQ(Dests(t.FileSet), expected);
    EXPECT_EQ(t.output.video().Count(), 1);
    EXPECT_EQ(t.output.audio().Count(), 8);
    EXPECT_EQ(t.output.subtitle().Count(), 32);
    EXPECT_EQ(t.output.audio().AddLimited(), nullptr);
    EXPECT_EQ(t.output.video().AddLimited(), nullptr);
    EXPECT_EQ(discarded->OutputStream(), nullptr);
    EXPECT_TRUE(discarded->IsUnused());
    EXPECT_TRUE(unsupported->IsUnused());
    EXPECT_EQ(f->GetStream(11)->GetStreamType(), kStreamKindData);
    EXPECT_EQ(f->GetStream(14)->GetStreamType(), -56);
}

TEST(OutputStreams, SegmentsShareDvdStreamsAndAreRenumbered)
{
    TTestTitleset t;
    // Segments 0 and 2, nothing at 1; a second lane adds an audio file at 0.
    TTestFile* first = t.AddFile(0, 0);
    TTestFile* extra = t.AddFile(0, 1, AVF_AUDIO);
    TTestFile* last = t.AddFile(2, 0);
    TBase_stream* v0 = AddStream(first, kStreamKindVideo);
    TBase_stream* a0 = AddStream(first, kStreamKindAudio, CODEC_ID_AC3);
    TBase_stream* ea = AddStream(extra, kStreamKindAudio, CODEC_ID_MP2);
    TBase_stream* v2 = AddStream(last, kStreamKindVideo);
    TBase_stream* a2 = AddStream(last, kStreamKindAudio, CODEC_ID_AC3);

    // The lane's audio has nothing in the second segment: incomplete.
    EXPECT_FALSE(t.FileSet.BuildOutputStreams({}, {}));
    EXPECT_EQ(t.output.audio().GetItem(1)->Inputs(), (std::vector<TBase_stream*>{ea, nullptr}));
    EXPECT_EQ(last->Queue_Pos, 1);
    EXPECT_EQ(t.FileSet.GetSegmentCount(), 2);
    const Tbase_output_stream* audio0 = t.output.audio().GetItem(0);
    EXPECT_EQ(audio0->Inputs(), (std::vector<TBase_stream*>{a0, a2}));
    EXPECT_EQ(t.output.video().GetItem(0)->Inputs(), (std::vector<TBase_stream*>{v0, v2}));
    EXPECT_EQ(ea->dest_stream_index, 0x81);
    EXPECT_FALSE(t.output.audio().AllInputsSet());

    // A slot already taken by another input stays with it.
    Tbase_output_stream* audio1 = t.output.audio().GetItem(1);
    EXPECT_FALSE(t.output.audio().GetItem(0)->AttachInput(ea, 0));
    EXPECT_TRUE(t.output.audio().GetItem(0)->AttachInput(a0, 0));
    // An input feeds one DVD stream: attached elsewhere, it leaves the old slot.
    EXPECT_TRUE(audio1->AttachInput(a2, 1));
    EXPECT_EQ(a2->OutputStream(), audio1);
    EXPECT_EQ(audio0->Inputs(), (std::vector<TBase_stream*>{a0, nullptr}));
    EXPECT_TRUE(t.output.audio().GetItem(1)->AllInputsSet());
}

// Subtitle tracks of no known language read apart in the tree and on the
// disc's pages: by the file they come from, else by their number.
TEST(OutputStreams, SubtitleTracksAreNamedApart)
{
    TTestTitleset t;
    TTestFile* film = t.AddFile(0, 0);
    AddStream(film, kStreamKindVideo, CODEC_ID_MPEG4);
    AddStream(film, kStreamKindSubtitle, CODEC_ID_SSA);
    AddStream(film, kStreamKindSubtitle, CODEC_ID_SSA);
    struct Named {
        const char* name;
        const char* language;
    } files[] = {{"/films/P01.ass", ""}, {"/films/P01.eng.srt", "eng"}, {"/films/P01.xx.srt", ""}};
    int lane = 1;
    for (const Named& n : files) {
        TTestFile* f = t.AddFile(0, lane++, AVF_SUBTITLE);
        f->file_name = QString::fromLatin1(n.name);
        AddStream(f, kStreamKindSubtitle, CODEC_ID_TEXT, 0, QString::fromLatin1(n.language));
    }
    t.FileSet.BuildOutputStreams({}, {});
    QStringList labels;
    for (int i = 0; i < t.output.subtitle().Count(); ++i)
        labels << t.output.subtitle().GetItem(i)->thumb_label;
    EXPECT_EQ(labels, (QStringList{"Subtitles 1", "Subtitles 2", "P01", "English", "P01.xx"}));
}

TEST(OutputStreams, UnsetAudioStreamTakesCodecRateAndLabelFromItsInput)
{
    struct Case {
        uint32_t codec;
        int channels;
        bool copy;
        int32_t bitrate;
        QString audioLanguage;
        uint32_t outCodec;
        int32_t outRate;
        QString label;
        QString fileName = {};  // the input's file, and its kind
        EAVFileType fileType = AVF_AUDIOVIDEO;
    } cases[] = {
        {CODEC_ID_DTS, 6, true, 1536000, {}, CODEC_ID_DTS, 1536000, "DTS, 6 ch."},
        {CODEC_ID_MP3, 2, false, 128000, {}, CODEC_ID_AC3, 192000, "AC3, 2 ch."},
        {CODEC_ID_MP3, 2, false, 128000, "fre", CODEC_ID_AC3, 192000, "Français, AC3, 2 ch."},
        // Copy without a known rate falls back to the defaults.
        {CODEC_ID_AC3, 6, true, 0, {}, CODEC_ID_AC3, 448000, "AC3, 6 ch."},
        {CODEC_ID_AAC, 6, true, 256000, "qqq", CODEC_ID_AC3, 256000, "Unspecified, AC3, 6 ch."},
        // A title's own sound reads by its coding whatever its file is called;
        // sound from a file of its own (a commentary) by that file's name.
        {CODEC_ID_MP3, 2, false, 128000, "eng", CODEC_ID_AC3, 192000, "English, AC3, 2 ch.",
         "/films/holiday.mkv", AVF_AUDIOVIDEO},
        {CODEC_ID_MP3, 2, false, 128000, "eng", CODEC_ID_AC3, 192000, "English, commentary",
         "/films/commentary.mp3", AVF_AUDIO},
    };
    for (const auto& c : cases) {
        TTestTitleset t;
        TTestFile* f = t.AddFile(0, 0, c.fileType);
        f->file_name = c.fileName;
        TBase_stream* a = AddStream(f, kStreamKindAudio, c.codec, c.channels);
        a->Copy = c.copy;
        a->Bitrate = c.bitrate;
        t.FileSet.BuildOutputStreams(c.audioLanguage, {});
        const Tbase_output_stream* out = t.output.audio().GetItem(0);
        EXPECT_EQ(out->st_codec_id, c.outCodec) << c.label.toStdString();
        EXPECT_EQ(out->channels, c.channels);
        EXPECT_EQ(out->bit_rate, c.outRate) << c.label.toStdString();
        EXPECT_EQ(out->thumb_label, c.label);
        EXPECT_EQ(out->language, c.audioLanguage);
    }

    Tbase_output_stream out;
    const std::pair<uint32_t, const char*> labels[] = {
        {CODEC_ID_MPEG1VIDEO, "MPEG-1"},        {CODEC_ID_PCM_S16BE, "PCM, 2 ch."},
        {CODEC_ID_MP2, "MPEG Audio, 2 ch."},    {CODEC_ID_DVD_SUBTITLE, "Subtitles"},
        {CODEC_ID_H264, "Unknown stream type"},
    };
    out.channels = 2;
    for (const auto& [codec, text] : labels) {
        out.st_codec_id = codec;
        EXPECT_EQ(out.GetDescription(), text);
    }
    EXPECT_EQ(out.GetStreamKind(), -1);
}

TEST(OutputStreams, MovingAStreamRenumbersTheInputsOfTheWholeList)
{
    TTestTitleset t;
    TTestFile* f = t.AddFile(0, 0);
    TBase_stream* a[3];
    for (auto*& s : a)
        s = AddStream(f, kStreamKindAudio, CODEC_ID_AC3);
    t.FileSet.BuildOutputStreams({}, {});
    Tbase_output_stream* first = t.output.audio().GetItem(0);
    first->SetIndex(2);
    EXPECT_EQ(a[0]->dest_stream_index, 0x82);
    // The streams that moved up follow as well, so a reload links the same way.
    EXPECT_EQ(a[1]->dest_stream_index, 0x80);
    EXPECT_EQ(a[2]->dest_stream_index, 0x81);
    t.FileSet.RelinkOutputStreams();
    EXPECT_EQ(a[0]->OutputStream(), first);
    EXPECT_EQ(t.output.audio().GetItem(0)->Inputs(), (std::vector<TBase_stream*>{a[1]}));

    EXPECT_EQ(t.output.video().GetByNumber(0xC5), nullptr);
    EXPECT_EQ(t.output.audio().GetByNumber(0x8A), t.output.audio().GetItem(2));
    EXPECT_EQ(t.output.GetListByKind(2), nullptr);
}

TEST(OutputStreams, DefaultStreamIsUniquePerList)
{
    TTitleset_output output(OutputStreamClassOf<Tbase_output_stream>());
    Tbase_output_streams& list = output.audio();
    for (const char* lang : {"eng", "fre", "ger"}) {
        auto* s = list.AddLimited();
        s->language = lang;
        s->SetDefault_stream(true);
    }
    EXPECT_FALSE(list.GetItem(0)->default_stream);
    EXPECT_TRUE(list.GetItem(2)->default_stream);
    EXPECT_TRUE(list.SetDefaultByLanguage("fre"));
    EXPECT_TRUE(list.GetItem(1)->default_stream);
    EXPECT_FALSE(list.GetItem(2)->default_stream);
    EXPECT_FALSE(list.SetDefaultByLanguage("spa"));
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_FALSE(list.GetItem(i)->default_stream);

    TTitleset_output copy(OutputStreamClassOf<Tbase_output_stream>());
    output.audio().GetItem(0)->Assign(*output.audio().GetItem(0));
    copy.Assign(output);
    EXPECT_EQ(copy.audio().Count(), 3);
    EXPECT_EQ(copy.audio().StreamType, kStreamKindAudio);
    EXPECT_EQ(copy.audio().GetItem(1)->language, "fre");
    output.Clear();
    EXPECT_EQ(output.audio().Count(), 0);
    EXPECT_TRUE(output.IsComplete());
}

TEST(OutputStreams, DestroyingEitherSideUnlinksTheOther)
{
    TTestTitleset t;
    TTestFile* f0 = t.AddFile(0, 0);
    TTestFile* f1 = t.AddFile(1, 0);
    TBase_stream* a0 = AddStream(f0, kStreamKindAudio, CODEC_ID_AC3);
    TBase_stream* a1 = AddStream(f1, kStreamKindAudio, CODEC_ID_AC3);
    TBase_stream* s0 = AddStream(f0, kStreamKindSubtitle);
    t.FileSet.BuildOutputStreams({}, {});
    Tbase_output_stream* audio = t.output.audio().GetItem(0);
    ASSERT_EQ(audio->Inputs(), (std::vector<TBase_stream*>{a0, a1}));

    // An input that is destroyed frees only the slot that holds it.
    f0->streams.Delete(0);
    EXPECT_EQ(audio->Inputs(), (std::vector<TBase_stream*>{nullptr, a1}));
    EXPECT_FALSE(audio->AllInputsSet());

    // A copied output stream starts with empty slots and takes nobody's link.
    Tbase_output_stream* copy = t.output.audio().AddLimited();
    copy->Assign(*audio);
    EXPECT_EQ(copy->Inputs(), (std::vector<TBase_stream*>{nullptr, nullptr}));
    EXPECT_EQ(a1->OutputStream(), audio);

    // An output stream that is destroyed lets its inputs go.
    t.output.audio().Delete(0);
    EXPECT_EQ(a1->OutputStream(), nullptr);
    EXPECT_EQ(a1->dest_stream_index, 0);
    // Re-attaching elsewhere leaves the old stream's slots.
    Tbase_output_stream* sub = t.output.subtitle().GetItem(0);
    EXPECT_TRUE(copy->AttachInput(s0, 0));
    EXPECT_EQ(sub->Inputs(), (std::vector<TBase_stream*>{nullptr, nullptr}));
    // Destroying the file, then the output, must not touch freed streams
    // (the address sanitizer run catches it).
    t.FileSet.Delete(t.FileSet.Count() - 2);
    EXPECT_EQ(copy->Inputs()[0], nullptr);
    t.output.Clear();
}

TEST(OutputStreams, LinksAreRebuiltAfterWritingAndReadingXml)
{
    using Link = std::tuple<int, int, int, int>;  // dest, kind, output index, slot
    auto links = [](const TTestTitleset& t) {
        std::vector<Link> out;
        TStreamList all;
        t.FileSet.AddAllStreamsToList(all);
        for (TBase_stream* s : all) {
            const Tbase_output_stream* o = s->OutputStream();
            int slot = -1;
            if (o) {
                for (size_t i = 0; i < o->Inputs().size(); ++i)
                    if (o->Inputs()[i] == s)
                        slot = int(i);
            }
            out.emplace_back(s->dest_stream_index, o ? o->GetStreamKind() : -9, o ? o->Index() : -1,
                             slot);
        }
        return out;
    };

    TTestTitleset original;
    TTestFile* f0 = original.AddFile(0, 0);
    TTestFile* f1 = original.AddFile(0, 1, AVF_SUBTITLE);
    TTestFile* f2 = original.AddFile(1, 0);
    AddStream(f0, kStreamKindVideo, CODEC_ID_MPEG2VIDEO);
    AddStream(f0, kStreamKindAudio, CODEC_ID_AC3, 6, "eng");
    AddStream(f0, kStreamKindAudio, CODEC_ID_DTS, 6, "eng")->Discard = true;
    AddStream(f1, kStreamKindSubtitle, CODEC_ID_TEXT, 0, "dut");
    AddStream(f2, kStreamKindVideo, CODEC_ID_MPEG1VIDEO);
    AddStream(f2, kStreamKindAudio, CODEC_ID_MP2, 2, "eng");
    AddStream(f2, kStreamKindAudio, CODEC_ID_MP2, 2, "ita");
    f0->TypeSettings().AddItem();
    original.FileSet.BuildOutputStreams("eng", "dut");
    original.output.audio().SetDefaultByLanguage("eng");
    original.output.audio().GetItem(1)->thumb_style = "Yellow";

    XmlPropertyFile out(QStringLiteral("Kinofold"));
    WriteStoredProperties(out, QStringLiteral("segments\\Item0"), original);
    XmlPropertyFile in(QStringLiteral("Kinofold"));
    in.LoadFromData(out.SaveToData());
    TTestTitleset loaded;
    QStringList messages;
    PropertyIOOptions options;
    options.OnLog = [&](const QString& m) { messages << m; };
    ReadStoredProperties(in, QStringLiteral("segments\\Item0"), loaded, options);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    loaded.FileSet.RelinkOutputStreams();

    ASSERT_EQ(loaded.FileSet.Count(), 3);
    EXPECT_EQ(links(loaded), links(original));
    EXPECT_EQ(loaded.FileSet.GetItem(0)->TypeSettings().Count(), 1);
    EXPECT_EQ(loaded.FileSet.GetItem(1)->av_file_type, AVF_SUBTITLE);
    for (int kind : {0, 1, 3}) {
        const Tbase_output_streams& a = *original.output.GetListByKind(kind);
        const Tbase_output_streams& b = *loaded.output.GetListByKind(kind);
        ASSERT_EQ(a.Count(), b.Count());
        for (int i = 0; i < a.Count(); ++i) {
            const auto *x = a.GetItem(i), *y = b.GetItem(i);
            EXPECT_EQ(std::tie(x->language, x->default_stream, x->thumb_label, x->st_codec_id,
                               x->channels, x->bit_rate, x->thumb_style),
                      std::tie(y->language, y->default_stream, y->thumb_label, y->st_codec_id,
                               y->channels, y->bit_rate, y->thumb_style));
            EXPECT_EQ(x->Inputs().size(), y->Inputs().size());
        }
    }
    // The subtitle lane has nothing in the second segment, before and after.
    EXPECT_FALSE(original.output.IsComplete());
    EXPECT_FALSE(loaded.output.IsComplete());

    // A titleset copy relinks its copied streams the same way.
    TTestTitleset copy;
    copy.FileSet.Assign(original.FileSet);
    copy.output.Assign(original.output);
    copy.FileSet.RelinkOutputStreams();
    EXPECT_EQ(links(copy), links(original));
}

TEST(OutputStreams, RelinkIgnoresNumbersThatNameNoStream)
{
    TTestTitleset t;
    TTestFile* f = t.AddFile(0, 0);
    TBase_stream* v = AddStream(f, kStreamKindVideo);
    TBase_stream* a = AddStream(f, kStreamKindAudio);
    t.FileSet.BuildOutputStreams({}, {});
    // Damaged numbers: an index past the list, a kind with no list, a second
    // input for a slot already linked.
    TBase_stream* past = AddStream(f, kStreamKindAudio);
    past->dest_stream_index = 0x85;
    TBase_stream* data = AddStream(f, kStreamKindData);
    data->dest_stream_index = 0x80;
    TBase_stream* twin = AddStream(f, kStreamKindAudio);
    twin->dest_stream_index = 0x80;
    t.FileSet.RelinkOutputStreams();
    EXPECT_EQ(v->OutputStream(), t.output.video().GetItem(0));
    EXPECT_EQ(a->OutputStream(), t.output.audio().GetItem(0));
    EXPECT_EQ(past->OutputStream(), nullptr);
    EXPECT_EQ(data->OutputStream(), nullptr);
    EXPECT_EQ(twin->OutputStream(), nullptr);
    EXPECT_EQ(t.output.audio().GetItem(0)->Inputs(), (std::vector<TBase_stream*>{a}));
    // Freeing the unlinked twin leaves the linked input in place.
    f->streams.Delete(twin->Index());
    EXPECT_EQ(t.output.audio().GetItem(0)->Inputs(), (std::vector<TBase_stream*>{a}));

    TBase_av_files orphan(nullptr, nullptr, AvFileClassOf<TTestFile>());
    EXPECT_FALSE(orphan.BuildOutputStreams({}, {}));
    orphan.RelinkOutputStreams();
}

TEST(AvFiles, SegmentsLanesAndDurations)
{
    TTestTitleset t;
    TTestFile* a = t.AddFile(0, 0);
    TTestFile* b = t.AddFile(0, 1, AVF_AUDIO);
    TTestFile* s = t.AddFile(0, 2, AVF_SUBTITLE);
    TTestFile* c = t.AddFile(1, 0);
    a->duration_from_file = 10'000'000;
    b->duration_from_user = 12'500'000;
    b->duration_from_file = 99;
    s->duration_from_file = 60'000'000;  // subtitles never lengthen a segment
    c->duration_from_user = -5;          // falls back to the file's duration
    c->duration_from_file = 3'723'004'000;

    EXPECT_EQ(t.FileSet.GetSegmentCount(), 2);
    EXPECT_EQ(t.FileSet.GetLaneCount(), 3);
    EXPECT_EQ(t.FileSet.CountAtPos(0), 3);
    EXPECT_EQ(t.FileSet.GetFileAtPos(0, 1), b);
    EXPECT_EQ(t.FileSet.GetFileAtPos(1, 1), nullptr);
    EXPECT_EQ(t.FileSet.FindByLaneAndPos(2, 0), s);
    EXPECT_EQ(t.FileSet.GetSegmentDuration(0), 12'500'000);
    EXPECT_EQ(t.FileSet.GetTotalDuration(), 12'500'000 + 3'723'004'000);
    EXPECT_DOUBLE_EQ(t.FileSet.GetTotalDurationDays(),
                     (12'500'000 + 3'723'004'000) / 86'400'000'000.0);
    EXPECT_EQ(c->GetStartTime(), 12'500'000);
    EXPECT_EQ(a->GetStartTime(), 0);
    EXPECT_EQ(c->GetInfoText(2), "01:02:03.004");
    c->duration_from_file = INT64_MIN;  // FFmpeg's "no value"
    EXPECT_EQ(c->GetInfoText(2), "00:00:00.000");

    TAvFileList lane0;
    EXPECT_EQ(t.FileSet.GetFilesOfLane(0, &lane0, true), 2);
    EXPECT_EQ(lane0, (TAvFileList{a, c}));

    // Sorted by lane, streams by index.
    s->Queue_ID = -1;
    AddStream(a, kStreamKindVideo);
    TBase_stream* sub = AddStream(s, kStreamKindSubtitle);
    TBase_stream* aud = AddStream(b, kStreamKindAudio);
    TStreamList streams{aud};
    EXPECT_EQ(t.FileSet.GetStreamsAtPos(0, streams), 3);
    EXPECT_EQ(streams[0], sub);
    EXPECT_EQ(streams[2], aud);
    EXPECT_EQ(sub->GetOwnerFile(), s);

    EXPECT_EQ(t.FileSet.SwapQueuePositions(0, 1), 4);
    EXPECT_EQ(c->Queue_Pos, 0);
    EXPECT_EQ(a->Queue_Pos, 1);
}

TEST(AvFiles, CompactRanksTheNumbersThatOccur)
{
    TTestTitleset t;
    // Numbers as a damaged or hostile project file may hold them.
    TTestFile* a = t.AddFile(65535, 2147483646);
    TTestFile* b = t.AddFile(7, 40);
    TTestFile* c = t.AddFile(65535, -3);
    TTestFile* d = t.AddFile(300, 40);
    t.FileSet.Compact();
    EXPECT_EQ(std::make_tuple(a->Queue_Pos, a->Queue_ID), std::make_tuple(uint16_t(2), 1));
    EXPECT_EQ(std::make_tuple(b->Queue_Pos, b->Queue_ID), std::make_tuple(uint16_t(0), 0));
    EXPECT_EQ(std::make_tuple(c->Queue_Pos, c->Queue_ID), std::make_tuple(uint16_t(2), -3));
    EXPECT_EQ(std::make_tuple(d->Queue_Pos, d->Queue_ID), std::make_tuple(uint16_t(1), 0));
    EXPECT_EQ(t.FileSet.GetLaneCount(), 2);
}

TEST(AvFiles, InfoRowsFollowTheFileType)
{
    struct Case {
        EAVFileType type;
        std::vector<int> rows;
    } cases[] = {
        {AVF_AUDIOVIDEO, {0, 1, 2, 3, 4, 5, 100, 101}},
        {AVF_VIDEO, {0, 1, 2, 3, 4, 5, 100, 101}},
        {AVF_AUDIO, {0, 2, 5, 100, 101}},
        {AVF_SUBTITLE, {0, 2, 4, 5, 100, 101}},
    };
    for (const auto& c : cases) {
        TTestTitleset t;
        TTestFile* f = t.AddFile(0, 0, c.type);
        AddStream(f, kStreamKindVideo);
        AddStream(f, kStreamKindAudio);
        ASSERT_EQ(f->GetInfoRowCount(), int(c.rows.size()));
        std::vector<int> rows;
        for (int r = 0; r < f->GetInfoRowCount(); ++r)
            rows.push_back(f->MapInfoRow(r));
        EXPECT_EQ(rows, c.rows) << c.type;
        EXPECT_EQ(f->MapInfoRow(f->GetInfoRowCount()), -1);
    }
    TTestTitleset t;
    TTestFile* f = t.AddFile(0, 0);
    f->file_type = "Matroska";
    f->TypeSettings().AddItem();
    f->TypeSettings().AddItem();
    EXPECT_EQ(f->GetInfoText(0), "Matroska");
    EXPECT_EQ(f->GetInfoText(4), "2");
    EXPECT_EQ(f->GetInfoText(5), "0");
    EXPECT_EQ(f->GetInfoText(1), "");
}

TEST(AvFiles, BestVideoStreamPerSegment)
{
    TTestTitleset t;
    TTestFile* a = t.AddFile(0, 0);
    TTestFile* b = t.AddFile(0, 1);
    TTestFile* later = t.AddFile(1, 2);
    TBase_stream* va = AddStream(a, kStreamKindVideo);
    TBase_stream* aa = AddStream(a, kStreamKindAudio);
    TBase_stream* vb = AddStream(b, kStreamKindVideo);
    TBase_stream* vl = AddStream(later, kStreamKindVideo);
    va->Bitrate = 1000;
    vb->Bitrate = 5000;
    vl->Bitrate = 10;
    vl->Discard = true;

    t.FileSet.SelectBestVideoStreams();
    EXPECT_TRUE(va->Discard);
    EXPECT_FALSE(vb->Discard);
    EXPECT_FALSE(vl->Discard);  // the only picture of its segment
    EXPECT_FALSE(aa->Discard);  // other kinds are left alone
}

TEST(AvFiles, DiscardTravelsAlongTheLane)
{
    TTestTitleset t;
    TTestFile* first = t.AddFile(0, 0);
    TTestFile* second = t.AddFile(1, 0);
    TTestFile* otherLane = t.AddFile(0, 1);
    for (TTestFile* f : {first, second, otherLane}) {
        AddStream(f, kStreamKindVideo);
        AddStream(f, kStreamKindAudio);
    }
    first->GetStream(1)->Discard = true;
    EXPECT_EQ(t.FileSet.PropagateDiscard(first->GetStream(1)), 1);
    EXPECT_TRUE(second->GetStream(1)->Discard);
    EXPECT_FALSE(second->GetStream(0)->Discard);
    EXPECT_FALSE(otherLane->GetStream(1)->Discard);
    EXPECT_EQ(t.FileSet.PropagateDiscard(first->GetStream(1)), 0);

    // Turning a stream off through the lane then rebuilding frees its DVD stream.
    t.FileSet.BuildOutputStreams({}, {});
    EXPECT_EQ(t.output.audio().Count(), 1);
    EXPECT_EQ(t.output.audio().GetItem(0)->Inputs(),
              (std::vector<TBase_stream*>{otherLane->GetStream(1), nullptr}));
}

}  // namespace
}  // namespace kf
