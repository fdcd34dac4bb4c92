// PLACEHOLDER until the audio path lands (replaced by its own branch).
#include "engine/U_av_convert_50.h"
#include "engine/title_transcode.h"
#include "platform/errors.h"

namespace kf {
namespace {
[[noreturn]] void NotYet() { throw Error(QStringLiteral("The audio path is not built yet")); }
}  // namespace
bool AvConverter::SetupAudioStream(TTranscodeStream&) { NotYet(); }
bool AvConverter::DecodeAudioPacket(TTranscodeStream&, const AVPacket*) { NotYet(); }
bool AvConverter::InsertSilence(TTranscodeStream&) { NotYet(); }
void AvConverter::EncodeAudio(TTranscodeStream&, const uint8_t*, int64_t) { NotYet(); }
void AvConverter::FlushAudio(TTranscodeStream&) { NotYet(); }
void AvConverter::CopyAudioPacket(TTranscodeStream&, const AVPacket&) { NotYet(); }
int64_t AvConverter::AudioLagThreshold(uint32_t) { NotYet(); }
}  // namespace kf
