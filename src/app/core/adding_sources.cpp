/*
 * Fills a titleset from probed files and derives the rest from them. AttachInputFile is the
 * centre: it adds the file, for a video also its companion subtitles and chapters, lets the first
 * video decide standard and screen, then rebuilds the output streams. The DVD functions stand
 * apart and turn a picked file or folder into IFO or BUP paths that could be loaded. The menu
 * functions copy customizers out of the project's template, and these must be collected before
 * texts are written to them. Defaults arrive in a TSourceDefaults; messages leave through a
 * TStepLog, which may be empty.
 */
#include "app/core/adding_sources.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <set>

#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/language_tables.h"
#include "input/av_input_file.h"
#include "input/subtitles/subtitle_file.h"
#include "model/menu_customizers.h"
#include "model/U_IFO.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "text/type_setting.h"

namespace kf {

namespace {

// Frame rates taken for PAL; every other rate is NTSC's.
bool IsPalRate(double r)
{
    // Both bounds of each range are excluded. 25 and 50 fall inside; 23.976, 24, 29.97 and 59.94
    // fall outside, and so does an unknown rate of 0.
    return (r > 24.1 && r < 27.485) || (r > 48.2 && r < 54.97);
}
// A wider picture than this is shown on a 16:9 screen.
constexpr double kWideAspect = 1.5;

void Warn(const TStepLog& log, const QString& format, std::initializer_list<TFormatArg> args)
{
    // The span points into the caller's braced list, which lives only until this call ends, so a
    // log has to format the arguments before it returns.
    if (log)
        log(nullptr, EVT_WARNING, format, std::span<const TFormatArg>(args.begin(), args.size()));
}

bool HasVideo(const TBase_av_file& f)
{
    return f.av_file_type == AVF_AUDIOVIDEO || f.av_file_type == AVF_VIDEO;
}

void Say(const TStepLog& log, TSeverity severity, const QString& format,
         std::initializer_list<TFormatArg> args)
{
    if (log)
        log(nullptr, severity, format, std::span<const TFormatArg>(args.begin(), args.size()));
}

QString StandardName(bool pal)
{
    return pal ? QStringLiteral("PAL") : QStringLiteral("NTSC");
}

// Which standard a title takes and why, and a title whose video is of the
// other one said to be converted (pictures are dropped or repeated).
void SayStandard(const Tinput_titleset& ts, const Tinput_stream* video, bool followsFirst,
                 bool forced, const TStepLog& log)
{
    // Read back from the titleset, so SetPal must have run before this function is called.
    const bool pal = ts.IsPal();
    const TBase_av_file* file = video ? video->GetOwnerFile() : nullptr;
    const QString name = file ? QFileInfo(file->file_name).fileName() : QString();
    const double rate = video ? video->frame_rate : 0;
    const int number = ts.Index() + 1;
    // The first title speaks for the disc. A forced standard is announced there only, and a later
    // title that follows the first is mentioned only if its video needs converting.
    if (forced && ts.Index() == 0)
        Say(log, EVT_INFO, QStringLiteral("The disc is %s, as asked"), {StandardName(pal)});
    else if (!forced && !followsFirst && ts.Index() == 0)
        Say(log, EVT_INFO,
            QStringLiteral("The disc is %s: the standard of its first title's video (%s, %.3f "
                           "frames/s)"),
            {StandardName(pal), name, rate});
    else if (!forced && !followsFirst)
        Say(log, EVT_INFO,
            QStringLiteral("Title %d is %s: the standard of its video (%s, %.3f frames/s)"),
            {number, StandardName(pal), name, rate});
    // No conversion to report without a video, with an unknown rate, or when the rate already
    // suits the title: 23.976 in an NTSC title ends here. Past this point the video is of the
    // other standard, which is why the messages name it with !pal.
    if (!video || rate <= 0 || IsPalRate(rate) == pal)
        return;
    // A title that took the standard of its own video has no mismatch, so only the forced and the
    // follow-the-first cases remain.
    if (forced)
        Say(log, EVT_INFO,
            QStringLiteral("Title %d (%s): its %s video (%.3f frames/s) is converted to %s, as "
                           "asked"),
            {number, name, StandardName(!pal), rate, StandardName(pal)});
    else if (followsFirst)
        Say(log, EVT_WARNING,
            QStringLiteral("Title %d (%s): its %s video (%.3f frames/s) is converted to %s, the "
                           "standard of the disc's first title"),
            {number, name, StandardName(!pal), rate, StandardName(pal)});
}

void ChooseStandardAndScreen(Tinput_titleset& ts, const TSourceDefaults& d, const TStepLog& log)
{
    const Tinput_titlesets* project = ts.Project();
    // Null for the title at index 0, so the first title is never told to follow itself, and null
    // for a titleset outside a project.
    const Tinput_titleset* first =
        project && ts.Index() > 0 && project->Count() > 0 ? project->GetTitleset(0) : nullptr;
    const Tinput_stream* video = ts.GetVideoStream(0);
    const bool followsFirst = first && d.TvFmt_Constant_video_Standard;
    const bool forced =
        d.TvFmt_Video_Standard == vs_forcepal || d.TvFmt_Video_Standard == vs_forcentsc;
    // The order is the precedence: the first title's standard wins over a forced one, and a forced
    // one over the video's own rate. A titleset without video ends up NTSC.
    if (followsFirst)
        ts.SetPal(first->IsPal());
    else if (d.TvFmt_Video_Standard == vs_forcepal)
        ts.SetPal(true);
    else if (d.TvFmt_Video_Standard == vs_forcentsc)
        ts.SetPal(false);
    else
        ts.SetPal(video && IsPalRate(video->frame_rate));
    SayStandard(ts, video, followsFirst, forced, log);
    // Decided apart from the standard, with the same precedence. Left to the video, 4:3 (1.33)
    // stays full screen and 16:9 (1.78) becomes wide; exactly 1.5 is still full screen.
    if (first && d.TvFmt_Constant_TV_Screen)
        ts.SetWide(first->IsWide());
    else if (d.TvFmt_TV_Screen == tvs_forcefull)
        ts.SetWide(false);
    else if (d.TvFmt_TV_Screen == tvs_forcewide)
        ts.SetWide(true);
    else
        ts.SetWide(video && video->GetDisplayAspect() > kWideAspect);
}

// The first stream of the language is the default; a code of two or three
// letters names the same language (sources tag either).
void MarkDefaultByLanguage(Tbase_output_streams& list, const QString& threeLetters)
{
    for (int i = 0; i < list.Count(); ++i) {
        Tbase_output_stream* out = list.GetItem(i);
        // Both sides are compared as three-letter codes, so the caller has to convert its setting
        // first.
        if (Iso639ToThreeLetterStr(out->language).compare(threeLetters, Qt::CaseInsensitive) == 0) {
            out->SetDefault_stream(true);
            return;
        }
        // Clears the flag on the streams passed over; if no stream has the language, the whole
        // list ends up without a default.
        out->default_stream = false;
    }
}

}  // namespace

// Three outcomes: a name that is not an IFO or BUP of a DVD comes back unchanged, a damaged set
// gives an empty string with the reason in damage, and a usable one gives the path of the copy
// that was loaded. The caller may pass null for damage.
QString DvdTitleSetFile(const QString& given, QString* damage)
{
    // Anchored at both ends: "VTS_01_0.IFO" and "video_ts.bup" match, while "VTS_01_1.VOB" does
    // not and is handed back as an ordinary file.
    static const QRegularExpression kSetName(
        QStringLiteral("^(VIDEO_TS|VTS_[0-9][0-9]_0)\\.(IFO|BUP)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QFileInfo info(given);
    if (!kSetName.match(info.fileName()).hasMatch())
        return given;
    TIfo ifo;
    QString why;
    if (!ifo.LoadWithBackup(given, &why)) {
        if (damage)
            *damage = why;
        return {};
    }
    // A title set whose VOB files are missing or empty has no pictures to
    // give: say so here rather than fail once the job opens its video.
    const QString stem = info.completeBaseName().left(7);  // "VTS_nn_"
    // "VTS_01_0.IFO" gives the stem "VTS_01_". VIDEO_TS gives "VIDEO_T" and skips the check, as
    // the manager has no title VOBs of its own.
    if (stem.startsWith(QLatin1String("VTS_"), Qt::CaseInsensitive)) {
        qint64 bytes = 0;
        const QFileInfoList files = info.dir().entryInfoList(QDir::Files);
        for (const QFileInfo& f : files) {
            const QString name = f.fileName();
            // Twelve characters is the length of "VTS_01_1.VOB". The digit at index 7 must be 1 to
            // 9, because the VOB numbered 0 holds the set's menus and would hide missing title
            // video.
            if (name.size() == 12 && name.startsWith(stem, Qt::CaseInsensitive) &&
                name.at(7) >= QLatin1Char('1') && name.at(7) <= QLatin1Char('9') &&
                name.endsWith(QLatin1String(".VOB"), Qt::CaseInsensitive))
                bytes += f.size();
        }
        // Counts bytes rather than files, so VOBs that exist but are all empty are reported too;
        // one with data is enough to pass.
        if (bytes == 0) {
            if (damage)
                *damage = QStringLiteral("%1: the title set's VOB files hold no data")
                              .arg(stem.toUpper() + QStringLiteral("1.VOB"));
            return {};
        }
    }
    if (!ifo.FromBackup)
        return ifo.FileName;
    const QString backup =
        info.dir().filePath(QFileInfo(ifo.FileName).completeBaseName() + QStringLiteral(".BUP"));
    // Looks the backup up in the folder to return its name as spelled on disk: on a case-sensitive
    // file system "vts_01_0.bup" would not open under a ".BUP" name.
    for (const QString& name : info.dir().entryList(QDir::Files))
        if (name.compare(QFileInfo(backup).fileName(), Qt::CaseInsensitive) == 0)
            return info.dir().filePath(name);
    return backup;
}

// Accepts a VIDEO_TS.IFO, the folder holding it, or the parent of a VIDEO_TS folder. The result
// and damage can both be filled: the sound sets are returned while the broken ones are described.
// Anything that is no DVD gives an empty list and leaves damage as it was.
QStringList DvdTitleSetSources(const QString& given, QString* damage)
{
    // A folder holds a DVD when it holds its video manager or the manager's
    // backup copy, whole or not (a link that leads nowhere counts too).
    auto entries = [](const QString& folder) {
        // QDir::System is what makes Qt list broken links on Unix; without it a dangling
        // VIDEO_TS.IFO would look like no DVD at all.
        return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    };
    // Returns the name in the spelling found on disk, so that a path built from it opens on a
    // case-sensitive file system; empty when there is none.
    auto named = [](const QStringList& list, const QString& name) {
        for (const QString& n : list)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return n;
        return QString();
    };
    auto holdsManager = [&](const QString& folder) {
        const QStringList list = entries(folder);
        return !named(list, QStringLiteral("VIDEO_TS.IFO")).isEmpty() ||
               !named(list, QStringLiteral("VIDEO_TS.BUP")).isEmpty();
    };
    const QFileInfo info(given);
    QString folder;
    // A folder that happens to be called VIDEO_TS.IFO is left to the folder branch.
    if (info.fileName().compare(QLatin1String("VIDEO_TS.IFO"), Qt::CaseInsensitive) == 0 &&
        !info.isDir()) {
        folder = info.absolutePath();
    } else if (info.isDir()) {
        folder = info.absoluteFilePath();
        if (!holdsManager(folder)) {
            // The folder holding the disc's VIDEO_TS.
            QString inner;
            for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (name.compare(QLatin1String("VIDEO_TS"), Qt::CaseInsensitive) == 0)
                    inner = QDir(folder).filePath(name);
            if (inner.isEmpty())
                return {};
            // Canonical paths have their links resolved, so a VIDEO_TS linking back to its own
            // parent compares equal here and gets its own message.
            const bool loop =
                QFileInfo(inner).canonicalFilePath() == QFileInfo(folder).canonicalFilePath();
            if (loop || !holdsManager(inner)) {
                if (damage)
                    *damage = (loop ? QStringLiteral("\"%1\" is a link to the folder holding it")
                                    : QStringLiteral("\"%1\" holds no VIDEO_TS.IFO"))
                                  .arg(inner);
                return {};
            }
            folder = inner;
        }
    } else {
        return {};
    }
    // Title sets in order; a set's whole BUP stands in for its damaged IFO.
    const QStringList list = entries(folder);
    QStringList sets, damaged;
    for (int n = 1; n < TTitleSetReAllocator::kMaxSets; ++n) {
        // Padded to two digits: 7 gives "VTS_07_".
        const QString stem = QStringLiteral("VTS_%1_").arg(n, 2, 10, QLatin1Char('0'));
        const QString ifo = named(list, stem + QStringLiteral("0.IFO"));
        const QString bup = named(list, stem + QStringLiteral("0.BUP"));
        if (ifo.isEmpty() && bup.isEmpty()) {
            // The first number with neither IFO, BUP nor first VOB ends the scan. With sets 1, 2
            // and 4 on the disc it stops at 3; if VTS_03_1.VOB exists, set 3 is noted as damaged
            // and the scan goes on to 4.
            if (named(list, stem + QStringLiteral("1.VOB")).isEmpty())
                break;
            damaged << QStringLiteral("%1: the title set has no IFO or BUP")
                           .arg(stem + QStringLiteral("0.IFO"));
            continue;
        }
        QString why;
        // When only the BUP exists, the missing IFO's name is passed on purpose: DvdTitleSetFile
        // loads with the backup and returns the BUP's path.
        const QString file = DvdTitleSetFile(
            QDir(folder).filePath(ifo.isEmpty() ? stem + QStringLiteral("0.IFO") : ifo), &why);
        if (file.isEmpty())
            damaged << why;
        else
            sets << file;
    }
    // Overwrites the caller's text even when nothing is damaged, so an empty string then means
    // that no set was dropped.
    if (damage)
        *damage = damaged.join(QStringLiteral("; "));
    return sets;
}

QString TitleLabelFromFile(const QString& fileName)
{
    const QFileInfo file(fileName);
    QString label = file.completeBaseName();
    // VTS names say nothing about the film, so folder names are used:
    // "/films/Alps/VIDEO_TS/VTS_01_1.VOB" first gives "VIDEO_TS" and then, one level up, "Alps".
    if (label.contains(QLatin1String("VTS_"))) {
        const QDir folder = file.dir();
        label = folder.dirName();
        if (label == QLatin1String("VIDEO_TS"))
            label = QFileInfo(folder.absolutePath()).dir().dirName();
    }
    // The root folder has no name ("/" gives "").
    if (label.isEmpty() || label == QLatin1String("."))
        label = QStringLiteral("DVD Titleset");
    return label;
}

Tinput_file* AttachInputFile(Tinput_titleset& titleset, const TAv_input_file& probe, int lane,
                             int position, const TSourceDefaults& d, const TStepLog& log)
{
    Tinput_files& files = titleset.FileSet();
    // Taken before the file is added: this is the time at which an appended segment starts.
    const int64_t before = files.GetTotalDuration();
    auto* f = static_cast<Tinput_file*>(files.AddItem());
    f->Assign(probe);
    // Lane and position are set after Assign, so whatever the probe carried in them cannot stand.
    f->Queue_ID = lane;
    f->Queue_Pos = static_cast<uint16_t>(std::clamp(position, 0, 0xFFFF));
    for (int i = 0; i < f->streams().Count(); ++i) {
        Tinput_stream* s = f->streams().GetItem(i);
        // AC3 and DTS streams are left out of compression whatever the setting says.
        s->compress_audio = s->GetStreamType() == kStreamKindAudio && d.Aud_Compressor &&
                            s->st_codec_id != CODEC_ID_AC3 && s->st_codec_id != CODEC_ID_DTS;
        // Stored in tenths of the setting's unit: 8 becomes 80.
        s->compress_audio_maxgain = d.Aud_Compressor_MaxGain * 10;
    }

    // Companion subtitles are added inside this branch, before the output streams are rebuilt
    // below, so they get output streams in the same pass.
    if (HasVideo(*f)) {
        // The appended segment starts a chapter.
        if (before > 0 && files.GetTotalDuration() > before)
            titleset.Chapters().InsertChapter(before);
        if (d.Companion_subtitles)
            AddCompanionSubtitles(*f, d, log);
        SetupTitlesetChapters(titleset, d, log);
        const TImageProcessing defaults;
        titleset.img_processings().GetOrAdd(
            f->Queue_Pos, d.img_processing ? *d.img_processing : defaults, f->HasInterlacedVideo());
        // The titleset's first video decides; its companion subtitles do not count.
        int videos = 0;
        // The new file is already in the set and counts itself, so a total of 1 means it is the
        // first video. Later ones leave standard, screen and resolution alone.
        for (int i = 0; i < files.Count(); ++i)
            videos += HasVideo(*files.GetItem(i)) ? 1 : 0;
        if (videos == 1) {
            ChooseStandardAndScreen(titleset, d, log);
            files.SelectBestVideoStreams();
            titleset.SetOutputResolution(d.img_output_resolution);
        }
    }
    // Runs for audio and subtitle files as well, since each can bring new streams.
    RebuildOutputStreams(titleset, d);
    TChapter_customizer& entry = titleset.title_menu();
    // Only an empty label is filled, so further files do not rename the title.
    if (entry.text_label().isEmpty())
        entry.SetText_label(TitleLabelFromFile(f->file_name));
    return f;
}

void RebuildOutputStreams(Tinput_titleset& titleset, const TSourceDefaults& d)
{
    // The settings keep two-letter codes, the output streams three-letter ones.
    const QString audio = Iso639ToThreeLetterStr(d.Aud_default_language);
    const QString subtitle = Iso639ToThreeLetterStr(d.Stt_default_language);
    // The streams must be built before the default marks are set, because the marks go onto the
    // items of the finished lists.
    titleset.FileSet().BuildOutputStreams(audio, subtitle);
    if (d.Stt_auto_select_on_dvd && !subtitle.isEmpty())
        MarkDefaultByLanguage(titleset.output().subtitle(), subtitle);
    if (!audio.isEmpty())
        MarkDefaultByLanguage(titleset.output().audio(), audio);
}

void SetupTitlesetChapters(Tinput_titleset& titleset, const TSourceDefaults& d, const TStepLog& log)
{
    TChapter_collection& chapters = titleset.Chapters();
    // Milliseconds to microseconds: 300000 (five minutes) becomes 300000000. Zero or a negative
    // setting turns automatic chapters off.
    const int64_t period = std::max<int64_t>(d.Chap_Duration_Ms, 0) * 1000;
    chapters.chapter_name_format = d.Chap_name_format;
    chapters.Auto_add_period = period > 0 ? period : kChapterNoPts;
    chapters.Setmax_chapters(kMaxTitleChapters);
    int64_t wanted = 0;
    const int64_t total = titleset.FileSet().GetTotalDuration();
    // The total is in microseconds and the minimum in milliseconds, hence the division. With a
    // minimum of 900000, a 14-minute title gets no automatic chapters. For an hour at five-minute
    // steps the count is 11, not 12, provided the shortest last chapter is above zero and at most
    // five minutes.
    if (d.Chap_AutoInsertChapter && period > 0 &&
        !(d.Chap_dont_insert_in_small_segments &&
          total / 1000 < d.Chap_Minimum_Segment_Duration_Ms)) {
        // Multiples inside the title, each chapter long enough: one at its
        // very end would be a picture or two.
        wanted = total > kMinLastChapterUs ? (total - kMinLastChapterUs) / period : 0;
    }
    // The cap also keeps the value within the 32-bit argument, and the lower bound of 1 keeps a
    // switched-off period from being passed as zero.
    const int64_t count = std::min<int64_t>(wanted, kMaxTitleChapters);
    const bool added = chapters.AddEvery(static_cast<int32_t>(count), std::max<int64_t>(period, 1));
    // A period too short for the title: the multiples past the last chapter
    // a title holds are named, how many and from where.
    const int64_t reached =
        period > 0 && chapters.Count() > 0 ? chapters.GetItem(chapters.Count() - 1)->start_pts() / period : 0;
    // A full list alone is no loss; something is cut only if more multiples were wanted than the
    // last chapter's start reaches.
    const bool cut = chapters.IsFull() && wanted > reached;
    if (added || cut) {
        if (const Tinput_titlesets* project = titleset.Project())
            chapters.ApplyTemplate(project->MenuTemplate());
    }
    if (cut) {
        // The chapter at 0 is counted as asked for, hence the added 1. With 120 multiples wanted
        // and the last chapter at multiple 98, the message says 121 asked and 22 left out, from
        // multiple 99 on.
        Warn(log,
             QStringLiteral("%d chapters were asked, one every %s, but a title holds %d: the %d "
                            "from %s on are left out."),
             {static_cast<int64_t>(wanted + 1), AvTimeToStr(period), chapters.max_chapters(),
              static_cast<int64_t>(wanted - reached), AvTimeToStr((reached + 1) * period)});
    } else if (!added) {
        Warn(
            log,
            QStringLiteral("Some chapters cannot be added: The maximum number of chapters (%d) has "
                           "been reached."),
            {chapters.max_chapters()});
    }
}

int AddCompanionSubtitles(Tinput_file& video, const TSourceDefaults& d, const TStepLog& log)
{
    const TFileCluster& cluster = video.File_Cluster();
    // A video made of several files is matched by the name of its first one.
    const QString first = cluster.Count() > 0 ? cluster.Atoms(0).FileName() : video.file_name;
    const QFileInfo info(first);
    const QString base = info.completeBaseName();
    // An empty prefix would match every file in the folder.
    if (base.isEmpty())
        return 0;
    const QDir folder = info.absoluteDir();
    int added = 0;
    // A prefix, not a pattern: "[" and "*" are ordinary characters of a name here.
    for (const QFileInfo& entry : folder.entryInfoList(
             QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString name = entry.fileName();
        // "film.avi" takes "film.srt" and "film.en.srt" but not itself, a folder, or a name
        // without a dot after the prefix. Files that are no subtitles drop out quietly in
        // AddSubtitleFile.
        if (entry.isDir() || !name.startsWith(base, Qt::CaseInsensitive) ||
            name.compare(info.fileName(), Qt::CaseInsensitive) == 0 ||
            !name.mid(base.size()).contains(QLatin1Char('.')))
            continue;
        if (AddSubtitleFile(video, entry.absoluteFilePath(), d, log))
            ++added;
    }
    return added;
}

Tinput_file* AddSubtitleFile(Tinput_file& video, const QString& name, const TSourceDefaults& d,
                             const TStepLog& log)
{
    Tinput_titleset* titleset = video.GetTitleset();
    // Not a subtitle format at all: nothing to say.
    if (!titleset || DetectSubtitleFormat(name) == SUBTITLE_KIND_UNKNOWN)
        return nullptr;
    const std::unique_ptr<TAbstractSubtitleFile> subtitle =
        CreateSubtitleFile(name, d.Stt_default_language, nullptr, nullptr);
    if (!subtitle || !subtitle->HasContent()) {
        Warn(log, QStringLiteral("Unknown format for subtitle \"%s\""),
             {QFileInfo(name).fileName()});
        return nullptr;
    }
    const int pos = video.Queue_Pos;
    int lane = 0;
    // Finds the first lane above all those used at the video's position: with a video on lane 0
    // and audio on lane 1, the subtitle goes to lane 2.
    for (int i = 0; i < titleset->FileSet().Count(); ++i) {
        const TBase_av_file* f = titleset->FileSet().GetItem(i);
        if (f->Queue_Pos == pos)
            lane = std::max(lane, f->Queue_ID + 1);
    }
    // Can still be null when the previous position holds another kind of file on that lane; this
    // case is not logged.
    return AttachSubtitleFile(*titleset, *subtitle, lane, pos, d);
}

// Leaves the output streams as they are, so the caller has to run RebuildOutputStreams afterwards,
// as AttachInputFile does for companions.
Tinput_file* AttachSubtitleFile(Tinput_titleset& titleset, const TAbstractSubtitleFile& subtitle,
                                int lane, int position, const TSourceDefaults& d)
{
    Tinput_files& files = titleset.FileSet();
    // Checked before anything is added, so a refusal leaves the file set unchanged. A lane with no
    // file at the previous position is accepted.
    if (position > 0) {
        // A lane goes on with the same kind of file only.
        if (const TBase_av_file* before = files.FindByLaneAndPos(lane, position - 1))
            if (before->av_file_type != AVF_SUBTITLE ||
                before->GetStreamCount() != subtitle.GetStreamCount())
                return nullptr;
    }
    auto* f = static_cast<Tinput_file*>(files.AddItem());
    f->Assign(subtitle);
    // The conversion reopens the file through its cluster.
    TFileCluster cluster;
    cluster.LoadFromFileName(subtitle.file_name);
    f->SetFile_Cluster(cluster);
    f->Queue_Pos = static_cast<uint16_t>(std::clamp(position, 0, 0xFFFF));
    f->Queue_ID = lane;
    // The user's text styles are merged for SRT and SSA only; subtitles of other kinds keep what
    // Assign gave them.
    if (d.Stt_TypeSettings &&
        (subtitle.FormatKind == SUBTITLE_KIND_SRT || subtitle.FormatKind == SUBTITLE_KIND_SSA))
        f->TypeSettings().Merge(*d.Stt_TypeSettings, true);
    return f;
}

// ---- the menu template ----------------------------------------------------------------

void SetupProjectMenus(Tinput_titlesets& project, int32_t lcid)
{
    TMenu_Template& tpl = project.MenuTemplate();
    tpl.SetLocale(lcid);
    project.menu_template_file = tpl.FileName();
    TMenu_Customizers& snaps = project.snaps();
    // Emptied first so that setting up the menus again does not pile up a second set; values
    // written to the old customizers go with it.
    snaps.Clear();
    tpl.pages.CollectCustomizers(snaps, {MNUS_LANGUAGE, MNUS_TITLE, MNUS_INTRO});
    for (EMenuStyle style : {MNUS_TITLE, MNUS_INTRO}) {
        TMenu_customizer* c = nullptr;
        // A template without a text heading on that page is left alone.
        if (snaps.FindCustomizer(style, ML_PAGE_TITLE, c, GT_TEXT) && c) {
            c->SetValue(project.Project_Name);
            c->Setcust_action(SNAPACTION_REPLACE);
        }
    }
}

void SetupTitlesetMenus(Tinput_titleset& titleset, const QStringList& menuDefaults)
{
    Tinput_titlesets* project = titleset.Project();
    if (!project)
        return;
    const TMenu_Template& tpl = project->MenuTemplate();
    titleset.Chapters().ApplyTemplate(tpl);
    titleset.ApplyTemplateToTitleMenu(tpl);
    TMenu_Customizers& snaps = titleset.snaps();
    snaps.Clear();
    // These are the per-title pages; the language, title and intro pages are collected once for
    // the project in SetupProjectMenus.
    tpl.pages.CollectCustomizers(
        snaps, {MNUS_ROOT, MNUS_SETTINGS, MNUS_CHAPTER, MNUS_TRANSITION, MNUS_BONUS});
    snaps.Sort();
    if (const TMenu_Graphic* g = tpl.pages.FindGraphic(ML_PLAY_EPISODE, 0, GT_TEXT))
        titleset.title_menu().text_style = g->Style();
    // Has to follow the collecting and sorting, as it writes into the customizers now in snaps.
    // The overflow check comes last so that it sees the final texts.
    ApplyMenuDefaultTexts(menuDefaults, titleset);
    project->CheckTextOverflow();
}

const QStringList& DefaultMenuButtonTexts()
{
    // The position is the meaning: kRows in ApplyMenuDefaultTexts refers to these by index. The
    // repeated words are separate entries, 2 and 3 for the buttons, 5 and 6 for the page headings.
    static const QStringList texts{"Play",        "Menu",     "Chapters", "Settings",
                                   "No subtitle", "Settings", "Chapters"};
    return texts;
}

void ApplyMenuDefaultTexts(const QStringList& texts, Tinput_titleset& titleset)
{
    constexpr int kTitleLabel = -1;
    static const struct {
        EMenuLocation location;
        std::set<EMenuStyle> styles;  // empty: any
        int text;                     // index of the default texts
    } kRows[] = {
        {ML_PAGE_TITLE, {MNUS_ROOT}, kTitleLabel},
        {ML_PAGE_TITLE, {MNUS_SETTINGS}, 5},
        {ML_PAGE_TITLE, {MNUS_CHAPTER}, 6},
        {ML_RESUME, {}, 0},
        {ML_BACK, {}, 1},
        {ML_GO_CHAPTER_MENU, {}, 2},
        {ML_GO_SETTINGS_MENU, {}, 3},
        {ML_RESET_STT, {MNUS_SETTINGS}, 4},
    };
    for (const auto& row : kRows) {
        QString text;
        // The root heading comes from the title's label, so it is set even with an empty list. A
        // list of five texts fills entries 0 to 4 and leaves the settings and chapter headings
        // alone.
        if (row.text == kTitleLabel)
            text = titleset.title_menu().text_label();
        else if (row.text < texts.size())
            text = texts[row.text];
        else
            continue;  // the stored list is short: those buttons keep their text
        std::vector<TMenu_customizer*> found;
        titleset.snaps().SelectAt(row.styles, row.location, found, GT_TEXT);
        for (TMenu_customizer* c : found)
            c->SetValue(text);
    }
}

}  // namespace kf
