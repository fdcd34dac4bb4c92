// Menu background audio: sources read as 48 kHz stereo, gain points over
// time, and the page's mix.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/menus/U_adv_menu_builder.h"
#include "input/audio/audio_file.h"

namespace kf {

// The sign of the gain only picks multiply or divide, so the factor is always at least 1. At +6 dB
// it is about 1.995: 1000 becomes 1995, while 20000 would reach 39905 and is held at 32767. At -6
// dB 1000 becomes 501.
void ApplyGain(int16_t* samples, int count, float gainDb)
{
    if (gainDb == 0.0f)
        return;
    const float factor = std::pow(10.0f, std::fabs(gainDb) / 20.0f);
    for (int i = 0; i < count; ++i) {
        const float v = gainDb > 0 ? float(samples[i]) * factor : float(samples[i]) / factor;
        samples[i] = int16_t(std::clamp<long>(std::lround(v), -32768, 32767));
    }
}

// ---- gain points ------------------------------------------------------------

TScene_audio_processings_renderer::TScene_audio_processings_renderer(TPersistent* owner)
    : TScene_audio_processings(owner)
{
}

void TScene_audio_processings_renderer::Assign(const TPersistent& source)
{
    TScene_audio_processings::Assign(source);
    current_point = -1;
    m_updated = false;
    // Brings gain_db in line with the copied points at the time already set.
    Update();
    // The first time set still reports the reset of the point it reaches.
    current_point = -1;
    pending_reset = -1;
}

void TScene_audio_processings_renderer::SetTime(int64_t t)
{
    time = t;
    Update();
}

// Finds the last point at or before the time and interpolates linearly in dB towards the next one.
// The points are sorted through an index list, so the collection keeps its order and current_point
// stays an index into it.
void TScene_audio_processings_renderer::Update()
{
    const int count = Count();
    pending_reset = -1;
    if (count == 0) {
        gain_db = 0.0f;
        current_point = -1;
        m_updated = true;
        return;
    }
    // Points in time order; equal times keep the file's order.
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return GetItem(a)->TimeStamp < GetItem(b)->TimeStamp;
    });
    int k = 0;
    bool reached = false;
    // The last match wins: of points sharing a time, the one later in the file is in force. If
    // none is reached, k stays 0 but current_point becomes -1.
    for (int i = 0; i < count; ++i)
        if (GetItem(order[size_t(i)])->TimeStamp <= time) {
            k = i;
            reached = true;
        }
    int n = k + 1 < count ? k + 1 : k;
    const TScene_audio_processing* pk = GetItem(order[size_t(k)]);
    if (pk->TimeStamp == time)
        n = k;

    const int point = reached ? order[size_t(k)] : -1;
    // A reset is reported only when the point in force changes; otherwise each later buffer would
    // seek the source back again. When one step passes several points, only the last one's reset
    // counts.
    if (point >= 0 && (point != current_point || !m_updated))
        pending_reset = pk->PTS_Reset;
    current_point = point;
    m_updated = true;

    const TScene_audio_processing* pn = GetItem(order[size_t(n)]);
    // In milliseconds; points less than 1 ms apart give 0, which must not be divided by. With 0 dB
    // at 1000000 and -12 dB at 3000000, time 1500000 gives 500 / 2000 = 0.25, so -3 dB.
    const int64_t divisor = (pn->TimeStamp - pk->TimeStamp) / 1000;
    if (n == k || divisor == 0) {
        gain_db = pk->Gain_dB;
        return;
    }
    // Before the first point its gain holds.
    const float f = std::clamp(float((time - pk->TimeStamp) / 1000) / float(divisor), 0.0f, 1.0f);
    gain_db = (pn->Gain_dB - pk->Gain_dB) * f + pk->Gain_dB;
}

// ---- audio sources ------------------------------------------------------------

TAudio_Source_Renderer::TAudio_Source_Renderer(TCollection* collection)
    : Taudio_source(collection, [](TPersistent* owner) -> std::unique_ptr<TScene_audio_processings> {
          // Mixes() casts to this class without a check, so the collection must be created as one.
          return std::make_unique<TScene_audio_processings_renderer>(owner);
      })
{
}

TAudio_Source_Renderer::~TAudio_Source_Renderer()
{
    Unload();
}

bool TAudio_Source_Renderer::Load()
{
    if (loaded)
        return true;
    if (value().isEmpty())
        return false;
    reader = std::make_unique<TAVAudioFile>();
    // The gain and mixing code treats the buffer as 16-bit samples, so the output format is fixed
    // here before opening.
    reader->output_rate = 48000;
    reader->output_channels = 2;
    reader->output_bits = 16;
    reader->SetFileNames(GetLocalizedValue());
    if (!reader->Open() || !reader->SelectTrack(src_stream_index)) {
        reader.reset();
        return false;
    }
    if (src_start_pts > 0)
        reader->SetPosition(src_start_pts);
    // Points are evaluated from the page start again.
    Mixes().Rewind();
    loaded = true;
    return true;
}

void TAudio_Source_Renderer::Unload()
{
    if (reader && reader->Opened())
        reader->Close();
    reader.reset();
    loaded = false;
}

// The time only drives the gain points; the file is read on from where the last call stopped, so
// buffers must be requested in playing order. One gain applies to the whole buffer.
void TAudio_Source_Renderer::Render(uint8_t* buffer, int size, int64_t time)
{
    if (size <= 0)
        return;
    TScene_audio_processings_renderer& points = Mixes();
    // Must precede the read, as it settles both the seek and the gain for this buffer.
    points.SetTime(time);
    if (reader && points.pending_reset >= 0) {
        reader->SetPosition(points.pending_reset);
        points.pending_reset = -1;
    }
    int got = reader ? std::max(reader->ReadSamples(buffer, size), 0) : 0;
    // The source loops without a gap: what the end of the file leaves
    // unfilled is taken from its start.
    while (reader && got < size) {
        reader->SetPosition(0);
        const int r = reader->ReadSamples(buffer + got, size - got);
        // A source that yields nothing even from its start would loop forever; the rest becomes
        // silence.
        if (r <= 0)
            break;
        got += r;
    }
    if (got < size)
        std::memset(buffer + got, 0, size_t(size - got));
    ApplyGain(reinterpret_cast<int16_t*>(buffer), size / 2, points.gain_db);
}

// ---- the page's mix ---------------------------------------------------------------

bool TVideo_Scene_Renderer::HasAudio() const
{
    for (int i = 0; i < audios.Count(); ++i)
        if (audios.GetItem(i)->loaded)
            return true;
    return false;
}

void TVideo_Scene_Renderer::MixAudio(uint8_t* buffer, int size, int64_t time)
{
    if (size <= 0)
        return;
    std::vector<TAudio_Source_Renderer*> sources;
    for (int i = 0; i < audios.Count(); ++i)
        if (Audio(i)->loaded)
            sources.push_back(Audio(i));
    if (sources.size() == 1) {
        // A lone source needs no summing and writes straight into the caller's buffer.
        sources.front()->Render(buffer, size, time);
        return;
    }
    // Serves as silence when no source is loaded and as the starting sum otherwise.
    std::memset(buffer, 0, size_t(size));
    if (sources.empty())
        return;
    const int samples = size / 2;
    std::vector<int16_t> scratch(static_cast<size_t>(samples));
    auto* out = reinterpret_cast<int16_t*>(buffer);
    for (TAudio_Source_Renderer* s : sources) {
        s->Render(reinterpret_cast<uint8_t*>(scratch.data()), samples * 2, time);
        // Summed in int and limited after each source: 30000 + 10000 gives 32767 instead of
        // wrapping to a negative sample.
        for (int i = 0; i < samples; ++i)
            out[i] = int16_t(std::clamp(int(out[i]) + int(scratch[size_t(i)]), -32768, 32767));
    }
}

}  // namespace kf
