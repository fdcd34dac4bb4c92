/*
 * Holds a DVD project as nested collections and carries it to and from a property store. Control
 * runs upward through Notify: when a segment loses its last file, the file list cuts the
 * titleset's chapters and removes the picture settings, which it reaches through a borrowed
 * pointer. Switching a stream rebuilds the output streams, while copying a titleset or loading a
 * project ends by relinking them to the inputs. Table() names the fields that are stored and
 * Assign copies fields by hand, so a new stored field needs an entry in both.
 */
#include "model/titlesets.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <QStringList>
#include <cmath>

#include "model/menu_templates.h"
#include "model/disc_limits.h"
#include "platform/property_table.h"
#include "platform/safe_files.h"
#include "text/type_setting.h"

namespace kf {

namespace {

// libavcodec's id for MPEG-1 video, matched against st_codec_id when streams are ranked.
constexpr uint32_t kCodecMpeg1Video = 1;

}  // namespace

// ---------------------------------------------------------------------------
// Tinput_stream

double Tinput_stream::GetSampleAspect() const
{
    // An unset sample aspect counts as square pixels, which also keeps a zero out of the division.
    if (Aspect_width == 0 || Aspect_height == 0)
        return 1.0;
    return double(Aspect_width) / double(Aspect_height);
}

double Tinput_stream::GetDisplayAspect() const
{
    if (Width == 0 || Height == 0)
        return 0;
    // For 720x576 with a sample aspect of 16:15 this is 1.0667 * 1.25 = 1.333. If the picture is
    // shown turned by a quarter, the sides swap and the answer is 1 / 1.333 = 0.75.
    const double stored = GetSampleAspect() * double(Width) / double(Height);
    return orientation.Turned() ? 1.0 / stored : stored;
}

int64_t Tinput_stream::GetFrameDuration() const
{
    // The comparison also turns NaN away.
    if (!(frame_rate > 0))
        return 0;
    const double d = 1000000.0 / frame_rate;
    // A tiny positive rate overflows: 1e-13 gives 1e19, beyond int64_t, and casting such a value
    // is undefined behaviour. Ordinary rates are cut to whole microseconds, so 25 gives 40000 and
    // 29.97 gives 33366.
    if (d >= 9.2e18)
        return 0;
    return static_cast<int64_t>(d);
}

bool Tinput_stream::IsBetterThan(const TBase_stream* other) const
{
    // A null, or a stream of another class or kind, loses without further comparison. Past this
    // point both streams are of the same kind.
    const auto* o = dynamic_cast<const Tinput_stream*>(other);
    if (!o || o->GetStreamType() != GetStreamType())
        return true;
    switch (GetStreamType()) {
        case kStreamKindVideo: {
            // When just one of the two is a cover track, the other one wins. This stands before
            // the codec test, so a moving MPEG-1 stream still beats a cover.
            if (cover_track != o->cover_track)
                return o->cover_track;
            if (st_codec_id == kCodecMpeg1Video)
                return false;
            // Widened before multiplying, so that large extents do not overflow 32 bits. 720x576
            // (414720) beats 704x576 (405504); equal areas are settled by bit rate. The
            // comparisons are strict, so of two equal streams neither is better than the other.
            const int64_t mine = int64_t(Width) * Height;
            const int64_t theirs = int64_t(o->Width) * o->Height;
            if (theirs != mine)
                return theirs < mine;
            return o->Bitrate < Bitrate;
        }
        case kStreamKindAudio:
            // Compared in order: channels, then sample rate, then bit rate.
            if (o->Channels != Channels)
                return o->Channels < Channels;
            if (o->samplerate != samplerate)
                return o->samplerate < samplerate;
            return o->Bitrate < Bitrate;
        default:
            return false;
    }
}

// The base copies the common fields first, and a source that is no Tinput_stream brings nothing
// more. A copy also takes orientation and cover_track, which the stored table leaves out.
void Tinput_stream::Assign(const TPersistent& source)
{
    TBase_stream::Assign(source);
    const auto* o = dynamic_cast<const Tinput_stream*>(&source);
    if (!o || o == this)
        return;
    Dts_Offset = o->Dts_Offset;
    Pts_Offset = o->Pts_Offset;
    compress_audio = o->compress_audio;
    compress_audio_maxgain = o->compress_audio_maxgain;
    samplerate = o->samplerate;
    frame_rate = o->frame_rate;
    Width = o->Width;
    Height = o->Height;
    Stream_Duration = o->Stream_Duration;
    Aspect_width = o->Aspect_width;
    Aspect_height = o->Aspect_height;
    num_entries = o->num_entries;
    Style = o->Style;
    Interlaced = o->Interlaced;
    orientation = o->orientation;
    cover_track = o->cover_track;
}

const PropertyTable& Tinput_stream::Table()
{
    using T = Tinput_stream;
    // Built once, on the first call, on top of the base class's table. orientation and cover_track
    // have no entry, so a stream read from a project does not get them from the store.
    static const PropertyTable table =
        PropertyTableBuilder<T>(TBase_stream::Table())
            .Value("Dts_Offset", &T::Dts_Offset, SetField(&T::Dts_Offset))
            .Range(-kMaxStoredTime, kMaxStoredTime)
            .Value("Pts_Offset", &T::Pts_Offset, SetField(&T::Pts_Offset))
            .Range(-kMaxStoredTime, kMaxStoredTime)
            .Value("compress_audio", &T::compress_audio, SetField(&T::compress_audio))
            .Value("compress_audio_maxgain", &T::compress_audio_maxgain,
                   SetField(&T::compress_audio_maxgain))
            .Value("samplerate", &T::samplerate, SetField(&T::samplerate))
            .Value("frame_rate", &T::frame_rate, SetField(&T::frame_rate))
            .Value("Width", &T::Width, SetField(&T::Width))
            .Range(0, kMaxPictureExtent)
            .Value("Height", &T::Height, SetField(&T::Height))
            .Range(0, kMaxPictureExtent)
            // The full range: an unknown duration is stored as the lowest value.
            .Value("Stream_Duration", &T::Stream_Duration, SetField(&T::Stream_Duration))
            .Value("Aspect_width", &T::Aspect_width, SetField(&T::Aspect_width))
            .Value("Aspect_height", &T::Aspect_height, SetField(&T::Aspect_height))
            .Value("num_entries", &T::num_entries, SetField(&T::num_entries))
            .Value("Style", &T::Style, SetField(&T::Style))
            .Value("Interlaced", &T::Interlaced, SetField(&T::Interlaced))
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// Tinput_streams

Tinput_streams::Tinput_streams(TPersistent* owner) : TCollection(owner) {}

// The owning file is asked for every new item, so a file class that overrides GetStreamClass gets
// its own stream class here. A list with another owner, or none, makes plain Tinput_stream items.
TCollectionItem* Tinput_streams::CreateItem()
{
    if (auto* file = dynamic_cast<Tinput_file*>(Owner()))
        return file->GetStreamClass()(this);
    return new Tinput_stream(this);
}

// Compares the stored stream_index, not the position in the list; with duplicates the first match
// wins. The out parameter is written in both outcomes, and GetByStreamIndex relies on that for its
// null answer.
bool Tinput_streams::FindByStreamIndex(int32_t index, Tinput_stream*& stream) const
{
    for (int i = 0; i < Count(); ++i) {
        if (GetItem(i)->stream_index == index) {
            stream = GetItem(i);
            return true;
        }
    }
    stream = nullptr;
    return false;
}

Tinput_stream* Tinput_streams::GetByStreamIndex(int32_t index) const
{
    Tinput_stream* s = nullptr;
    FindByStreamIndex(index, s);
    return s;
}

void Tinput_streams::Assign(const TPersistent& source)
{
    TCollection::Assign(source);
    if (const auto* o = dynamic_cast<const Tinput_streams*>(&source))
        title = o->title;
}

const PropertyTable& Tinput_streams::Table()
{
    using T = Tinput_streams;
    static const PropertyTable table =
        PropertyTableBuilder<T>().Value("title", &T::title, SetField(&T::title)).Build();
    return table;
}

// ---------------------------------------------------------------------------
// Tinput_file

Tinput_file::Tinput_file(TCollection* collection)
    : TBase_av_file(collection),
      m_cluster(std::make_unique<TFileCluster>()),
      m_streams(std::make_unique<Tinput_streams>(this))
{
}

Tinput_file::~Tinput_file()
{
    m_streams.reset();
    m_cluster.reset();
}

void Tinput_file::SetFile_Cluster(const TFileCluster& cluster)
{
    m_cluster->Assign(cluster);
}

TInputStreamClass Tinput_file::GetStreamClass() const
{
    return InputStreamClassOf<Tinput_stream>();
}

// Answers null outside the list, which lets GetInfoText pass on an index it has not checked.
TBase_stream* Tinput_file::GetStream(int index) const
{
    if (index < 0 || index >= m_streams->Count())
        return nullptr;
    return m_streams->GetItem(index);
}

int Tinput_file::GetStreamCount() const
{
    return m_streams->Count();
}

QString Tinput_file::GetInfoText(int kind) const
{
    // At most 4 (3) significant digits and 2 decimals.
    auto shown = [](double v, int digits) {
        // Rounding to two decimals comes first, then the 'g' format drops trailing zeros: 23.976
        // with 4 digits shows as 23.98, and 25.0 as 25.
        return QString::number(std::round(v * 100.0) / 100.0, 'g', digits);
    };
    if (kind == 1)
        return shown(frame_rate, 4);
    if (kind == 3) {
        // The nearest fraction with small terms, as a player would show it.
        const AVRational r = av_d2q(aspect_ratio, 30);
        // An aspect of 1.7778 reads "1.78 (16:9)".
        return QStringLiteral("%1 (%2:%3)")
            .arg(shown(aspect_ratio, 3))
            .arg(r.num)
            .arg(r.den);
    }
    // Kinds 100 to 149 carry a stream index of 0 to 49, so 102 asks for stream 2. An index without
    // a Tinput_stream gives an empty text.
    if (kind >= 100 && kind < 150) {
        const auto* s = dynamic_cast<const Tinput_stream*>(GetStream(kind - 100));
        if (!s)
            return {};
        // Microseconds to milliseconds by integer division, which cuts toward zero: 1999 becomes 1
        // and -1999 becomes -1.
        return QString::number((s->Pts_Offset + s->delay) / 1000);
    }
    return TBase_av_file::GetInfoText(kind);
}

double Tinput_file::GetDurationDays() const
{
    // The divisor is the number of microseconds in a day, so a duration of 43200000000 (12 hours)
    // gives 0.5.
    return double(GetDuration()) / 86400000000.0;
}

// Discard is not looked at: an interlaced video stream that is turned off counts too.
bool Tinput_file::HasInterlacedVideo() const
{
    for (int i = 0; i < m_streams->Count(); ++i) {
        const Tinput_stream* s = m_streams->GetItem(i);
        if (s->GetStreamType() == kStreamKindVideo && s->Interlaced)
            return true;
    }
    return false;
}

Tinput_titleset* Tinput_file::GetTitleset() const
{
    // The way up runs from the file to its list and on to the list's owner. Null for a file in no
    // list, or in a list that belongs to something other than a titleset.
    return Collection() ? dynamic_cast<Tinput_titleset*>(Collection()->Owner()) : nullptr;
}

int Tinput_file::GetNextLane() const
{
    const TBase_av_files* files = Files();
    if (!GetTitleset() || !files)
        return 0;
    // Starts from this file's own lane and looks at the files sharing its Queue_Pos. Gaps are not
    // filled: lanes 0, 1 and 3 give 4. Outside a titleset the answer is 0.
    int highest = Queue_ID;
    for (int i = 0; i < files->Count(); ++i) {
        const TBase_av_file* f = files->GetItem(i);
        if (f->Queue_Pos == Queue_Pos && f->Queue_ID > highest)
            highest = f->Queue_ID;
    }
    return highest + 1;
}

TFileAtom* Tinput_file::FindInvalidAtom() const
{
    // Stops at the first bad member. The pointer leads into this file's cluster, so it must not be
    // used after the file is freed or its cluster reassigned. A cluster without members counts as
    // valid.
    for (int i = 0; i < m_cluster->Count(); ++i) {
        TFileAtom& atom = m_cluster->Atoms(i);
        // A missing file measures 0 bytes, which an empty member would match;
        // a pipe or a device is no file a title can be read from twice.
        if (!atom.CheckSize() || !IsRegularFile(atom.FileName()))
            return &atom;
    }
    return nullptr;
}

void Tinput_file::Assign(const TPersistent& source)
{
    TBase_av_file::Assign(source);
    const auto* o = dynamic_cast<const Tinput_file*>(&source);
    if (!o) {
        // Files of the input layer that are no Tinput_file (subtitle files)
        // still bring their streams along.
        if (const auto* f = dynamic_cast<const TBase_av_file*>(&source)) {
            // Add() makes items of this file's own stream class, and only their contents are
            // copied. The cluster and the fields assigned further down keep their former values on
            // this path.
            m_streams->Clear();
            for (int i = 0; i < f->GetStreamCount(); ++i)
                if (const auto* s = dynamic_cast<const Tinput_stream*>(f->GetStream(i)))
                    m_streams->Add()->Assign(*s);
        }
        return;
    }
    if (o == this)
        return;
    // Goes through the virtual setter, so a subclass that overrides it also takes part in copies.
    SetFile_Cluster(*o->m_cluster);
    m_streams->Assign(*o->m_streams);
    aspect_ratio = o->aspect_ratio;
    frame_rate = o->frame_rate;
    start_Dts = o->start_Dts;
    start_Pts = o->start_Pts;
    Sync_Ok = o->Sync_Ok;
    start_time = o->start_time;
}

const PropertyTable& Tinput_file::Table()
{
    using T = Tinput_file;
    static const PropertyTable table =
        PropertyTableBuilder<T>(TBase_av_file::Table())
            .Collection("File_Cluster", [](T& t) -> TCollection& { return t.File_Cluster(); })
            .Value("aspect_ratio", &T::aspect_ratio, SetField(&T::aspect_ratio))
            .Value("frame_rate", &T::frame_rate, SetField(&T::frame_rate))
            .Value("start_Dts", &T::start_Dts, SetField(&T::start_Dts))
            .Value("start_Pts", &T::start_Pts, SetField(&T::start_Pts))
            .Value("Sync_Ok", &T::Sync_Ok, SetField(&T::Sync_Ok))
            .Collection("streams", [](T& t) -> TCollection& { return t.streams(); })
            .Value("start_time", &T::start_time, SetField(&T::start_time))
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// Tinput_files

Tinput_files::Tinput_files(Tinput_titleset* owner, TTitleset_output* output,
                           TAvFileClass itemClass)
    : TBase_av_files(owner, output, std::move(itemClass))
{
}

// The list may hold files that are no Tinput_file, such as subtitle files. They are fetched
// through the base class and passed over here, so their presence on disk is not checked.
TFileAtom* Tinput_files::FindInvalidAtom() const
{
    for (int i = 0; i < Count(); ++i)
        if (auto* f = dynamic_cast<Tinput_file*>(TBase_av_files::GetItem(i)))
            if (TFileAtom* atom = f->FindInvalidAtom())
                return atom;
    return nullptr;
}

void Tinput_files::Notify(TCollectionItem* item, TCollectionNotification action)
{
    TBase_av_files::Notify(item, action);
    auto* file = dynamic_cast<TBase_av_file*>(item);
    // The settings pointer doubles as a switch for everything below: while it is null, neither
    // chapters nor picture settings are touched. A second file at the same Queue_Pos, such as
    // another lane, also keeps both.
    if (!file || !m_imgProcessings || CountAtPos(file->Queue_Pos) != 1)
        return;
    // The file is still in the list here, so its segment still starts where
    // the chapters expect it.
    // The segment's own length on the title's time line, which leaves
    // subtitle files out: a lone subtitle file takes no time from the title.
    const int64_t length = GetSegmentDuration(file->Queue_Pos);
    auto* titleset = dynamic_cast<Tinput_titleset*>(Owner());
    if (titleset && length > 0)
        titleset->Chapters().CutRange(file->GetStartTime(), length);
    TImageProcessing* settings = nullptr;
    if (m_imgProcessings->FindByQueuePos(file->Queue_Pos, settings))
        delete settings;
}

// ---------------------------------------------------------------------------
// Tinput_titleset

Tinput_titleset::Tinput_titleset(TCollection* collection) : TCollectionItem(collection)
{
    // The class queries are asked when an item is made, by then the object is
    // complete and a subclass answers its own classes.
    m_output = std::make_unique<TTitleset_output>(
        [this](Tbase_output_streams* list) { return GetOutputStreamClass()(list); });
    // The file list borrows a raw pointer to the outputs, so m_output has to be made before it.
    // Both lambdas hold this titleset's address.
    m_fileSet = std::make_unique<Tinput_files>(
        this, m_output.get(), [this](TBase_av_files* files) { return GetFileClass()(files); });
    m_chapters = std::make_unique<TChapter_collection>(this);
    m_imgProcessings = std::make_unique<TImageProcessings>(this);
    // Borrowed as well. From here on Notify can cut chapters and settings, and by now both exist.
    m_fileSet->SetImgProcessings(m_imgProcessings.get());
    m_snaps = std::make_unique<TMenu_Customizers>(this);
    m_titleMenu = std::make_unique<TChapter_customizer>();
    m_titleMenu->Setmenu_style(MNUS_TITLE);
    m_titleMenu->Setoriginal_type(GT_VIDEO);
    m_titleMenu->SetLocation(ML_PLAY_EPISODE);
}

Tinput_titleset::~Tinput_titleset()
{
    // The file list's pointer to the outputs is cleared before they are freed; the same is done
    // below for the picture settings. The chapters outlive the files.
    m_fileSet->SetOutput(nullptr);
    m_output.reset();
    m_titleMenu.reset();
    m_snaps.reset();
    // Freeing the files must not cut chapters or picture settings.
    m_fileSet->SetImgProcessings(nullptr);
    m_imgProcessings.reset();
    m_fileSet.reset();
    m_chapters.reset();
}

void Tinput_titleset::Settitle_menu(std::unique_ptr<TChapter_customizer> v)
{
    // Takes ownership and frees the former customizer, so references from title_menu() end here. A
    // null is ignored because title_menu() dereferences the pointer without a test.
    if (v)
        m_titleMenu = std::move(v);
}

TAvFileClass Tinput_titleset::GetFileClass() const
{
    return AvFileClassOf<Tinput_file>();
}

TOutputStreamClass Tinput_titleset::GetOutputStreamClass() const
{
    return OutputStreamClassOf<Tbase_output_stream>();
}

Tinput_titlesets* Tinput_titleset::Project() const
{
    return dynamic_cast<Tinput_titlesets*>(Collection());
}

bool Tinput_titleset::SetStreamEnabled(TBase_stream* stream, bool on)
{
    // Discard is the opposite of on, so Discard == !on means the stream is already in the wanted
    // state. Then nothing is rebuilt, and pointers to output streams stay usable.
    if (!stream || stream->Unsupported || stream->Discard == !on)
        return false;
    stream->Discard = !on;
    // The lane has to agree before the rebuild, which works from the flags as they are then.
    m_fileSet->PropagateDiscard(stream);
    m_fileSet->BuildOutputStreams(QString(), QString());
    return true;
}

// One input is enough, as SetStreamEnabled carries the change over the whole lane. The answer is
// false if no slot is filled, or if that first input is unsupported or already off.
bool Tinput_titleset::DisableOutputStream(const Tbase_output_stream* stream)
{
    if (!stream)
        return false;
    // Rebuilding frees the output stream itself, so it is not touched after.
    for (TBase_stream* input : stream->Inputs())
        if (input)
            return SetStreamEnabled(input, false);
    return false;
}

int Tinput_titleset::GetStreamTotal() const
{
    int total = 0;
    // The base class's GetItem is named outright, so files that are no Tinput_file are counted as
    // well.
    for (int i = 0; i < m_fileSet->Count(); ++i)
        total += m_fileSet->TBase_av_files::GetItem(i)->GetStreamCount();
    return total;
}

TBase_stream* Tinput_titleset::GetStreamByGlobalIndex(int n) const
{
    // The index is a place in the list AddAllStreamsToList fills, built anew on each call. It
    // therefore holds only until files or streams are added, removed or reordered.
    TStreamList all;
    m_fileSet->AddAllStreamsToList(all);
    return n >= 0 && n < static_cast<int>(all.size()) ? all[static_cast<size_t>(n)] : nullptr;
}

Tinput_stream* Tinput_titleset::GetVideoStream(int n) const
{
    // n is counted down at video streams only, because the test before it short-circuits: n = 1
    // passes over the first one and answers the second. Streams turned off count too. A negative n
    // never meets 0 and ends in null.
    TStreamList all;
    m_fileSet->AddAllStreamsToList(all);
    for (TBase_stream* s : all)
        if (s && s->GetStreamType() == kStreamKindVideo && n-- == 0)
            return dynamic_cast<Tinput_stream*>(s);
    return nullptr;
}

bool Tinput_titleset::IsPal() const
{
    return m_imgProcessings->Pal;
}

bool Tinput_titleset::IsWide() const
{
    return m_imgProcessings->Wide;
}

EOutputResolutionMode Tinput_titleset::GetOutputResolution() const
{
    return m_imgProcessings->Output_resolution;
}

// The full frame of the TV standard, whatever the output resolution; GetOutputHeight is the one
// that halves for SIF.
int Tinput_titleset::GetFrameHeight() const
{
    return IsPal() ? 576 : 480;
}

int Tinput_titleset::GetOutputWidth() const
{
    // Half D1 and SIF share the width of 352 and differ in height. ORM_AUTOMATIC falls to the
    // default and counts as full width.
    switch (GetOutputResolution()) {
        case ORM_BROADCAST_D1:
            return 704;
        case ORM_HALF_D1:
        case ORM_SIF:
            return 352;
        default:
            return 720;
    }
}

int Tinput_titleset::GetOutputHeight() const
{
    const bool sif = GetOutputResolution() == ORM_SIF;
    if (IsPal())
        return sif ? 288 : 576;
    return sif ? 240 : 480;
}

QString Tinput_titleset::GetTvStandardName() const
{
    return IsPal() ? QStringLiteral("PAL (25 Fps)") : QStringLiteral("NTSC (30 Fps)");
}

QString Tinput_titleset::GetOutputResolutionName() const
{
    switch (GetOutputResolution()) {
        case ORM_FULL_D1:
            return QStringLiteral("FULL D1");
        case ORM_BROADCAST_D1:
            return QStringLiteral("BROADCAST D1");
        case ORM_HALF_D1:
            return QStringLiteral("HALF D1");
        case ORM_SIF:
            return QStringLiteral("SIF");
        default:
            return QStringLiteral("AUTOMATIC");
    }
}

QString Tinput_titleset::GetOutputSummary() const
{
    if (m_output->video().Count() == 0)
        return {};
    // Describes the first video output only. After its description a wide PAL title at half D1
    // reads "PAL (25 Fps) 16:9 HALF D1 (352x576)".
    return QStringList{m_output->video().GetItem(0)->GetDescription(), GetTvStandardName(),
                       IsWide() ? QStringLiteral("16:9") : QStringLiteral("4:3"),
                       QStringLiteral("%1 (%2x%3)")
                           .arg(GetOutputResolutionName())
                           .arg(GetOutputWidth())
                           .arg(GetOutputHeight())}
        .join(QLatin1Char(' '));
}

void Tinput_titleset::SetPal(bool on)
{
    m_imgProcessings->SetPal(on);
}

void Tinput_titleset::SetWide(bool on)
{
    m_imgProcessings->SetWide(on);
}

EOutputResolutionMode Tinput_titleset::ResolveAutomaticResolution() const
{
    TStreamList all;
    m_fileSet->AddAllStreamsToList(all);
    for (const TBase_stream* s : all) {
        const auto* v = dynamic_cast<const Tinput_stream*>(s);
        if (!v || v->GetStreamType() != kStreamKindVideo || v->Discard)
            continue;
        // The limits lie one above the next smaller format: 720 is full D1, 704 broadcast D1, and
        // 352 goes on to the height test.
        if (v->Width >= 705)
            return ORM_FULL_D1;
        if (v->Width >= 353)
            return ORM_BROADCAST_D1;
        // The height limit follows the TV standard, so that must be set before resolving. A
        // 352x288 source gives SIF for PAL but half D1 for NTSC, where 288 exceeds 240.
        const int sifHeight = IsPal() ? 288 : 240;
        return v->Height > sifHeight ? ORM_HALF_D1 : ORM_SIF;
    }
    // No video stream is on, so the full size is used.
    return ORM_FULL_D1;
}

void Tinput_titleset::SetOutputResolution(EOutputResolutionMode mode)
{
    // What gets stored is the resolved mode, not ORM_AUTOMATIC, so the names and sizes read back
    // are those of a concrete format.
    if (mode == ORM_AUTOMATIC)
        mode = ResolveAutomaticResolution();
    m_imgProcessings->SetOutput_resolution(mode);
}

void Tinput_titleset::ApplyTemplateToTitleMenu(const TMenu_Template& menuTemplate)
{
    std::vector<TMenu_Graphic*> texts, videos;
    menuTemplate.pages.ListGraphics(MNUS_TITLE, ML_PLAY_EPISODE, texts, GT_TEXT);
    menuTemplate.pages.ListGraphics(MNUS_TITLE, ML_PLAY_EPISODE, videos, GT_VIDEO);
    // A negative index, as for a titleset in no list, counts as 0. The titles go round the
    // template's graphics: with two texts, the third title (i = 2) takes texts[0]. Texts and
    // videos go round separately, each by its own count.
    const size_t i = static_cast<size_t>(std::max(Index(), 0));
    if (!texts.empty())
        m_titleMenu->InitFromGraphic(*texts[i % texts.size()]);
    else
        m_titleMenu->have_text = false;
    m_titleMenu->SetLocation(ML_PLAY_EPISODE);
    m_titleMenu->Setmenu_style(MNUS_TITLE);
    // The title's number from 1, so index 2 gives 3.
    m_titleMenu->Setparam(static_cast<int32_t>(i) + 1);
    if (!videos.empty())
        m_titleMenu->InitFromGraphic(*videos[i % videos.size()]);
    else
        m_titleMenu->have_bg = false;
}

// Runs every text holder of the title against the caller's style list: the title menu, the
// chapters and the title's own customizations.
void Tinput_titleset::CheckTextOverflow(TTypeSettingList& styles)
{
    m_titleMenu->CheckTextFit(styles);
    for (int i = 0; i < m_chapters->Count(); ++i)
        m_chapters->GetItem(i)->CheckTextFit(styles);
    for (int i = 0; i < m_snaps->Count(); ++i)
        m_snaps->GetItem(i)->CheckTextFit(styles);
}

void Tinput_titleset::Assign(const TPersistent& source)
{
    const auto* o = dynamic_cast<const Tinput_titleset*>(&source);
    if (!o) {
        TCollectionItem::Assign(source);
        return;
    }
    if (o == this)
        return;
    // The files before the picture settings and the chapters: emptying the
    // files cuts chapters and picture settings, which are copied afterwards.
    m_titleMenu->Assign(*o->m_titleMenu);
    m_fileSet->Assign(*o->m_fileSet);
    m_imgProcessings->Assign(*o->m_imgProcessings);
    m_chapters->Assign(*o->m_chapters);
    m_snaps->Assign(*o->m_snaps);
    m_output->Assign(*o->m_output);
    // Last, since it needs both the copied files and the copied outputs in place.
    m_fileSet->RelinkOutputStreams();
}

const PropertyTable& Tinput_titleset::Table()
{
    using T = Tinput_titleset;
    // The accessors hand out the owned parts themselves, so the pointers the constructor set
    // between them stay good. The chapter list alone has an item limit here.
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Collection("Chapters", [](T& t) -> TCollection& { return t.Chapters(); },
                        kMaxTitleChapters)
            .Collection("FileSet", [](T& t) -> TCollection& { return t.FileSet(); })
            .Collection("img_processings",
                        [](T& t) -> TCollection& { return t.img_processings(); })
            .Object<TTitleset_output>("output", [](T& t) -> TTitleset_output& { return t.output(); })
            .Collection("snaps", [](T& t) -> TCollection& { return t.snaps(); })
            .Object<TChapter_customizer>("title_menu",
                                         [](T& t) -> TChapter_customizer& { return t.title_menu(); })
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// Tinput_titlesets

Tinput_titlesets::Tinput_titlesets()
    : TCollection(nullptr),
      m_menuTemplate(std::make_unique<TMenu_Template>()),
      m_snaps(std::make_unique<TMenu_Customizers>(this))
{
}

// Done in the body because the base destructor runs after the members are gone, when virtual calls
// no longer reach this class's Notify.
Tinput_titlesets::~Tinput_titlesets()
{
    // The titlesets go before the template copy and the customizations.
    TCollection::Clear();
}

TTitlesetClass Tinput_titlesets::GetTitlesetClass() const
{
    return TitlesetClassOf<Tinput_titleset>();
}

TCollectionItem* Tinput_titlesets::CreateItem()
{
    return GetTitlesetClass()(this);
}

void Tinput_titlesets::Notify(TCollectionItem* item, TCollectionNotification action)
{
    TCollection::Notify(item, action);
    if (Count() == 1)
        Project_Name.clear();
}

// The play flags and menu_template_file are not reset and keep their values.
void Tinput_titlesets::Clear()
{
    m_menuTemplate->Clear();
    m_snaps->Clear();
    Project_Name.clear();
    TCollection::Clear();
}

int64_t Tinput_titlesets::GetTotalDuration() const
{
    int64_t total = 0;
    for (int i = 0; i < Count(); ++i)
        total += GetTitleset(i)->FileSet().GetTotalDuration();
    return total;
}

// The whole project is checked against one style list, that of its own template copy. After a load
// this must wait until LoadProjectTree has read those styles.
void Tinput_titlesets::CheckTextOverflow()
{
    TTypeSettingList& styles = m_menuTemplate->TypeSettings;
    for (int i = 0; i < m_snaps->Count(); ++i)
        m_snaps->GetItem(i)->CheckTextFit(styles);
    for (int i = 0; i < Count(); ++i)
        GetTitleset(i)->CheckTextOverflow(styles);
}

void Tinput_titlesets::Assign(const TPersistent& source)
{
    const auto* o = dynamic_cast<const Tinput_titlesets*>(&source);
    if (!o) {
        TCollection::Assign(source);
        return;
    }
    if (o == this)
        return;
    // The titlesets first: emptying the list clears the name.
    TCollection::Assign(source);
    Project_Name = o->Project_Name;
    m_menuTemplate->Assign(*o->m_menuTemplate);
    sequential_play = o->sequential_play;
    loop_playback = o->loop_playback;
    auto_play = o->auto_play;
    direct_tt_play = o->direct_tt_play;
    m_snaps->Assign(*o->m_snaps);
    menu_template_file = o->menu_template_file;
}

void Tinput_titlesets::TakeOver(Tinput_titlesets& other)
{
    // Without this test the Clear() below would empty the very project that is to be taken over.
    if (&other == this)
        return;
    Clear();
    Project_Name = other.Project_Name;
    sequential_play = other.sequential_play;
    loop_playback = other.loop_playback;
    auto_play = other.auto_play;
    direct_tt_play = other.direct_tt_play;
    menu_template_file = other.menu_template_file;
    m_menuTemplate->Assign(*other.m_menuTemplate);
    m_snaps->Assign(*other.m_snaps);
    // Each move takes the item out of the other list, so position 0 holds the next one until none
    // is left, and the order is kept. The titlesets keep their addresses, and with them their
    // files, streams and output links.
    while (other.Count() > 0)
        other.Item(0)->SetCollection(this);
    other.Clear();
}

const PropertyTable& Tinput_titlesets::Table()
{
    using T = Tinput_titlesets;
    // The template copy has no entry; SaveProjectTree stores its style list under a path of its
    // own.
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("Project_Name", &T::Project_Name, SetField(&T::Project_Name))
            .Value("sequential_play", &T::sequential_play, SetField(&T::sequential_play))
            .Value("loop_playback", &T::loop_playback, SetField(&T::loop_playback))
            .Value("auto_play", &T::auto_play, SetField(&T::auto_play))
            .Collection("snaps", [](T& t) -> TCollection& { return t.snaps(); })
            .Value("menu_template_file", &T::menu_template_file,
                   SetField(&T::menu_template_file))
            .Value("direct_tt_play", &T::direct_tt_play, SetField(&T::direct_tt_play))
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// The project file's tree

namespace {
// Both names are part of the stored format: after a rename, existing project files would no longer
// be found under them.
const QString kProjectPath = QStringLiteral("segments");
const QString kTemplateStylesPath = QStringLiteral("menu_typesettings");
}  // namespace

void SaveProjectTree(PropertyStore& store, const Tinput_titlesets& project,
                     const PropertyIOOptions& options)
{
    WriteStoredProperties(store, kProjectPath, project, options);
    // Of the template copy only the style list is written, not its pages.
    WriteStoredProperties(store, kTemplateStylesPath, project.MenuTemplate().TypeSettings,
                          options);
}

int LoadProjectTree(PropertyStore& store, Tinput_titlesets& project,
                    const PropertyIOOptions& options)
{
    project.Clear();
    // Counted in the store, not in the project, because the read below may stop early. A caller
    // sees a cut when the answer is larger than project.Count().
    const int64_t stated =
        CountStoredItems(store, kProjectPath, std::numeric_limits<int>::max());
    // The limit goes into a copy, so the style list is read with the caller's own options.
    PropertyIOOptions read = options;
    read.topItemsRead = kMaxTitlesets;
    ReadStoredProperties(store, kProjectPath, project, read);
    // A tree without this path leaves the style list as Clear() made it.
    if (store.PathExists(kTemplateStylesPath))
        ReadStoredProperties(store, kTemplateStylesPath, project.MenuTemplate().TypeSettings,
                             options);
    // Linking waits until the whole tree is read, when each titleset has both its files and its
    // outputs.
    for (int i = 0; i < project.Count(); ++i)
        project.GetTitleset(i)->FileSet().RelinkOutputStreams();
    return int(stated);
}

std::vector<TDroppedTitle> DropInvalidTitles(Tinput_titlesets& project)
{
    std::vector<TDroppedTitle> dropped;
    // i moves on only past a title that stays. If the second and third of four titles are bad,
    // both are dropped at i = 1 and both are reported as number 2.
    for (int i = 0; i < project.Count();) {
        Tinput_titleset* t = project.GetTitleset(i);
        t->Chapters().Sort();
        if (const TFileAtom* atom = t->FileSet().FindInvalidAtom()) {
            // Everything is copied out of the atom before Delete, which frees the title and the
            // atom with it.
            TDroppedTitle d;
            d.number = i + 1;
            d.file = atom->FileName();
            d.missing = !IsRegularFile(atom->FileName());
            d.expected_size = atom->FileSize();
            // A missing file reports 0 without being measured; one that merely changed reports its
            // present size beside the stored one.
            d.actual_size = d.missing ? 0 : atom->MeasuredSize();
            dropped.push_back(d);
            project.Delete(i);
            continue;
        }
        ++i;
    }
    return dropped;
}

}  // namespace kf
