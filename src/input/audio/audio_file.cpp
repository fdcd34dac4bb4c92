/*
 * Opens one or more audio files through FFmpeg, decodes one chosen track and delivers it as
 * interleaved 16-bit samples at the wanted rate and channel count. The order of calls is
 * SetFileNames, Open, SelectTrack, then ReadSamples. ReadSamples pulls from a byte queue and,
 * while that runs dry, drives DecodeMore, which sends packets through ConsumeFrame and
 * AppendConverted into the resampler and on to the queue. The resampler sorts or mixes channels
 * into planes, converts the rate, applies a level-dependent gain and interleaves. A seek is just
 * noted by SetPosition and carried out by the next read, which also empties the queue, decoder and
 * resampler.
 */
#include "input/audio/audio_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/ffmpeg_io.h"
#include "input/audio/audio_play.h"
#include "platform/errors.h"
#include "platform/property_table.h"

namespace kf {

namespace {

// Starting size of the queue of converted samples, 4 MiB. SelectTrack lets it grow to 16 times
// this, 64 MiB; a write beyond that fails.
constexpr int kQueueBytes = 0x400000;
// How much of the start of a file is read when its extension names no demuxer. Open cuts the
// buffer down to what it really got, so a shorter file is probed whole.
constexpr int kProbeBytes = 0x40000;

void LogText(TSeverity severity, const QString& text) { LogEvent(severity, text); }

}  // namespace

// ---- compression curve ----------------------------------------------------------

const PropertyTable& TKnot::Table()
{
    using T = TKnot;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("in_dBLevel", &T::in_dBLevel, [](T& o, float v) { o.in_dBLevel = v; })
            .Value("GaindB", &T::GaindB, [](T& o, float v) { o.GaindB = v; })
            .Build();
    return table;
}

// A destination of another class is handed to the base class. Otherwise the two curve values are
// copied and nothing else of the collection item.
void TKnot::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TKnot*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    d->in_dBLevel = in_dBLevel;
    d->GaindB = GaindB;
}

// Replaces the curve by steps + 1 evenly spaced knots running from high down to low: Build(50, 0,
// -100) gives 0, -2, -4 and so on to -100. GainAt searches downwards, so high must not lie below
// low.
void TKnotArray::Build(int steps, float high, float low)
{
    Clear();
    // At least one step keeps the division below away from zero and guarantees two knots.
    if (steps < 1)
        steps = 1;
    for (int i = 0; i <= steps; ++i) {
        TKnot* k = AddItem();
        k->in_dBLevel = high + (low - high) * static_cast<float>(i) / static_cast<float>(steps);
        k->GaindB = 0;
    }
}

// The gain grows with the knot's index, not with its level, so it relies on the descending order
// Build makes. With 51 knots from 0 to -100 and maxGain 20, knot i gets 0.4 x i: nothing at 0, 10
// at -50, the full 20 at -100. Knots below minLevel get 0, and so does a lone knot, where n is 0.
void TKnotArray::ShapeGain(float minLevel, float maxGain)
{
    const int n = Count() - 1;
    for (int i = 0; i < Count(); ++i) {
        TKnot* k = GetItem(i);
        k->GaindB = (n > 0 && k->in_dBLevel >= minLevel)
                        ? static_cast<float>(i) * maxGain / static_cast<float>(n)
                        : 0.0f;
    }
}

// Finds the first knot at or below level and interpolates between it and the knot above. On the
// default curve a level of -3 lies between -2 (gain 0.4) and -4 (gain 0.8) and gives 0.6. Levels
// outside the curve take the gain of the nearer end; an empty curve gives 0.
float TKnotArray::GainAt(float level) const
{
    if (Count() == 0)
        return 0;
    const TKnot* first = GetItem(0);
    if (level >= first->in_dBLevel)
        return first->GaindB;
    for (int i = 1; i < Count(); ++i) {
        const TKnot* lo = GetItem(i);
        if (level >= lo->in_dBLevel) {
            const TKnot* hi = GetItem(i - 1);
            const float span = hi->in_dBLevel - lo->in_dBLevel;
            // Two knots on the same level would divide by zero; the later one's gain stands for
            // both.
            if (span <= 0)
                return lo->GaindB;
            return lo->GaindB + (level - lo->in_dBLevel) * (hi->GaindB - lo->GaindB) / span;
        }
    }
    return GetItem(Count() - 1)->GaindB;
}

// ---- resampler --------------------------------------------------------------------

TAv_audio_resampler::TAv_audio_resampler() : m_curve(std::make_unique<TKnotArray>())
{
    // The default curve raises quiet passages by up to 20 and leaves full scale alone. It has no
    // effect until m_compression is on.
    m_curve->Build(50, 0, -100);
    m_curve->ShapeGain(-100, 20);
    // Gives the speaker map a defined content before a codec or a decoded frame sets it.
    MapChannelsAC3(2);
}

TAv_audio_resampler::~TAv_audio_resampler() { Reset(); }

// Frees the rate converter and the plane memory and zeroes the format. With m_workChannels at 0,
// Process refuses to run until Init succeeds. The speaker map and the curve are kept, so an Init
// for the same input needs no new mapping.
void TAv_audio_resampler::Reset()
{
    swr_free(&m_swr);
    for (auto& p : m_in)
        std::vector<int16_t>().swap(p);
    for (auto& p : m_out)
        std::vector<int16_t>().swap(p);
    m_workChannels = 0;
    m_inChannels = m_outChannels = m_inRate = m_outRate = 0;
}

// Prepares for one input format and discards whatever the previous rate converter still held; a
// caller that wants that tail must first call Process with no input. On false the object is left
// reset.
bool TAv_audio_resampler::Init(int outChannels, int inChannels, int inRate, int outRate)
{
    Reset();
    if (outChannels < 1 || outChannels > 6 || inChannels < 1 || inRate <= 0 || outRate <= 0)
        return false;
    m_ratio = static_cast<float>(outRate) / static_cast<float>(inRate);
    m_inChannels = inChannels;
    m_outChannels = outChannels;
    // The planes carry the smaller channel count, because down-mixing happens before the rate
    // conversion and up-mixing after it. Six channels to two and two channels to six both convert
    // just two planes.
    m_workChannels = std::min(inChannels, outChannels);
    m_inRate = inRate;
    m_outRate = outRate;
    m_sameRate = inRate == outRate;
    if (!m_sameRate) {
        // One converter over all work planes; its delay holds what the old
        // pending frames held.
        m_swr = swr_alloc();
        // The same layout goes in and out, so the converter changes the rate alone and never
        // mixes; mixing is left to Process.
        AVChannelLayout layout;
        av_channel_layout_default(&layout, m_workChannels);
        bool ok = m_swr && av_opt_set_chlayout(m_swr, "in_chlayout", &layout, 0) >= 0 &&
                  av_opt_set_chlayout(m_swr, "out_chlayout", &layout, 0) >= 0 &&
                  av_opt_set_int(m_swr, "in_sample_rate", inRate, 0) >= 0 &&
                  av_opt_set_int(m_swr, "out_sample_rate", outRate, 0) >= 0 &&
                  av_opt_set_sample_fmt(m_swr, "in_sample_fmt", AV_SAMPLE_FMT_S16P, 0) >= 0 &&
                  av_opt_set_sample_fmt(m_swr, "out_sample_fmt", AV_SAMPLE_FMT_S16P, 0) >= 0 &&
                  av_opt_set_int(m_swr, "filter_size", 16, 0) >= 0 &&
                  av_opt_set_int(m_swr, "phase_shift", 10, 0) >= 0 &&
                  av_opt_set_int(m_swr, "linear_interp", 0, 0) >= 0 &&
                  av_opt_set_double(m_swr, "cutoff", 1.0, 0) >= 0 && swr_init(m_swr) >= 0;
        av_channel_layout_uninit(&layout);
        if (!ok) {
            Reset();
            return false;
        }
    }
    // The gain history starts over: Process moves m_gain away from 0 at a limited speed, so sound
    // after a new format or a seek begins unamplified. m_level is a placeholder until the first
    // block is measured.
    m_level = -60;
    m_gain = 0;
    return true;
}

// Upper bound of the frames one Process call can write, used to size its output. With rate
// conversion this can exceed what the input alone would give, since swr_get_out_samples also
// counts the samples held back from earlier calls. Its negative error codes are raised to 0, and
// 16 frames are added as slack.
int TAv_audio_resampler::MaxOutputFrames(int frames) const
{
    if (m_sameRate || !m_swr)
        return frames;
    const int n = swr_get_out_samples(m_swr, frames);
    return std::max(n, 0) + 16;
}

// Entry c of the map names the speaker of input channel c. The other entries are cleared first, so
// a longer earlier map leaves nothing behind. The list must not be longer than the map.
void TAv_audio_resampler::SetMap(std::initializer_list<uint8_t> speakers)
{
    std::fill(std::begin(m_map), std::end(m_map), SPK_NONE);
    int i = 0;
    for (uint8_t s : speakers)
        m_map[i++] = s;
}

namespace {
// Runs from the default branches before SetMap is reached, so a refused count leaves the earlier
// map standing.
[[noreturn]] void RefuseCount(const char* codec, int channels)
{
    throw Error(QStringLiteral("Unsupported number of input channel for %1 - %2")
                    .arg(QLatin1String(codec))
                    .arg(channels));
}
}  // namespace

void TAv_audio_resampler::MapChannelsWAV(int channels)
{
    switch (channels) {
    case 1: SetMap({SPK_C}); break;
    case 2: SetMap({SPK_L, SPK_R}); break;
    case 6: SetMap({SPK_L, SPK_R, SPK_C, SPK_LFE, SPK_LS, SPK_RS}); break;
    default: RefuseCount("WAV", channels);
    }
}

void TAv_audio_resampler::MapChannelsAAC(int channels)
{
    switch (channels) {
    case 1: SetMap({SPK_C}); break;
    case 2: SetMap({SPK_L, SPK_R}); break;
    case 3: SetMap({SPK_L, SPK_C, SPK_R}); break;
    case 4: SetMap({SPK_L, SPK_R, SPK_LS, SPK_RS}); break;
    case 5: SetMap({SPK_L, SPK_C, SPK_R, SPK_LS, SPK_RS}); break;
    case 6: SetMap({SPK_L, SPK_R, SPK_C, SPK_LFE, SPK_LS, SPK_RS}); break;
    default: RefuseCount("AAC", channels);
    }
}

// The Windows Media decoders share the AAC order and message.
void TAv_audio_resampler::MapChannelsAACLike(int channels) { MapChannelsAAC(channels); }

// The codec orders differ in where centre and LFE stand: six channels begin with the LFE here,
// have centre and LFE third and fourth in WAV and AAC, and centre second with LFE last in DTS.
// Only the count is checked, so the wrong table would swap speakers without an error.
void TAv_audio_resampler::MapChannelsAC3(int channels)
{
    switch (channels) {
    case 1: SetMap({SPK_C}); break;
    case 2: SetMap({SPK_L, SPK_R}); break;
    case 5: SetMap({SPK_L, SPK_C, SPK_R, SPK_LS, SPK_RS}); break;
    case 6: SetMap({SPK_LFE, SPK_L, SPK_C, SPK_R, SPK_LS, SPK_RS}); break;
    default: RefuseCount("AC3", channels);
    }
}

// DTS, Vorbis and the direct map share one order: centre second, LFE last.
void TAv_audio_resampler::MapChannelsCentreSecond(int channels, const char* name)
{
    switch (channels) {
    case 1: SetMap({SPK_C}); break;
    case 2: SetMap({SPK_L, SPK_R}); break;
    case 6: SetMap({SPK_L, SPK_C, SPK_R, SPK_LS, SPK_RS, SPK_LFE}); break;
    default: RefuseCount(name, channels);
    }
}

void TAv_audio_resampler::MapChannelsDTS(int channels) { MapChannelsCentreSecond(channels, "DTS"); }

void TAv_audio_resampler::MapChannelsVorbis(int channels)
{
    MapChannelsCentreSecond(channels, "VORBIS");
}

void TAv_audio_resampler::MapChannelsRA(int channels)
{
    switch (channels) {
    case 1: SetMap({SPK_C}); break;
    case 2: SetMap({SPK_L, SPK_R}); break;
    case 3: SetMap({SPK_L, SPK_C, SPK_R}); break;
    case 4: SetMap({SPK_L, SPK_R, SPK_LS, SPK_RS}); break;
    case 5: SetMap({SPK_L, SPK_C, SPK_R, SPK_LS, SPK_RS}); break;
    case 6: SetMap({SPK_L, SPK_C, SPK_R, SPK_LFE, SPK_LS, SPK_RS}); break;
    default: RefuseCount("RA", channels);
    }
}

void TAv_audio_resampler::MapChannelsDirect(int channels)
{
    MapChannelsCentreSecond(channels, "Direct");
}

// Returns true once the codec's own order is set, and throws when that codec has no order for the
// count. False means the codec is not listed and the map is unchanged, whatever it held before.
bool TAv_audio_resampler::MapChannelsByCodec(CodecID codec, int channels)
{
    switch (codec) {
    case CODEC_ID_AAC:
    case CODEC_ID_MPEG4AAC: MapChannelsAAC(channels); return true;
    case CODEC_ID_WMAV1:
    case CODEC_ID_WMAV2:
    case CODEC_ID_WMAPRO:
    case CODEC_ID_WMAVOICE: MapChannelsAACLike(channels); return true;
    case CODEC_ID_AC3: MapChannelsAC3(channels); return true;
    case CODEC_ID_DTS: MapChannelsDTS(channels); return true;
    case CODEC_ID_VORBIS: MapChannelsVorbis(channels); return true;
    case CODEC_ID_RA_144:
    case CODEC_ID_RA_288:
    case CODEC_ID_COOK: MapChannelsRA(channels); return true;
    case CODEC_ID_PCM_S16LE:
    case CODEC_ID_PCM_S16BE: MapChannelsWAV(channels); return true;
    default: return false;
    }
}

// Takes the speakers from the decoder's layout, which is more exact than a guess by codec. A
// layout without named channels returns false and leaves the map alone. Back and side pairs both
// count as surrounds, and channels past the sixth are not looked at.
bool TAv_audio_resampler::MapChannelsFromLayout(const AVChannelLayout& layout)
{
    if (layout.order != AV_CHANNEL_ORDER_NATIVE && layout.order != AV_CHANNEL_ORDER_CUSTOM)
        return false;
    uint8_t map[6] = {};
    const int n = std::min(layout.nb_channels, 6);
    for (int i = 0; i < n; ++i) {
        switch (av_channel_layout_channel_from_index(&layout, i)) {
        case AV_CHAN_FRONT_CENTER: map[i] = SPK_C; break;
        case AV_CHAN_FRONT_LEFT: map[i] = SPK_L; break;
        case AV_CHAN_FRONT_RIGHT: map[i] = SPK_R; break;
        case AV_CHAN_BACK_LEFT:
        case AV_CHAN_SIDE_LEFT: map[i] = SPK_LS; break;
        case AV_CHAN_BACK_RIGHT:
        case AV_CHAN_SIDE_RIGHT: map[i] = SPK_RS; break;
        case AV_CHAN_LOW_FREQUENCY: map[i] = SPK_LFE; break;
        default: map[i] = SPK_NONE; break;
        }
    }
    std::copy(std::begin(map), std::end(map), std::begin(m_map));
    return true;
}

namespace {

// Speaker order of the planes for W work channels.
const uint8_t* PlaneOrder(int w)
{
    // These orders serve the work planes and the interleaved output alike, and the mixing formulas
    // in Process write to planes by these positions, so the two must change together. w has to be
    // 1 to 6: Init ensures it for Process, OutputSpeakers by clamping.
    static const uint8_t o1[] = {SPK_C};
    static const uint8_t o2[] = {SPK_L, SPK_R};
    static const uint8_t o3[] = {SPK_L, SPK_C, SPK_R};
    static const uint8_t o4[] = {SPK_L, SPK_R, SPK_LS, SPK_RS};
    static const uint8_t o5[] = {SPK_L, SPK_C, SPK_R, SPK_LS, SPK_RS};
    static const uint8_t o6[] = {SPK_L, SPK_C, SPK_R, SPK_LS, SPK_RS, SPK_LFE};
    static const uint8_t* const all[] = {o1, o2, o3, o4, o5, o6};
    return all[w - 1];
}

}  // namespace

const uint8_t* TAv_audio_resampler::OutputSpeakers(int channels)
{
    return PlaneOrder(std::clamp(channels, 1, 6));
}

namespace {
// The surrounds are reported as the side pair, so six channels give the mask 0x60F, which FFmpeg
// knows as 5.1(side).
uint64_t SpeakerMask(uint8_t speaker)
{
    switch (speaker) {
        case SPK_C: return AV_CH_FRONT_CENTER;
        case SPK_L: return AV_CH_FRONT_LEFT;
        case SPK_R: return AV_CH_FRONT_RIGHT;
        case SPK_LS: return AV_CH_SIDE_LEFT;
        case SPK_RS: return AV_CH_SIDE_RIGHT;
        case SPK_LFE: return AV_CH_LOW_FREQUENCY;
        default: return 0;
    }
}
}  // namespace

// A mask tells which speakers are present but not the order they are interleaved in;
// OutputChannelOf translates between the two.
uint64_t TAv_audio_resampler::OutputLayoutMask(int channels)
{
    const int n = std::clamp(channels, 1, 6);
    const uint8_t* speakers = OutputSpeakers(n);
    uint64_t mask = 0;
    for (int i = 0; i < n; ++i)
        mask |= SpeakerMask(speakers[i]);
    return mask;
}

// Turns a position in the order Process writes into the position the same speaker has in the
// mask's order. An index outside the channel count comes back unchanged.
int TAv_audio_resampler::OutputChannelOf(int channels, int index)
{
    const int n = std::clamp(channels, 1, 6);
    if (index < 0 || index >= n)
        return index;
    // In the mask's order a channel comes after every speaker of a lower bit.
    const uint64_t mask = OutputLayoutMask(n);
    const uint64_t own = SpeakerMask(OutputSpeakers(n)[index]);
    // own - 1 has all bits below the speaker's bit set, so the count is the number of speakers
    // ahead of it. With six channels the centre, index 1 with bit 0x4, has left and right below it
    // and moves to 2; the LFE at index 5 moves to 3.
    return av_popcount64(mask & (own - 1));
}

// Sorts or mixes interleaved input into planes, converts the rate, applies the gain and
// interleaves into out; returns the frames written. The caller must give out room for
// MaxOutputFrames(frames) frames of all output channels. No input (0 frames or null) drains the
// rate converter and gives 0 when the rates are equal. Input can also give 0 while the converter
// is still filling.
int TAv_audio_resampler::Process(int16_t* out, const int16_t* in, int frames)
{
    const int I = m_inChannels, O = m_outChannels, W = m_workChannels;
    if (W == 0)
        throw Error(QStringLiteral("Audio resampler not initialised"));
    // Init accepts more input channels than this, but dest below has room for six.
    if (I < 1 || I > 6)
        throw Error(QStringLiteral("unsupported channel count"));
    // Up-mixing is written for one channel to any count and for two to six. Two channels to three,
    // for instance, end here.
    if (O > W && !(W == 1 || (W == 2 && O == 6)))
        throw Error(QStringLiteral("Not implemented"));
    if (frames < 0 || (frames > 0 && !in))
        frames = 0;

    for (int w = 0; w < W; ++w)
        m_in[w].resize(static_cast<size_t>(frames));

    if (frames > 0 && I == W) {
        // Input order for up to 5 channels, unless the map names exactly the
        // speakers of the plane order (then they go to their planes); 6
        // channels always go through the map.
        int dest[6];
        bool reorder = W == 6;
        if (W >= 2) {
            const uint8_t* order = PlaneOrder(W);
            // dest[c] is the plane of input channel c, or -1 when its speaker has none. The match
            // must be one to one: two channels on one plane would lose one of them and leave
            // another plane silent. Three channels mapped L, R, C go to planes 0, 2, 1, because
            // the plane order is L, C, R.
            bool permutation = true;
            for (int c = 0; c < I; ++c) {
                dest[c] = -1;
                for (int w = 0; w < W; ++w)
                    if (order[w] == m_map[c])
                        dest[c] = w;
                if (dest[c] < 0)
                    permutation = false;
                for (int d = 0; d < c; ++d)
                    if (dest[d] == dest[c])
                        permutation = false;
            }
            if (W < 6)
                reorder = permutation;
        }
        if (reorder) {
            // The resize above keeps samples of the previous block, so a plane that receives no
            // channel has to be silenced here.
            for (int w = 0; w < W; ++w)
                std::fill(m_in[w].begin(), m_in[w].end(), int16_t(0));
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < I; ++c)
                    if (dest[c] >= 0)
                        m_in[dest[c]][f] = in[f * I + c];
        } else {
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < I; ++c)
                    m_in[c][f] = in[f * I + c];
        }
    } else if (frames > 0) {
        // Down-mix: each input sample by its speaker; missing speakers are 0.
        for (int f = 0; f < frames; ++f) {
            // Samples are gathered by speaker, so the formulas below do not depend on the input
            // order. If two channels name the same speaker, the later one counts.
            int s[9] = {};
            for (int c = 0; c < I; ++c)
                if (m_map[c] < 9)
                    s[m_map[c]] = in[f * I + c];
            const int L = s[SPK_L], R = s[SPK_R], C = s[SPK_C], Ls = s[SPK_LS], Rs = s[SPK_RS],
                      LFE = s[SPK_LFE];
            // Reached only when the input has more channels than the output. In each case the
            // weights of an output channel add up to its divisor (2 + 2 + 2 + 1 = 7 for stereo),
            // so even full scale on all speakers stays within 16 bits and needs no clamping.
            switch (W) {
            case 1: m_in[0][f] = static_cast<int16_t>((L + R) / 4 + C / 2); break;
            case 2:
                m_in[0][f] = static_cast<int16_t>((2 * (L + C + LFE) + Ls) / 7);
                m_in[1][f] = static_cast<int16_t>((2 * (R + C + LFE) + Rs) / 7);
                break;
            case 3:
                m_in[0][f] = static_cast<int16_t>((3 * L + Ls + LFE) / 5);
                m_in[1][f] = static_cast<int16_t>(C);
                m_in[2][f] = static_cast<int16_t>((3 * R + Rs + LFE) / 5);
                break;
            case 4:
                m_in[0][f] = static_cast<int16_t>((2 * (L + C) + LFE) / 5);
                m_in[1][f] = static_cast<int16_t>((2 * (R + C) + LFE) / 5);
                m_in[2][f] = static_cast<int16_t>(Ls);
                m_in[3][f] = static_cast<int16_t>(Rs);
                break;
            case 5:
                m_in[0][f] = static_cast<int16_t>((2 * L + LFE) / 3);
                m_in[1][f] = static_cast<int16_t>(C);
                m_in[2][f] = static_cast<int16_t>((2 * R + LFE) / 3);
                m_in[3][f] = static_cast<int16_t>(Ls);
                m_in[4][f] = static_cast<int16_t>(Rs);
                break;
            }
        }
    }

    // Rate conversion.
    int n = frames;
    int16_t* planes[6] = {};
    if (m_sameRate) {
        // Without rate conversion the planes are the input buffers themselves. The gain below then
        // changes them in place, which does no harm because the next call refills them.
        for (int w = 0; w < W; ++w)
            planes[w] = m_in[w].data();
    } else {
        const int cap = MaxOutputFrames(frames);
        const uint8_t* inPlanes[6] = {};
        uint8_t* outPlanes[6] = {};
        for (int w = 0; w < W; ++w) {
            m_out[w].resize(static_cast<size_t>(cap));
            inPlanes[w] = reinterpret_cast<const uint8_t*>(m_in[w].data());
            outPlanes[w] = reinterpret_cast<uint8_t*>(m_out[w].data());
            planes[w] = m_out[w].data();
        }
        // swr_convert takes null input as the request to give up the samples it still holds, which
        // is how the end of a stream gets out.
        n = swr_convert(m_swr, outPlanes, cap, frames > 0 ? inPlanes : nullptr, frames);
        if (n < 0)
            throw Error(QStringLiteral("Audio rate conversion failed"));
    }
    // Also protects the level measurement below from dividing by zero.
    if (n == 0)
        return 0;

    // One level and one gain are worked out per call and applied to the whole block, so the block
    // size decides how finely the gain moves.
    if (m_compression) {
        int16_t* const* saved = planes;
        int64_t sum = 0;
        for (int f = 0; f < n; ++f) {
            int a = 0;
            for (int w = 0; w < W; ++w)
                a += std::abs(static_cast<int>(saved[w][f]));
            a /= W;
            sum += static_cast<int64_t>(a) * a;
        }
        const double m = static_cast<double>(sum) / n;
        // The level is relative to full scale: a steady amplitude of 3277, a tenth of 32768, gives
        // about -20. Silence would need the logarithm of 0 and is set to -100, the bottom of the
        // default curve.
        m_level = m > 0 ? static_cast<float>(10.0 * std::log10(m / (32768.0 * 32768.0))) : -100.0f;
        const float target = m_curve->GainAt(m_level);
        const float t = static_cast<float>(n) / static_cast<float>(m_outRate);
        // t is the block's length in seconds, which makes m_maxRise and m_maxFall limits per
        // second whatever the block size. A block of 4800 frames at 48000 Hz lasts 0.1 s, so the
        // gain can climb by at most a tenth of m_maxRise.
        m_gain = std::clamp(target, m_gain - m_maxFall * t, m_gain + m_maxRise * t);
        const double factor = std::pow(10.0, m_gain / 10.0);
        if (factor != 1.0) {
            for (int w = 0; w < W; ++w)
                for (int f = 0; f < n; ++f) {
                    // The product is clamped before it is narrowed, so an amplified peak clips
                    // instead of wrapping round to the opposite sign.
                    const long v = std::lround(saved[w][f] * factor);
                    saved[w][f] = static_cast<int16_t>(std::clamp(v, -32767L, 32767L));
                }
        }
    }

    // Interleave, up-mixing where the output has more channels.
    if (O == W) {
        for (int f = 0; f < n; ++f)
            for (int w = 0; w < W; ++w)
                out[f * O + w] = planes[w][f];
    } else if (W == 1) {
        // Divisors by output channel count, each row in the order of PlaneOrder. A mono sample of
        // 1000 spread over three channels becomes 250, 500, 250. Rows 0 and 1 are not used, since
        // one channel to one takes the branch above.
        static const int div[7][6] = {
            {}, {}, {1, 1}, {4, 2, 4}, {2, 2, 8, 8}, {5, 2, 5, 10, 10}, {5, 2, 5, 10, 10, 3}};
        for (int f = 0; f < n; ++f) {
            const int x = planes[0][f];
            for (int c = 0; c < O; ++c)
                out[f * O + c] = static_cast<int16_t>(x / div[O][c]);
        }
    } else {  // 2 -> 6
        for (int f = 0; f < n; ++f) {
            const int L = planes[0][f], R = planes[1][f];
            // The order is L, C, R, LS, RS, LFE, as in PlaneOrder(6). Left and right both at 3000
            // give 1000, 3000, 1000, 300, 300, 1500.
            int16_t* o = out + f * 6;
            o[0] = static_cast<int16_t>(L / 3);
            o[1] = static_cast<int16_t>((L + R) / 2);
            o[2] = static_cast<int16_t>(R / 3);
            o[3] = static_cast<int16_t>(L / 10);
            o[4] = static_cast<int16_t>(R / 10);
            o[5] = static_cast<int16_t>((L + R) / 4);
        }
    }
    return n;
}

// ---- tracks -------------------------------------------------------------------------

const PropertyTable& TAvAudioTrack::Table()
{
    using T = TAvAudioTrack;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("SampleRate", &T::SampleRate, [](T& o, uint32_t v) { o.SampleRate = v; })
            .Value("SampleType", &T::SampleType, [](T& o, int8_t v) { o.SampleType = v; })
            .Value("Bitrate", &T::Bitrate, [](T& o, int32_t v) { o.Bitrate = v; })
            .Value("Description", &T::Description, [](T& o, const QString& v) { o.Description = v; })
            .Value("ChannelCount", &T::ChannelCount, [](T& o, uint8_t v) { o.ChannelCount = v; })
            .Value("StreamIndex", &T::StreamIndex, [](T& o, uint8_t v) { o.StreamIndex = v; })
            .Value("SelectForPlay", &T::SelectForPlay, [](T& o, bool v) { o.SelectForPlay = v; })
            .Build();
    return table;
}

// Copies the same properties Table lists, so a new one has to be added in both places.
// decoder_open is left out: it describes this track's decoder, which a copy does not have.
void TAvAudioTrack::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TAvAudioTrack*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    d->SampleRate = SampleRate;
    d->SampleType = SampleType;
    d->Bitrate = Bitrate;
    d->Description = Description;
    d->ChannelCount = ChannelCount;
    d->StreamIndex = StreamIndex;
    d->SelectForPlay = SelectForPlay;
}

// ---- the file ----------------------------------------------------------------------

const PropertyTable& TAVAudioFile::Table()
{
    using T = TAVAudioFile;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Collection("AudioStreams", [](T& o) -> TCollection& { return o.AudioStreams(); })
            .Value("enable_compression", &T::enable_compression, &T::Setenable_compression)
            .Build();
    return table;
}

TAVAudioFile::TAVAudioFile()
    : m_reading(std::make_unique<TFileCluster>()),
      m_names(std::make_unique<TFileCluster>()),
      m_tracks(std::make_unique<TAvAudioTrackCollection>(this)),
      m_resampler(std::make_unique<TAv_audio_resampler>()),
      m_alive(std::make_shared<TAVAudioFile*>(this))
{
}

// Playback is ended and joined first, because it may still use the decoder, queue and context that
// are freed afterwards. Resetting m_alive before the teardown lets weak references to it expire
// while the object is still whole.
TAVAudioFile::~TAVAudioFile()
{
    StopPlay();
    WaitForPlayEnd(5000);
    StopAndJoin();
    m_alive.reset();
    EndDecoding();
    Close();
}

// Takes names separated by "|", each optionally in double quotes: "a b.mp3" | c.mp3 gives two
// files. Blanks outside the quotes are dropped, those inside kept, and empty parts skipped. A file
// already open is not touched; the new names count from the next Open.
void TAVAudioFile::SetFileNames(const QString& names)
{
    QStringList list;
    for (QString part : names.split(QLatin1Char('|'))) {
        part = part.trimmed();
        if (part.size() >= 2 && part.startsWith(QLatin1Char('"')) && part.endsWith(QLatin1Char('"')))
            part = part.mid(1, part.size() - 2);
        if (!part.isEmpty())
            list << part;
    }
    // m_names keeps what was asked for, while m_reading holds what is really read and is filled
    // again by Open.
    m_reading->Clear();
    m_names->Clear();
    m_names->LoadFromList(list);
}

// Returns false when no file was open. The decoders are closed in either case, while the track
// list and the sample queue stay.
bool TAVAudioFile::Close()
{
    CloseDecoders();
    if (!m_ctx && !m_opened)
        return false;
    if (m_ctx)
        CloseAvInput(m_ctx);
    m_opened = false;
    return true;
}

// Also forgets the last frame format. With no m_frameLayout, ConsumeFrame treats the next frame as
// a new format and builds m_toS16 again.
void TAVAudioFile::CloseDecoders()
{
    m_decoder.reset();
    for (int i = 0; i < m_tracks->Count(); ++i)
        m_tracks->GetItem(i)->decoder_open = false;
    m_decodersOpen = false;
    swr_free(&m_toS16);
    m_frameFormat = -1;
    m_frameRate = 0;
    if (m_frameLayout) {
        av_channel_layout_uninit(m_frameLayout.get());
        m_frameLayout.reset();
    }
}

// Ends playback, drops everything of the previous file, picks a demuxer and lists the audio
// streams as tracks. No track is selected afterwards, so SelectTrack must follow before
// ReadSamples can deliver. Failures are logged and return false.
bool TAVAudioFile::Open()
{
    if (m_playing) {
        StopPlay();
        WaitForPlayEnd(5000);
    }
    StopAndJoin();
    // Frees the queue too, so samples of the old file cannot come out of the new one.
    EndDecoding();
    Close();
    m_tracks->Clear();
    m_hasAudio = m_hasVideo = m_hasSubtitles = m_hasData = m_hasOther = false;
    m_duration = 0;
    m_selectedTrack = m_selectedStream = -1;

    if (m_names->Count() == 0) {
        LogText(EVT_ERROR, QStringLiteral("Audio file: no file to open"));
        return false;
    }
    const QString first = m_names->ItemAs<TFileAtom>(0)->FileName();

    // The demuxer: by extension, else by probing the first bytes.
    m_iformat = FindInputFormatByExtension(QFileInfo(first).suffix());
    if (!m_iformat) {
        QByteArray head;
        try {
            auto probe = m_names->OpenReadStream();
            head.resize(kProbeBytes);
            const int64_t got = probe->Read(head.data(), kProbeBytes);
            head.resize(static_cast<int>(std::max<int64_t>(got, 0)));
        } catch (const Error& e) {
            LogText(EVT_ERROR, e.message());
            return false;
        }
        // The size is taken before the padding is added: FFmpeg's probing may read past the data
        // and wants zero bytes there, but they must not count as file content.
        const int size = static_cast<int>(head.size());
        head.append(QByteArray(AVPROBE_PADDING_SIZE, '\0'));
        const QByteArray name = first.toUtf8();
        AVProbeData pd{};
        pd.filename = name.constData();
        pd.buf = reinterpret_cast<unsigned char*>(head.data());
        pd.buf_size = size;
        int score = 0;
        m_iformat = ProbeInputFormat(&pd, true, &score);
    }
    if (!m_iformat) {
        LogText(EVT_ERROR, QStringLiteral("Audio file: no demuxer for \"%1\"").arg(first));
        return false;
    }

    // An IFO describes a DVD title set whose streams lie in VOB files, so the reading list is
    // built from the title set rather than from the names given.
    if (QLatin1String(m_iformat->name) == QLatin1String("IFO/VOB/BUP"))
        m_reading->LoadTitleSetVobs(first, false);
    else
        m_reading->Assign(*m_names);

    AvFormatContextPtr ctx;
    QString error;
    try {
        m_lastResult = OpenAvInput(m_reading->OpenReadStream(), first, m_iformat, ctx, &error);
    } catch (const Error& e) {
        // An exception while opening is turned into an error code, so both kinds of failure end in
        // the one branch below.
        m_lastResult = AVERROR(EIO);
        error = e.message();
    }
    if (m_lastResult < 0 || !ctx) {
        LogText(EVT_ERROR, QStringLiteral("Audio file: cannot open \"%1\": %2").arg(first, error));
        return false;
    }
    // The context is held as a raw pointer from here on and has to be released through
    // CloseAvInput.
    m_ctx = ctx.release();
    m_lastResult = avformat_find_stream_info(m_ctx, nullptr);
    if (m_lastResult < 0) {
        LogText(EVT_ERROR, QStringLiteral("Audio file: no stream information in \"%1\"").arg(first));
        CloseAvInput(m_ctx);
        return false;
    }
    m_opened = true;
    // In microseconds. An unknown duration is negative in FFmpeg and becomes 0, which lets an
    // audio stream supply one below.
    m_duration = m_ctx->duration > 0 ? m_ctx->duration : 0;

    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
        const AVStream* st = m_ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: m_hasVideo = true; break;
        case AVMEDIA_TYPE_AUDIO: {
            m_hasAudio = true;
            TAvAudioTrack* t = m_tracks->AddItem();
            t->StreamIndex = static_cast<uint8_t>(i);
            t->ChannelCount = static_cast<uint8_t>(std::clamp(par->ch_layout.nb_channels, 0, 255));
            t->Bitrate = static_cast<int32_t>(std::clamp<int64_t>(par->bit_rate, 0, INT32_MAX));
            t->SampleRate = static_cast<uint32_t>(std::max(par->sample_rate, 0));
            t->SampleType = static_cast<int8_t>(par->format);
            t->Description = GetStreamDescription(static_cast<int>(i));
            // The first audio stream that knows its length fills in for the container: 480000
            // ticks of 1/48000 s become 10000000.
            if (m_duration == 0 && st->duration != AV_NOPTS_VALUE && st->duration > 0)
                m_duration = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
            break;
        }
        case AVMEDIA_TYPE_DATA: m_hasData = true; break;
        case AVMEDIA_TYPE_SUBTITLE: m_hasSubtitles = true; break;
        default: m_hasOther = true; break;
        }
    }
    return true;
}

// Fills a temporary codec context from the stream's parameters, without opening a decoder, and
// lets FFmpeg word the summary. Returns an empty text when that fails.
QString TAVAudioFile::GetStreamDescription(int streamIndex) const
{
    if (!m_ctx || streamIndex < 0 || streamIndex >= static_cast<int>(m_ctx->nb_streams))
        return QStringLiteral("Not a valid stream");
    AVCodecContext* c = avcodec_alloc_context3(nullptr);
    if (!c)
        return {};
    QString text;
    if (avcodec_parameters_to_context(c, m_ctx->streams[streamIndex]->codecpar) >= 0) {
        char buf[4096];
        avcodec_string(buf, sizeof buf, c, 0);
        text = QString::fromUtf8(buf);
    }
    avcodec_free_context(&c);
    return text;
}

// Opens the decoder of one track and readies the resampler and queue for reading from the start.
// Refused during playback or without an open file; a negative index means the first track. The
// SelectForPlay marks are set before the decoder is tried, so they stay even when it cannot be
// opened.
bool TAVAudioFile::SelectTrack(int index)
{
    if (m_playing || !m_ctx)
        return false;
    if (index < 0)
        index = 0;
    if (index >= m_tracks->Count())
        return false;
    for (int i = 0; i < m_tracks->Count(); ++i)
        m_tracks->GetItem(i)->SelectForPlay = i == index;
    CloseDecoders();
    TAvAudioTrack* track = m_tracks->GetItem(index);
    const AVStream* st = m_ctx->streams[track->StreamIndex];
    m_codec = FromAVCodecID(st->codecpar->codec_id);
    const TDecoderChoice choice = FindDecoder(m_codec);
    if (!choice) {
        LogText(EVT_ERROR, QStringLiteral("Audio file: no decoder for %1").arg(track->Description));
        return false;
    }
    AVDictionary* options = nullptr;
    // The thread count is an FFmpeg option, so it is passed just to decoders that come from there.
    if (choice.ffmpeg)
        av_dict_set_int(&options, "threads", decoder_threads, 0);
    QString error;
    m_decoder = OpenDecoder(choice, st->codecpar, &error, choice.ffmpeg ? &options : nullptr);
    // FFmpeg leaves options it did not use in the dictionary, so it is freed whether or not the
    // decoder opened.
    av_dict_free(&options);
    if (!m_decoder) {
        LogText(EVT_ERROR, QStringLiteral("Audio file: cannot open the decoder: %1").arg(error));
        CloseDecoders();
        return false;
    }
    track->decoder_open = true;
    m_decodersOpen = true;
    m_selectedTrack = index;
    m_selectedStream = track->StreamIndex;

    // Parameters the container does not know yet come with the first frame.
    m_resampler->Reset();
    if (track->ChannelCount > 0 && track->SampleRate > 0) {
        if (!m_resampler->Init(output_channels, track->ChannelCount,
                               static_cast<int>(track->SampleRate), output_rate)) {
            LogText(EVT_ERROR, QStringLiteral("Audio file: cannot convert %1 Hz to %2 Hz")
                                   .arg(track->SampleRate)
                                   .arg(output_rate));
            CloseDecoders();
            return false;
        }
        try {
            m_resampler->MapChannelsByCodec(m_codec, track->ChannelCount);
        } catch (const Error& e) {
            LogText(EVT_ERROR, e.message());
            CloseDecoders();
            return false;
        }
    }
    if (!m_queue) {
        // The element size is 1, so sizes given to this queue are bytes, not samples. The queue is
        // kept from track to track and emptied below.
        m_queue = av_fifo_alloc2(kQueueBytes, 1, AV_FIFO_FLAG_AUTO_GROW);
        if (!m_queue)
            throw Error(QStringLiteral("Out of memory"));
        av_fifo_auto_grow_limit(m_queue, 16 * kQueueBytes);
    }
    av_fifo_reset2(m_queue);
    m_position = m_requestedPosition = 0;
    // A track chosen after another was read starts at the beginning too.
    m_seekPending = m_readFrom;
    m_inputEnded = m_drained = false;
    return true;
}

// Notes a new position in microseconds; negative times mean the start. The seek itself waits for
// the next ReadSamples, so the demuxer and decoder are not disturbed from here.
void TAVAudioFile::SetPosition(int64_t time)
{
    if (time < 0)
        time = 0;
    std::unique_lock<std::mutex> lock(m_playLock, std::defer_lock);
    if (m_playing)
        lock.lock();
    // While a seek is pending m_position is out of date, so a new request is then stored even if
    // the times match.
    if (time == m_position && !m_seekPending)
        return;
    m_requestedPosition = time;
    m_seekPending = true;
}

// Moves the demuxer and clears everything decoded before the move. The request is cleared first,
// so a failing seek is logged once and not repeated; the position is then still taken as the
// requested one.
void TAVAudioFile::DoSeek()
{
    m_seekPending = false;
    if (!m_ctx || m_ctx->nb_streams == 0)
        return;
    const int index = (m_selectedStream >= 0 && m_selectedStream < static_cast<int>(m_ctx->nb_streams))
                          ? m_selectedStream
                          : 0;
    const AVStream* st = m_ctx->streams[index];
    // From microseconds to the stream's own ticks: 2500000 becomes 225000 with a time base of
    // 1/90000.
    const int64_t ts = av_rescale_q(m_requestedPosition, AV_TIME_BASE_Q, st->time_base);
    m_lastResult = av_seek_frame(m_ctx, index, ts, 0);
    // At position 0 a later SelectTrack needs no further seek, unless packets are read in the
    // meantime.
    m_readFrom = m_requestedPosition != 0;
    if (m_lastResult < 0)
        LogText(EVT_WARNING, QStringLiteral("Audio file: seek to %1 failed").arg(AvTimeToStr(m_requestedPosition)));
    m_position = m_requestedPosition;
    // Nothing from before the seek may come out after it.
    if (m_queue)
        av_fifo_reset2(m_queue);
    // Also brings a decoder that was drained at the end of the file back to accepting packets.
    if (m_decoder)
        m_decoder->Flush();
    // The same format is set up again to drop samples held in the rate converter. The speaker map
    // survives Init, so it need not be set anew.
    const int inCh = m_resampler->InChannels(), inRate = m_resampler->InRate();
    if (inCh > 0 && inRate > 0)
        m_resampler->Init(output_channels, inCh, inRate, output_rate);
    m_inputEnded = m_drained = false;
}

// Runs decoded samples through the resampler into the queue; null with 0 frames fetches what the
// rate converter still holds. Process writes the channel count given to Init, so output_channels
// must not change between that Init and this call.
void TAVAudioFile::AppendConverted(const int16_t* in, int frames)
{
    const int cap = m_resampler->MaxOutputFrames(frames);
    m_converted.resize(static_cast<size_t>(cap) * static_cast<size_t>(output_channels));
    const int n = m_resampler->Process(m_converted.data(), in, frames);
    // Two bytes per sample. The write fails once the queue would pass its growth limit, which ends
    // decoding with an exception instead of dropping sound.
    if (n > 0 && av_fifo_write(m_queue, m_converted.data(), static_cast<size_t>(n) * output_channels * 2) < 0)
        throw Error(QStringLiteral("Audio sample queue overflow"));
}

// Turns one decoded frame into interleaved 16-bit samples and passes them on. Converters are
// rebuilt when layout, rate or sample format differ from the previous frame; frames without
// channels, rate or samples are ignored.
void TAVAudioFile::ConsumeFrame(AVFrame* frame)
{
    const int channels = frame->ch_layout.nb_channels;
    const int rate = frame->sample_rate;
    if (channels <= 0 || rate <= 0 || frame->nb_samples <= 0)
        return;
    const bool layoutChanged =
        !m_frameLayout || av_channel_layout_compare(m_frameLayout.get(), &frame->ch_layout) != 0;
    if (layoutChanged || rate != m_frameRate || frame->format != m_frameFormat) {
        // A new format (DVD audio switching between 2.0 and 5.1, say): what
        // the converter holds goes out first, then everything restarts.
        if (channels != m_resampler->InChannels() || rate != m_resampler->InRate()) {
            // Must come before Init, which throws away the converter's delay. Without
            // m_frameLayout no frame has passed since the decoder was opened, so there is nothing
            // to fetch.
            if (m_resampler->InChannels() > 0 && m_frameLayout)
                AppendConverted(nullptr, 0);
            if (!m_resampler->Init(output_channels, channels, rate, output_rate))
                throw Error(QStringLiteral("Audio file: cannot convert %1 Hz to %2 Hz").arg(rate).arg(output_rate));
        }
        if (layoutChanged) {
            // The codec's order comes first as a fallback; the frame's layout then replaces it
            // when it names its channels.
            m_resampler->MapChannelsByCodec(m_codec, channels);
            m_resampler->MapChannelsFromLayout(frame->ch_layout);
        }
        swr_free(&m_toS16);
        // Layout and rate are equal on both sides, so this step changes the sample format and
        // interleaves, nothing more. It holds no samples back and gives as many frames as it gets.
        if (swr_alloc_set_opts2(&m_toS16, &frame->ch_layout, AV_SAMPLE_FMT_S16, rate,
                                &frame->ch_layout, static_cast<AVSampleFormat>(frame->format), rate,
                                0, nullptr) < 0 ||
            swr_init(m_toS16) < 0) {
            swr_free(&m_toS16);
            throw Error(QStringLiteral("Audio file: cannot convert the decoded samples"));
        }
        // make_unique zeroes the new layout, which matters because av_channel_layout_copy releases
        // the old content of its destination first.
        if (!m_frameLayout)
            m_frameLayout = std::make_unique<AVChannelLayout>();
        else
            av_channel_layout_uninit(m_frameLayout.get());
        av_channel_layout_copy(m_frameLayout.get(), &frame->ch_layout);
        m_frameRate = rate;
        m_frameFormat = frame->format;
    }
    m_s16.resize(static_cast<size_t>(frame->nb_samples) * channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m_s16.data())};
    const int n = swr_convert(m_toS16, out, frame->nb_samples,
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n > 0)
        AppendConverted(m_s16.data(), n);
}

// Empties the decoder before the rate converter, since the decoder's last frames still have to
// pass through it.
void TAVAudioFile::FlushAtEnd()
{
    if (m_decoder) {
        AvFramePtr frame = MakeAvFrame();
        // A null packet tells the decoder that the input has ended and makes it hand out the
        // frames it kept.
        m_decoder->SendPacket(nullptr);
        while (m_decoder->ReceiveFrame(frame.get()) == 0) {
            ConsumeFrame(frame.get());
            av_frame_unref(frame.get());
        }
    }
    if (m_resampler->InChannels() > 0 && m_frameLayout)
        AppendConverted(nullptr, 0);
}

// Handles one packet of the selected stream, or the end of the input. True means progress, not
// that samples were queued, since a packet may give none. False means nothing further can come
// until a seek or a new track.
bool TAVAudioFile::DecodeMore()
{
    if (m_drained || !m_ctx || !m_decoder)
        return false;
    AvPacketPtr packet = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    for (;;) {
        const int r = ReadAvFrame(m_ctx, packet.get());
        m_readFrom = true;
        if (r < 0) {
            if (r != AVERROR_EOF)
                LogText(EVT_DEBUG, QStringLiteral("Audio file: read stopped (%1)").arg(r));
            // A read error ends the track just like the real end of file. m_drained is set after
            // the flush, so the next call returns false.
            m_inputEnded = true;
            FlushAtEnd();
            m_drained = true;
            return true;
        }
        if (packet->stream_index != m_selectedStream) {
            av_packet_unref(packet.get());
            continue;
        }
        // The position follows the packets read and so runs ahead of the samples delivered by
        // whatever lies in the queue. A packet without a time stamp leaves it as it was.
        if (packet->pts != AV_NOPTS_VALUE)
            m_position = av_rescale_q(packet->pts, m_ctx->streams[m_selectedStream]->time_base,
                                      AV_TIME_BASE_Q);
        // EAGAIN means the decoder wants its finished frames collected before it takes more. They
        // are fetched below and the same packet is offered once more; other results leave after
        // the first pass.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int s = m_decoder->SendPacket(packet.get());
            if (s < 0 && s != AVERROR(EAGAIN)) {
                // A decoding error drops the rest of the packet.
                LogText(EVT_DEBUG, QStringLiteral("Audio file: packet dropped (%1)").arg(s));
            }
            for (;;) {
                const int g = m_decoder->ReceiveFrame(frame.get());
                if (g != 0)
                    break;
                ConsumeFrame(frame.get());
                av_frame_unref(frame.get());
            }
            if (s != AVERROR(EAGAIN))
                break;
        }
        av_packet_unref(packet.get());
        return true;
    }
}

// Fills buffer with up to size bytes and returns the count. It returns less when the track has
// ended, and 0 when no track is ready. Sizes should be whole frames, output_channels x 2 bytes, or
// a read stops in the middle of one.
int TAVAudioFile::ReadSamples(uint8_t* buffer, int size)
{
    if (!m_queue || !m_decoder || !buffer || size <= 0)
        return 0;
    if (m_seekPending)
        DoSeek();
    int delivered = 0;
    while (delivered < size) {
        const size_t have = av_fifo_can_read(m_queue);
        if (have > 0) {
            // The queue may hold less than is wanted: with 1000 bytes queued and 4096 asked for,
            // the 1000 are taken and decoding goes on for the other 3096.
            const size_t take = std::min(have, static_cast<size_t>(size - delivered));
            av_fifo_read(m_queue, buffer + delivered, take);
            delivered += static_cast<int>(take);
            continue;
        }
        if (!DecodeMore())
            break;
    }
    return delivered;
}

// Releases everything SelectTrack set up but keeps the file open, so another SelectTrack can
// follow.
void TAVAudioFile::EndDecoding()
{
    m_resampler->Reset();
    CloseDecoders();
    // Sets m_queue to null, which makes ReadSamples return 0 until SelectTrack allocates a new
    // queue.
    av_fifo_freep2(&m_queue);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<int16_t>().swap(m_s16);
    std::vector<int16_t>().swap(m_converted);
}

}  // namespace kf
