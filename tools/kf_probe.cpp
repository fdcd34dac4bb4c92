// kf_probe: opens a source the way the converter will (as a file cluster read
// through our FFmpeg I/O and plug-in registry) and lists what it found. With
// --project it also makes a one-title project of the source (streams, DVD
// output streams, output format, chapters), writes the project file and reads
// it back. Given a VIDEO_TS folder or an IFO file, it reads the IFO files.
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "input/input_plugins.h"
#include "model/U_IFO.h"
#include "model/titlesets.h"
#include "platform/errors.h"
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
    const QStringList ifos = dir.entryList({QStringLiteral("*.IFO"), QStringLiteral("*.ifo")},
                                           QDir::Files, QDir::Name);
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
              << (ifo.IsTitleSetIfo() ? "title set" : "video manager")
              << ", set size " << ifo.GetSetSizeInSectors() << " sectors, about "
              << QString::number(ifo.GetEstimatedDuration() * 86400.0 /* days */, 'f', 1) << " s" << Qt::endl;
    }
    return failures ? 1 : 0;
}

struct Options {
    QString target;
    QString projectFile;
    int64_t chapterPeriod = 0;  // microseconds; 0: the first chapter only
};

// One title made of the opened source, as the user interface makes it when a
// file is added.
void FillTitle(Tinput_titleset& t, const QString& fileName, AVFormatContext* ctx)
{
    auto* f = static_cast<Tinput_file*>(t.FileSet().AddItem());
    f->file_name = fileName;
    f->File_Cluster().LoadFromFileName(fileName);
    f->file_type = QString::fromUtf8(ctx->iformat->long_name ? ctx->iformat->long_name
                                                             : ctx->iformat->name);
    if (ctx->duration != AV_NOPTS_VALUE)
        f->duration_from_file = ctx->duration;  // AV_TIME_BASE is microseconds
    if (ctx->start_time != AV_NOPTS_VALUE)
        f->start_time = ctx->start_time;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        auto* s = static_cast<Tinput_stream*>(f->streams().Add());
        s->st_stream_type = par->codec_type;
        s->stream_index = static_cast<int32_t>(i);
        s->st_codec_id = static_cast<uint32_t>(FromAVCodecID(par->codec_id));
        s->Unsupported = avcodec_find_decoder(par->codec_id) == nullptr;
        s->Bitrate = static_cast<int32_t>(std::min<int64_t>(par->bit_rate, INT32_MAX));
        if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
            s->language = QString::fromUtf8(lang->value);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            s->Width = par->width;
            s->Height = par->height;
            s->Aspect_width = par->sample_aspect_ratio.num;
            s->Aspect_height = par->sample_aspect_ratio.den;
            if (st->avg_frame_rate.den > 0)
                s->frame_rate = av_q2d(st->avg_frame_rate);
            if (f->frame_rate == 0) {
                f->frame_rate = s->frame_rate;
                f->aspect_ratio = s->GetDisplayAspect();
            }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            s->Channels = par->ch_layout.nb_channels;
            s->samplerate = static_cast<uint32_t>(std::max(par->sample_rate, 0));
        }
    }
    t.SetPal(f->frame_rate > 0 && f->frame_rate < 26);
    t.SetWide(f->aspect_ratio > 1.5);
    t.FileSet().SelectBestVideoStreams();
    t.FileSet().BuildOutputStreams(QString(), QString());
    t.SetOutputResolution(ORM_AUTOMATIC);
}

int MakeProject(const Options& options, AVFormatContext* ctx)
{
    Tinput_titlesets project;
    project.Project_Name = QFileInfo(options.target).completeBaseName();
    Tinput_titleset* t = project.AddTitleset();
    FillTitle(*t, options.target, ctx);
    t->Chapters().Setmax_chapters(99);
    if (options.chapterPeriod > 0) {
        const int64_t duration = t->FileSet().GetTotalDuration();
        const int64_t count = duration > 0 ? (duration - 1) / options.chapterPeriod : 0;
        t->Chapters().AddEvery(static_cast<int32_t>(std::min<int64_t>(count, 98)),
                               options.chapterPeriod);
    }

    XmlPropertyFile file(QStringLiteral("Kinofold"));
    SaveProjectTree(file, project);
    file.SaveToFile(options.projectFile);

    XmlPropertyFile back(QStringLiteral("Kinofold"));
    back.LoadFromFile(options.projectFile);
    Tinput_titlesets loaded;
    const QStringList dropped = LoadProjectTree(back, loaded);
    for (const QString& name : dropped)
        out() << "Missing or changed: " << name << Qt::endl;
    out() << "Project " << options.projectFile << ": " << loaded.Count() << " title(s), "
          << AvTimeToStr(loaded.GetTotalDuration()) << Qt::endl;
    for (int i = 0; i < loaded.Count(); ++i) {
        const Tinput_titleset* title = loaded.GetTitleset(i);
        out() << "  Title " << i + 1 << ": " << title->GetOutputSummary() << ", "
              << title->output().audio().Count() << " audio, "
              << title->output().subtitle().Count() << " subtitle stream(s), "
              << title->Chapters().Count() << " chapter(s)" << Qt::endl;
    }
    return loaded.Count() == 1 ? 0 : 1;
}

int ProbeSource(const Options& options)
{
    const QString& fileName = options.target;
    auto cluster = std::make_unique<TFileCluster>();
    cluster->LoadFromFileName(fileName);
    out() << "Source " << fileName << ": " << cluster->Count() << " part(s), "
          << cluster->TotalSize() << " bytes" << Qt::endl;

    AvFormatContextPtr ctx;
    QString error;
    auto stream = std::make_unique<TFileClusterReadOnlyStream>(std::move(cluster));
    if (OpenAvInput(std::move(stream), fileName, nullptr, ctx, &error) < 0) {
        out() << "Cannot open: " << error << Qt::endl;
        return 1;
    }
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) {
        out() << "Cannot read the stream information" << Qt::endl;
        return 1;
    }
    out() << "Format " << ctx->iformat->name << ", duration "
          << AvTimeToStr(ctx->duration == AV_NOPTS_VALUE ? kAvNoPtsValue : ctx->duration)
          << Qt::endl;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        const char* kind = av_get_media_type_string(par->codec_type);
        out() << "  #" << i << " " << (kind ? kind : "unknown") << " "
              << avcodec_get_name(par->codec_id) << " (codec number 0x"
              << QString::number(static_cast<int>(FromAVCodecID(par->codec_id)), 16) << ")";
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            out() << " " << par->width << "x" << par->height;
        else if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            out() << " " << par->sample_rate << " Hz, " << par->ch_layout.nb_channels << " ch";
        out() << Qt::endl;
    }
    if (!options.projectFile.isEmpty())
        return MakeProject(options, ctx.get());
    return 0;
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
        } else if (options.target.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            options.target = a;
        } else {
            usage = true;
        }
    }
    if (usage || options.target.isEmpty()) {
        std::fprintf(stderr,
                     "usage: kf_probe [--project PROJECT.xml [--chapters-every SECONDS]] FILE\n"
                     "       kf_probe VIDEO_TS-folder | IFO-file\n");
        return 2;
    }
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
        return ProbeSource(options);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
}
