// Our decoders for text subtitle tracks of containers: each packet's text is
// rendered with the source's text styles into one 4-colour picture.
#pragma once

#include <QString>
#include <cstdint>

#include "foundation/U_FFMPEG_DLL_Loader.h"

struct AVCodecContext;

namespace kf {

class TTypeSettingList;
class TAbstractSubtitleFile;

// The style list our decoders render with travels in the codec context;
// set it before the decoder opens (OpenDecoder's prepare callback).
void SetSubtitleStyleList(AVCodecContext* ctx, TTypeSettingList* list);
TTypeSettingList* SubtitleStyleListOf(const AVCodecContext* ctx);

// What a decoder instance keeps: the script read from the track's header
// (SubStation Alpha tracks), or none.
struct TTextSubtitlePrivate {
    TAbstractSubtitleFile* script = nullptr;  // owned, a TSSaSubtitleFile
};

// Tracks of text events (SSA/ASS, SubRip, 3GPP timed text, WebVTT), whose
// events may overlap one another in time.
bool IsTextSubtitleCodec(uint32_t codec);

int TextSubtitleInit(AVCodecContext* ctx);
// Decodes one packet into the AVSubtitle at outdata; always consumes it.
int TextSubtitleDecode(AVCodecContext* ctx, void* outdata, int* gotSubtitle, const uint8_t* buf,
                       int bufSize);
int TextSubtitleClose(AVCodecContext* ctx);

// "Text subtitles" (CODEC_ID_TEXT) and "SubStation Alpha (SSA/ASS)"
// (CODEC_ID_SSA); both read a script header when the track has one.
extern const TOwnCodec TextSubtitlesCodec;
extern const TOwnCodec SsaSubtitlesCodec;

// Tracks of MP4 (3GPP timed text, "mov_text") and of Matroska (WebVTT),
// rendered in the project's text style as SRT events are.
extern const TOwnCodec MovTextSubtitlesCodec;
extern const TOwnCodec WebVttSubtitlesCodec;

// A 3GPP timed-text sample: a 16-bit big-endian length, then that many bytes
// of text (UTF-8, or UTF-16 after a byte order mark), then boxes; the bold,
// italic and underline runs of its style box become SRT tags (fonts, sizes
// and colours stay the project's). Bounds-checked; trimmed.
QString MovTextSampleText(const uint8_t* buf, int size);
// A WebVTT cue's text with the tags our renderer does not know taken out and
// its character references replaced.
QString WebVttCueText(const QString& cue);

}  // namespace kf
