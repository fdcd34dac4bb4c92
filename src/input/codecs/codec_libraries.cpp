#include "input/codecs/codec_libraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <mutex>

namespace kf {

namespace {

std::mutex g_lock;
QStringList g_missing;  // lower case

bool MarkedMissing(const QString& library) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_missing.contains(library.toLower());
}

}  // namespace

bool CodecLibraryAvailable(const QString& library, const char* ffmpegDecoder, int* loadCode) {
    const bool present = !MarkedMissing(library) &&
                         (!ffmpegDecoder || avcodec_find_decoder_by_name(ffmpegDecoder) != nullptr);
    if (loadCode) *loadCode = present ? 0 : AVERROR_DECODER_NOT_FOUND;
    return present;
}

QString CodecLibraryVersion(const QString& library) {
    if (MarkedMissing(library)) return QString();
    const unsigned v = avcodec_version();
    return QStringLiteral("%1.%2.%3").arg(v >> 16).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

ScopedMissingCodecLibraries::ScopedMissingCodecLibraries(const QStringList& names) {
    std::lock_guard<std::mutex> lock(g_lock);
    m_previous = g_missing;
    for (const QString& n : names) g_missing.append(n.toLower());
}

ScopedMissingCodecLibraries::~ScopedMissingCodecLibraries() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_missing = m_previous;
}

}  // namespace kf
