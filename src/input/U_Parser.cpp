/*
 * Cuts a DTS byte stream into whole frames and reads DTS and AC-3 frame headers. DtsParserParse is
 * called repeatedly with the bytes not yet consumed; it answers how many it took and sets the
 * frame pointer when a frame is complete. A frame lying whole in the input is handed out in place,
 * while a split one is gathered in the state's buffer and stays valid there only until the next
 * call.
 */
#include "input/U_Parser.h"

#include <algorithm>
#include <cstring>

namespace kf {

namespace {

constexpr int kHeaderBytes = 13;
// The shortest legal DTS core frame; a shorter length is a false sync word.
constexpr int kMinDtsFrame = 96;

const int kDtsChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
const int kDtsRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000,
                           24000, 48000, 0, 0};
const int kAc3Rates[4] = {48000, 44100, 32000, 0};
const int kAc3BitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                              192, 224, 256, 320, 384, 448, 512, 576, 640};
const int kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

bool IsSync(const uint8_t* p) { return p[0] == 0x7F && p[1] == 0xFE && p[2] == 0x80 && p[3] == 0x01; }

// First sync word at or after 0, or -1.
int FindSyncWord(const uint8_t* p, int length)
{
    for (int i = 0; i + 4 <= length; ++i)
        if (IsSync(p + i))
            return i;
    return -1;
}

// A header we can use: the sync word, a legal frame length that fits the buffer.
bool ReadUsableHeader(const uint8_t* p, TDtsParserState& s, TDtsStreamInfo& info)
{
    // The state is written only after all checks, so a false sync word leaves the last good frame
    // length in place. A frame above kBufferSize could not be gathered.
    int rate, kbps, length, channels, samples;
    if (!DtsParseHeader(p, rate, kbps, length, channels, samples) || length < kMinDtsFrame ||
        length > TDtsParserState::kBufferSize)
        return false;
    s.sampleRate = uint32_t(rate);
    s.bitRate = uint16_t(kbps);
    s.frameLength = uint16_t(length);
    s.channels = uint16_t(channels);
    s.samplesPerFrame = uint16_t(samples);
    info.sample_rate = rate;
    info.bit_rate = int64_t(kbps) * 1000;
    info.channels = channels;
    info.frame_bits = length * 8;
    info.frame_size = samples;
    return true;
}

// A negative count drops nothing, which DtsParserParse relies on when fewer than 3 bytes are held.
void Drop(TDtsParserState& s, int n)
{
    n = std::clamp(n, 0, s.held);
    std::memmove(s.buffer, s.buffer + n, size_t(s.held - n));
    s.held -= n;
}

}  // namespace

bool DtsParseHeader(const uint8_t* b, int& sampleRate, int& bitRate, int& frameLength,
                    int& channels, int& samplesPerFrame)
{
    if (!IsSync(b))
        return false;
    // The 14-bit field stores the length minus one: b[6] = 0x7D and b[7] = 0xB0, with the low bits
    // of b[5] zero, give 0x7DB + 1 = 2012 bytes.
    frameLength = (((b[5] & 3) << 12) | (b[6] << 4) | (b[7] >> 4)) + 1;
    const int amode = ((b[7] & 15) << 2) | (b[8] >> 6);
    channels = (amode < 16 ? kDtsChannels[amode] : 0) + (((b[10] >> 1) & 3) != 0 ? 1 : 0);
    sampleRate = kDtsRates[(b[8] >> 2) & 15];
    const int rate = ((b[8] & 3) << 3) | (b[9] >> 5);
    bitRate = rate == 15 ? 768 : rate == 24 ? 1536 : 0;
    const int nblks = ((b[4] & 1) << 6) | (b[5] >> 2);
    samplesPerFrame = (nblks + 1) * 32;
    return true;
}

bool Ac3ParseSyncInfo(const uint8_t* b, int& sampleRate, int& bitRate, int& frameLength,
                      int& channels, int& pcmBytesPerFrame)
{
    if (b[0] != 0x0B || b[1] != 0x77 || (b[2] == 0 && b[3] == 0))
        return false;
    const int fscod = b[4] >> 6;
    const int frmsizecod = b[4] & 63;
    sampleRate = kAc3Rates[fscod];
    // Codes from 38 up lie past the table; the header is still accepted, with bit rate and length
    // 0.
    if (frmsizecod >= 38) {
        bitRate = 0;
        frameLength = 0;
    } else {
        const int kbps = kAc3BitRates[frmsizecod / 2];
        bitRate = kbps;
        int words = 0;
        switch (fscod) {
        case 0:
            words = kbps * 2;
            break;
        case 1:
            // At 128 kbps this is 278 words, or 279 for the odd code, since 44.1 kHz frames do not
            // come out in whole words.
            words = kbps * 320 / 147 + (frmsizecod & 1);
            break;
        case 2:
            words = kbps * 3;
            break;
        default:
            words = 0;
        }
        frameLength = words * 2;
    }
    const int acmod = b[6] >> 5;
    // Optional 2-bit fields sit between acmod and the LFE bit and push it down: acmod 7 has two,
    // which puts it at bit 0 of b[6].
    int fields = 0;
    if ((acmod & 1) && acmod != 1)
        ++fields;
    if (acmod & 4)
        ++fields;
    if (acmod == 2)
        ++fields;
    int lfe = 0;
    switch (fields) {
    case 0:
        lfe = (b[6] >> 4) & 1;
        break;
    case 1:
        lfe = (b[6] >> 2) & 1;
        break;
    case 2:
        lfe = b[6] & 1;
        break;
    default:
        lfe = (b[7] >> 6) & 1;
    }
    channels = kAc3Channels[acmod] + lfe;
    pcmBytesPerFrame = channels * 3072;
    return true;
}

// A miss answers length - 4, so a non-negative result does not prove a sync word; only a length
// below 13 gives -1.
int DtsFindSync(const uint8_t* bytes, int length)
{
    if (length < kHeaderBytes)
        return -1;
    const int i = FindSyncWord(bytes, length);
    return i < 0 ? length - 4 : i;
}

int DtsParserInit(TDtsParserState&) { return 0; }

void DtsParserClose(TDtsParserState&) {}

int DtsParserParse(TDtsParserState& s, TDtsStreamInfo& info, const uint8_t** frame,
                   int* frameSize, const uint8_t* input, int inputSize)
{
    *frame = nullptr;
    *frameSize = 0;
    if (!input || inputSize < 0)
        inputSize = 0;
    // The frame handed out from the buffer last time is removed only now, which kept the caller's
    // pointer valid until this call.
    if (s.pending > 0) {
        Drop(s, s.pending);
        s.pending = 0;
    }

    if (s.held > 0 || inputSize == 0) {
        int take = std::min(TDtsParserState::kBufferSize - s.held, inputSize);
        // Take only what completes the frame: with a length of 2012 and 1500 bytes held, at most
        // 512 are taken and the rest stays with the caller.
        if (s.frameLength > 0 && s.held >= 4 && IsSync(s.buffer))
            take = std::min(take, std::max(0, int(s.frameLength) - s.held));
        if (take > 0)
            std::memcpy(s.buffer + s.held, input, size_t(take));
        s.held += take;

        const int sync = FindSyncWord(s.buffer, s.held);
        if (sync < 0) {
            // Nothing to keep but a sync word cut at the end.
            Drop(s, s.held - 3);
            return take;
        }
        Drop(s, sync);
        if (s.held < kHeaderBytes)
            return take;
        // The next call searches behind the dropped byte, so an answer of 0 consumed bytes can
        // still mean progress.
        if (!ReadUsableHeader(s.buffer, s, info)) {
            Drop(s, 1);  // a false sync word
            return take;
        }
        if (s.held >= s.frameLength) {
            *frame = s.buffer;
            *frameSize = s.frameLength;
            s.pending = s.frameLength;
        }
        return take;
    }

    // Nothing is held at this point, so short input is stored from the buffer's start and searched
    // on the next call.
    if (inputSize <= kHeaderBytes) {
        std::memcpy(s.buffer, input, size_t(inputSize));
        s.held = inputSize;
        return inputSize;
    }
    const int sync = FindSyncWord(input, inputSize);
    if (sync < 0) {
        std::memcpy(s.buffer, input + inputSize - 3, 3);
        s.held = 3;
        return inputSize;
    }
    const int rest = inputSize - sync;
    if (rest < kHeaderBytes) {
        std::memcpy(s.buffer, input + sync, size_t(rest));
        s.held = rest;
        return inputSize;
    }
    if (!ReadUsableHeader(input + sync, s, info))
        return sync + 1;  // skip the false sync word, look again behind it
    if (rest >= s.frameLength) {
        *frame = input + sync;
        *frameSize = s.frameLength;
        return sync + s.frameLength;
    }
    // rest is below frameLength, which ReadUsableHeader capped at kBufferSize, so the copy fits;
    // later calls complete the frame in the branch for held bytes.
    std::memcpy(s.buffer, input + sync, size_t(rest));
    s.held = rest;
    return inputSize;
}

}  // namespace kf
