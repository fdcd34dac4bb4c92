// kf_probe: analyses a source the way the program does (an input file over
// its file cluster, read through our FFmpeg I/O and plug-in registry) and
// lists what it found. With --decode it reopens the source as the converter
// does and runs every picture of its video through the picture chain. With
// --project it also makes a one-title project of the source (streams, DVD
// output streams, output format, chapters), writes the project file and reads
// it back. With --convert FOLDER it converts the source's title into
// FOLDER/VIDEO_TS as the conversion job does (title VOB files only) and
// reports the time taken and the peak memory. Given a VIDEO_TS folder or an
// IFO file, it reads the IFO files; given a project file or a menu
// template's INI file, it reads it and lists what it holds.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "app/core/project_document.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/adding_sources.h"
#include "convert_session.h"
#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/log.h"
#include "foundation/version_info.h"
#include "engine/U_av_convert_50.h"
#include "engine/mux/mux_titleset.h"
#include "engine/title_stage.h"
#include "input/av_titlesets.h"
#include "input/av_input_file.h"
#include "input/input_plugins.h"
#include "model/U_IFO.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/errors.h"
#include "platform/main_thread_dispatcher.h"
#include "platform/property_files.h"

using namespace kf;

namespace {

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

int ProbeIfoFolder(const QString& folder)
{
    QDir dir(folder);
    const QStringList ifos =
        dir.entryList({QStringLiteral("*.IFO"), QStringLiteral("*.ifo")}, QDir::Files, QDir::Name);
    if (ifos.isEmpty()) {
        out() << "No IFO files in " << folder << Qt::endl;
        return 1;
    }
    int failures = 0;
    for (const QString& name : ifos) {
        TIfo ifo;
        try {
            ifo.LoadFromFile(dir.filePath(name));
        } catch (const Error& e) {
            out() << name << ": " << e.message() << Qt::endl;
            ++failures;
            continue;
        }
        if (!ifo.IsValid()) {
            out() << name << ": not a valid IFO file" << Qt::endl;
            ++failures;
            continue;
        }
        out() << name << ": " << ifo.GetIdentifier() << ", "
              << (ifo.IsTitleSetIfo() ? "title set" : "video manager") << ", set size "
              << ifo.GetSetSizeInSectors() << " sectors, about "
              << QString::number(ifo.GetEstimatedDuration() * 86400.0 /* days */, 'f', 1) << " s"
              << Qt::endl;
    }
    // A disc's folder: the titles as a player finds them, the way kf_convert reports them.
    if (dir.exists(QStringLiteral("VIDEO_TS.IFO")) && dir.dirName().compare(QStringLiteral("VIDEO_TS"), Qt::CaseInsensitive) == 0) {
        QStringList lines;
        if (!SummarizeDisc(QFileInfo(dir.absolutePath()).absolutePath(), lines))
            ++failures;
        for (const QString& line : lines)
            out() << line << Qt::endl;
    }
    return failures ? 1 : 0;
}

struct Options {
    QString target;
    QString projectFile;
    QString convertFolder;
    int64_t chapterPeriod = 0;  // microseconds; 0: the first chapter only
    bool decode = false;
    bool letterbox = false;
};

// One title made of the analysed source, as the user interface makes it when
// a file is added.
void FillTitle(Tinput_titleset& t, const TAv_input_file& source)
{
    auto* f = static_cast<Tinput_file*>(t.FileSet().AddItem());
    f->Assign(source);
    t.SetPal(f->frame_rate >= 24.5 && f->frame_rate <= 25.5);
    t.SetWide(f->aspect_ratio > 1.5);
    t.FileSet().SelectBestVideoStreams();
    t.FileSet().BuildOutputStreams(QString(), QString());
    t.SetOutputResolution(ORM_AUTOMATIC);
}

// Reads a project file as opening it in the window does and lists its
// titles; answers the number of titles (titles whose files went missing or
// changed are dropped and named).
int ListProject(const QString& fileName)
{
    XmlPropertyFile back(QString::fromLatin1(kProjectRootName));
    back.LoadFromFile(fileName);
    Tinput_titlesets loaded;
    LoadProjectTree(back, loaded);
    for (const TDroppedTitle& d : DropInvalidTitles(loaded))
        out() << "Missing or changed: " << d.file << Qt::endl;
    loaded.CheckTextOverflow();
    out() << "Project " << fileName << ": " << loaded.Count() << " title(s), "
          << AvTimeToStr(loaded.GetTotalDuration()) << Qt::endl;
    for (int i = 0; i < loaded.Count(); ++i) {
        const Tinput_titleset* title = loaded.GetTitleset(i);
        out() << "  Title " << i + 1 << ": " << title->GetOutputSummary() << ", "
              << title->output().audio().Count() << " audio, " << title->output().subtitle().Count()
              << " subtitle stream(s), " << title->Chapters().Count() << " chapter(s)" << Qt::endl;
    }
    return loaded.Count();
}

// Reads a menu template's INI file as choosing it does and lists its pages.
int ListTemplate(const QString& fileName)
{
    TMenu_Template tpl;
    tpl.SetFileName(QFileInfo(fileName).absoluteFilePath());
    if (!tpl.LoadFromFile(false) || tpl.IsEmpty()) {
        out() << "Template " << fileName << ": cannot be loaded" << Qt::endl;
        return 1;
    }
    out() << "Template " << fileName << ": \"" << tpl.GetLocalizedName() << "\", "
          << tpl.pages.Count() << " page(s)" << Qt::endl;
    return 0;
}

int MakeProject(const Options& options, const TAv_input_file& source)
{
    Tinput_titlesets project;
    project.Project_Name = QFileInfo(options.target).completeBaseName();
    Tinput_titleset* t = project.AddTitleset();
    FillTitle(*t, source);
    ConvertRequest request;
    request.chapterPeriod = options.chapterPeriod;
    const std::unique_ptr<TReelforgeSettings> settings = ConvertSession::DefaultSettings();
    SetupTitlesetChapters(*t, ConvertSession::RequestDefaults(request, *settings));

    XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
    TVersionInfo version;
    version.LoadFromModule();
    WriteProjectDocument(file, project, version.FileVersion());
    file.SaveToFile(options.projectFile);

    return ListProject(options.projectFile) == 1 ? 0 : 1;
}

// Reopens the source as the converter does, decodes its reference video with
// as many threads as FFmpeg likes and runs every picture through the picture
// chain to the 4:3 DVD frame of its system (automatic crop and pad, or only
// pad with letterbox).
int DecodeThroughChain(TAv_input_file& f, bool letterbox)
{
    if (!f.Open(true)) {
        out() << "Cannot reopen the source" << Qt::endl;
        return 1;
    }
    TAV_Input_Stream* ref = f.GetStreamItem(f.reference_stream);
    if (!ref) {
        out() << "No video to decode" << Qt::endl;
        return 1;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    QString error;
    auto decoder = OpenDecoder(FindDecoder(static_cast<CodecID>(ref->st_codec_id)),
                               ref->st->codecpar, &error, &options);
    av_dict_free(&options);
    if (!decoder) {
        out() << "Cannot open the decoder: " << error << Qt::endl;
        return 1;
    }
    ref->SetDecoder(std::move(decoder));
    f.OpenDecoders();

    const bool pal = f.frame_rate >= 24.5 && f.frame_rate <= 25.5;
    TImageProcessing settings;
    settings.target_width = 720;
    settings.target_height = pal ? 576 : 480;
    if (letterbox)
        settings.SetPaddingMethod(IPM_LETTERBOX);
    const bool wide = false;
    ref->SetScalerThreads(0);
    if (!ref->SetupVideoProcessing(&settings, wide, true)) {
        out() << "Cannot build the picture chain" << Qt::endl;
        return 1;
    }
    AvPacketPtr packet = MakeAvPacket();
    AvPacketPtr drain = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    int pictures = 0, failed = 0;
    bool reading = true;
    for (;;) {
        if (reading && !f.ReadPacket(packet.get()))
            reading = false;
        if (reading && packet->stream_index != f.reference_stream) {
            av_packet_unref(packet.get());
            continue;
        }
        int32_t got = 0, changed = 0;
        f.DecodeVideoPacket(reading ? packet.get() : drain.get(), frame.get(), got, changed);
        if (reading)
            av_packet_unref(packet.get());
        if (got) {
            if (changed && !ref->SetupVideoProcessing(&settings, wide, true)) {
                out() << "Cannot rebuild the picture chain" << Qt::endl;
                return 1;
            }
            TAvPicture result;
            if (ref->ProcessPicture(frame.get(), result))
                ++pictures;
            else
                ++failed;
        } else if (!reading) {
            break;
        }
    }
    out() << "Decoded " << pictures << " picture(s) to " << settings.target_width << "x"
          << settings.target_height << ", " << failed << " failed" << Qt::endl;
    ref->FreeProcessing();
    f.Close();
    return failed ? 1 : 0;
}

// The title of a one-title job made of the source, on the driver's worker
// thread at the priority the main window uses.
int ConvertSource(const Options& options, const TAv_input_file& source)
{
    AvConverter driver;
    driver.OnLog = [](TSender, TSeverity, const QString& fmt, std::span<const TFormatArg> args) {
        out() << "  " << SafeFormat(fmt, args) << Qt::endl;
    };
    QString status;
    driver.OnStatus = [&status](TSender, const QString& text) { status = text; };
    Tinput_titleset* t = driver.Titlesets().AddTitleset();
    FillTitle(*t, source);
    auto* ts = dynamic_cast<Tav_titleset*>(t);
    if (!ts)
        return 1;
    driver.SetOutputFolder(options.convertFolder);
    GCodecThreadCount = uint8_t(std::clamp(QThread::idealThreadCount(), 1, 8));
    driver.CodecThreads = GCodecThreadCount.load();
    tmux_titleset record;
    int32_t result = -1;
    driver.JobBody = [&] {
        if (!driver.PrepareTitlesets())
            return false;
        result = ConvertOneTitle(driver, *ts, record);
        return result == 0;
    };
    driver.OnEnd = [](TSender) { QCoreApplication::quit(); };
    const auto start = std::chrono::steady_clock::now();
    driver.SetPriority(3);
    driver.Start();
    QCoreApplication::exec();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!status.isEmpty())
        out() << status << Qt::endl;
    out() << "Converted in " << QString::number(seconds, 'f', 2) << " s, result " << result
          << ", " << record.video_sector_count << " video sectors, peak RSS "
          << usage.ru_maxrss / 1024 << " MB" << Qt::endl;
    return driver.Result() ? 0 : 1;
}

int ProbeSource(const Options& options)
{
    const QString& fileName = options.target;
    TFileCluster cluster;
    cluster.LoadFromFileName(fileName);
    out() << "Source " << fileName << ": " << cluster.Count() << " part(s), " << cluster.TotalSize()
          << " bytes" << Qt::endl;

    TAv_input_file f;
    f.SetFile_Cluster(cluster);
    if (!f.Analyze()) {
        out() << "Cannot open: no format recognised" << Qt::endl;
        return 1;
    }
    SetFFmpegLogging(false);
    out() << "Format " << f.file_type << ", duration " << AvTimeToStr(f.duration_from_file)
          << Qt::endl;
    for (int i = 0; i < f.StreamCount(); ++i) {
        const TAV_Input_Stream* s = f.GetStreamItem(i);
        const AVCodecParameters* par = s->st->codecpar;
        const char* kind = av_get_media_type_string(par->codec_type);
        out() << "  #" << i << " " << (kind ? kind : "unknown") << " "
              << avcodec_get_name(par->codec_id) << " (codec number 0x"
              << QString::number(s->st_codec_id, 16) << ")";
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            out() << " " << s->Width << "x" << s->Height << ", "
                  << QString::number(s->frame_rate, 'f', 3) << " fps";
        else if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            out() << " " << s->samplerate << " Hz, " << s->Channels << " ch";
        if (s->Unsupported)
            out() << " (unsupported)";
        out() << Qt::endl;
    }
    int result = 0;
    if (!options.convertFolder.isEmpty())
        return ConvertSource(options, f);
    if (options.decode)
        result = DecodeThroughChain(f, options.letterbox);
    if (result == 0 && !options.projectFile.isEmpty())
        result = MakeProject(options, f);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    // Menu texts are measured with Qt's fonts, which need a GUI application;
    // no window is ever shown, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    Options options;
    bool usage = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--project") && i + 1 < args.size()) {
            options.projectFile = args.at(++i);
        } else if (a == QLatin1String("--chapters-every") && i + 1 < args.size()) {
            bool ok = false;
            const double seconds = args.at(++i).toDouble(&ok);
            if (!ok || !(seconds > 0) || seconds > 86400)
                usage = true;
            else
                options.chapterPeriod = static_cast<int64_t>(seconds * 1000000);
        } else if (a == QLatin1String("--convert") && i + 1 < args.size()) {
            options.convertFolder = args.at(++i);
        } else if (a == QLatin1String("--decode")) {
            options.decode = true;
        } else if (a == QLatin1String("--letterbox")) {
            options.letterbox = true;
        } else if (options.target.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            options.target = a;
        } else {
            usage = true;
        }
    }
    if (usage || options.target.isEmpty()) {
        std::fprintf(stderr,
                     "usage: kf_probe [--decode [--letterbox]] [--project PROJECT.xml "
                     "[--chapters-every SECONDS]] FILE\n"
                     "       kf_probe --convert FOLDER FILE\n"
                     "       kf_probe VIDEO_TS-folder | IFO-file\n"
                     "       kf_probe PROJECT.xml|PROJECT.Kfproj | TEMPLATE.ini\n");
        return 2;
    }
    // The program's log, shown on standard output.
    TLog log(std::make_shared<ManualDispatcher>());
    log.SetAutosave(false);
    log.OnLogEntryAdded = [](TSender, TSeverity, const QString& text) {
        out() << "  log: " << text << Qt::endl;
    };
    // The analysis turns FFmpeg's log to debug level for the program's log
    // window; here only its warnings and errors are worth showing.
    SetFFmpegLogHook([](int level, const QByteArray& line) {
        if (level <= AV_LOG_WARNING)
            std::fprintf(stderr, "%s\n", line.constData());
    });
    RegisterInputPlugins();
    LoadAndRegister(true);
    if (!FFmpegRegistered()) {
        std::fprintf(stderr, "%s\n", qPrintable(FFmpegLoadMessage()));
        return 1;
    }
    const QString target = options.target;
    try {
        const QFileInfo info(target);
        if (info.isDir())
            return ProbeIfoFolder(target);
        if (info.suffix().compare(QStringLiteral("ifo"), Qt::CaseInsensitive) == 0)
            return ProbeIfoFolder(info.absolutePath());
        if (info.suffix().compare(QStringLiteral("xml"), Qt::CaseInsensitive) == 0 ||
            info.suffix().compare(QStringLiteral("kfproj"), Qt::CaseInsensitive) == 0)
            return ListProject(target) > 0 ? 0 : 1;
        if (info.suffix().compare(QStringLiteral("ini"), Qt::CaseInsensitive) == 0)
            return ListTemplate(target);
        return ProbeSource(options);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
}
