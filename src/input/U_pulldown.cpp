#include "input/U_pulldown.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cmath>

#include "foundation/utils.h"
#include "platform/errors.h"

namespace kf {

namespace {

struct TLegalRate {
    double Rate;
    double Tolerance;
    uint8_t FrameRateCode;
    uint8_t TimeCodeBase;
    uint8_t DropFlag;
    int64_t Num;
    int64_t Den;
};

// Tried in this order; the first whose rate lies strictly within its tolerance wins.
constexpr TLegalRate kLegalRates[] = {
    {23.976, 0.01, 1, 24, 0, 24000, 1001}, {24, 0.001, 2, 24, 0, 24, 1},
    {25, 0.001, 3, 25, 0, 25, 1},          {29.97, 0.001, 4, 30, 0x80, 30000, 1001},
    {30, 0.001, 5, 30, 0, 30, 1},          {50, 0.001, 6, 50, 0, 50, 1},
    {59.94, 0.001, 7, 60, 0, 60000, 1001}, {60, 0.001, 8, 60, 0, 60, 1},
};

enum : uint8_t {
    kPictureStart = 0x00,
    kSequenceHeader = 0xB3,
    kExtensionStart = 0xB5,
    kGopStart = 0xB8,
    kSequenceExtensionId = 1,
    kPictureCodingExtensionId = 8,
};

}  // namespace

TPulldown::TPulldown(double SourceRate_, double TargetRate_)
    : TargetRate(TargetRate_), SourceRate(SourceRate_)
{
    // NaN would come back as 0/0 and slip through the ratio checks; as a
    // rate of 0 it is refused like any source too slow to plan.
    const AVRational src = av_d2q(std::isnan(SourceRate) ? 0.0 : SourceRate, 60001);
    SourceNum = src.num;
    SourceDen = src.den;

    const TLegalRate* legal = nullptr;
    for (const TLegalRate& row : kLegalRates) {
        if (std::fabs(TargetRate - row.Rate) < row.Tolerance) {
            legal = &row;
            break;
        }
    }
    if (!legal)
        throw Error(SafeFormat(QStringLiteral("Target rate (%.3f fps) is not a legal MPEG2 rate."),
                               TargetRate));
    FrameRateCode = legal->FrameRateCode;
    TimeCodeBase = legal->TimeCodeBase;
    DropFlag = legal->DropFlag;
    TargetNum = legal->Num;
    TargetDen = legal->Den;

    if (SourceDen != TargetDen) {
        if (SourceDen == 1) {
            SourceNum *= TargetDen;
            SourceDen = TargetDen;
        } else if (TargetDen == 1) {
            TargetNum *= SourceDen;
            TargetDen = SourceDen;
        } else {
            SourceNum *= TargetDen;
            TargetNum *= SourceDen;
            SourceDen = TargetDen = TargetDen * SourceDen;
        }
    }
    // Even numerators keep half the source numerator exact for the accumulator.
    if ((SourceNum | TargetNum) & 1) {
        SourceNum *= 2;
        SourceDen *= 2;
        TargetNum *= 2;
        TargetDen *= 2;
    }

    const QString ratioText = QStringLiteral("Target/Source rate (%.3f / %.3f ) must not be ");
    if (2 * (TargetNum - SourceNum) > SourceNum)
        throw Error(SafeFormat(ratioText + QStringLiteral("> 1.5."), TargetRate, SourceRate));
    if (SourceNum > TargetNum)
        throw Error(SafeFormat(ratioText + QStringLiteral("< 1.0."), TargetRate, SourceRate));

    FrameDuration = 90000 * TargetDen / TargetNum;
}

bool TPulldown::ComputeFieldFlags(int TopFieldFirst_)
{
    // The accumulator starts at half the source numerator and gains Step per
    // frame; each time it passes SourceNum the frame shows three fields and
    // the field parity flips. Flags() evaluates that rule for any index.
    FStep = 2 * (TargetNum - SourceNum);
    TopFieldFirst = TopFieldFirst_ & 1;
    TemporalReference = 0;
    FrameBase = 0;
    GopPictures = 0;
    TcFrames = TcSeconds = TcMinutes = TcHours = 0;
    TotalFields = 0;
    GopFields = 0;
    FieldsBefore = 0;
    PictureFields = 0;
    Planned = true;
    return true;
}

TPlacedFields::TPlacedFields(const TPlacedFields& other)
{
    std::lock_guard lock(other.m_mutex);
    m_starts = other.m_starts;
}

TPlacedFields& TPlacedFields::operator=(const TPlacedFields& other)
{
    if (this != &other) {
        std::scoped_lock lock(m_mutex, other.m_mutex);
        m_starts = other.m_starts;
    }
    return *this;
}

void TPlacedFields::Append(int64_t copies, int64_t fields)
{
    if (copies <= 0)
        return;
    std::lock_guard lock(m_mutex);
    // Three fields go first: the odd one out comes where the picture begins.
    int64_t extra = std::clamp<int64_t>(fields - 2 * copies, 0, 1);
    for (int64_t k = 0; k < copies; ++k) {
        m_starts.push_back(m_starts.back() + 2 + extra);
        extra = 0;
    }
}

int64_t TPlacedFields::Count() const
{
    std::lock_guard lock(m_mutex);
    return int64_t(m_starts.size()) - 1;
}

bool TPlacedFields::StartOf(int64_t Index, int64_t& Start) const
{
    std::lock_guard lock(m_mutex);
    if (Index < 0 || Index >= int64_t(m_starts.size()))
        return false;
    Start = m_starts[size_t(Index)];
    return true;
}

double TPulldown::RecentFieldShare(int64_t DisplayIndex) const
{
    constexpr int64_t kPictures = 4;
    int64_t from = 0, to = 0;
    if (SourceNum <= 0 || DisplayIndex < kPictures - 1 ||
        !PlacedFields.StartOf(DisplayIndex + 1 - kPictures, from) ||
        !PlacedFields.StartOf(DisplayIndex + 1, to))
        return 1.0;
    // The rates give 2 x target / source fields a picture.
    const double planned = 2.0 * double(kPictures) * double(TargetNum) / double(SourceNum);
    return double(to - from) / planned;
}

int64_t TPulldown::SpreadFieldsBefore(int64_t DisplayIndex, int64_t Step) const
{
    if (SourceNum <= 0 || DisplayIndex <= 0)
        return 0;
    // The accumulator starts at half the source numerator and gains Step a
    // frame; each pass of SourceNum is one repeated field. Step <= SourceNum
    // (ratio at most 1.5), so it passes at most once a frame.
    const unsigned __int128 acc =
        static_cast<unsigned __int128>(SourceNum / 2) +
        static_cast<unsigned __int128>(DisplayIndex) * static_cast<unsigned __int128>(Step);
    return 2 * DisplayIndex + static_cast<int64_t>(acc / static_cast<unsigned __int128>(SourceNum));
}

int64_t TPulldown::FieldsBeforeBy(int64_t DisplayIndex, int64_t Step) const
{
    int64_t start = 0;
    if (PlacedFields.StartOf(DisplayIndex, start))
        return start;
    const int64_t placed = PlacedFields.Count();
    if (placed > 0 && DisplayIndex > placed && PlacedFields.StartOf(placed, start))
        return start + SpreadFieldsBefore(DisplayIndex, Step) - SpreadFieldsBefore(placed, Step);
    return SpreadFieldsBefore(DisplayIndex, Step);
}

uint8_t TPulldown::Flags(int64_t DisplayIndex) const
{
    if (DisplayIndex < 0)
        return 0;
    const int64_t start = FieldsBeforeBy(DisplayIndex, FStep);
    const bool repeat = FieldsBeforeBy(DisplayIndex + 1, FStep) - start > 2;
    // Top and bottom fields alternate across the stream: with top field
    // first the stream's first field is a top one.
    const uint8_t parity = uint8_t(((start + TopFieldFirst) & 1) << 1);
    return uint8_t(parity | (repeat ? 1 : 0));
}

int64_t TPulldown::FieldsBeforeFrame(int64_t DisplayIndex) const
{
    return FieldsBeforeBy(DisplayIndex, 2 * (TargetNum - SourceNum));
}

int64_t TPulldown::FieldTime(int64_t Fields) const
{
    // One field lasts 90000 / (2 x target rate) ticks: 45000 x Den / Num.
    const __int128 t = static_cast<__int128>(Fields) * 45000 * TargetDen;
    const __int128 num = TargetNum;
    // Rounded towards minus infinity, so that negative counts keep the rule.
    return static_cast<int64_t>(t >= 0 ? t / num : -((-t + num - 1) / num));
}

bool TPulldown::GetByte(uint8_t& Value)
{
    if (FPos >= FSize)
        return false;
    Value = FData[FPos++];
    return true;
}

bool TPulldown::PeekByte(uint8_t& Value) const
{
    if (FPos >= FSize)
        return false;
    Value = FData[FPos];
    return true;
}

bool TPulldown::PutByte(uint8_t Value)
{
    if (FPos >= FSize)
        return false;
    FData[FPos++] = Value;
    return true;
}

void TPulldown::WriteGopTimeCode()
{
    int64_t frames = TotalFields >> 1;
    if (DropFlag) {
        // Drop-frame: frame numbers 0 and 1 are skipped at every minute but each tenth.
        const int64_t d = frames / 17982;
        const int64_t m = frames % 17982;
        frames += 18 * d + 2 * ((m - 2) / 1798);
    }
    int64_t seconds = frames / TimeCodeBase;
    frames %= TimeCodeBase;
    int64_t minutes = seconds / 60;
    seconds %= 60;
    int64_t hours = minutes / 60;
    minutes %= 60;
    hours %= 24;
    TcFrames = int(frames);
    TcSeconds = int(seconds);
    TcMinutes = int(minutes);
    TcHours = int(hours);

    // Four bytes were checked present and read by the caller; step back over them.
    FPos -= 4;
    const uint8_t last = FData[FPos + 3];
    PutByte(uint8_t(DropFlag | (TcHours << 2) | ((TcMinutes & 0x30) >> 4)));
    PutByte(uint8_t(((TcMinutes & 0x0F) << 4) | 0x08 | ((TcSeconds & 0x38) >> 3)));
    // All six bits of the picture count: rates of 50 and 60 count past 31.
    PutByte(uint8_t(((TcSeconds & 7) << 5) | ((TcFrames & 0x3E) >> 1)));
    // Keeps closed_gop and broken_link.
    PutByte(uint8_t((last & 0x7F) | ((TcFrames & 1) << 7)));
}

bool TPulldown::PatchStream(AVPacket& Packet)
{
    if (!Packet.data || Packet.size <= 0)
        return false;
    return PatchStream(Packet.data, size_t(Packet.size));
}

bool TPulldown::PatchStream(uint8_t* Data, size_t Size)
{
    FData = Data;
    FSize = Data ? Size : 0;
    FPos = 0;
    int state = 0;
    int64_t displayIndex = 0;
    uint8_t b = 0;
    while (GetByte(b)) {
        if (state == 0) {
            state = b == 0 ? 1 : 0;
            continue;
        }
        if (state == 1) {
            state = b == 0 ? 2 : 0;
            continue;
        }
        if (b == 0)
            continue;  // longer zero runs still lead a start code
        state = 0;
        if (b != 1)
            continue;

        uint8_t code = 0;
        if (!GetByte(code))
            return false;
        // Every header is checked complete before anything is counted or
        // written, so a cut header changes neither the buffer nor the counters.
        switch (code) {
            case kPictureStart: {
                if (!Available(2))
                    return false;
                uint8_t hi = 0, lo = 0;
                GetByte(hi);
                GetByte(lo);
                TemporalReference = (int(hi) << 2) | (lo >> 6);
                displayIndex = FrameBase + TemporalReference;
                ++GopPictures;
                break;
            }
            case kSequenceHeader: {
                if (!Available(4))
                    return false;
                FPos += 3;  // picture size
                uint8_t v = 0;
                PeekByte(v);
                PutByte(uint8_t((v & 0xF0) | FrameRateCode));
                break;
            }
            case kExtensionStart: {
                uint8_t ext = 0;
                if (!GetByte(ext))
                    return false;
                if ((ext >> 4) == kPictureCodingExtensionId) {
                    if (!Available(4))
                        return false;
                    FPos += 2;  // f_codes, intra_dc_precision, picture_structure
                    const uint8_t flag = Flags(displayIndex);
                    uint8_t v = 0;
                    PeekByte(v);
                    PutByte(uint8_t((v & 0x7D) | ((flag & 2) << 6) | ((flag & 1) << 1)));
                    PictureFields = 2 + (flag & 1);
                    GopFields += PictureFields;
                    TotalFields += PictureFields;
                    // Fields of the frames shown before this one in its GOP.
                    const int64_t first = std::max<int64_t>(0, displayIndex - TemporalReference);
                    FieldsBefore = FieldsBeforeBy(displayIndex, FStep) -
                                   FieldsBeforeBy(first, FStep);
                    PeekByte(v);
                    PutByte(uint8_t(v | 0x80));  // progressive_frame
                    return true;
                }
                if ((ext >> 4) == kSequenceExtensionId) {
                    uint8_t v = 0;
                    if (!PeekByte(v))
                        return false;
                    PutByte(uint8_t(v & ~0x08));  // progressive_sequence
                }
                break;
            }
            case kGopStart: {
                if (!Available(4))
                    return false;
                FrameBase += GopPictures;
                GopPictures = 0;
                GopFields = 0;
                FPos += 4;
                WriteGopTimeCode();
                break;
            }
            default:
                break;
        }
    }
    return false;
}

}  // namespace kf
