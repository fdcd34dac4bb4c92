/*
 * Reads, builds and writes DVD-Video IFO images, whose big-endian fields are addressed by byte
 * offset and whose tables mostly start on 2048-byte sectors. A table part either owns its bytes or
 * is a view, a base part plus an offset, that is resolved again at each access, so it survives a
 * reallocation of its base. Loading fills the image's own buffer, then attaches the member tables
 * as views at the positions its header gives; parsing a table checks its ranges and sets its size.
 * Building runs the other way: tables are built in buffers of their own, then copied behind the
 * header sector, which records where they went. Bad ranges throw; image loading turns what the
 * tables throw into a stored failure, and the loader with backup then tries the BUP copy. The
 * re-allocator at the end works from file sizes alone and gives the title sets of a folder
 * consecutive sector ranges.
 */
#include "model/U_IFO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/safe_files.h"

namespace kf {

namespace {

// Table pointers in the image header count in these sectors, so field value 3 means byte 6144.
constexpr int64_t kSector = 2048;
// A PGC table lists one view per search pointer; units that share their pointers
// could multiply that without bound, so the list is capped.
constexpr int64_t kMaxListedPgcs = 65535;

// Rounds up to a whole sector: 1 gives 2048, 2048 stays, 2049 gives 4096, and 0 stays 0. Meant for
// values that are not negative.
int64_t RoundUpSector(int64_t v) { return (v + kSector - 1) / kSector * kSector; }

// Packs two decimal digits into one byte, the tens in the high nibble: 59 becomes 0x59. Only 0 to
// 99 gives valid digits.
uint8_t Bcd(int64_t v) { return uint8_t(((v / 10) << 4) + (v % 10)); }
// The reverse of Bcd: 0x59 gives 59. Nibbles above 9 are not rejected, so 0x1F gives 25.
int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

uint8_t ClampRound(double v)
{
    const double r = std::nearbyint(v);  // ties to even in the default rounding mode
    // The clamp comes before the cast because converting an out-of-range double to uint8_t is
    // undefined; a result of 256 saturates to 255.
    return uint8_t(std::clamp(r, 0.0, 255.0));
}

// Throws instead of aborting, so the check also holds in release builds. Being noreturn, it can
// stand as a guard without a return after it.
[[noreturn]] void AssertionFailure()
{
    throw EAssertionFailed(QStringLiteral("Assertion failure"));
}

}  // namespace

// Takes red in the lowest byte and returns Y in bits 16-23, Cr in 8-15 and Cb in 0-7. Y runs from
// 16 to 235: white 0xFFFFFF gives 0.859 * 255 + 16 = 235 and neutral chroma 128, so 0xEB8080. The
// top byte of the input is ignored.
uint32_t RgbToYCrCb(uint32_t color)
{
    const double r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    const uint8_t y = ClampRound(0.257 * r + 0.504 * g + 0.098 * b + 16);
    const uint8_t cr = ClampRound(0.439 * r - 0.368 * g - 0.071 * b + 128);
    const uint8_t cb = ClampRound(-0.148 * r - 0.291 * g + 0.439 * b + 128);
    return (uint32_t(y) << 16) | (uint32_t(cr) << 8) | cb;
}

// Inverse of RgbToYCrCb, again with red lowest: 0xEB8080 gives y = 219 and 1.164 * 219 = 254.9, so
// 255 in each channel. Both directions round, so a colour may come back slightly changed.
uint32_t YCrCbToRgb(uint32_t ycrcb)
{
    const double y = ((ycrcb >> 16) & 0xFF) - 16.0;
    const double cr = ((ycrcb >> 8) & 0xFF) - 128.0;
    const double cb = (ycrcb & 0xFF) - 128.0;
    const uint8_t r = ClampRound(1.164 * y + 1.596 * cr);
    const uint8_t g = ClampRound(1.164 * y - 0.813 * cr - 0.392 * cb);
    const uint8_t b = ClampRound(1.164 * y + 2.017 * cb);
    return r | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

// Writes hours, minutes, seconds and frames as BCD, with the rate in the top two bits of the last
// byte. At 25 fps, 91535 frames are 3661 s and 10 frames: 01 01 01 50. The rate is a divisor and
// must not be 0.
void EncodeBcdTime(uint8_t out[4], int64_t frames, int rate)
{
    if (frames < 0)
        frames = 0;
    const int64_t s = frames / rate;
    uint8_t f = Bcd(frames % rate);
    // 25 fps sets the top bits to 01 and 30 fps to 11: subtracting 0x40 from a byte is the same as
    // adding 0xC0, so frame 10 becomes 0x50 or 0xD0. The frame digits stay below 0x30 and never
    // touch these bits.
    f = rate == 25 ? uint8_t(f + 0x40) : uint8_t(f - 0x40);
    out[0] = Bcd(s / 3600);
    out[1] = Bcd((s / 60) % 60);
    out[2] = Bcd(s % 60);
    out[3] = f;
}

// Returns the time as a fraction of a day, so one hour is 1/24. The rate comes from the top bit of
// the last byte, and the mask 0x3F strips both rate bits before the frame digits are read: 0x50
// gives 10 frames at 25 fps.
double DecodeBcdTime(const uint8_t in[4])
{
    const int rate = in[3] < 0x80 ? 25 : 30;
    return FromBcd(in[0]) / 24.0 + FromBcd(in[1]) / 1440.0 + FromBcd(in[2]) / 86400.0 +
           double(FromBcd(in[3] & 0x3F)) / rate / 86400.0;
}

// ---------------------------------------------------------------------------
// TIfoPart

TIfoPart::TIfoPart(TIfoPart* owner) : Owner(owner) {}

TIfoPart::~TIfoPart() = default;

// Views walk down to the part that owns the bytes on each call, so the pointer is good only until
// that buffer is reallocated or released. Null means detached, or an owned buffer of length 0.
uint8_t* TIfoPart::GetData()
{
    if (OwnsBuffer)
        return m_buffer.empty() ? nullptr : m_buffer.data();
    if (!m_viewBase)
        return nullptr;
    uint8_t* base = m_viewBase->GetData();
    return base ? base + m_viewOffset : nullptr;
}

const uint8_t* TIfoPart::GetData() const { return const_cast<TIfoPart*>(this)->GetData(); }

// Counts the bytes up to the end of the underlying buffer, not to the end of the table, so Size
// may be larger or smaller. A view at offset 30 of a 100-byte base has 70; one that starts past
// the end has 0.
int64_t TIfoPart::Available() const
{
    if (OwnsBuffer)
        return int64_t(m_buffer.size());
    if (!m_viewBase)
        return 0;
    return std::max<int64_t>(0, m_viewBase->Available() - m_viewOffset);
}

// Drops the bytes or the view and leaves the part detached. Size is not reset here, so whether
// there is data is a question for IsEmpty or Available.
void TIfoPart::Release()
{
    // The swap with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_buffer);
    OwnsBuffer = false;
    m_viewBase = nullptr;
    m_viewOffset = 0;
}

// Turns the part into a view at offset within base, and base must outlive it. The offset is not
// compared with the length of base: the table versions call this first, then check ranges through
// the new view.
void TIfoPart::Parse(TIfoPart& base, int64_t offset)
{
    // A view of itself, or of a part that views this one, would never resolve.
    for (const TIfoPart* p = &base; p; p = p->m_viewBase)
        if (p == this)
            throw EIfoRangeError(QStringLiteral("IFO table cannot view itself"));
    if (offset < 0)
        throw EIfoRangeError(QStringLiteral("IFO table offset %1 is negative").arg(offset));
    // Comes after both checks, so a refused call leaves the old data in place.
    Release();
    m_viewBase = &base;
    m_viewOffset = offset;
}

void TIfoPart::SetFrameRate(int rate)
{
    if (rate != 25 && rate != 30)
        throw Error(
            QStringLiteral("Invalid Frame Per Second value %1 - Only 25 or 30 allowed").arg(rate));
    FrameRate = uint8_t(rate);
}

// Fills storage that already exists: Size and buffer must be set beforehand, by Allocate or by a
// view. If they don't match, CheckRange throws before a byte is taken from the stream.
int64_t TIfoPart::LoadFromStream(TStream& stream)
{
    CheckRange(0, GetSize());
    if (GetSize() > 0)
        stream.ReadBuffer(GetData(), GetSize());
    return std::max(0, GetSize());
}

// Writes exactly GetSize() bytes, whatever the image holds: a table of size 4096 with 3000 bytes
// available is written as 3000 bytes and 1096 zeros.
int64_t TIfoPart::SaveToStream(TStream& stream)
{
    const int64_t size = GetSize();
    if (size <= 0)
        return 0;
    // A loaded table's rounded size may run past the end of a short file: pad with zeros.
    const int64_t have = std::min(size, Available());
    if (have > 0)
        stream.WriteBuffer(GetData(), have);
    if (have < size) {
        const std::vector<uint8_t> zeros(size_t(size - have), 0);
        stream.WriteBuffer(zeros.data(), int64_t(zeros.size()));
    }
    return size;
}

// Gives the part its own buffer of the given size and sets Size to match. A false result, for a
// size out of range or lack of memory, leaves the part as it was.
bool TIfoPart::Allocate(int64_t size)
{
    if (size < 0 || size > INT32_MAX)
        return false;
    try {
        if (OwnsBuffer) {
            // Growing an owned buffer keeps its content and adds zeros. PlaceTables depends on
            // this: it writes header fields first and enlarges the image afterwards.
            m_buffer.resize(size_t(size), 0);
        } else {
            // The new buffer is made before the view is dropped, so a failed allocation leaves the
            // view working. The content that was viewed is not copied.
            std::vector<uint8_t> fresh(size_t(size), 0);
            Release();
            m_buffer.swap(fresh);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    OwnsBuffer = true;
    Size = int32_t(size);
    return true;
}

// Tells only whether there is an address at all; a view that starts past the end of its base is
// not empty by this test.
bool TIfoPart::IsEmpty() const { return GetData() == nullptr; }

// Attaches the table at a byte offset of its owner. Offset 0 is how the header says that a table
// is absent, so it detaches and counts as success. False means that the offset lies outside the
// owner; damage inside the table is thrown by Parse instead.
bool TIfoPart::AttachAt(int64_t offset)
{
    if (offset < 0)
        return false;
    Release();
    if (offset == 0)
        return true;
    // The old view is already gone here, so a false result leaves the table detached rather than
    // on stale data.
    if (!Owner || offset >= Owner->Available())
        return false;
    Parse(*Owner, offset);
    return true;
}

// Compares length with what is left after offset instead of adding the two, so that large values
// cannot overflow the sum. An access of length 0 exactly at the end passes.
void TIfoPart::CheckRange(int64_t offset, int64_t length) const
{
    if (offset < 0 || length < 0 || offset > Available() || length > Available() - offset)
        throw EIfoRangeError(QStringLiteral("IFO access of %1 bytes at %2 outside the image (%3 bytes)")
                                 .arg(length)
                                 .arg(offset)
                                 .arg(Available()));
}

// The pointer covers length checked bytes and must not be kept across an Allocate or Release of
// the buffer beneath it.
uint8_t* TIfoPart::Address(int64_t offset, int64_t length)
{
    CheckRange(offset, length);
    return GetData() + offset;
}

uint8_t TIfoPart::ReadByte(int64_t offset) const
{
    CheckRange(offset, 1);
    return GetData()[offset];
}

// Fields are big-endian, so the bytes are joined by hand and the result does not depend on the
// host: 12 34 reads as 0x1234.
uint16_t TIfoPart::ReadWord(int64_t offset) const
{
    CheckRange(offset, 2);
    const uint8_t* p = GetData() + offset;
    return uint16_t((p[0] << 8) | p[1]);
}

uint32_t TIfoPart::ReadDword(int64_t offset) const
{
    CheckRange(offset, 4);
    const uint8_t* p = GetData() + offset;
    // The casts to uint32_t matter: a plain byte is promoted to int, where a value of 0x80 or more
    // shifted by 24 no longer fits.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void TIfoPart::WriteByte(int64_t offset, uint8_t value) { *Address(offset, 1) = value; }

void TIfoPart::WriteWord(int64_t offset, uint16_t value)
{
    uint8_t* p = Address(offset, 2);
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

void TIfoPart::WriteDword(int64_t offset, uint32_t value)
{
    uint8_t* p = Address(offset, 4);
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

// Maps each of the two bytes straight to a character, without checking for letters; two zero bytes
// give two NUL characters, not an empty string.
QString TIfoPart::GetLanguage(int64_t offset) const
{
    const uint8_t* p = const_cast<TIfoPart*>(this)->Address(offset, 2);
    QString s;
    s.append(QChar(p[0]));
    s.append(QChar(p[1]));
    return s;
}

// Stores the low bytes of the first two characters, so "eng" is kept as "en". Text shorter than
// two characters clears the code to zeros.
void TIfoPart::SetLanguage(int64_t offset, const QString& text)
{
    uint8_t* p = Address(offset, 2);
    if (text.size() < 2) {
        p[0] = p[1] = 0;
        return;
    }
    p[0] = uint8_t(text.at(0).unicode());
    p[1] = uint8_t(text.at(1).unicode());
}

// Encodes with this part's own FrameRate, so the rate has to be set before any time is written.
void TIfoPart::WriteBcdTime(int64_t offset, int64_t frames)
{
    EncodeBcdTime(Address(offset, 4), frames, FrameRate);
}

// Checks the end address at byte 4, which is the index of the last byte, against a computed size.
// For size 100, 99 passes, 80 throws, and 120 is rewritten to 99. That correction goes into the
// image itself, so a later save contains it.
void TIfoPart::CheckEndAddress(int64_t size, const QString& message)
{
    const uint32_t end = ReadDword(4);
    if (int64_t(end) < size) {
        if (int64_t(end) + 1 != size)
            throw EAssertionFailed(message);
    } else {
        WriteDword(4, uint32_t(size - 1));
    }
}

// Caps Size at the largest whole sector count that fits 31 bits; an end address of 0xFFFFFFFF
// would otherwise overflow the int32_t.
void TIfoPart::SetSectorSize(int64_t bytes)
{
    Size = int32_t(std::min<int64_t>(RoundUpSector(bytes), INT32_MAX & ~(kSector - 1)));
}

// ---------------------------------------------------------------------------
// TVMG_PTT_SRPT_Table

void TVMG_PTT_SRPT_Table::Parse(TIfoPart& base, int64_t offset)
{
    // The view must exist before the title count can be read through it. The table has 8 bytes of
    // header and 12 per title: 3 titles need 44 bytes, which are checked first, and Size becomes
    // 2048.
    TIfoPart::Parse(base, offset);
    const int n = GetTitleCount();
    const int64_t size = 12 * int64_t(n) + 8;
    CheckRange(0, size);
    CheckEndAddress(size, QStringLiteral("VMG_PTT_SRPT: Inconsistent end address %1 for the number "
                                         "of titles %2")
                              .arg(GetEndAddress(), 8, 16, QLatin1Char('0'))
                              .arg(n));
    // After CheckEndAddress the end address matches the title count, so both describe the same
    // size.
    SetSectorSize(int64_t(GetEndAddress()) + 1);
}

void TVMG_PTT_SRPT_Table::Build(int n)
{
    // Builds a default table in which each title is alone in a title set of its own: title index i
    // points to title 1 of set i + 1, with one angle and one chapter. Zero titles gives just the
    // 8-byte header.
    if (n < 0 || n > 99)
        AssertionFailure();
    if (!Allocate(12 * int64_t(n) + 8))
        return;
    SetTitleCount(n);
    SetEndAddress(uint32_t(Size - 1));
    for (int i = 0; i < n; ++i) {
        SetAngleCount(i, 1);
        SetChapterCount(i, 1);
        SetTitleSetNumber(i, i + 1);
        SetTitleNumber(i, 1);
    }
}

// ---------------------------------------------------------------------------
// TVTS_PTT_SRPT_Table

void TVTS_PTT_SRPT_Table::Parse(TIfoPart& base, int64_t offset)
{
    // Checks only the list of title offsets. The chapter entries behind it are checked one by one
    // when they are read or written.
    TIfoPart::Parse(base, offset);
    const int n = GetTitleCount();
    CheckRange(0, 8 + 4 * int64_t(n));
    SetSectorSize(int64_t(GetEndAddress()) + 1);
}

// Spreads m chapters over n titles: the first title takes what is left after one for each of the
// others, so n = 3 and m = 10 gives 8, 1, 1. The test m >= n keeps the first count at 1 or more.
void TVTS_PTT_SRPT_Table::Build(int n, int m)
{
    if (n < 1 || m < n)
        AssertionFailure();
    std::vector<int> chapters(size_t(n), 1);
    chapters[0] = m - (n - 1);
    Build(chapters);
}

// Lays out the header, one dword offset per title, then 4-byte chapter entries. Chapters {2, 1}
// put the lists at 16 and 24 and end the table at byte 27.
void TVTS_PTT_SRPT_Table::Build(const std::vector<int>& chapters)
{
    const int n = int(chapters.size());
    if (n < 1 || n > 99)
        AssertionFailure();
    int64_t total = 0;
    for (int c : chapters) {
        if (c < 1 || c > 999)
            AssertionFailure();
        total += c;
    }
    if (!Allocate(4 * int64_t(n) + 8 + 4 * total))
        return;
    WriteWord(0, uint16_t(n));
    WriteDword(4, uint32_t(Size - 1));
    int64_t list = 4 * int64_t(n) + 8;
    for (int i = 0; i < n; ++i) {
        WriteDword(8 + 4 * int64_t(i), uint32_t(list));
        for (int j = 0; j < chapters[size_t(i)]; ++j) {
            // Each entry is a pair of words, the PGC and the program. Title i points to PGC i + 1,
            // the numbering that TTitle_Program_Chain_Table::Build uses for its chains.
            WriteWord(list + 4 * j, uint16_t(i + 1));
            WriteWord(list + 4 * j + 2, uint16_t(j + 1));
        }
        list += 4 * int64_t(chapters[size_t(i)]);
    }
}

// The table stores no chapter count, so it is derived from the distance to the next title's list,
// or to the end address for the last title. With lists at 16 and 24 and end 27, the counts are 8 /
// 4 = 2 and 4 / 4 = 1. Offsets that run backwards, or an unknown title, give 0.
int TVTS_PTT_SRPT_Table::GetChapterCount(int i) const
{
    const int n = GetTitleCount();
    if (i < 0 || i >= n)
        return 0;
    const int64_t start = GetTitleOffset(i);
    const int64_t end = i + 1 < n ? int64_t(GetTitleOffset(i + 1)) : int64_t(GetEndAddress()) + 1;
    return end > start ? int((end - start) / 4) : 0;
}

// Yields the byte position of a chapter entry, with its PGC word at +0 and its program word at +2.
// Only the title and the sign of j are checked here; the word access that follows checks the byte
// range.
int64_t TVTS_PTT_SRPT_Table::ChapterOffset(int title, int j) const
{
    if (title < 0 || title >= GetTitleCount() || j < 0)
        throw EIfoRangeError(QStringLiteral("Chapter %1 of title %2 does not exist").arg(j).arg(title));
    return int64_t(GetTitleOffset(title)) + 4 * int64_t(j);
}

void TVTS_PTT_SRPT_Table::SetChapterPgc(int title, int j, int v)
{
    WriteWord(ChapterOffset(title, j), uint16_t(v));
}

void TVTS_PTT_SRPT_Table::SetChapterProgram(int title, int j, int v)
{
    WriteWord(ChapterOffset(title, j) + 2, uint16_t(v));
}

int TVTS_PTT_SRPT_Table::GetChapterPgc(int title, int j) const
{
    return ReadWord(ChapterOffset(title, j));
}

int TVTS_PTT_SRPT_Table::GetChapterProgram(int title, int j) const
{
    return ReadWord(ChapterOffset(title, j) + 2);
}

// ---------------------------------------------------------------------------
// TPGC_Table

void TPGC_Table::Parse(TIfoPart& base, int64_t offset)
{
    // A chain has a fixed part of 236 bytes and up to four further parts, found through offsets
    // inside the fixed part; an offset of 0 means the part is absent. Size adds up the parts
    // present: 2 programs, 3 cells and 1 command give 236 + 12 + 72 + 2 + 16 = 338.
    TIfoPart::Parse(base, offset);
    CheckRange(0, 236);
    int64_t size = 236;
    const int cells = GetCellCount();
    const int programs = GetProgramCount();
    if (const int64_t pos = GetCellPositionOffset()) {
        CheckRange(pos, 4 * int64_t(cells));
        size += 4 * int64_t(cells);
    }
    if (const int64_t play = GetCellPlaybackOffset()) {
        CheckRange(play, 24 * int64_t(cells));
        size += 24 * int64_t(cells);
    }
    if (const int64_t map = GetProgramMapOffset()) {
        CheckRange(map, programs);
        // The program map has one byte per program and is padded to an even length, so 3 programs
        // count as 4 bytes.
        size += (programs + 1) & ~1;
    }
    if (const int64_t cmd = GetCommandTableOffset()) {
        CheckRange(cmd, 8);
        // The three words count pre, post and cell commands. Commands take 8 bytes each behind an
        // 8-byte head, and that head is checked before the counts are read from it.
        const int64_t count =
            int64_t(ReadWord(cmd)) + ReadWord(cmd + 2) + ReadWord(cmd + 4);
        CheckRange(cmd, 8 + 8 * count);
        size += 8 * count + 8;
    }
    Size = int32_t(size);
}

// Returns a fraction of a day, as DecodeBcdTime does, with the rate taken from the stored bytes
// and not from FrameRate.
double TPGC_Table::GetPlaybackTime() const
{
    return DecodeBcdTime(const_cast<TPGC_Table*>(this)->Address(4, 4));
}

double TPGC_Table::GetCellPlaybackTime(int i) const
{
    return DecodeBcdTime(const_cast<TPGC_Table*>(this)->Address(CellPlayback(i) + 4, 4));
}

// Throws on an index outside 0 to limit - 1 and hands it back widened to 64 bits, so that it can
// stand inside an offset calculation.
int64_t TPGC_Table::Index(int i, int limit)
{
    if (i < 0 || i >= limit)
        throw EIfoRangeError(QStringLiteral("PGC index %1 out of range").arg(i));
    return i;
}

uint32_t TPGC_Table::GetPaletteColor(int i) const
{
    // The stored colour has 24 bits; the mask drops the top byte of the entry before conversion.
    return YCrCbToRgb(GetPaletteEntry(i) & 0xFFFFFF);
}

void TPGC_Table::SetPaletteColor(int i, uint32_t color)
{
    SetPaletteEntry(i, RgbToYCrCb(color));
}

// Guards all command access: offset 0 means there is no command table, and using it would land in
// the fixed part. SetCommandTableOffset has to come before any command count is set.
int64_t TPGC_Table::CommandTable() const
{
    const int64_t cmd = GetCommandTableOffset();
    if (cmd == 0)
        AssertionFailure();
    return cmd;
}

// A playback entry takes 24 bytes and a position entry 4. Both lookups throw when the part is
// absent or the cell does not exist.
int64_t TPGC_Table::CellPlayback(int i) const
{
    const int64_t play = GetCellPlaybackOffset();
    if (play == 0 || i < 0 || i >= GetCellCount())
        throw EIfoRangeError(QStringLiteral("Cell %1 has no playback entry").arg(i));
    return play + 24 * int64_t(i);
}

int64_t TPGC_Table::CellPosition(int i) const
{
    const int64_t pos = GetCellPositionOffset();
    if (pos == 0 || i < 0 || i >= GetCellCount())
        throw EIfoRangeError(QStringLiteral("Cell %1 has no position entry").arg(i));
    return pos + 4 * int64_t(i);
}

// Stores the table's last byte, counted from the start of the command table: 2 commands take 8 +
// 16 bytes, so 8 * 3 - 1 = 23. The word can describe at most 8191 commands.
void TPGC_Table::RewriteCommandEnd()
{
    const int64_t cmd = CommandTable();
    const int total = GetPreCommandCount() + GetPostCommandCount() + GetCellCommandCount();
    CheckRange(cmd, 8 + 8 * int64_t(total));
    WriteWord(cmd + 6, uint16_t(8 * (total + 1) - 1));
}

// The count is written first because the end is recomputed from all three stored counts. Commands
// are not moved: changing this count shifts where post commands are looked up, so set the counts
// before filling in commands.
void TPGC_Table::SetPreCommandCount(int n)
{
    WriteWord(CommandTable(), uint16_t(n));
    RewriteCommandEnd();
}

void TPGC_Table::SetPostCommandCount(int n)
{
    WriteWord(CommandTable() + 2, uint16_t(n));
    RewriteCommandEnd();
}

void TPGC_Table::SetCellCommandCount(int n)
{
    WriteWord(CommandTable() + 4, uint16_t(n));
    RewriteCommandEnd();
}

uint8_t* TPGC_Table::PreCommand(int i)
{
    if (i < 0 || i >= GetPreCommandCount())
        AssertionFailure();
    return Address(CommandTable() + 8 + 8 * int64_t(i), 8);
}

// Post commands follow directly after the pre commands: with 2 of those, post command 1 lies at 8
// + 16 + 8 = 32 bytes into the command table.
uint8_t* TPGC_Table::PostCommand(int i)
{
    if (i < 0 || i >= GetPostCommandCount())
        AssertionFailure();
    return Address(CommandTable() + 8 + 8 * int64_t(GetPreCommandCount()) + 8 * int64_t(i), 8);
}

// Checks the image range but not the stored pre-command count; the count is set separately through
// SetPreCommandCount.
void TPGC_Table::SetPreCommand(int i, const uint8_t command[8])
{
    if (i < 0)
        AssertionFailure();
    std::memcpy(Address(CommandTable() + 8 + 8 * int64_t(i), 8), command, 8);
}

int TPGC_Table::GetProgramEntryCell(int i) const
{
    if (i < 0 || i >= GetProgramCount() || GetProgramMapOffset() == 0)
        AssertionFailure();
    return ReadByte(GetProgramMapOffset() + i);
}

void TPGC_Table::SetProgramEntryCell(int i, int cell)
{
    if (i < 0 || i >= GetProgramCount() || GetProgramMapOffset() == 0)
        AssertionFailure();
    // The map holds one byte per program, so the cell number has to fit 0 to 255.
    WriteByte(GetProgramMapOffset() + i, uint8_t(cell));
}

// ---------------------------------------------------------------------------
// PGC lists

TPGC_Table* TPgcListTable::ListedPgc(int k) const
{
    // k counts chains in the order in which Parse or Build listed them. The table owns the view,
    // and the next Parse or Build destroys it.
    if (k < 0 || k >= int(m_pgcs.size()))
        throw EIfoRangeError(QStringLiteral("PGC %1 is not listed").arg(k));
    return m_pgcs[size_t(k)].get();
}

void TPgcListTable::SetFrameRate(int rate)
{
    TIfoPart::SetFrameRate(rate);
    // Reaches the chain views that exist now; views made later copy the rate in AddPgcView.
    for (auto& pgc : m_pgcs)
        pgc->SetFrameRate(rate);
}

// The view is based on this table, so offset counts from the table's start and not from the
// image's. Views are held by pointer, so the one returned stays put while the list grows.
TPGC_Table* TPgcListTable::AddPgcView(int64_t offset)
{
    if (int64_t(m_pgcs.size()) >= kMaxListedPgcs)
        throw EIfoRangeError(QStringLiteral("Too many program chains in one table"));
    auto pgc = std::make_unique<TPGC_Table>(Owner);
    pgc->FrameRate = FrameRate;
    pgc->Parse(*this, offset);
    // Listed only after Parse has succeeded, so a damaged chain throws without leaving an entry
    // behind.
    m_pgcs.push_back(std::move(pgc));
    return m_pgcs.back().get();
}

// Must add up to exactly what LayOutPgc uses. A cell takes 28 bytes, 24 for playback and 4 for
// position: 3 programs, 2 cells and 1 command give 236 + 4 + 56 + 16 = 312.
int64_t TPgcListTable::PgcBuildSize(int programs, int cells, int commands)
{
    if (programs < 0 || programs > 255 || cells < 0 || cells > 255 || commands < 0 ||
        commands > 255)
        AssertionFailure();
    return 236 + ((programs + 1) & ~1) + 28 * int64_t(cells) + (commands > 0 ? 8 + 8 * commands : 0);
}

// Places the parts of one chain in the order commands, program map, cell playback, cell position,
// and returns the offset just behind it, where the next chain goes. For 3 programs, 2 cells and 1
// command, the parts start at 236, 252, 256 and 304 and end at 312. Room for commands is reserved,
// but their counts are left for the caller.
int64_t TPgcListTable::LayOutPgc(int64_t offset, int programs, int cells, int commands)
{
    // The view is created on the zeroed fixed part, so it counts 236 bytes until the
    // part offsets are written; its Size is set at the end.
    TPGC_Table* pgc = AddPgcView(offset);
    pgc->SetPlaybackTime(0);
    pgc->SetProgramCount(programs);
    pgc->SetCellCount(cells);
    int64_t at = 236;
    if (commands > 0) {
        pgc->SetCommandTableOffset(uint16_t(at));
        at += 8 + 8 * int64_t(commands);
    }
    if (programs > 0) {
        pgc->SetProgramMapOffset(uint16_t(at));
        at += (programs + 1) & ~1;
    }
    if (cells > 0) {
        pgc->SetCellPlaybackOffset(uint16_t(at));
        at += 24 * int64_t(cells);
        pgc->SetCellPositionOffset(uint16_t(at));
        at += 4 * int64_t(cells);
    }
    pgc->Size = int32_t(at);
    return offset + at;
}

// ---------------------------------------------------------------------------
// TMenu_Program_Chain_Table

void TMenu_Program_Chain_Table::Parse(TIfoPart& base, int64_t offset)
{
    // The table has two levels: a list of language units, each with its own list of search
    // pointers to chains. The views of all units go into one flat list in that order, which
    // GetVMG_PGC relies on.
    m_pgcs.clear();
    TIfoPart::Parse(base, offset);
    const int units = GetUnitCount();
    CheckRange(0, 8 + 8 * int64_t(units));
    int64_t size = 8 + 8 * int64_t(units);
    std::vector<int64_t> starts;
    for (int u = 0; u < units; ++u) {
        const int64_t unit = GetUnitOffset(u);
        CheckRange(unit, 8);
        const int count = ReadWord(unit);
        CheckRange(unit, 8 + 8 * int64_t(count));
        size += 8 + 8 * int64_t(count);
        for (int k = 0; k < count; ++k) {
            // Chain offsets in the file count from the start of their unit; adding the unit's
            // offset makes them relative to the table, as AddPgcView expects.
            const int64_t start = unit + int64_t(ReadDword(unit + 12 + 8 * int64_t(k)));
            TPGC_Table* pgc = AddPgcView(start);
            // Several pointers may share one chain. Its bytes count once, or the size would exceed
            // the end address, but each pointer still gets a view of its own so that flat indexes
            // match the pointers.
            if (std::find(starts.begin(), starts.end(), start) == starts.end()) {
                starts.push_back(start);
                size += pgc->GetSize();
            }
        }
    }
    CheckEndAddress(size, QStringLiteral("Program Chain Table: End address %1 doesn't match table "
                                         "size %2")
                              .arg(GetEndAddress())
                              .arg(size));
    SetSectorSize(size);
}

void TMenu_Program_Chain_Table::Build(int units, const std::vector<int>& pgcsPerUnit,
                                      const std::vector<int>& programs,
                                      const std::vector<int>& cells,
                                      const std::vector<int>& commands, bool videoManager)
{
    // The programs, cells and commands lists run flat over all units, one element per chain. All
    // arguments are checked, and the full size is computed, before the old views are dropped, so a
    // refused call changes nothing.
    if (units < 0 || units > 99 || int(pgcsPerUnit.size()) < units)
        AssertionFailure();
    int64_t totalPgcs = 0;
    int64_t size = 8 + 8 * int64_t(units);
    for (int u = 0; u < units; ++u) {
        const int n = pgcsPerUnit[size_t(u)];
        if (n < 0 || n > 999)
            AssertionFailure();
        size += 8 + 8 * int64_t(n);
        totalPgcs += n;
    }
    if (int64_t(programs.size()) < totalPgcs || int64_t(cells.size()) < totalPgcs ||
        int64_t(commands.size()) < totalPgcs)
        AssertionFailure();
    for (int64_t p = 0; p < totalPgcs; ++p)
        size += PgcBuildSize(programs[size_t(p)], cells[size_t(p)], commands[size_t(p)]);
    m_pgcs.clear();
    if (!Allocate(size))
        return;
    SetUnitCount(units);
    SetEndAddress(uint32_t(Size - 1));
    int64_t at = 8 + 8 * int64_t(units);
    size_t p = 0;
    for (int u = 0; u < units; ++u) {
        const int n = pgcsPerUnit[size_t(u)];
        const int64_t unit = at;
        SetLanguageUnit(u, QStringLiteral("en"));
        SetLanguageUnitMenus(u, 0x80);
        SetUnitOffset(u, uint32_t(unit));
        WriteWord(unit, uint16_t(n));
        at = unit + 8 + 8 * int64_t(n);
        for (int k = 0; k < n; ++k, ++p) {
            WriteByte(unit + 8 + 8 * int64_t(k), k == 0 ? (videoManager ? 0x82 : 0x83) : 0);
            // Relative to the unit, the reverse of what Parse adds up. With one unit holding one
            // bare chain, the unit starts at 16 and the chain at 32, so 16 is stored.
            WriteDword(unit + 12 + 8 * int64_t(k), uint32_t(at - unit));
            at = LayOutPgc(at, programs[p], cells[p], commands[p]);
        }
        // The unit's end is also relative to the unit and names its last byte: for that bare
        // chain, 268 - 16 - 1 = 251.
        WriteDword(unit + 4, uint32_t(at - unit - 1));
    }
    // Catches any difference between PgcBuildSize, which sized the buffer, and LayOutPgc, which
    // filled it.
    if (at != Size)
        AssertionFailure();
}

TPGC_Table* TMenu_Program_Chain_Table::GetVMG_PGC(int unit, int k) const
{
    // Turns unit and position into an index of the flat list by adding the chain counts of the
    // units before: with units of 3 and 2 chains, unit 1 and k = 1 give 4. A negative unit skips
    // the loop and is refused below.
    int64_t index = k;
    for (int u = 0; u < unit; ++u)
        index += GetUnitPgcCount(u);
    if (unit < 0 || k < 0 || index >= int64_t(m_pgcs.size()))
        throw EAssertionFailed(
            QStringLiteral("GetVMG_PGC: Index (%1) is out of bound (%2) - LuIndex %3, PgcIndex %4")
                .arg(index)
                .arg(m_pgcs.size())
                .arg(unit)
                .arg(k));
    return m_pgcs[size_t(index)].get();
}

// ---------------------------------------------------------------------------
// TTitle_Program_Chain_Table

void TTitle_Program_Chain_Table::Parse(TIfoPart& base, int64_t offset)
{
    // Unlike the menu table this one has a single level: the search pointers follow the header
    // directly, and their offsets count from the table's start.
    m_pgcs.clear();
    TIfoPart::Parse(base, offset);
    const int n = GetPgcCount();
    CheckRange(0, 8 + 8 * int64_t(n));
    int64_t size = 8 + 8 * int64_t(n);
    for (int i = 0; i < n; ++i)
        size += AddPgcView(GetPgcOffset(i))->GetSize();
    CheckEndAddress(size, QStringLiteral("Title Program chain Table: End address %1 doesn't match "
                                         "table size %2")
                              .arg(GetEndAddress())
                              .arg(size));
    SetSectorSize(size);
}

void TTitle_Program_Chain_Table::Build(int n, const std::vector<int>& programs,
                                       const std::vector<int>& cells,
                                       const std::vector<int>& commands)
{
    if (n < 0 || n > 999 || int(programs.size()) < n || int(cells.size()) < n ||
        int(commands.size()) < n)
        AssertionFailure();
    // Sizes everything first, so that the buffer is allocated once and each chain can be laid out
    // at its final place.
    int64_t size = 8 + 8 * int64_t(n);
    for (int i = 0; i < n; ++i)
        size += PgcBuildSize(programs[size_t(i)], cells[size_t(i)], commands[size_t(i)]);
    m_pgcs.clear();
    if (!Allocate(size))
        return;
    SetPgcCount(n);
    SetEndAddress(uint32_t(Size - 1));
    int64_t at = 8 + 8 * int64_t(n);
    for (int i = 0; i < n; ++i) {
        // PGC i starts title i + 1, so each is the entry PGC of its title.
        SetCategory(i, uint32_t(0x80 | ((i + 1) & 0x7F)) << 24);
        SetPgcOffset(i, uint32_t(at));
        at = LayOutPgc(at, programs[size_t(i)], cells[size_t(i)], commands[size_t(i)]);
    }
    if (at != Size)
        AssertionFailure();
}

// ---------------------------------------------------------------------------
// TTime_Map

void TTime_Map::Parse(TIfoPart& base, int64_t offset)
{
    // The header is followed by one dword offset per map; each map has a 4-byte head, with its
    // entry count in the second word, and then one dword per entry.
    TIfoPart::Parse(base, offset);
    const int n = GetMapCount();
    CheckRange(0, 8 + 4 * int64_t(n));
    int64_t size = 8 + 4 * int64_t(n);
    for (int i = 0; i < n; ++i) {
        const int64_t map = GetMapOffset(i);
        CheckRange(map, 4);
        const int e = ReadWord(map + 2);
        CheckRange(map, 4 + 4 * int64_t(e));
        size += 4 + 4 * int64_t(e);
    }
    // Each map was in range by itself, so a sum larger than the image shows that some share bytes.
    // In a 500-byte image, two pointers to one 404-byte map add up to 16 + 808 = 824 and are
    // refused.
    if (size > Available())
        throw EIfoRangeError(QStringLiteral("Time Map: maps overlap"));
    CheckEndAddress(size, QStringLiteral("Time Map: End address %1 doesn't match table size %2")
                              .arg(GetEndAddress())
                              .arg(size));
    SetSectorSize(size);
}

void TTime_Map::Build(const std::vector<int>& entryCounts)
{
    // Writes the offsets and entry counts; the entries themselves are left for SetEntry. Counts
    // {2, 0} put the maps at 16 and 28 and give a size of 32 with end address 31.
    const int n = int(entryCounts.size());
    if (n > 999)
        AssertionFailure();
    int64_t size = 8 + 4 * int64_t(n);
    for (int e : entryCounts) {
        if (e < 0 || e > 65535)
            AssertionFailure();
        size += 4 + 4 * int64_t(e);
    }
    if (!Allocate(size))
        return;
    WriteWord(0, uint16_t(n));
    WriteDword(4, uint32_t(Size - 1));
    int64_t at = 8 + 4 * int64_t(n);
    for (int i = 0; i < n; ++i) {
        WriteDword(8 + 4 * int64_t(i), uint32_t(at));
        WriteWord(at + 2, uint16_t(entryCounts[size_t(i)]));
        at += 4 + 4 * int64_t(entryCounts[size_t(i)]);
    }
}

uint32_t TTime_Map::GetEntry(int i, int j) const
{
    if (j < 0 || j >= GetEntryCount(i))
        throw EIfoRangeError(QStringLiteral("Time map entry %1 does not exist").arg(j));
    // Skips the 4-byte map head, so entry 2 lies 12 bytes into its map.
    return ReadDword(int64_t(GetMapOffset(i)) + 4 + 4 * int64_t(j));
}

void TTime_Map::SetEntry(int i, int j, uint32_t sector)
{
    if (j < 0 || j >= GetEntryCount(i))
        throw EIfoRangeError(QStringLiteral("Time map entry %1 does not exist").arg(j));
    WriteDword(int64_t(GetMapOffset(i)) + 4 + 4 * int64_t(j), sector);
}

// ---------------------------------------------------------------------------
// TCell_Address_Table

void TCell_Address_Table::Parse(TIfoPart& base, int64_t offset)
{
    // Only the 8-byte header is required here. Size follows the end address as stored, and
    // GetEntryCount limits the entries to what the image holds.
    TIfoPart::Parse(base, offset);
    CheckRange(0, 8);
    SetSectorSize(int64_t(GetEndAddress()) + 1);
}

// Takes a number of 12-byte entries, not of bytes: 10 entries allocate 128 bytes and store end
// address 127.
bool TCell_Address_Table::Allocate(int n)
{
    // The TIfoPart:: prefix is needed: without it the call would find this function again and take
    // the byte size for an entry count.
    if (n < 0 || !TIfoPart::Allocate(8 + 12 * int64_t(n)))
        return false;
    WriteDword(4, uint32_t(Size - 1));
    return true;
}

int TCell_Address_Table::GetEntryCount() const
{
    // Entries that the end address announces and the image actually holds.
    const int64_t bytes = std::min<int64_t>(int64_t(GetEndAddress()) + 1, Available()) - 8;
    // End address 127 gives 120 / 12 = 10 entries; if the image ends after 100 bytes, 92 / 12
    // leaves 7. A partial last entry is not counted.
    return bytes > 0 ? int(bytes / 12) : 0;
}

// ---------------------------------------------------------------------------
// TVOBU_Address_Map

void TVOBU_Address_Map::Parse(TIfoPart& base, int64_t offset)
{
    // This table's header is just the end address at byte 0, without a count, so CheckEndAddress,
    // which looks at byte 4, does not apply.
    TIfoPart::Parse(base, offset);
    CheckRange(0, 4);
    SetSectorSize(int64_t(GetEndAddress()) + 1);
}

bool TVOBU_Address_Map::Allocate(int n)
{
    // One dword per VOBU behind the 4-byte end address: 100 VOBUs take 404 bytes and end at 403.
    // The prefix again selects the version that counts bytes.
    if (n < 0 || !TIfoPart::Allocate(4 + 4 * int64_t(n)))
        return false;
    WriteDword(0, uint32_t(Size - 1));
    return true;
}

int TVOBU_Address_Map::GetCount() const
{
    // A detached map counts as having no VOBUs instead of throwing, so callers can ask without
    // testing first.
    if (IsEmpty() || Available() < 4)
        return 0;
    // Never more than the image holds, whatever the end address says.
    const int64_t announced = (int64_t(GetEndAddress()) + 1) / 4 - 1;
    const int64_t held = Available() / 4 - 1;
    return int(std::max<int64_t>(0, std::min(announced, held)));
}

// ---------------------------------------------------------------------------
// TVMG_VTS_ATRT_Table

void TVMG_VTS_ATRT_Table::Build(const std::vector<const TIfo*>& titleSets)
{
    // Each title set takes a 4-byte pointer and a 776-byte block: the end address, 4 bytes copied
    // from 0x22 of its IFO and 768 copied from 0x100. With 2 sets the blocks start at 16 and 792,
    // and the table has 1568 bytes.
    const int n = int(titleSets.size());
    if (n > 99)
        AssertionFailure();
    if (!Allocate(8 + 780 * int64_t(n)))
        return;
    WriteWord(0, uint16_t(n));
    WriteDword(4, uint32_t(Size - 1));
    int64_t at = 8 + 4 * int64_t(n);
    for (int i = 0; i < n; ++i, at += 776) {
        WriteDword(8 + 4 * int64_t(i), uint32_t(at));
        WriteDword(at, 775);
        const TIfo* ifo = titleSets[size_t(i)];
        // A null entry keeps its pointer and block, without copied attributes, so that the later
        // sets stay at their index.
        if (!ifo)
            continue;
        // Covers both copies below, since 0x100 + 768 is exactly 0x400; a shorter IFO throws here.
        ifo->CheckRange(0, 0x400);
        std::memcpy(Address(at + 4, 4), ifo->GetData() + 0x22, 4);
        std::memcpy(Address(at + 8, 768), ifo->GetData() + 0x100, 768);
    }
}

// ---------------------------------------------------------------------------
// TIFOVideoAttributes

int TIFOVideoAttributes::GetWidth() const
{
    // Returns 0 for a TV system other than 0 or 1. Resolution codes 2 and 3 both mean 352 pixels
    // and differ only in height.
    const int tv = GetTvSystem();
    if (tv >= 2)
        return 0;
    switch (GetResolutionCode()) {
    case 0:
        return 720;
    case 1:
        return 704;
    default:
        return 352;
    }
}

int TIFOVideoAttributes::GetHeight() const
{
    // Only resolution code 3 halves the lines: 240 or 288 instead of 480 or 576, for TV systems 0
    // and 1.
    const int tv = GetTvSystem();
    const bool half = GetResolutionCode() == 3;
    if (tv == 0)
        return half ? 240 : 480;
    if (tv == 1)
        return half ? 288 : 576;
    return 0;
}

int64_t TIFOVideoAttributes::Audio(int i)
{
    // The eight audio entries take 8 bytes each from byte 4 of the attributes, so stream 7 starts
    // at 60.
    if (i < 0 || i >= 8)
        throw EIfoRangeError(QStringLiteral("Audio stream %1 out of range").arg(i));
    return 4 + 8 * int64_t(i);
}

int64_t TIFOVideoAttributes::Subpicture(int i)
{
    // The 32 sub-picture entries take 6 bytes each from byte 86, so stream 31 starts at 272.
    if (i < 0 || i >= 32)
        throw EIfoRangeError(QStringLiteral("Sub-picture stream %1 out of range").arg(i));
    return 86 + 6 * int64_t(i);
}

QString TIFOVideoAttributes::GetAudioLanguage(int i) const
{
    // Bit 2 of the first byte tells whether a language code is stored; without it the two bytes at
    // +2 are not read and the result is empty.
    if (!(ReadByte(Audio(i)) & 4))
        return {};
    return GetLanguage(Audio(i) + 2);
}

QString TIFOVideoAttributes::GetSubpictureLanguage(int i) const
{
    // Without a language the result is a single space, not the empty string that the audio version
    // returns, so callers have to test the two differently.
    if ((ReadByte(Subpicture(i)) & 3) == 0)
        return QStringLiteral(" ");
    return GetLanguage(Subpicture(i) + 2);
}

void TIFOVideoAttributes::SetBits(int64_t offset, int shift, int v)
{
    // Replaces a two-bit field and keeps the rest of the byte: 0xC5 with shift 6 and v = 1 becomes
    // 0x05 | 0x40 = 0x45. Bits of v above the lowest two are cut off.
    const uint8_t mask = uint8_t(3 << shift);
    WriteByte(offset, uint8_t((ReadByte(offset) & ~mask) | ((v << shift) & mask)));
}

void TIFOVideoAttributes::SetFlag(int64_t offset, int bit, bool v)
{
    const uint8_t mask = uint8_t(1 << bit);
    WriteByte(offset, uint8_t(v ? (ReadByte(offset) | mask) : (ReadByte(offset) & ~mask)));
}

// ---------------------------------------------------------------------------
// TIfo

TIfo::TIfo()
    : m_firstPlay(std::make_unique<TPGC_Table>(this)),
      m_titleSearch(std::make_unique<TVMG_PTT_SRPT_Table>(this)),
      m_vmgMenuPgcs(std::make_unique<TMenu_Program_Chain_Table>(this)),
      m_parental(std::make_unique<TVMG_PTL_MAIT_Table>(this)),
      m_titleSetAttributes(std::make_unique<TVMG_VTS_ATRT_Table>(this)),
      m_textData(std::make_unique<TVMG_TXTDT_MG_Table>(this)),
      m_vmgMenuCells(std::make_unique<TCell_Address_Table>(this)),
      m_vmgMenuVobus(std::make_unique<TVOBU_Address_Map>(this)),
      m_menuAttributes(std::make_unique<TIFOVideoAttributes>(this)),
      m_chapterSearch(std::make_unique<TVTS_PTT_SRPT_Table>(this)),
      m_titlePgcs(std::make_unique<TTitle_Program_Chain_Table>(this)),
      m_vtsMenuPgcs(std::make_unique<TMenu_Program_Chain_Table>(this)),
      m_timeMaps(std::make_unique<TTime_Map>(this)),
      m_vtsMenuCells(std::make_unique<TCell_Address_Table>(this)),
      m_vtsMenuVobus(std::make_unique<TVOBU_Address_Map>(this)),
      m_titleCells(std::make_unique<TCell_Address_Table>(this)),
      m_titleVobus(std::make_unique<TVOBU_Address_Map>(this)),
      m_titleAttributes(std::make_unique<TIFOVideoAttributes>(this))
{
}

TIfo::~TIfo() = default;

// Lists the tables that DetachViews and SetFrameRate go through. A table added to the class must
// be added here too, or it keeps viewing old bytes and the old rate after a load.
std::vector<TIfoPart*> TIfo::AllTables() const
{
    return {m_firstPlay.get(),      m_titleSearch.get(),  m_vmgMenuPgcs.get(),
            m_parental.get(),       m_titleSetAttributes.get(), m_textData.get(),
            m_vmgMenuCells.get(),   m_vmgMenuVobus.get(), m_menuAttributes.get(),
            m_chapterSearch.get(),  m_titlePgcs.get(),    m_vtsMenuPgcs.get(),
            m_timeMaps.get(),       m_vtsMenuCells.get(), m_vtsMenuVobus.get(),
            m_titleCells.get(),     m_titleVobus.get(),   m_titleAttributes.get()};
}

void TIfo::DetachViews()
{
    // Views into the old image would read whatever the new one holds at their offset.
    for (TIfoPart* t : AllTables())
        if (!t->OwnsBuffer)
            t->AttachAt(0);
}

// A file that cannot be opened throws, while one that opens but is too large or has damaged tables
// is reported through LoadFailed and LoadError. Callers have to handle both.
void TIfo::LoadFromFile(const QString& path)
{
    QFile f;
    QString why;
    if (!OpenRegularFile(f, path, &why))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, why));
    FileName = path;
    TitleSetNumber = 0;
    // The set number is the two characters eight from the end: "VTS_07_0.IFO" ends in "07_0.IFO"
    // and gives 7, while "VIDEO_TS.IFO" gives "O_", which is no number and leaves 0.
    if (path.size() >= 8) {
        bool ok = false;
        const int n = path.mid(path.size() - 8, 2).toInt(&ok);
        if (ok && n >= 0 && n <= 99)
            TitleSetNumber = uint8_t(n);
    }
    // Tested before readAll, so that an oversized file is not pulled into memory. The old image is
    // emptied, so nothing of it passes for the new file.
    if (f.size() > kMaxIfoBytes) {
        DetachViews();
        Allocate(0);
        LoadFailed = true;
        LoadError = QStringLiteral("IFO file too large: %1 bytes").arg(f.size());
        return;
    }
    TMemoryStream stream(f.readAll());
    LoadFromStream(stream);
}

// Loads from the stream's current position to its end and returns the number of bytes, or 0 on
// failure.
int64_t TIfo::LoadFromStream(TStream& stream)
{
    // Must be cleared before IsValid is asked below, because that returns false while a failure is
    // recorded.
    LoadFailed = false;
    LoadError.clear();
    DetachViews();
    const int64_t size = stream.Size() - stream.Position();
    if (size > kMaxIfoBytes || !Allocate(size)) {
        Allocate(0);
        LoadFailed = true;
        LoadError = QStringLiteral("IFO file too large: %1 bytes").arg(size);
        return 0;
    }
    if (size > 0)
        stream.ReadBuffer(GetData(), size);
    // Data that is no IFO stays loaded with its tables detached and sets no failure; Damage tells
    // that case apart.
    if (IsValid())
        AttachLoaded();
    return LoadFailed ? 0 : Size;
}

void TIfo::AttachLoaded()
{
    // Attaches the tables that the header names, in a fixed order. The attributes come first
    // because the frame rate depends on them; a title set takes its TV system from the titles, a
    // video manager from the menus.
    const bool vts = IsTitleSetIfo();
    m_menuAttributes->Parse(*this, 0x100);
    if (vts)
        m_titleAttributes->Parse(*this, 0x200);
    else
        m_titleAttributes->AttachAt(0);
    const int tv = vts ? m_titleAttributes->GetTvSystem() : m_menuAttributes->GetTvSystem();
    // Runs before the tables are attached, so that the chain views made while parsing inherit the
    // right rate.
    SetFrameRate(tv == 1 ? 25 : 30);

    // A field of 0 gives byte 0, which AttachAt takes as an absent table.
    auto sector = [this](int field) { return int64_t(ReadDword(field)) * kSector; };
    std::vector<std::pair<TIfoPart*, int64_t>> order;
    if (vts) {
        order = {{m_chapterSearch.get(), sector(0xC8)}, {m_titlePgcs.get(), sector(0xCC)},
                 {m_vtsMenuPgcs.get(), sector(0xD0)},   {m_timeMaps.get(), sector(0xD4)},
                 {m_vtsMenuCells.get(), sector(0xD8)},  {m_vtsMenuVobus.get(), sector(0xDC)},
                 {m_titleCells.get(), sector(0xE0)},    {m_titleVobus.get(), sector(0xE4)}};
    } else {
        // The field at 0x84 is the exception: the first-play chain is given in bytes, not in
        // sectors, because it does not start on a sector boundary.
        order = {{m_titleSearch.get(), sector(0xC4)},
                 {m_firstPlay.get(), int64_t(ReadDword(0x84))},
                 {m_vmgMenuPgcs.get(), sector(0xC8)},
                 {m_parental.get(), sector(0xCC)},
                 {m_titleSetAttributes.get(), sector(0xD0)},
                 {m_textData.get(), sector(0xD4)},
                 {m_vmgMenuCells.get(), sector(0xD8)},
                 {m_vmgMenuVobus.get(), sector(0xDC)}};
    }
    for (const auto& [table, offset] : order) {
        try {
            if (!table->AttachAt(offset)) {
                LoadFailed = true;
                LoadError = QStringLiteral("IFO table at byte %1 lies outside the file").arg(offset);
            }
        } catch (const Error& e) {
            LoadFailed = true;
            LoadError = e.message();
        }
        // Stops at the first bad table. The ones after it stay detached, since DetachViews ran
        // before the load.
        if (LoadFailed)
            return;
    }
    // The map the title's length is estimated from: one entry per VOBU, in
    // the order of their sectors, no more than the set has sectors. A map
    // read from elsewhere in the file made the title hours long.
    const TVOBU_Address_Map& map = vts ? *m_titleVobus : *m_vmgMenuVobus;
    const int vobus = map.GetCount();
    const int64_t setSectors = int64_t(GetLastSectorOfSet()) + 1;
    // Skipped when the header gives 0 as the set's last sector, since there is then no limit to
    // compare with.
    if (GetLastSectorOfSet() != 0 && vobus > setSectors) {
        LoadFailed = true;
        LoadError =
            QStringLiteral("its VOBU address map is damaged (%1 VOBUs in a set of %2 sectors)")
                .arg(vobus)
                .arg(setSectors);
        return;
    }
    // Equal neighbours pass and only a step back counts as damage: sectors 0, 50, 40 fail at entry
    // 2.
    for (int i = 1; i < vobus; ++i)
        if (map.GetSector(i) < map.GetSector(i - 1)) {
            LoadFailed = true;
            LoadError = QStringLiteral(
                            "its VOBU address map is damaged (entry %1 at sector %2 "
                            "comes before sector %3)")
                            .arg(i)
                            .arg(map.GetSector(i))
                            .arg(map.GetSector(i - 1));
            return;
        }
}

// Returns an empty string for a usable image. A recorded failure goes first, as it is the most
// exact reason, and the length is tested before the identifier so that a short file is reported as
// short.
QString TIfo::Damage() const
{
    if (LoadFailed)
        return LoadError;
    if (Size < kSector || Available() < kSector)
        return QStringLiteral("it is cut short (%1 bytes of at least %2)")
            .arg(Available())
            .arg(kSector);
    if (!IsValid())
        return QStringLiteral("it is no IFO file");
    return {};
}

// Tries the .IFO, then the .BUP beside it, and keeps the first one without damage. If both fail,
// the reasons of both are joined into LoadError and damage.
bool TIfo::LoadWithBackup(const QString& path, QString* damage)
{
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const QString stem = info.completeBaseName().toUpper();
    // Names as written, else as listed in the folder in any case (a disc
    // mounted from iso9660 may show them in lower case).
    auto actual = [&](const QString& name) {
        // The link test comes first because exists() follows links and returns false for a
        // dangling one; such a name is still returned as it is.
        if (QFileInfo(folder.filePath(name)).isSymLink() ||
            QFileInfo::exists(folder.filePath(name)))
            return folder.filePath(name);
        for (const QString& entry : folder.entryList(QDir::Files | QDir::System | QDir::Hidden))
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return folder.filePath(entry);
        return folder.filePath(name);
    };
    FromBackup = false;
    QStringList why;
    for (const char* ext : {".IFO", ".BUP"}) {
        const QString file = actual(stem + QLatin1String(ext));
        QString reason;
        try {
            LoadFromFile(file);
            reason = Damage();
        } catch (const Error& e) {
            // LoadFromFile may throw before it touches the old image, which then has to be dropped
            // here.
            DetachViews();
            Allocate(0);
            reason = e.message();
        }
        if (reason.isEmpty()) {
            FromBackup = QLatin1String(ext) == QLatin1String(".BUP");
            // The set's name and folder stay those of its IFO.
            FileName = actual(stem + QStringLiteral(".IFO"));
            return true;
        }
        why << QStringLiteral("%1: %2").arg(QFileInfo(file).fileName(), reason);
    }
    LoadFailed = true;
    LoadError = why.join(QStringLiteral("; "));
    if (damage)
        *damage = LoadError;
    return false;
}

void TIfo::SaveToFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, f.errorString()));
    FileName = path;
    // Writes only bytes that exist, so a rounded Size adds no padding here, unlike in
    // SaveToStream.
    const int64_t size = std::min<int64_t>(GetSize(), Available());
    if (size > 0 && f.write(reinterpret_cast<const char*>(GetData()), size) != size)
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, f.errorString()));
    // QFile buffers its writes, so an error such as a full disk may only show at the flush.
    if (!f.flush())
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, f.errorString()));
}

QString TIfo::GetIdentifier() const
{
    if (Available() < 12)
        return {};
    return QString::fromLatin1(reinterpret_cast<const char*>(GetData()), 12);
}

bool TIfo::IsValid() const
{
    // The lengths are tested first: on a short image ReadByte would throw instead of giving false.
    if (Size < 2048 || Available() < 2048 || ReadByte(0x20) != 0 || LoadFailed)
        return false;
    const QString id = GetIdentifier();
    return id == QLatin1String("DVDVIDEO-VTS") || id == QLatin1String("DVDVIDEO-VMG");
}

bool TIfo::IsTitleSetIfo() const { return GetIdentifier() == QLatin1String("DVDVIDEO-VTS"); }

void TIfo::SetFrameRate(int rate)
{
    TIfoPart::SetFrameRate(rate);
    for (TIfoPart* t : AllTables())
        t->SetFrameRate(rate);
}

void TIfo::SetProviderIdentifier(const QByteArray& text)
{
    // The field is cleared first, so shorter text is padded with zeros. Text of 32 bytes or more
    // fills it without a terminator.
    uint8_t* p = Address(0x40, 32);
    std::memset(p, 0, 32);
    std::memcpy(p, text.constData(), size_t(std::min<qsizetype>(text.size(), 32)));
}

// Copies tables behind the header, each on a sector of its own, and stores its sector number in
// the header field. Tables of 3000 and 100 bytes go to sectors 1 and 3, and the image has 8192
// bytes. The image must already own its header sector.
void TIfo::PlaceTables(const std::vector<Placed>& tables)
{
    int64_t running = kSector;
    std::vector<std::pair<TIfoPart*, int64_t>> placed;
    for (const Placed& p : tables) {
        // Null and empty tables leave their field at 0 in the fresh header, which a later load
        // reads as absent.
        if (!p.table || p.table->IsEmpty())
            continue;
        WriteDword(p.field, uint32_t(running / kSector));
        placed.push_back({p.table, running});
        running += RoundUpSector(std::max(0, p.table->GetSize()));
    }
    // The offsets were gathered first, so the image grows once and keeps the fields just written.
    if (!Allocate(running))
        throw EIfoRangeError(QStringLiteral("IFO image of %1 bytes cannot be allocated").arg(running));
    WriteDword(0x1C, uint32_t(running / kSector - 1));
    WriteByte(0x21, 0x11);
    for (const auto& [table, at] : placed) {
        // Happens when a table of size 0 comes last: its start is then the end of the image.
        if (at >= Available())
            continue;
        // The Size of a loaded table is rounded to sectors and may exceed what it holds, so the
        // copy takes the smallest of the limits.
        const int64_t size = std::min({int64_t(table->GetSize()), table->Available(),
                                       Available() - at});
        uint8_t* dst = GetData() + at;
        std::memcpy(dst, table->GetData(), size_t(size));
        // Clears the rest of the last sector copied to.
        const int64_t end = std::min(RoundUpSector(at + size), Available());
        std::memset(dst + size, 0, size_t(end - at - size));
    }
}

void TIfo::BuildVtsHeader(TIfoPart* chapterSearch, TIfoPart* titlePgcs, TIfoPart* menuPgcUnits,
                          TIfoPart* timeMaps, TIfoPart* menuCells, TIfoPart* menuVobus,
                          TIfoPart* titleCells, TIfoPart* titleVobus)
{
    // Detaching drops member tables that view the old image, so PlaceTables skips them if they are
    // passed in. Tables that own their buffer are kept.
    DetachViews();
    // Released first so that Allocate starts from a zeroed sector; on an owned buffer it would
    // keep the old header.
    Release();
    Allocate(kSector);
    std::memcpy(GetData(), "DVDVIDEO-VTS", 12);
    PlaceTables({{chapterSearch, 0xC8}, {titlePgcs, 0xCC}, {menuPgcUnits, 0xD0},
                 {timeMaps, 0xD4}, {menuCells, 0xD8}, {menuVobus, 0xDC},
                 {titleCells, 0xE0}, {titleVobus, 0xE4}});
    WriteDword(0x80, 0x7FF);
    // Only the attribute views are attached to the new image; the other tables are not.
    m_menuAttributes->Parse(*this, 0x100);
    m_titleAttributes->Parse(*this, 0x200);
}

void TIfo::BuildVmgHeader(int firstPlayCommands, TIfoPart* titleSearch,
                          TIfoPart* titleSetAttributes, TIfoPart* menuCells, TIfoPart* menuVobus,
                          TIfoPart* menuPgcUnits)
{
    // The first-play PGC sits at 0x400 behind the header and must end inside sector 0.
    constexpr int kMaxFirstPlayCommands = (2048 - 0x400 - 236 - 8) / 8;
    // The limit is (2048 - 1024 - 236 - 8) / 8 = 97 commands, which end at byte 2044. The test
    // runs before the old image is dropped.
    if (firstPlayCommands < 0 || firstPlayCommands > kMaxFirstPlayCommands)
        throw EIfoRangeError(QStringLiteral("%1 first-play commands do not fit (at most %2)")
                                 .arg(firstPlayCommands)
                                 .arg(kMaxFirstPlayCommands));
    DetachViews();
    Release();
    Allocate(kSector);
    std::memcpy(GetData(), "DVDVIDEO-VMG", 12);
    PlaceTables({{titleSearch, 0xC4}, {menuPgcUnits, 0xC8}, {titleSetAttributes, 0xD0},
                 {menuCells, 0xD8}, {menuVobus, 0xDC}});
    WriteByte(0x23, 0x40);
    SetVolumeCount(1);
    SetVolumeNumber(1);
    SetSide(1);
    SetTitleSetCount(1);
    SetProviderIdentifier(QByteArrayLiteral("QEL SOFTWARE"));

    m_menuAttributes->Parse(*this, 0x100);
    if (const uint32_t srpt = ReadDword(0xC4)) {
        m_titleSearch->Parse(*this, int64_t(srpt) * kSector);
        // A separate table of the caller becomes a view as well, so later changes to it land in
        // this image. Its own buffer is gone after that, and it must not be used once this image
        // is destroyed.
        if (titleSearch && titleSearch != m_titleSearch.get())
            titleSearch->Parse(*this, int64_t(srpt) * kSector);
    }

    WriteDword(0x84, 0x400);
    m_firstPlay->FrameRate = FrameRate;
    // The first attach sees a zeroed chain, so it needs only the 236 fixed bytes.
    m_firstPlay->AttachAt(0x400);
    m_firstPlay->SetPlaybackTime(0);
    // The offset has to be set before the count, because CommandTable refuses an offset of 0. The
    // commands start right behind the fixed part.
    m_firstPlay->SetCommandTableOffset(236);
    m_firstPlay->SetPreCommandCount(firstPlayCommands);
    if (firstPlayCommands > 0) {
        static const uint8_t kJumpTitle1[8] = {0x30, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
        m_firstPlay->SetPreCommand(0, kJumpTitle1);
    }
    // Parsed once more, now that the command table exists, so that Size includes it.
    m_firstPlay->Parse(*this, 0x400);
    // The command end counts from the command table and names its last byte: one command gives 15,
    // so 1024 + 236 + 15 = 1275.
    WriteDword(0x80, 0x400 + 236 + m_firstPlay->GetCommandEndAddress());
}

int64_t TIfo::GetSetSizeInSectors() const
{
    // Adds the VOB files found beside the IFO to the IFO's own sectors. Parts 1 to 9 are counted
    // up to the first one missing.
    const QString folder = QFileInfo(FileName).absolutePath() + QLatin1Char('/');
    int64_t bytes = 0;
    if (TitleSetNumber != 0) {
        // The menu VOB (part 0) is optional: a set without menus still has its titles.
        for (int part = 0; part <= 9; ++part) {
            const QFileInfo fi(folder + QStringLiteral("VTS_%1_%2.VOB")
                                            .arg(TitleSetNumber, 2, 10, QLatin1Char('0'))
                                            .arg(part));
            if (!fi.exists()) {
                if (part == 0)
                    continue;
                break;
            }
            bytes += fi.size();
        }
    } else {
        const QFileInfo fi(folder + QStringLiteral("VIDEO_TS.VOB"));
        if (fi.exists())
            bytes = fi.size();
    }
    // Size / 1024 is twice the number of sectors, as the IFO is on the disc a second time as its
    // BUP: 8192 bytes give 8.
    return bytes / kSector + Size / 1024;
}

double TIfo::GetEstimatedDuration() const
{
    const bool vts = TitleSetNumber != 0 || IsTitleSetIfo();
    const TVOBU_Address_Map& map = vts ? *m_titleVobus : *m_vmgMenuVobus;
    const TIFOVideoAttributes& attr = vts ? *m_titleAttributes : *m_menuAttributes;
    const double vobus = map.GetCount();
    const bool pal = !attr.IsEmpty() && attr.GetTvSystem() == 1;
    // Assumes VOBUs of 12 frames at 25 fps or 15 at 29.97, about half a second each: 7500 PAL
    // VOBUs give 3600 s. Missing attributes count as NTSC, and the result is a fraction of a day.
    const double seconds = pal ? vobus * 12.0 / 25.0 : vobus * 15.0 / 29.97;
    return seconds / 86400.0;
}

// ---------------------------------------------------------------------------
// TTitleSetReAllocator

TTitleSetReAllocator::TTitleSetReAllocator(const QString& folder) : m_folder(folder)
{
    // File names are appended directly to the folder, so it has to end in a slash before the scan.
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
    Scan();
}

int TTitleSetReAllocator::Checked(int set) const
{
    // Accepts 0 up to the last set that Scan recorded.
    if (set < 0 || set > m_lastSet)
        throw Error(QStringLiteral("Index of of bounds"));
    return set;
}

int64_t TTitleSetReAllocator::GetEndSector(int set) const { return m_end[size_t(Checked(set))]; }

// Collects the files in the order IFO, menu VOB, title VOBs, BUP, set by set, and works out the
// sector range of each set. Sizes count whole sectors only, so an IFO or menu VOB below 2048 bytes
// counts as 0 and is not listed.
void TTitleSetReAllocator::Scan()
{
    m_files.clear();
    m_total = 0;
    m_lastSet = -1;
    // A disc mounted from iso9660 often shows its names in lower case: a
    // name missing as written is looked up without regard to case.
    QHash<QString, QString> byUpper;
    bool listed = false;
    auto actual = [&](const QString& name) -> QString {
        if (QFileInfo::exists(m_folder + name))
            return name;
        // The folder is listed once at most, and only when a name is missing as written. A name
        // that is not found there either comes back unchanged.
        if (!listed) {
            listed = true;
            for (const QString& entry : QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
                byUpper.insert(entry.toUpper(), entry);
        }
        return byUpper.value(name.toUpper(), name);
    };
    auto sizeOf = [&](const QString& name) -> int64_t {
        const QFileInfo fi(m_folder + actual(name));
        // -1 for a missing file differs from 0 for an empty one: a missing title part ends the row
        // of parts, an empty one does not.
        return fi.exists() ? fi.size() : -1;
    };
    for (int s = 0; s < kMaxSets; ++s) {
        const QString stem =
            s == 0 ? QStringLiteral("VIDEO_TS") : QStringLiteral("VTS_%1_0").arg(s, 2, 10, QLatin1Char('0'));
        const int64_t ifoBytes = sizeOf(stem + QStringLiteral(".IFO"));
        const int64_t ifo = std::max<int64_t>(0, ifoBytes) / kSector;
        if (ifo >= 1)
            m_files << m_folder + actual(stem + QStringLiteral(".IFO"));
        const int64_t menu = std::max<int64_t>(0, sizeOf(stem + QStringLiteral(".VOB"))) / kSector;
        if (menu >= 1)
            m_files << m_folder + actual(stem + QStringLiteral(".VOB"));
        int64_t vob = menu;
        if (s > 0) {
            for (int part = 1; part < 10; ++part) {
                const QString name =
                    QStringLiteral("VTS_%1_%2.VOB").arg(s, 2, 10, QLatin1Char('0')).arg(part);
                const int64_t bytes = sizeOf(name);
                if (bytes < 0)
                    break;
                m_files << m_folder + actual(name);
                vob += bytes / kSector;
            }
        }
        if (sizeOf(stem + QStringLiteral(".BUP")) > 0)
            m_files << m_folder + actual(stem + QStringLiteral(".BUP"));
        const size_t i = size_t(s);
        m_menuVob[i] = menu;
        m_start[i] = s == 0 ? 0 : m_end[i - 1] + 1;
        m_lastIfo[i] = ifo - 1;
        // The IFO counts twice, for itself and its BUP. With 4 IFO and 100 VOB sectors set 0 runs
        // from 0 to 107, and set 1 starts at 108. m_lastIfo counts from the start of the set and
        // is 3 here.
        m_end[i] = m_start[i] + 2 * ifo + vob - 1;
        m_total += 2 * ifo + vob;
        m_lastSet = s;
        // The first set without sectors ends the scan. It is already recorded, with its end one
        // below its start, and m_lastSet includes it.
        if (ifo == 0 && vob == 0)
            break;
    }
}

}  // namespace kf
