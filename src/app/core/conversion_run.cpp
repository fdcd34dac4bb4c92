#include "app/core/conversion_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "app/core/driver_setup.h"
#include "engine/U_av_convert_50.h"
#include "engine/engine_log.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/utils.h"
#include "input/av_titlesets.h"
#include "input/snapshots.h"
#include "model/chapters.h"
#include "model/disc_limits.h"
#include "model/menu_templates.h"
#include "model/template_check.h"
#include "model/titlesets.h"

namespace kf {

namespace {

// The folder name when the first file gives none.
const QString kNamelessDisc = QStringLiteral("Kinofold");
// Progress records closer together than this are dropped.
constexpr int64_t kProgressPeriodNs = 40'000'000;
// Below this share of a stage done, the time left is not guessed.
constexpr double kEstimateFrom = 0.01;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The physical files of every source of the project.
QStringList SourceFiles(const Tinput_titlesets& project)
{
    QStringList files;
    for (int t = 0; t < project.Count(); ++t) {
        const Tinput_files& set = project.GetTitleset(t)->FileSet();
        for (int f = 0; f < set.Count(); ++f) {
            const TFileCluster& cluster = set.GetItem(f)->File_Cluster();
            for (int a = 0; a < cluster.Count(); ++a)
                files << cluster.Atoms(a).FileName();
            if (cluster.Count() == 0 && !set.GetItem(f)->file_name.isEmpty())
                files << set.GetItem(f)->file_name;
        }
    }
    return files;
}

// Path with symbolic links resolved where it exists, cleaned otherwise.
QString RealPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool IsStrictlyInside(const QString& path, const QString& folder)
{
    const QString parent = RealPath(folder);
    const QString child = RealPath(path);
    return child.size() > parent.size() + 1 && child.startsWith(parent) &&
           (parent.endsWith(QLatin1Char('/')) || child.at(parent.size()) == QLatin1Char('/'));
}

bool IsDiscFileName(const QString& name)
{
    const QString upper = name.toUpper();
    return upper.startsWith(QLatin1String("VIDEO_TS.")) || upper.startsWith(QLatin1String("VTS_"));
}

// Removes path: a link itself, never what it points to; a folder with all it
// holds (the links in it removed, not followed).
void RemoveWithoutFollowing(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// The deepest folder of path that exists (free space is asked there).
QString ExistingAncestor(const QString& path)
{
    QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo(at).isDir()) {
        const QString up = QFileInfo(at).path();
        if (up == at)
            break;
        at = up;
    }
    return at;
}

// A title plays for at most 99:59:59 (its playing time is stored with two
// digits of hours): a source declared longer cannot go on any disc.
constexpr int64_t kMaxSourceLength = kMaxStoredTime;

// The file a source was added as.
QString SourceName(const Tinput_file& file)
{
    const TFileCluster& cluster = file.File_Cluster();
    return cluster.Count() > 0 ? cluster.Atoms(0).FileName() : file.file_name;
}

// The first output stream of a title a joined file does not feed: that
// file and the stream, or an empty file name when every slot is fed.
struct TMissingInput {
    QString file;
    const char* kind = "";
    int stream = 0;  // 1-based among the title's streams of its kind
};
TMissingInput FindMissingInput(const Tinput_titleset& ts)
{
    const std::pair<int, const char*> kinds[] = {
        {kStreamKindVideo, "video"}, {kStreamKindAudio, "audio"}, {kStreamKindSubtitle, "subtitle"}};
    for (const auto& [kind, kindName] : kinds) {
        const Tbase_output_streams* list = ts.output().GetListByKind(kind);
        for (int i = 0; list && i < list->Count(); ++i) {
            const std::vector<TBase_stream*>& inputs = list->GetItem(i)->Inputs();
            for (size_t slot = 0; slot < inputs.size(); ++slot) {
                if (inputs[slot])
                    continue;
                TAvFileList files;
                ts.FileSet().GetFilesAtPos(int(slot), &files, true);
                for (TBase_av_file* f : files)
                    if (const auto* file = dynamic_cast<const Tinput_file*>(f);
                        file && file->av_file_type != AVF_SUBTITLE)
                        return {SourceName(*file), kindName, i + 1};
            }
        }
    }
    return {};
}

// Hours without a bound, minutes and seconds: "27777777:46:40".
QString LongDuration(int64_t microseconds)
{
    const int64_t s = std::max<int64_t>(microseconds, 0) / 1000000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The part of path (path itself or a folder above it) that exists but is
// no folder (a file, a link to one or a dangling link); empty when none.
QString NonFolderInPath(const QString& path)
{
    QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        const QFileInfo info(at);
        if (info.isDir())
            return {};
        if (info.exists() || info.isSymLink())
            return at;
        const QString up = info.path();
        if (up == at)
            return {};
        at = up;
    }
}

}  // namespace

QStringList ExistingDiscFiles(const QString& folder)
{
    const QString videoTs = QDir(folder).filePath(QStringLiteral("VIDEO_TS"));
    if (QFileInfo(videoTs).isSymLink())
        return {QStringLiteral("VIDEO_TS")};
    return QDir(videoTs).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QString DefaultDiscFolder(const Tinput_titlesets& project, const QString& working)
{
    QString firstFile;
    if (project.Count() > 0)
        if (const Tinput_file* first = project.GetTitleset(0)->FileSet().GetItem(0))
            firstFile = first->File_Cluster().Count() > 0
                            ? first->File_Cluster().Atoms(0).FileName()
                            : first->file_name;
    QString name = WideExtractFileBaseName(firstFile).trimmed();
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    name = name.trimmed();
    // An empty name would make the working folder itself the output.
    return WideIncludeTrailingPathDelimiter(working) + (name.isEmpty() ? kNamelessDisc : name);
}

TConversionRun::TConversionRun(AvConverter& driver, Tinput_titlesets& project,
                               TConversionQuestions& questions)
    : m_driver(driver), m_project(project), m_questions(questions)
{
}

TConversionRun::TConversionRun(AvConverter& driver, Tinput_titlesets& project,
                               std::unique_ptr<TConversionQuestions> questions)
    : m_driver(driver), m_project(project), m_questions(*questions),
      m_ownedQuestions(std::move(questions))
{
}

TConversionRun::~TConversionRun()
{
    DropStaging();
}

void TConversionRun::Log(TSeverity severity, const QString& format,
                         std::span<const TFormatArg> args)
{
    if (OnLog)
        OnLog(severity, SafeFormat(TranslateLog ? TranslateLog(format) : format, args));
}

void TConversionRun::Checked(const QString& text, bool ticked)
{
    if (OnLog)
        OnLog(EVT_INFO, (ticked ? QStringLiteral("[X] ") : QStringLiteral("[ ] ")) +
                            (TranslateLog ? TranslateLog(text) : text));
}

QString TConversionRun::Text(const char* english) const
{
    const QString text = QString::fromUtf8(english);
    return TranslateText ? TranslateText(text) : text;
}

bool TConversionRun::Refuse(TRunRefusal why, const QString& text)
{
    m_questions.Refuse(why, text);
    m_driver.Clear();
    return false;
}

bool TConversionRun::CheckProject(const TConversionOptions& options)
{
    return CheckTitlesets() && CheckMenuTemplate() && CheckFreeSpace(options);
}

bool TConversionRun::CheckMenuTemplate()
{
    const TMenu_Template& tpl = m_project.MenuTemplate();
    if (tpl.pages.Count() == 0)
        return true;  // no menus: the job says so itself
    // Chapter menus are built only for a title of two chapters or more.
    bool chapterMenus = false;
    for (int i = 0; i < m_project.Count() && !chapterMenus; ++i)
        chapterMenus = m_project.GetTitleset(i)->Chapters().Count() >= 2;
    const QString problem = FirstTemplateProblem(
        kf::CheckMenuTemplate(tpl,
                              [chapterMenus](const TMenu_Scene& page) {
                                  return chapterMenus || page.style != MNUS_CHAPTER;
                              }),
        false);
    if (problem.isEmpty())
        return true;
    // Found now, before any title is encoded, not when its menu is built.
    return Refuse(TRunRefusal::UnusableTemplate,
                  SafeFormat(Text("The menu template \"%s\" cannot be used: %s"),
                             {tpl.GetLocalizedName(), problem}));
}

bool TConversionRun::Prepare(const TConversionOptions& options)
{
    DropStaging();
    m_inPlace = {};
    if (!FitMenuTexts() || !PrepareDiscFolder(options.discFolder)) {
        DropStaging();
        return false;
    }
    if (m_staging.isEmpty())
        NoteDiscWrittenInPlace();
    if (!SetUpDriver(options) || !CheckQuality()) {
        DropStaging();
        DropUnfinishedDisc();
        return false;
    }
    return true;
}

void TConversionRun::Abandon()
{
    DropStaging();
    DropUnfinishedDisc();
    m_driver.Clear();
}

bool TConversionRun::CheckTitlesets()
{
    for (int i = 0; i < m_project.Count(); ++i) {
        const Tinput_titleset* ts = m_project.GetTitleset(i);
        const Tinput_files& files = ts->FileSet();
        for (int f = 0; f < files.Count(); ++f) {
            const Tinput_file* file = files.GetItem(f);
            if (file->av_file_type == AVF_SUBTITLE || file->GetDuration() <= kMaxSourceLength)
                continue;
            return Refuse(TRunRefusal::TooLong,
                          SafeFormat(Text("The source \"%s\" lasts %s: no disc can hold it."),
                                     {SourceName(*file), LongDuration(file->GetDuration())}));
        }
        if (ts->output().video().Count() == 0)
            return Refuse(TRunRefusal::NoVideo,
                          SafeFormat(Text("The titleset %d doesn't have an enabled video stream."),
                                     {i + 1}) +
                              QLatin1Char('\n') +
                              Text("Each titleset must contain at least one enabled video "
                                   "stream."));
        if (!ts->output().IsComplete()) {
            // The second line names the file and the stream it lacks.
            const TMissingInput missing = FindMissingInput(*ts);
            QString named;
            if (!missing.file.isEmpty())
                named = QLatin1Char('\n') +
                        SafeFormat(Text("Title %d: \"%s\" has no stream for the title's %s "
                                        "stream %d; the files joined in a title need the same "
                                        "streams."),
                                   {i + 1, missing.file, QString::fromLatin1(missing.kind),
                                    missing.stream});
            return Refuse(TRunRefusal::Incomplete,
                          SafeFormat(Text("The titleset %d is incomplete. A least one merged file "
                                          "is missing."),
                                     {i + 1}) +
                              named + QLatin1Char('\n') +
                              Text("Complete the titleset with the file merger before "
                                   "attempting to convert."));
        }
    }
    return true;
}

bool TConversionRun::CheckFreeSpace(const TConversionOptions& options)
{
    const QString folder = ExistingAncestor(options.discFolder);
    const int64_t target =
        options.targetMiB > 0 ? options.targetMiB * kMiB : AvConverter::kDefaultTargetSize;
    const int64_t free = FreeSpace ? FreeSpace(folder) : WideDiskFreeSpace(folder);
    if (free >= target)
        return true;
    return Refuse(TRunRefusal::NoFreeSpace,
                  SafeFormat(Text("There is not enough free space left in folder \"%s\""),
                             {folder}) +
                      QLatin1Char('\n') +
                      SafeFormat(Text("Make sure this drive has at least %s free."),
                                 {FormatByteSize(target)}));
}

bool TConversionRun::FitMenuTexts()
{
    Log(EVT_INFO, QStringLiteral("--------------Menu settings begin--------------"));
    TMenu_Template& tpl = m_project.MenuTemplate();
    if (tpl.pages.Count() == 0) {
        Log(EVT_INFO, QStringLiteral("No menu generated"));
    } else {
        const int customizable =
            (m_project.Count() > 0 ? m_project.GetTitleset(0)->snaps().Count() : 0) +
            m_project.snaps().Count();
        Log(EVT_INFO, QStringLiteral("Template: %s, contains %d page(s), %d customizable element(s)"),
            {tpl.GetLocalizedName(), tpl.pages.Count(), customizable});
        const std::vector<TMenu_customizer*> overflowing = OverflowingMenuTexts(m_project);
        if (!overflowing.empty()) {
            const TMenuTextRedux answer = m_questions.MenuTextOverflow(MenuTextOf(*overflowing.front()));
            const TFitLog log = [this](TSeverity s, const QString& f,
                                       std::initializer_list<TFormatArg> a) { Log(s, f, a); };
            if (!ApplyMenuTextAnswer(m_project, overflowing, answer, log)) {
                m_questions.ShowText(*overflowing.front());
                m_driver.Clear();
                return false;
            }
        }
        Checked(QStringLiteral("Play video automatically (skip menu)"), m_project.auto_play);
        Checked(QStringLiteral("Loop playback"), m_project.loop_playback);
        Checked(QStringLiteral("Play videos one after the other"), m_project.sequential_play);
        Checked(QStringLiteral("Skip root menu"), m_project.direct_tt_play);
    }
    Log(EVT_INFO, QStringLiteral("--------------Menu settings end--------------"));
    return true;
}

bool TConversionRun::PrepareDiscFolder(const QString& folder)
{
    m_discFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (ExistingDiscFiles(m_discFolder).isEmpty())
        return true;
    // Only the disc's own folders are ever replaced; a source inside them
    // would go with the earlier disc.
    const QDir disc(m_discFolder);
    for (const QString& file : SourceFiles(m_project))
        for (const char* own : {"VIDEO_TS", "AUDIO_TS", kStagingFolderName})
            if (IsStrictlyInside(file, disc.filePath(QLatin1String(own))))
                return Refuse(TRunRefusal::SourcesInDisc,
                              SafeFormat(Text("The folder \"%s\" holds source files of this "
                                              "project and cannot be erased."),
                                         {m_discFolder}));
    if (!m_questions.ReplaceDisc(m_discFolder)) {
        m_driver.Clear();
        return false;
    }
    // The earlier disc stays until the new one is complete.
    m_staging = disc.filePath(QLatin1String(kStagingFolderName));
    RemoveWithoutFollowing(m_staging);  // left by a run that was killed
    return true;
}

bool TConversionRun::SetUpDriver(const TConversionOptions& options)
{
    Log(EVT_INFO, QStringLiteral("--------------Encoding begin--------------"));
    if (options.quality != 0) {
        // A damaged settings file may hold 0 or worse: the divisor stays in range.
        const int32_t q = std::clamp(options.quality, kQualityMin, kQualityMax);
        Log(EVT_INFO, QStringLiteral("Encoder quality: %d%%"), {100 / q});
    }
    Checked(QStringLiteral("Engine Log"), options.engineLog);
    Checked(QStringLiteral("Don't fix audio gaps"), options.noGapFix);

    const QString written = m_staging.isEmpty() ? m_discFolder : m_staging;
    TDriverSetup setup;
    setup.outputFolder = written;
    setup.targetMiB = options.targetMiB;
    setup.includeOriginals = options.includeOriginals;
    setup.videoEncoders = options.videoEncoders;
    const TDriverSetupResult set = SetUpConversionDriver(
        m_driver, m_project, setup,
        [this](TSeverity s, const QString& format, std::span<const TFormatArg> args) {
            Log(s, format, args);
        });
    if (!set.ok)
        return false;
    const QString videoTs = QDir(written).filePath(QStringLiteral("VIDEO_TS"));
    if (!QFileInfo(videoTs).isDir()) {
        m_driver.Clear();
        // A file where a folder must go is left alone and named: the user
        // has to move it, and "cannot create" alone would point elsewhere.
        const QString obstacle = NonFolderInPath(videoTs);
        if (!obstacle.isEmpty())
            return Refuse(TRunRefusal::FolderUnwritable,
                          SafeFormat(Text("Cannot create the folder \"%s\": the file \"%s\" is in "
                                          "its way."),
                                     {videoTs, obstacle}));
        return Refuse(TRunRefusal::FolderUnwritable,
                      SafeFormat(Text("Cannot create the folder \"%s\""), {written}));
    }
    if (options.quality != 0)
        m_driver.SetEncoderQuality(std::clamp(options.quality, kQualityMin, kQualityMax));
    m_driver.SetEngineLog(options.engineLog);
    m_driver.EngineLog = options.engineLog;
    m_driver.NoGapFix = options.noGapFix;
    return true;
}

bool TConversionRun::CheckQuality()
{
    const int64_t budget = m_driver.GetVideoBudget();
    const int64_t duration = m_driver.GetTotalDuration();
    // Without a duration there is no rate to judge.
    if (duration <= 0)
        return true;
    constexpr int64_t kBitsPerByteMicro = 8 * 1000000;
    const long double rate = (long double)budget * kBitsPerByteMicro / (long double)duration;
    if (std::floor(rate) >= kPoorQualityRate)
        return true;
    if (!m_questions.AcceptPoorQuality(int64_t(rate))) {
        Log(EVT_ERROR, QStringLiteral("User cancelled conversion after quality warning."));
        m_driver.Clear();
        return false;
    }
    Log(EVT_WARNING, QStringLiteral("QUALITY WARNING: User has accepted heavy compression."));
    return true;
}

void TConversionRun::WireDriver()
{
    AvConverter& d = m_driver;
    auto progress = d.OnProgress;
    d.OnProgress = [this, progress](TSender s, int64_t total, int64_t title, int64_t done) {
        if (progress)
            progress(s, total, title, done);
        if (total > 0)
            ReportProgress(TConversionProgress::Stage::Titles,
                           double(std::clamp(done, int64_t(0), total)) / double(total));
    };
    auto menuProgress = d.OnMenuProgress;
    d.OnMenuProgress = [this, menuProgress](TSender s, int32_t page, int32_t scale, int32_t done) {
        if (menuProgress)
            menuProgress(s, page, scale, done);
        if (scale > 0)
            ReportProgress(TConversionProgress::Stage::Menus,
                           double(std::clamp(done, 0, scale)) / double(scale));
    };
    auto start = d.OnStart;
    d.OnStart = [this, start](TSender s) {
        m_title = 0;
        m_inMenus = false;
        m_stageStartNs = NowNs();
        m_lastPostNs = 0;
        if (start)
            start(s);
    };
    auto titleStart = d.OnTitleStart;
    d.OnTitleStart = [this, titleStart](TSender s, Tav_titleset* ts) {
        m_title = ts ? ts->Index() + 1 : m_title + 1;
        m_inMenus = false;
        if (titleStart)
            titleStart(s, ts);
    };
    auto menuStart = d.OnMenuStart;
    d.OnMenuStart = [this, menuStart](TSender s) {
        m_inMenus = true;
        m_stageStartNs = NowNs();
        if (menuStart)
            menuStart(s);
    };
    auto menuEnd = d.OnMenuEnd;
    d.OnMenuEnd = [this, menuEnd](TSender s) {
        m_inMenus = false;
        if (menuEnd)
            menuEnd(s);
    };
}

void TConversionRun::ReportProgress(TConversionProgress::Stage stage, double fraction)
{
    if (!OnProgress)
        return;
    const int64_t now = NowNs();
    int64_t last = m_lastPostNs.load();
    // The last record of a stage always goes: a console shows 100%.
    if (fraction < 1.0 && (now - last < kProgressPeriodNs || !m_lastPostNs.compare_exchange_strong(last, now)))
        return;
    m_lastPostNs = now;
    TConversionProgress p;
    p.stage = stage;
    p.title = stage == TConversionProgress::Stage::Menus ? 0 : m_title.load();
    p.fraction = fraction;
    p.fps = m_driver.EncodingRate.load();
    const double elapsed = double(now - m_stageStartNs.load()) / 1e9;
    if (fraction >= kEstimateFrom)
        p.secondsLeft = elapsed * (1.0 - fraction) / fraction;
    OnProgress(p);
}

void TConversionRun::DropStaging()
{
    if (!m_staging.isEmpty())
        RemoveWithoutFollowing(m_staging);
    m_staging.clear();
}

void TConversionRun::NoteDiscWrittenInPlace()
{
    const QDir disc(m_discFolder);
    m_inPlace.pending = true;
    m_inPlace.existed = ExistingAncestor(m_discFolder);
    m_inPlace.videoTs = QFileInfo(disc.filePath(QStringLiteral("VIDEO_TS"))).isDir();
    m_inPlace.audioTs = QFileInfo(disc.filePath(QStringLiteral("AUDIO_TS"))).isDir();
}

void TConversionRun::DropUnfinishedDisc()
{
    if (!m_inPlace.pending)
        return;
    m_inPlace.pending = false;
    const QDir disc(m_discFolder);
    // VIDEO_TS held no file before the job: each one in it now is the job's.
    QDir videoTs(disc.filePath(QStringLiteral("VIDEO_TS")));
    for (const QString& name : ExistingDiscFiles(m_discFolder))
        videoTs.remove(name);
    const QString snaps = disc.filePath(QStringLiteral("MENU_SNAPS"));
    if (!QFileInfo(snaps).isSymLink())
        QDir(snaps).removeRecursively();
    // The folders the job made go when nothing else is in them; rmdir
    // leaves a folder that holds anything.
    if (!m_inPlace.videoTs)
        disc.rmdir(QStringLiteral("VIDEO_TS"));
    if (!m_inPlace.audioTs)
        disc.rmdir(QStringLiteral("AUDIO_TS"));
    for (QString at = m_discFolder; IsStrictlyInside(at, m_inPlace.existed);
         at = QFileInfo(at).path())
        if (!QDir().rmdir(at))
            break;
}

bool TConversionRun::Finish()
{
    if (m_staging.isEmpty()) {
        if (!m_driver.Result())
            DropUnfinishedDisc();
        else if (!m_driver.EngineLog)
            QFile::remove(QDir(m_discFolder).filePath(QLatin1String(kEngineLogFileName)));
        m_inPlace = {};
        return m_driver.Result();
    }
    if (!m_driver.Result()) {
        DropStaging();  // the earlier disc stays as it was
        return false;
    }
    return SwapInStagedDisc();
}

bool TConversionRun::SwapInStagedDisc()
{
    const QDir out(m_discFolder);
    const QString current = out.filePath(QStringLiteral("VIDEO_TS"));
    const QString fresh = QDir(m_staging).filePath(QStringLiteral("VIDEO_TS"));
    const QString parked = QDir(m_staging).filePath(QStringLiteral("VIDEO_TS.old"));
    const auto others = [](const QDir& dir) {
        QStringList names;
        for (const QString& name :
             dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (!IsDiscFileName(name))
                names << name;
        return names;
    };
    // A link in the earlier folder's place is itself what is replaced: what
    // it points to is neither moved nor emptied.
    const bool earlierIsLink = QFileInfo(current).isSymLink();
    if (!QDir().rename(current, parked)) {
        Log(EVT_ERROR, QStringLiteral("Cannot move the earlier disc \"%s\" aside"), {current});
        DropStaging();
        return false;
    }
    if (!QDir().rename(fresh, current)) {
        Log(EVT_ERROR, QStringLiteral("Cannot move the new disc into \"%s\""), {current});
        if (QDir().rename(parked, current)) {
            DropStaging();
        } else {
            // The earlier disc is never deleted with the staging folder.
            Log(EVT_ERROR, QStringLiteral("The earlier disc is in \"%s\""), {parked});
            m_staging.clear();
        }
        return false;
    }
    out.mkpath(QStringLiteral("AUDIO_TS"));
    // The log of a disc is the log of the job that made it: the earlier
    // disc's goes, and the new one's comes when the job kept one.
    const QString log = out.filePath(QLatin1String(kEngineLogFileName));
    QFile::remove(log);
    QDir().rename(QDir(m_staging).filePath(QLatin1String(kEngineLogFileName)), log);
    // What the earlier folder held besides the disc stays in it.
    const QDir old(parked);
    if (!earlierIsLink)
        for (const QString& name : others(old))
            QDir().rename(old.filePath(name), QDir(current).filePath(name));
    if (!earlierIsLink && !others(old).isEmpty()) {
        const QString kept = out.filePath(QStringLiteral("VIDEO_TS.earlier"));
        const bool moved = QDir().rename(parked, kept);
        Log(EVT_WARNING,
            QStringLiteral("Files of the earlier disc folder could not be moved into the new one; "
                           "they are in \"%s\""),
            {moved ? kept : parked});
        if (!moved)
            m_staging.clear();
    }
    DropStaging();
    return true;
}

void TConversionRun::ReportTitle(Tav_titleset& ts)
{
    const int number = ts.Index() + 1;
    const auto tr = [this](const QString& s) { return TranslateLog ? TranslateLog(s) : s; };
    const AvConverter& d = m_driver;
    Log(EVT_INFO, QStringLiteral("*"));
    Log(EVT_INFO, QStringLiteral("----------------Title #%d----------------"), {number});
    Log(EVT_INFO, QStringLiteral("*"));
    Log(EVT_INFO, QStringLiteral("Resolution, TV standard, TV Screen: %s [%d*%d], %s, %s"),
        {tr(ts.GetOutputResolutionName()), ts.GetOutputWidth(), ts.GetOutputHeight(),
         tr(ts.IsPal() ? QStringLiteral("pal") : QStringLiteral("ntsc")),
         tr(ts.IsWide() ? QStringLiteral("16:9") : QStringLiteral("4:3"))});
    Log(EVT_INFO, QStringLiteral("Video bitrate %d/%d/%d Kbps (min/avg/max)"),
        {d.Parameters.rc_min_rate / 1000, d.Parameters.bit_rate / 1000,
         d.Parameters.rc_max_rate / 1000});
    // A chapter a later change left past the title's end is never reached: said, not lost silently.
    const int64_t length = ts.FileSet().GetTotalDuration();
    const TChapter_collection& chapters = ts.Chapters();
    for (int i = 0; length > 0 && i < chapters.Count(); ++i)
        if (chapters.GetItem(i)->start_pts() >= length)
            Log(EVT_WARNING,
                QStringLiteral(
                    "Chapter %d starts at %s, past the end of title %d (%s): it is left out."),
                {i + 1,
                 FormatDateTimeText(QStringLiteral("hh:nn:ss"),
                                    double(chapters.GetItem(i)->start_pts()) / 86400e6),
                 number, FormatDateTimeText(QStringLiteral("hh:nn:ss"), double(length) / 86400e6)});
    const Tinput_files& files = ts.FileSet();
    for (int i = 0; i < files.Count(); ++i) {
        const Tinput_file* file = files.GetItem(i);
        Log(EVT_INFO, QStringLiteral("******** Source file #%d DETAILS ********"), {i + 1});
        if (OnLog)
            OnLog(EVT_INFO, file->file_name);
        const char* type = "unknown";
        switch (file->av_file_type) {
            case AVF_AUDIOVIDEO:
                type = "Audio/Video";
                break;
            case AVF_VIDEO:
                type = "Video";
                break;
            case AVF_AUDIO:
                type = "Audio";
                break;
            case AVF_SUBTITLE:
                type = "Subtitle";
                break;
            default:
                break;
        }
        Log(EVT_INFO, QStringLiteral("Type: %s file with %d stream(s) - Playback order:%d - Queue:%d"),
            {tr(QString::fromLatin1(type)), file->GetStreamCount(), int(file->Queue_Pos) + 1,
             file->Queue_ID});
        for (int j = 0; j < file->streams().Count(); ++j) {
            const Tinput_stream* s = file->streams().GetItem(j);
            QString line;
            switch (s->st_stream_type) {
                case 0:
                    line = SafeFormat(tr(QStringLiteral("Stream #%d (VIDEO): %s, %.2f FPS")),
                                      {j + 1, s->description, s->frame_rate});
                    break;
                case 1:
                    line = SafeFormat(tr(QStringLiteral("Stream #%d (AUDIO): %s")),
                                      {j + 1, s->description});
                    if (!s->Copy && s->compress_audio)
                        line += QLatin1Char(' ') +
                                SafeFormat(tr(QStringLiteral("Audio boost: %.1f dB")),
                                           {s->compress_audio_maxgain / 10.0});
                    break;
                case 2:
                    line = SafeFormat(tr(QStringLiteral("Stream #%d (DATA): %s")),
                                      {j + 1, s->description});
                    break;
                case 3:
                    line = SafeFormat(tr(QStringLiteral("Stream #%d (SUBTITLE): %s")),
                                      {j + 1, s->description});
                    break;
                case 5:
                    line = SafeFormat(tr(QStringLiteral("Stream #%d (NB): %s")),
                                      {j + 1, s->description});
                    break;
                default:
                    line = SafeFormat(tr(QStringLiteral("Stream #%d (Unknown type)")), {j + 1});
                    break;
            }
            const char* tag = nullptr;
            // Past the streams of its kind a DVD title holds (8 audio, 32
            // sub-picture); the job names it with a warning too.
            const bool pastLimit = s->dest_stream_index == kDestDropped &&
                                   (s->st_stream_type == kStreamKindAudio ||
                                    s->st_stream_type == kStreamKindSubtitle);
            if (s->Unsupported)
                tag = "[REMOVED (no support)]";
            else if (s->Discard)
                tag = "[REMOVED (user request)]";
            else if (s->dest_stream_index == 0 || pastLimit)
                tag = "[REMOVED (too many sources)]";
            else if (s->Copy)
                tag = "[RAW COPY]";
            if (tag)
                line += QLatin1Char(' ') + tr(QString::fromLatin1(tag));
            if (OnLog)
                OnLog(EVT_INFO, line);
        }
        Log(EVT_INFO, QStringLiteral("****** Source file #%d END DETAILS ******"), {i + 1});
    }
    const int64_t snaps =
        ts.video_snap_writers ? ts.video_snap_writers->GetTotalSize(ts.IsPal()) : 0;
    Log(EVT_INFO, QStringLiteral("Chapter sequences require %s temp space"), {FormatByteSize(snaps)});
}

}  // namespace kf
