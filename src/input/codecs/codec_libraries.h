// Which outside codec libraries count as present.
//
// The decoders that once drove outside codec libraries are backed by FFmpeg's
// own decoders. A library named here counts as present when libavcodec has
// the decoder that stands in for it; tests mark names missing to see what a
// machine without the library shows.
//
// Windows Media: Wmvdmod.dll (wmv3), Wmvadvd.dll (vc1image), Wmadmod.dll
// (wmapro), wmspdmod.dll (wmavoice), wvc1dmod.dll (vc1). DirectShow filters:
// ir50_32.dll (indeo5), acelpdec.ax (sipr). QuickTime: Quicktime.qts and
// qtmlclient.dll (qcelp). Video for Windows: vp7vfw.dll (vp7).
#pragma once

#include <QString>
#include <QStringList>

namespace kf {

// True when libavcodec has ffmpegDecoder (by name) and library is not marked
// missing. On false, *loadCode (when given) gets the load code of a missing
// library, AVERROR_DECODER_NOT_FOUND.
bool CodecLibraryAvailable(const QString& library, const char* ffmpegDecoder, int* loadCode = nullptr);

// The version the library reports: the running libavcodec's ("59.37.100");
// empty when the library is missing.
QString CodecLibraryVersion(const QString& library);

// Marks library names missing (any case) while it lives; nests.
class ScopedMissingCodecLibraries {
public:
    explicit ScopedMissingCodecLibraries(const QStringList& names);
    ~ScopedMissingCodecLibraries();
    ScopedMissingCodecLibraries(const ScopedMissingCodecLibraries&) = delete;
    ScopedMissingCodecLibraries& operator=(const ScopedMissingCodecLibraries&) = delete;

private:
    QStringList m_previous;
};

}  // namespace kf
