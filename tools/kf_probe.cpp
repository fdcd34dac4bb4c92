// kf_probe: opens a source the way the converter will (as a file cluster read
// through our FFmpeg I/O and plug-in registry) and lists what it found. Given
// a VIDEO_TS folder or an IFO file, it reads the IFO files instead.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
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
#include "model/U_IFO.h"
#include "platform/errors.h"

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

int ProbeSource(const QString& fileName)
{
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
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kf_probe FILE | VIDEO_TS-folder\n");
        return 2;
    }
    QString message;
    LoadAndRegister(true);
    if (!FFmpegRegistered()) {
        std::fprintf(stderr, "%s\n", qPrintable(FFmpegLoadMessage()));
        return 1;
    }
    const QString target = args.at(1);
    try {
        const QFileInfo info(target);
        if (info.isDir())
            return ProbeIfoFolder(target);
        if (info.suffix().compare(QStringLiteral("ifo"), Qt::CaseInsensitive) == 0)
            return ProbeIfoFolder(info.absolutePath());
        return ProbeSource(target);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
}
