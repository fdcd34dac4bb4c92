#include "input/subtitles/text_subtitle_decoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/ffmpeg_io.h"
#include "foundation/log.h"
#include "input/subtitles/ssa_reader.h"
#include "input/subtitles/subtitle_file.h"
#include "platform/errors.h"
#include "text/sub_picture.h"
#include "text/subtitle_map8.h"
#include "text/type_setting.h"

namespace kf {

void SetSubtitleStyleList(AVCodecContext* ctx, TTypeSettingList* list)
{
    if (ctx)
        ctx->opaque = list;
}

TTypeSettingList* SubtitleStyleListOf(const AVCodecContext* ctx)
{
    return ctx ? static_cast<TTypeSettingList*>(ctx->opaque) : nullptr;
}

namespace {

// A warning names a packet's event by its first characters.
constexpr int kNamedCharacters = 40;

TTextSubtitlePrivate* PrivateOf(AVCodecContext* ctx)
{
    return static_cast<TTextSubtitlePrivate*>(ctx->priv_data);
}

// Without the characters up to U+0020 at either end.
QString TrimControls(const QString& text)
{
    int b = 0, e = int(text.size());
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

// The packet as text: UTF-8 up to a NUL inside it, trimmed.
QString PacketText(const uint8_t* buf, int size)
{
    if (!buf || size <= 0)
        return {};
    const void* nul = std::memchr(buf, 0, size_t(size));
    const int len = nul ? int(static_cast<const uint8_t*>(nul) - buf) : size;
    return TrimControls(QString::fromUtf8(reinterpret_cast<const char*>(buf), len));
}

int64_t DisplayMs(const QString& text)
{
    return int64_t(text.size()) * 50 + 650;
}

// The text in the project's style, as an SRT event: its tags, its line breaks.
void RenderPlainText(AVCodecContext* ctx, const QString& text, AVSubtitle* sub, int* gotSubtitle)
{
    try {
        TTypeSettingList* list = SubtitleStyleListOf(ctx);
        if (!list)
            throw Error(QStringLiteral("No style list"));
        TTypeSettingEntry& style = list->FindStyle(QStringLiteral("default"));
        TSubtitleMap8 map(&style);
        // Line breaks of the packet are the event's lines, as a file reader gives them.
        map.AssignLines(text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))));
        ctx->width = style.RenderResX();
        ctx->height = style.RenderResY();
        map.Render(true);
        if (map.DroppedCharacters > 0)
            LogEvent(EVT_WARNING,
                     QStringLiteral("subtitle \"%1...\": more text than a picture can show, the "
                                    "last %2 character(s) dropped")
                         .arg(text.left(kNamedCharacters))
                         .arg(map.DroppedCharacters));
        SubPicture pic;
        pic.start_display_time = 0;
        pic.end_display_time = DisplayMs(text);
        SubPictureRect rect;
        if (map.BuildSubtitleRect(rect)) {
            pic.rects.push_back(std::move(rect));
            SubPictureToAVSubtitle(pic, *sub);
            *gotSubtitle = 1;
        }
    } catch (const std::exception& e) {
        const QString message = dynamic_cast<const Error*>(&e)
                                    ? static_cast<const Error&>(e).message()
                                    : QString::fromUtf8(e.what());
        AvLogFmt(nullptr, 0, QStringLiteral("Exception %s while trying to render subtitle \"%s\""),
                 message, text);
        FreeSubtitleRects(*sub);
        std::memset(sub, 0, sizeof *sub);
        *gotSubtitle = 0;
    }
}

int TimedTextInit(AVCodecContext*)
{
    return 0;  // the track's header holds nothing the project's style does not
}

// Renders the text a track's packet carries; always consumes the packet.
template <QString (*Extract)(const uint8_t*, int)>
int TimedTextDecode(AVCodecContext* ctx, void* outdata, int* gotSubtitle, const uint8_t* buf,
                    int bufSize)
{
    *gotSubtitle = 0;
    const QString text = Extract(buf, bufSize);
    if (!text.isEmpty())
        RenderPlainText(ctx, text, static_cast<AVSubtitle*>(outdata), gotSubtitle);
    return bufSize;
}

QString WebVttPacketText(const uint8_t* buf, int size)
{
    return WebVttCueText(PacketText(buf, size));
}

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The bold, italic and underline runs of a sample's style box ("styl") as
// SRT tags around the characters they cover. Records past the box, runs past
// the text and other boxes are passed over.
QString WithFaceTags(const QString& text, const uint8_t* boxes, int size)
{
    const QList<uint> chars = text.toUcs4();
    std::vector<uint8_t> faces(size_t(chars.size()) + 1, 0);
    bool any = false;
    while (size >= 8) {
        const uint32_t boxSize = Be32(boxes);
        if (boxSize < 8 || boxSize > uint32_t(size))
            break;
        if (std::memcmp(boxes + 4, "styl", 4) == 0 && boxSize >= 10) {
            const int count = (boxes[8] << 8) | boxes[9];
            for (int k = 0; k < count && 10 + (k + 1) * 12 <= int(boxSize); ++k) {
                const uint8_t* r = boxes + 10 + k * 12;
                const int from = (r[0] << 8) | r[1];
                const int to = std::min<int>((r[2] << 8) | r[3], int(chars.size()));
                const uint8_t face = r[6] & 7;
                for (int c = from; c < to; ++c)
                    faces[size_t(c)] |= face;
                any = any || (face && from < to);
            }
        }
        boxes += boxSize;
        size -= int(boxSize);
    }
    if (!any)
        return text;
    static const char* const kTags[3] = {"b", "i", "u"};
    QString out;
    uint8_t open = 0;
    for (qsizetype c = 0; c <= chars.size(); ++c) {
        const uint8_t want = faces[size_t(c)];
        for (int t = 2; t >= 0; --t)
            if ((open & (1 << t)) && !(want & (1 << t)))
                out += QStringLiteral("</%1>").arg(QLatin1String(kTags[t]));
        for (int t = 0; t < 3; ++t)
            if (!(open & (1 << t)) && (want & (1 << t)))
                out += QStringLiteral("<%1>").arg(QLatin1String(kTags[t]));
        open = want;
        if (c < chars.size()) {
            const char32_t ch = char32_t(chars[c]);
            out += QString::fromUcs4(&ch, 1);
        }
    }
    return out;
}

}  // namespace

QString MovTextSampleText(const uint8_t* buf, int size)
{
    if (!buf || size < 2)
        return {};
    // A length past the packet is damage: what is there is the text.
    const int length = std::min((buf[0] << 8) | buf[1], size - 2);
    const uint8_t* text = buf + 2;
    QString out;
    if (length >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
        // UTF-16 big-endian, as the byte order mark says.
        for (int i = 2; i + 1 < length; i += 2) {
            const auto c = char16_t((text[i] << 8) | text[i + 1]);
            if (c == 0)
                break;
            out.append(QChar(c));
        }
    } else {
        const void* nul = std::memchr(text, 0, size_t(length));
        const int len = nul ? int(static_cast<const uint8_t*>(nul) - text) : length;
        out = QString::fromUtf8(reinterpret_cast<const char*>(text), len);
    }
    return TrimControls(WithFaceTags(out, text + length, size - 2 - length));
}

QString WebVttCueText(const QString& cue)
{
    // Italic, bold and underline stay (the renderer knows them); voice,
    // class, language, ruby and time tags go, their text stays.
    thread_local const QRegularExpression kTag(QStringLiteral("<(/?)([^>\\s.]*)[^>]*>"));
    QString out;
    qsizetype at = 0;
    for (auto it = kTag.globalMatch(cue); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(cue).mid(at, m.capturedStart() - at);
        const QString name = m.captured(2).toLower();
        if (name == QLatin1String("i") || name == QLatin1String("b") || name == QLatin1String("u"))
            out += QLatin1Char('<') + m.captured(1) + name + QLatin1Char('>');
        at = m.capturedEnd();
    }
    out += QStringView(cue).mid(at);
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&nbsp;"), QString(QChar(0xA0)));
    out.replace(QLatin1String("&lrm;"), QString(QChar(0x200E)));
    out.replace(QLatin1String("&rlm;"), QString(QChar(0x200F)));
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out.trimmed();
}

bool IsTextSubtitleCodec(uint32_t codec)
{
    return codec == CODEC_ID_SSA || codec == CODEC_ID_TEXT ||
           codec == uint32_t(kCodecIdFfmpegBase + AV_CODEC_ID_MOV_TEXT) ||
           codec == uint32_t(kCodecIdFfmpegBase + AV_CODEC_ID_WEBVTT);
}

int TextSubtitleInit(AVCodecContext* ctx)
{
    TTextSubtitlePrivate* priv = PrivateOf(ctx);
    if (!priv || !ctx->extradata || ctx->extradata_size < 1)
        return 0;
    try {
        auto script = std::make_unique<TSSaSubtitleFile>(nullptr, nullptr);
        script->PacketData().SetSize(0);
        script->PacketData().Write(ctx->extradata, ctx->extradata_size);
        if (!script->Load())
            return 0;  // no script: every packet is plain text
        if (ctx->width == 0)
            ctx->width = script->FrameWidth;
        if (ctx->height == 0)
            ctx->height = script->FrameHeight;
        script->SetVideoWidth(ctx->width);
        script->SetVideoHeight(ctx->height);
        script->UseBlockEventFormat();
        if (TTypeSettingList* list = SubtitleStyleListOf(ctx)) {
            if (list->Count() == 0)
                list->Assign(script->TypeSettings());
            else
                script->TypeSettings().Merge(*list, true);
        }
        if (ctx->width > 0 && ctx->height > 0) {
            TTypeSettingList& styles = script->TypeSettings();
            const auto w = uint16_t(std::clamp(ctx->width, 0, 65535));
            const auto h = uint16_t(std::clamp(ctx->height, 0, 65535));
            for (int i = 0; i < styles.Count(); ++i)
                styles.GetItem(i)->SetRenderRes(w, h);
        }
        priv->script = script.release();
    } catch (const std::exception& e) {
        AvLogFmt(nullptr, 0, QStringLiteral("Exception %s while reading the subtitle header"),
                 QString::fromUtf8(e.what()));
    }
    return 0;
}

int TextSubtitleDecode(AVCodecContext* ctx, void* outdata, int* gotSubtitle, const uint8_t* buf,
                       int bufSize)
{
    auto* sub = static_cast<AVSubtitle*>(outdata);
    *gotSubtitle = 0;
    const QString text = PacketText(buf, bufSize);
    if (text.isEmpty())
        return bufSize;

    // A script's event line, drawn in its style.
    if (auto* script = static_cast<TSSaSubtitleFile*>(PrivateOf(ctx) ? PrivateOf(ctx)->script : nullptr)) {
        try {
            TTextSubtitleFrame event(script);
            if (script->ParseEventLine(text, event)) {
                SubPicture pic;
                const bool built = event.GetSubtitle(pic);
                pic.start_display_time = 0;
                pic.end_display_time = DisplayMs(text);
                if (built) {
                    SubPictureToAVSubtitle(pic, *sub);
                    *gotSubtitle = 1;
                }
                return bufSize;
            }
        } catch (const std::exception&) {
            FreeSubtitleRects(*sub);
            std::memset(sub, 0, sizeof *sub);
            *gotSubtitle = 0;
            // and on as plain text
        }
    }

    RenderPlainText(ctx, text, sub, gotSubtitle);
    return bufSize;
}

int TextSubtitleClose(AVCodecContext* ctx)
{
    if (TTextSubtitlePrivate* p = PrivateOf(ctx)) {
        delete static_cast<TSSaSubtitleFile*>(p->script);
        p->script = nullptr;
    }
    return 0;
}

const TOwnCodec TextSubtitlesCodec = {
    "Text subtitles", "Text subtitles", AVMEDIA_TYPE_SUBTITLE, CODEC_ID_TEXT,
    int(sizeof(TTextSubtitlePrivate)), TextSubtitleInit, TextSubtitleDecode, TextSubtitleClose, 0,
};

const TOwnCodec SsaSubtitlesCodec = {
    "SubStation Alpha (SSA/ASS)", "SubStation Alpha (SSA/ASS)", AVMEDIA_TYPE_SUBTITLE, CODEC_ID_SSA,
    int(sizeof(TTextSubtitlePrivate)), TextSubtitleInit, TextSubtitleDecode, TextSubtitleClose, 0,
};

// Numbered as every codec the original build did not know.
const TOwnCodec MovTextSubtitlesCodec = {
    "3GPP timed text",
    "3GPP timed text (MP4 mov_text)",
    AVMEDIA_TYPE_SUBTITLE,
    CodecID(kCodecIdFfmpegBase + AV_CODEC_ID_MOV_TEXT),
    int(sizeof(TTextSubtitlePrivate)),
    TimedTextInit,
    TimedTextDecode<MovTextSampleText>,
    TextSubtitleClose,
    0,
};

const TOwnCodec WebVttSubtitlesCodec = {
    "WebVTT",
    "WebVTT subtitles",
    AVMEDIA_TYPE_SUBTITLE,
    CodecID(kCodecIdFfmpegBase + AV_CODEC_ID_WEBVTT),
    int(sizeof(TTextSubtitlePrivate)),
    TimedTextInit,
    TimedTextDecode<WebVttPacketText>,
    TextSubtitleClose,
    0,
};

}  // namespace kf
