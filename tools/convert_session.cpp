/*
 * Turns a command line into a DVD folder and reads the result back. ParseConvertArguments fills a
 * ConvertRequest; ConvertSession::Prepare builds the project from it, sets up the menus and
 * readies the run; Run then waits for the driver's job to end, or Discard gives the prepared run
 * up. SummarizeDisc works on its own, from the IFO files on disk. Failures come back as false with
 * a text, in the error argument or in the session's m_error. Log lines from the driver and the run
 * meet in AddLine, which stores them under a mutex.
 */
#include "convert_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "app/core/U_ReelforgeSettings.h"
#include "app/core/adding_sources.h"
#include "app/core/driver_setup.h"
#include "app/core/source_defaults.h"
#include "engine/U_av_convert_50.h"
#include "engine/encode/dvd_output.h"
#include "engine/video_encoder_thread.h"
#include "foundation/U_FileCluster.h"
#include "input/av_input_file.h"
#include "input/av_titlesets.h"
#include "input/subtitles/subtitle_file.h"
#include "model/U_IFO.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/template_folders.h"
#include "model/titlesets.h"
#include "platform/errors.h"
#include "platform/main_thread_dispatcher.h"

namespace kf {

namespace {

constexpr int32_t kEnglishLcid = 1033;
// Larger than any disc that exists.
constexpr int64_t kMaxSizeMiB = 1000000;

// Moves i onto the value it returns, so the caller's loop steps past it. A missing value, or one
// that begins with "--", sets error and leaves i alone; "-5" still counts as a value. Callers must
// test error, because an empty text can also be a given value.
QString Arg(const QStringList& args, int& i, const QString& option, QString& error)
{
    if (i + 1 >= args.size() || args.at(i + 1).startsWith(QLatin1String("--"))) {
        error = QStringLiteral("%1 needs a value").arg(option);
        return {};
    }
    return args.at(++i);
}

QString TimeText(double seconds)
{
    // Rounding once, to whole hundredths, lets the carry run through all the fields: 59.999 s
    // becomes 6000 and prints as 00:01:00.00, not as 60 seconds. Hours do not wrap at 24.
    const int64_t cs = std::llround(seconds * 100);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(cs / 360000, 2, 10, QLatin1Char('0'))
        .arg(cs / 6000 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs / 100 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs % 100, 2, 10, QLatin1Char('0'));
}

// Language codes of a list, "-" where a stream has none.
QString LanguageList(const QStringList& codes)
{
    QStringList shown;
    // A code made of zero characters is not white space to trimmed(), so its first character is
    // tested too. The order matters: at(0) is reached only once the text is known not to be empty.
    // Each stream keeps its place in the list.
    for (const QString& c : codes)
        shown << (c.trimmed().isEmpty() || c.at(0).unicode() == 0 ? QStringLiteral("-") : c);
    return shown.join(QLatin1Char(','));
}

// The picture chain's scalers by their --scaler names, in the order the usage lists them.
constexpr std::pair<const char*, EImgResampleMethod> kScalers[] = {
    {"fast-bilinear", IRM_FAST_BILINEAR}, {"bilinear", IRM_BILINEAR}, {"bicubic", IRM_BICUBIC},
    {"area", IRM_AREA_AVERAGE},           {"lanczos", IRM_LANCZOS},   {"spline", IRM_SPLINE}};

// Deinterlacing by the --deinterlace names: as the source asks, always, never.
constexpr std::pair<const char*, EImgDeinterleaveMethod> kDeinterlacers[] = {
    {"auto", IDM_AUTOMATIC}, {"on", IDM_FFMPEG}, {"off", IDM_NONE}};

// Output picture sizes by the --resolution names.
constexpr std::pair<const char*, EOutputResolutionMode> kResolutions[] = {
    {"full-d1", ORM_FULL_D1}, {"broadcast-d1", ORM_BROADCAST_D1}, {"half-d1", ORM_HALF_D1},
    {"sif", ORM_SIF},         {"auto", ORM_AUTOMATIC}};

// The answers to menu texts that do not fit, by their --text-fit names.
constexpr std::pair<const char*, TMenuTextRedux> kTextFits[] = {
    {"reduce", MTR_REDUCE}, {"crop", MTR_CROP}, {"ignore", MTR_IGNORE}, {"fail", MTR_FAIL}};

// "a, b, c" with last between the last two names of a table; the default marked.
template <typename T, size_t N>
QString ChoiceNames(const std::pair<const char*, T> (&table)[N], const char* last,
                    std::optional<T> marked = std::nullopt)
{
    QString text;
    for (size_t i = 0; i < N; ++i) {
        if (i > 0)
            text += i == N - 1 ? QLatin1String(last) : QStringLiteral(", ");
        text += QLatin1String(table[i].first);
        // The mark goes by value, not by name. The deinterlacer table with ", " and IDM_AUTOMATIC
        // marked gives "auto (default), on, off"; with " or " and no mark it gives "auto, on or
        // off".
        if (marked && table[i].second == *marked)
            text += QStringLiteral(" (default)");
    }
    return text;
}

// The value named v of a table; false (error set) for a name it lacks.
template <typename T, size_t N>
bool ParseChoice(const std::pair<const char*, T> (&table)[N], const QString& option,
                 const QString& v, std::optional<T>& out, QString& error)
{
    // Names match exactly, case included. On an unknown name out keeps what it held, and the
    // message is built from the same table, so a new entry shows up in it without further work.
    for (const auto& [name, value] : table)
        if (v == QLatin1String(name)) {
            out = value;
            return true;
        }
    error = option + QStringLiteral(" wants ") + ChoiceNames(table, " or ");
    return false;
}

// Why a named source or subtitle cannot be read as a file; empty when it is
// a regular file (links followed).
QString NotAFile(const QString& given)
{
    const QFileInfo info(given);
    if (info.isFile())
        return {};
    if (info.isDir())
        return QStringLiteral("Source \"%1\" is a folder, not a file").arg(given);
    if (info.exists())  // a pipe, a device, a socket
        return QStringLiteral("Source \"%1\" is not a regular file").arg(given);
    // A link whose target is gone ends here as well, since exists() asks about the target and not
    // the link.
    return QStringLiteral("Source \"%1\" does not exist").arg(given);
}

}  // namespace

// kf_convert's answers: its flags; a refusal or a No becomes the session's error.
class ConvertSession::TFlagAnswers : public TConversionQuestions {
public:
    // Holds the session and not a copy of its request: the object is made in the session's
    // constructor, before any request exists, and each answer reads m_request as BuildProject last
    // stored it.
    explicit TFlagAnswers(ConvertSession& session) : m_session(session) {}
    void Refuse(TRunRefusal why, const QString& text) override
    {
        // The whole text is the error unless a case below narrows it. For an incomplete project, a
        // text "A\nB\nC" has two line breaks and section 1 is "B"; with fewer breaks the full text
        // stays.
        m_session.m_error = text;
        // The tool has no file merger to send the user to: the line naming
        // the file and the stream it lacks is the reason.
        if (why == TRunRefusal::Incomplete && text.count(QLatin1Char('\n')) >= 2)
            m_session.m_error = text.section(QLatin1Char('\n'), 1, 1);
        if (why == TRunRefusal::NoFreeSpace)
            m_session.m_error += QStringLiteral("\n(--size sets the disc size)");
    }
    bool ReplaceDisc(const QString& folder) override
    {
        if (m_session.m_request.overwrite)
            return true;
        // The reason is stored before the No is returned, because Prepare looks through the log
        // for one only when m_error is still empty.
        m_session.m_error = QStringLiteral("The folder \"%1\" already holds a disc (%2 file(s)); "
                                           "give --overwrite to replace it")
                                .arg(QDir(folder).filePath(QStringLiteral("VIDEO_TS")))
                                .arg(ExistingDiscFiles(folder).size());
        return false;
    }
    TMenuTextRedux MenuTextOverflow(const QString&) override
    {
        // One answer serves every menu text, so the text itself is not looked at. No error is
        // stored here; when the answer makes the run refuse, Prepare takes the reason from the
        // logged error lines.
        return m_session.m_request.textFit;
    }
    bool AcceptPoorQuality(int64_t rate) override
    {
        if (m_session.m_request.acceptLowQuality)
            return true;
        // Rates are in bits per second and the division cuts off the rest, so 999999 is shown as
        // 999 kbit/s.
        m_session.m_error = QStringLiteral("The video would average %1 kbit/s, below the quality "
                                           "mark of %2 kbit/s; give --accept-low-quality to make "
                                           "the disc anyway")
                                .arg(rate / 1000)
                                .arg(kPoorQualityRate / 1000);
        return false;
    }

private:
    // The session owns the run that is handed this object, so the reference holds as long as the
    // run lives.
    ConvertSession& m_session;
};

QString ConvertUsage()
{
    // The defaults marked are the settings' own.
    const std::unique_ptr<TReelforgeSettings> settings = ConvertSession::DefaultSettings();
    const TImageProcessing& picture = settings->img_processing();
    // The arg() at the end binds to the last literal alone, as a member call comes before +. A
    // numbered place put into one of the earlier pieces would therefore be printed as it stands.
    return QStringLiteral(
               "usage: kf_convert [--ntsc|--pal] [--size MB] [--chapters-every SECONDS]\n"
               "                  [--subtitle FILE] [--title FILE...] [--template NAME|--no-menu]\n"
               "                  [--scaler NAME] [--deinterlace auto|on|off] [--resolution NAME]\n"
               "                  [--encoders N] [--overwrite]\n"
               "                  [--text-fit reduce|crop|ignore|fail] [--accept-low-quality]\n"
               "                  --out FOLDER SOURCE...\n"
               "Each SOURCE becomes a title of its own; --title FILE... puts the files that "
               "follow\n"
               "(up to the next option) one after the other into one title. --subtitle adds a\n"
               "subtitle file (SubRip .srt, SubStation Alpha .ssa or .ass, VobSub .idx with its\n"
               ".sub beside it) to the title named last (the first title when none is named yet).\n"
               "The disc goes to FOLDER/VIDEO_TS. Without options the disc is made with the\n"
               "window's default settings. --chapters-every puts chapters at that period into\n"
               "every title, however short (by default: every 5 minutes in a title of 15 minutes\n"
               "or more). --scaler chooses how pictures are resized\n(") +
           ChoiceNames(kScalers, ", ", std::optional(picture.resample_method)) +
           QStringLiteral(").\n--deinterlace: deinterlace the sources that are interlaced, "
                          "all, or none\n(") +
           ChoiceNames(kDeinterlacers, ", ", std::optional(picture.deinterleave_method)) +
           QStringLiteral("); kept interlaced, each field is scaled on its own (a title that reaches\n"
                          "its standard's rate by repeated fields, as PAL to NTSC does, is "
                          "deinterlaced still).\n"
                          "--resolution sets the picture size: 720, 704 or 352 wide, 352 at half "
                          "height,\nor from the source's width (") +
           ChoiceNames(kResolutions, ", ", std::optional(settings->img_output_resolution)) +
           QStringLiteral(
               ").\n--encoders sets how many video encoders code each title side by side\n"
               "(1 to %1; by default one per processor it may use, up to 8, when that\n"
               "makes four or more, else one).\n"
               "--text-fit says what becomes of menu texts too large for their places: a\n"
               "smaller font (reduce, the default), a cut text, a warning, or no disc.\n"
               "A disc whose video would average under 1 Mbit/s is refused unless\n"
               "--accept-low-quality is given. --overwrite lets the new disc replace one\n"
               "already in FOLDER once it is complete; nothing else in FOLDER is touched.\n")
               .arg(kMaxVideoEncoders);
}

// Starts from a fresh request, so nothing carries over from an earlier call; after a false return
// r may be half filled. The error must come in empty: it is not cleared here, and text left in it
// would make the first option that takes a value fail.
bool ParseConvertArguments(const QStringList& args, ConvertRequest& r, QString& error)
{
    r = ConvertRequest();
    bool grouping = false;
    bool templateGiven = false;
    QStringList early;  // subtitles named before any title
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Whatever does not begin with "--" is a source, "-x" included. With "--title a b --pal c"
        // the files a and b share one title, and c gets its own because --pal ended the group.
        if (!a.startsWith(QLatin1String("--"))) {
            if (grouping)
                r.titles.back().sources << a;
            else
                r.titles.push_back({{a}, {}});
            continue;
        }
        // Each option ends the group, even one that belongs to the same title: in "--title a
        // --subtitle s b" the file b starts a new title.
        grouping = false;
        if (a == QLatin1String("--ntsc")) {
            r.standard = ConvertRequest::Standard::Ntsc;
        } else if (a == QLatin1String("--pal")) {
            r.standard = ConvertRequest::Standard::Pal;
        } else if (a == QLatin1String("--size")) {
            const QString v = Arg(args, i, a, error);
            bool ok = false;
            const qlonglong mb = v.toLongLong(&ok);
            // Tested before ok, since the empty text of a missing value also fails to parse and
            // would be reported as a bad number. The other numeric options keep the same order.
            if (!error.isEmpty())
                return false;
            // Above what the driver keeps back from the target, below any
            // disc that exists; the range is checked before anything is multiplied.
            if (!ok || mb <= kDiscReserve / kMiB || mb > kMaxSizeMiB) {
                error = QStringLiteral("--size wants a whole number of megabytes above %1")
                            .arg(kDiscReserve / kMiB);
                return false;
            }
            r.sizeMiB = mb;
        } else if (a == QLatin1String("--chapters-every")) {
            const QString v = Arg(args, i, a, error);
            bool ok = false;
            const double s = v.toDouble(&ok);
            if (!error.isEmpty())
                return false;
            if (!ok || !(s >= 1) || s > 86400) {
                error = QStringLiteral("--chapters-every wants seconds from 1 to 86400");
                return false;
            }
            // Kept in microseconds: 1.5 seconds is stored as 1500000. RequestDefaults divides this
            // down to milliseconds.
            r.chapterPeriod = static_cast<int64_t>(std::llround(s * 1000000));
        } else if (a == QLatin1String("--subtitle")) {
            const QString v = Arg(args, i, a, error);
            if (!error.isEmpty())
                return false;
            if (r.titles.empty())
                early << v;
            else
                r.titles.back().subtitles << v;
        } else if (a == QLatin1String("--title")) {
            // The title begins empty and the files that follow fill it. If an option or the end
            // comes first it stays empty, which the check after the loop refuses.
            r.titles.push_back({});
            grouping = true;
        } else if (a == QLatin1String("--template")) {
            r.templateName = Arg(args, i, a, error);
            if (!error.isEmpty())
                return false;
            templateGiven = true;
        } else if (a == QLatin1String("--no-menu")) {
            r.noMenu = true;
        } else if (a == QLatin1String("--out")) {
            r.outFolder = Arg(args, i, a, error);
            if (!error.isEmpty())
                return false;
        } else if (a == QLatin1String("--overwrite")) {
            r.overwrite = true;
        } else if (a == QLatin1String("--accept-low-quality")) {
            r.acceptLowQuality = true;
        } else if (a == QLatin1String("--text-fit")) {
            const QString v = Arg(args, i, a, error);
            if (!error.isEmpty())
                return false;
            // The loop is written out because textFit is a plain value with a default of its own,
            // while ParseChoice writes into an optional.
            bool known = false;
            for (const auto& [name, answer] : kTextFits)
                if (v == QLatin1String(name)) {
                    r.textFit = answer;
                    known = true;
                }
            if (!known) {
                error = QStringLiteral("--text-fit wants reduce, crop, ignore or fail");
                return false;
            }
        } else if (a == QLatin1String("--encoders")) {
            const QString v = Arg(args, i, a, error);
            bool ok = false;
            const int n = v.toInt(&ok);
            if (!error.isEmpty())
                return false;
            if (!ok || n < 1 || n > kMaxVideoEncoders) {
                error = QStringLiteral("--encoders wants a number from 1 to %1").arg(kMaxVideoEncoders);
                return false;
            }
            r.videoEncoders = n;
        } else if (a == QLatin1String("--scaler")) {
            const QString v = Arg(args, i, a, error);
            // The missing-value error is tested first, so ParseChoice does not run and replace it
            // with the list of names. The two options below do the same.
            if (!error.isEmpty() || !ParseChoice(kScalers, a, v, r.scaler, error))
                return false;
        } else if (a == QLatin1String("--deinterlace")) {
            const QString v = Arg(args, i, a, error);
            if (!error.isEmpty() || !ParseChoice(kDeinterlacers, a, v, r.deinterlace, error))
                return false;
        } else if (a == QLatin1String("--resolution")) {
            const QString v = Arg(args, i, a, error);
            if (!error.isEmpty() || !ParseChoice(kResolutions, a, v, r.resolution, error))
                return false;
        } else {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
    }
    // These checks wait for the end of the loop because options come in any order: files follow
    // their --title, and --out may stand last.
    for (const ConvertTitle& t : r.titles)
        if (t.sources.isEmpty()) {
            error = QStringLiteral("--title names no file");
            return false;
        }
    if (r.titles.empty()) {
        error = QStringLiteral("no source given");
        return false;
    }
    // Counts titles as typed. A DVD source can grow into several titles, so BuildProject checks
    // the limit again after expanding them.
    if (r.titles.size() > 99) {
        error = QStringLiteral("a disc holds at most 99 titles");
        return false;
    }
    if (r.outFolder.isEmpty()) {
        error = QStringLiteral("--out is missing");
        return false;
    }
    // A separate flag records that --template was given, so the clash is seen in either order and
    // even when the name was an empty text.
    if (templateGiven && r.noMenu) {
        error = QStringLiteral("--template and --no-menu exclude each other");
        return false;
    }
    // Subtitles named before any title go ahead of the first title's own: "--subtitle x a
    // --subtitle y" gives title a the list x, y. There is a front title, as an empty list was
    // refused above.
    r.titles.front().subtitles = early + r.titles.front().subtitles;
    return true;
}

// Describes the disc from its files, not from the project that made it. True means at least one
// title was found and each one could be read. A title that fails adds its own line and the loop
// goes on, so lines can hold useful text after false too.
bool SummarizeDisc(const QString& outFolder, QStringList& lines)
{
    const QDir dir(QDir(outFolder).filePath(QStringLiteral("VIDEO_TS")));
    TIfo vmg;
    try {
        vmg.LoadFromFile(dir.filePath(QStringLiteral("VIDEO_TS.IFO")));
    } catch (const Error& e) {
        lines << QStringLiteral("VIDEO_TS.IFO: %1").arg(e.message());
        return false;
    }
    // A file that loads may still be a title set's IFO under the manager's name, so its kind is
    // checked before the title table is used.
    if (!vmg.IsValid() || vmg.IsTitleSetIfo()) {
        lines << QStringLiteral("VIDEO_TS.IFO: not a video manager");
        return false;
    }
    TVMG_PTT_SRPT_Table& titles = vmg.TitleSearchPointers();
    const int titleCount = titles.IsEmpty() ? 0 : titles.GetTitleCount();
    lines << QStringLiteral("Disc: %1 title(s) in %2 title set(s)")
                 .arg(titleCount)
                 .arg(vmg.GetTitleSetCount());
    bool ok = titleCount > 0;
    for (int i = 0; i < titleCount; ++i) {
        const int set = titles.GetTitleSetNumber(i);
        const int inSet = titles.GetTitleNumber(i);
        // The set number is padded to two digits, as DVD file names want: set 3 is read from
        // VTS_03_0.IFO.
        const QString name = QStringLiteral("VTS_%1_0.IFO").arg(set, 2, 10, QLatin1Char('0'));
        TIfo vts;
        try {
            vts.LoadFromFile(dir.filePath(name));
        } catch (const Error& e) {
            lines << QStringLiteral("%1: %2").arg(name, e.message());
            ok = false;
            continue;
        }
        // inSet comes from the disc, so it is checked against the set's program chains before it
        // serves as an index. It counts from 1 while GetPgc counts from 0, hence the inSet - 1
        // below.
        if (!vts.IsValid() || !vts.IsTitleSetIfo() || vts.TitlePgcs().IsEmpty() ||
            inSet < 1 || inSet > vts.TitlePgcs().GetPgcCount()) {
            lines << QStringLiteral("%1: no title %2").arg(name).arg(inSet);
            ok = false;
            continue;
        }
        TIFOVideoAttributes& attr = vts.TitleAttributes();
        QStringList audio, subs;
        for (int a = 0; a < attr.GetAudioStreamCount(); ++a)
            audio << attr.GetAudioLanguage(a);
        for (int s = 0; s < attr.GetSubpictureStreamCount(); ++s)
            subs << attr.GetSubpictureLanguage(s);
        const TPGC_Table* pgc = vts.TitlePgcs().GetPgc(inSet - 1);
        // The playback time is a fraction of a day: 0.0625 times 86400 is 5400 seconds, printed as
        // 01:30:00.00. A missing program chain counts as zero length.
        const double seconds = pgc ? pgc->GetPlaybackTime() * 86400.0 : 0;
        const QString aspect = attr.GetAspectRatio() == 3 ? QStringLiteral("16:9") : QStringLiteral("4:3");
        // Each arg() fills the lowest number still open, so the calls must stay in the order of
        // the numbers, from title to subtitle languages.
        lines << QStringLiteral("Title %1: title set %2, %3 chapter(s), %4, %5x%6 %7 %8, "
                                "%9 audio (%10), %11 subtitle (%12)")
                     .arg(i + 1)
                     .arg(set)
                     .arg(titles.GetChapterCount(i))
                     .arg(TimeText(seconds))
                     .arg(attr.GetWidth())
                     .arg(attr.GetHeight())
                     .arg(attr.GetTvSystem() == 1 ? QStringLiteral("PAL") : QStringLiteral("NTSC"))
                     .arg(aspect)
                     .arg(audio.size())
                     .arg(LanguageList(audio))
                     .arg(subs.size())
                     .arg(LanguageList(subs));
    }
    return ok;
}

// ---------------------------------------------------------------------------

ConvertSession::ConvertSession(std::shared_ptr<MainThreadDispatcher> dispatcher)
    : m_project(std::make_unique<Tinput_titlesets>()),
      m_driver(std::make_unique<AvConverter>(nullptr, nullptr, nullptr, std::move(dispatcher)))
{
    AvConverter& d = *m_driver;
    // The driver sends a format with its arguments, the run a finished text; both end in AddLine,
    // so m_lines holds one sequence in order of arrival. These handlers capture this, so the
    // session must stay at its address.
    d.OnLog = [this](TSender, TSeverity s, const QString& f, std::span<const TFormatArg> a) {
        AddLine(s, SafeFormat(f, a));
    };
    // m_inTitle remembers which stage began last, so that the OnVideoFormat handler can tell a
    // title's announcement from one of the menu stage.
    d.OnTitleStart = [this](TSender, Tav_titleset*) { m_inTitle = true; };
    d.OnMenuStart = [this](TSender) { m_inTitle = false; };
    d.OnVideoFormat = [this](TSender, int32_t, int32_t, int32_t, int32_t, int32_t) {
        // The job announces the title's format right after opening its
        // output; the menu stage reports through the same event.
        if (OnTitleOutputOpen && m_inTitle)
            OnTitleOutputOpen();
    };

    // kf_convert's answers come from its flags, read at each Prepare.
    m_run = std::make_unique<TConversionRun>(d, *m_project, std::make_unique<TFlagAnswers>(*this));
    m_run->OnLog = [this](TSeverity s, const QString& text) { AddLine(s, text); };
    // Forwarded through a lambda that reads the session's OnProgress at each call, so the caller
    // may set or change it after construction; left unset, progress is dropped.
    m_run->OnProgress = [this](const TConversionProgress& p) {
        if (OnProgress)
            OnProgress(p);
    };
    m_run->WireDriver();
}

ConvertSession::~ConvertSession()
{
    // A running job is joined first: its worker calls into the run.
    m_driver.reset();
}

void ConvertSession::AddLine(TSeverity severity, const QString& text)
{
    LogLine line{severity, text};
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    // Called after the lock is released, so a handler may itself ask for Lines() without waiting
    // on a lock its own thread holds. It runs on whichever thread reported the line.
    if (OnLogLine)
        OnLogLine(line);
}

std::vector<ConvertSession::LogLine> ConvertSession::Lines() const
{
    // Hands out a copy made under the lock, so the caller can walk it while a running job adds
    // lines.
    std::lock_guard lock(m_mutex);
    return m_lines;
}

QStringList ConvertSession::ErrorLines() const
{
    QStringList out;
    for (const LogLine& l : Lines())
        if (l.severity == EVT_ERROR || l.severity == EVT_CRITICAL)
            out << l.text;
    return out;
}

// Must follow BuildProject: the menus are set up for the title sets the project already has. The
// template is cleared first, so one from an earlier Prepare does not survive, and with --no-menu
// it simply stays empty.
bool ConvertSession::ChooseTemplate(const ConvertRequest& request)
{
    TMenu_Template& tpl = m_project->MenuTemplate();
    tpl.Clear();
    m_menus = false;
    if (request.noMenu)
        return true;
    const QString name =
        request.templateName.isEmpty() ? DefaultMenuTemplateName() : request.templateName;
    // The name is taken as a path only if it ends in .ini and such a file exists. A mistyped path
    // therefore goes on to the search by name and ends in the "not installed" message.
    if (name.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive) && QFileInfo(name).isFile()) {
        tpl.SetFileName(QFileInfo(name).absoluteFilePath());
        if (!tpl.LoadFromFile(false) || tpl.IsEmpty()) {
            m_error = QStringLiteral("The menu template \"%1\" cannot be loaded").arg(name);
            return false;
        }
    } else {
        const QString folder = request.templatesFolder.isEmpty() ? ProgramTemplatesFolder()
                                                                 : request.templatesFolder;
        TMenu_Templates list;
        // Fills a list with the .ini files below the folder, subfolders included, and then picks
        // by name. Without a folder nothing is scanned, and the message gives the folder as
        // "none".
        if (!folder.isEmpty()) {
            QDirIterator it(folder, {QStringLiteral("*.ini")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                list.AddTemplateFile(it.next(), true);
        }
        if (!list.FindByName(name, &tpl, true) || tpl.IsEmpty()) {
            m_error = QStringLiteral("The menu template \"%1\" is not installed (templates "
                                     "folder: %2); use --no-menu for a disc without menus")
                          .arg(name, folder.isEmpty() ? QStringLiteral("none") : folder);
            return false;
        }
    }
    // As adding titles in the window does.
    SetupProjectMenus(*m_project, kEnglishLcid);
    // Project-wide menus come first, then those of each title set.
    for (int t = 0; t < m_project->Count(); ++t)
        SetupTitlesetMenus(*m_project->GetTitleset(t), DefaultMenuButtonTexts());
    m_menus = true;
    return true;
}

// The program's folder can be asked for only once an application object exists. Without one an
// empty path is passed, so ConvertUsage may also be called before the application is set up.
std::unique_ptr<TReelforgeSettings> ConvertSession::DefaultSettings()
{
    // Built with its defaults; nothing is read from the user's store.
    return std::make_unique<TReelforgeSettings>(
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
}

// Changes only what the request names; an option not given leaves the setting's default in place.
// The standard has its own "not given" state, neither Pal nor Ntsc.
void ConvertSession::ApplyRequest(const ConvertRequest& request, TReelforgeSettings& settings)
{
    if (request.standard == ConvertRequest::Standard::Pal)
        settings.TvFmt_Video_Standard = vs_forcepal;
    else if (request.standard == ConvertRequest::Standard::Ntsc)
        settings.TvFmt_Video_Standard = vs_forcentsc;
    if (request.resolution)
        settings.img_output_resolution = *request.resolution;
    TImageProcessing& picture = settings.img_processing();
    if (request.scaler)
        picture.resample_method = *request.scaler;
    if (request.deinterlace)
        picture.deinterleave_method = *request.deinterlace;
}

TSourceDefaults ConvertSession::RequestDefaults(const ConvertRequest& request,
                                                const TReelforgeSettings& settings)
{
    TSourceDefaults d = SourceDefaultsFrom(settings);
    if (request.chapterPeriod > 0) {
        // Below the window's 15 s floor too, whatever the title's length.
        d.Chap_AutoInsertChapter = true;
        // From microseconds to milliseconds, at least 1. The parser's smallest period, one second,
        // gives 1000; a request filled in by other code with 500 would divide to 0 and is raised
        // to 1.
        d.Chap_Duration_Ms = std::max<int64_t>(request.chapterPeriod / 1000, 1);
        d.Chap_dont_insert_in_small_segments = false;
    }
    // The tool's subtitles are the files named.
    d.Companion_subtitles = false;
    return d;
}

// Checks a source with a probe and attaches it only when it has usable video, so a failure returns
// null with m_error set and adds no file to ts. m_request and m_settings must already be set,
// since the defaults are worked out from them at the end.
Tinput_file* ConvertSession::AddSource(Tinput_titleset& ts, const QString& given, int position)
{
    // A title set is read from its IFO, or from its BUP when the IFO is damaged.
    QString damage;
    const QString path = DvdTitleSetFile(given, &damage);
    if (path.isEmpty()) {
        m_error = QStringLiteral("Cannot open \"%1\": %2").arg(given, damage);
        return nullptr;
    }
    if (const QString why = NotAFile(path); !why.isEmpty()) {
        m_error = why;
        return nullptr;
    }
    TFileCluster cluster;
    cluster.LoadFromFileName(QFileInfo(path).absoluteFilePath());
    TAv_input_file probe;
    probe.SetFile_Cluster(cluster);
    bool ok = false;
    try {
        ok = probe.Analyze() && probe.streams().Count() > 0;
    } catch (const kf::Error& e) {
        // Recognised but refused: a damaged set of parts, an empty script.
        m_error = QStringLiteral("Cannot open \"%1\": %2").arg(given, e.message());
        return nullptr;
    }
    // Asked while the probe is still open; it is closed before AttachInputFile gets it.
    const bool video = ok && probe.HasPlayableVideo();
    probe.Close();
    // Tested before video, which is false as well when nothing was recognised, so that the message
    // names the real reason.
    if (!ok) {
        m_error = QStringLiteral("Cannot open \"%1\": no format recognised").arg(given);
        return nullptr;
    }
    if (!video) {
        m_error = QStringLiteral("\"%1\" has no video the program can convert").arg(given);
        return nullptr;
    }
    return AttachInputFile(ts, probe, 0, position, RequestDefaults(m_request, *m_settings),
                           [this](TSender, TSeverity s, const QString& f,
                                  std::span<const TFormatArg> a) { AddLine(s, SafeFormat(f, a)); });
}

bool ConvertSession::BuildProject(const ConvertRequest& request)
{
    // Emptied and filled again, not replaced, because the run was built on this very object in the
    // constructor.
    m_project->Clear();
    m_request = request;
    m_settings = DefaultSettings();
    ApplyRequest(request, *m_settings);
    const TSourceDefaults defaults = RequestDefaults(request, *m_settings);
    // A DVD stands for its title sets: given alone, each is a title of its
    // own (the first gets the subtitles), within --title they follow each other.
    std::vector<ConvertTitle> titles;
    // Replaces each DVD source by its title sets; any other source stays as it is. A DVD of three
    // sets given alone becomes three titles, while "--title dvd clip" becomes one title of four
    // sources.
    for (const ConvertTitle& t : request.titles) {
        ConvertTitle expanded{{}, t.subtitles};
        for (const QString& source : t.sources) {
            QString damage;
            const QStringList sets = DvdTitleSetSources(source, &damage);
            if (!damage.isEmpty()) {
                m_error = QStringLiteral("Cannot open \"%1\": %2").arg(source, damage);
                return false;
            }
            expanded.sources << (sets.isEmpty() ? QStringList{source} : sets);
        }
        // Only the number of sources decides, so a --title that names a single DVD is split in the
        // same way as the bare name.
        if (t.sources.size() == 1 && expanded.sources.size() > 1) {
            for (int i = 0; i < expanded.sources.size(); ++i)
                titles.push_back({{expanded.sources.at(i)}, i == 0 ? t.subtitles : QStringList{}});
        } else {
            titles.push_back(expanded);
        }
    }
    if (titles.size() > size_t(kMaxTitlesets)) {
        m_error = QStringLiteral("a disc holds at most %1 titles").arg(kMaxTitlesets);
        return false;
    }
    for (const ConvertTitle& title : titles) {
        Tinput_titleset* ts = m_project->AddTitleset();
        for (int i = 0; i < title.sources.size(); ++i)
            if (!AddSource(*ts, title.sources.at(i), i))
                return false;
        // Every subtitle of a title is attached to its first segment, the one AddSource put in at
        // position 0.
        Tinput_file* first = static_cast<Tinput_file*>(ts->FileSet().FindByLaneAndPos(0, 0));
        for (const QString& sub : title.subtitles) {
            if (const QString why = NotAFile(sub); !why.isEmpty()) {
                m_error = why;
                return false;
            }
            // Told apart from the failure below so that the user learns whether the file is of
            // another kind or is a subtitle file without events.
            if (DetectSubtitleFormat(sub) == SUBTITLE_KIND_UNKNOWN) {
                m_error = QStringLiteral("\"%1\" is not a subtitle file").arg(sub);
                return false;
            }
            const bool added =
                first && AddSubtitleFile(*first, QFileInfo(sub).absoluteFilePath(), defaults);
            if (!added) {
                // A subtitle format our readers find nothing in.
                m_error = QStringLiteral("Cannot open \"%1\": no subtitle events in \"%1\"").arg(sub);
                return false;
            }
        }
        // True only while the first title is being built. The project-wide defaults are set once,
        // from its first source, after that source is attached.
        if (m_project->Count() == 1)
            ApplyNewProjectDefaults(*m_project, *m_settings, title.sources.front());
        // Every segment keeps its best picture, not only the first.
        ts->FileSet().SelectBestVideoStreams();
        // Runs after sources, subtitles and the choice of video streams are in place, since the
        // outputs are made from them. A title left without video is refused here, before any menu
        // work.
        RebuildOutputStreams(*ts, defaults);
        if (ts->output().video().Count() == 0) {
            m_error = QStringLiteral("The titleset %1 doesn't have an enabled video stream.")
                          .arg(m_project->Count());
            return false;
        }
    }
    return true;
}

bool ConvertSession::Prepare(const ConvertRequest& request)
{
    // Both are reset first, so after a failed Prepare neither Run nor Discard does anything, and
    // m_error speaks of this call alone.
    m_error.clear();
    m_prepared = false;
    if (!BuildProject(request) || !ChooseTemplate(request))
        return false;
    // Called before CheckProject, so the run checks the project as the handler leaves it.
    if (OnProjectBuilt)
        OnProjectBuilt(*m_project);

    // The window's run options: its settings' defaults, and the flags over them.
    TConversionOptions options = ConversionOptionsFrom(*m_settings);
    options.discFolder = QFileInfo(request.outFolder).absoluteFilePath();
    // Zero means no --size was given and keeps the target from the settings.
    if (request.sizeMiB > 0)
        options.targetMiB = request.sizeMiB;
    options.videoEncoders = request.videoEncoders;
    // Marks where the log stands, so that only lines added by the checks below count as the
    // reason. With 12 lines here the search starts at index 12, and the last error found wins.
    const size_t before = Lines().size();
    if (!m_run->CheckProject(options) || !m_run->Prepare(options)) {
        if (m_error.isEmpty()) {
            // Refused by the set-up or the menu-text fit: its error line says why.
            const std::vector<LogLine> lines = Lines();
            for (size_t i = before; i < lines.size(); ++i)
                if (lines[i].severity == EVT_ERROR || lines[i].severity == EVT_CRITICAL)
                    m_error = lines[i].text;
        }
        if (m_error.isEmpty())
            m_error = QStringLiteral("The conversion was not started");
        return false;
    }
    m_prepared = true;
    return true;
}

bool ConvertSession::Run()
{
    if (!m_prepared)
        return false;
    // One Prepare allows one Run: a second call, or a Discard afterwards, finds nothing prepared.
    m_prepared = false;
    AvConverter& d = *m_driver;
    QEventLoop loop;
    // The end handler returns before the worker is joined; the loop ends after both.
    d.OnFinished = [&loop](TSender) { loop.quit(); };
    d.Start();
    // If Start leaves no worker, there is none to end the loop, and exec() would wait for good.
    // Finish is called either way and gives the result.
    if (d.HasWorker())
        loop.exec();
    // The handler refers to the local loop, so it must be gone before this method returns.
    d.OnFinished = nullptr;
    return m_run->Finish();
}

void ConvertSession::Discard()
{
    // The way out for a Prepare that is not followed by Run; without a prepared run it does
    // nothing.
    if (!m_prepared)
        return;
    m_prepared = false;
    m_run->Abandon();
}

void ConvertSession::Abort()
{
    // Only passes the wish on to the driver. A Run in progress still waits in its loop for the
    // worker to end and then returns what Finish says.
    m_driver->Abort();
}

}  // namespace kf
