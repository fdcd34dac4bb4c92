// PLACEHOLDER until the subpicture path lands (replaced by its own branch).
#include "engine/U_av_convert_50.h"
#include "engine/title_transcode.h"
#include "platform/errors.h"

namespace kf {
namespace {
[[noreturn]] void NotYet() { throw Error(QStringLiteral("The subpicture path is not built yet")); }
}  // namespace
bool AvConverter::OpenSubtitleDecoder(TTranscodeStream&) { NotYet(); }
bool AvConverter::DecodeSubtitlePacket(TTranscodeStream&, const AVPacket*) { NotYet(); }
void AvConverter::EncodeSubtitle(TTranscodeStream&, const AVSubtitle&, int64_t) { NotYet(); }
void AvConverter::CopySubtitlePacket(TTranscodeStream&, const AVPacket&) { NotYet(); }
void AvConverter::FlushSubtitles(TTranscodeStream&) { NotYet(); }
}  // namespace kf
