// Tables of a DVD-Video information file (VIDEO_TS.IFO, VTS_nn_0.IFO and their
// BUP copies) held as byte images in their on-disc layout, big-endian fields
// behind typed accessors.
//
// A table either owns its image (built in memory) or views a part of another
// table's image (loaded from a file, or placed into an IFO). A view keeps the
// part it looks into and an offset, never a raw pointer, so growing the owner's
// image cannot leave it dangling. IFO files are outside input: every access is
// checked against the image, and a table whose counts or offsets point outside
// it raises EIfoRangeError instead of reading past the end.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/errors.h"
#include "platform/stream.h"

namespace kf {

// An access or a layout that does not fit inside an IFO image.
class EIfoRangeError : public Error {
    using Error::Error;
};

// Colour conversions for PGC palettes. Colours are 0x00BBGGRR (red in the low byte);
// the Y Cr Cb value is packed 0x00YYRRBB (Y, Cr, Cb from the high byte down).
uint32_t RgbToYCrCb(uint32_t color);
uint32_t YCrCbToRgb(uint32_t ycrcb);

// Lowest part of every IFO table and of the IFO itself.
class TIfoPart {
public:
    explicit TIfoPart(TIfoPart* owner = nullptr);
    virtual ~TIfoPart();
    TIfoPart(const TIfoPart&) = delete;
    TIfoPart& operator=(const TIfoPart&) = delete;

    virtual int32_t GetSize() const { return Size; }
    // Address of the image; nullptr when the table is absent. Valid until the image changes.
    uint8_t* GetData();
    const uint8_t* GetData() const;
    // Makes this part a view of base's image at offset and recomputes Size from the content.
    virtual void Parse(TIfoPart& base, int64_t offset);
    virtual void SetFrameRate(int rate);
    // Reads GetSize bytes into the image; answers the bytes read.
    virtual int64_t LoadFromStream(TStream& stream);
    virtual int64_t SaveToStream(TStream& stream);

    bool Allocate(int64_t size);
    bool IsEmpty() const;
    // Attaches the table at a byte offset of the owner's image; 0 leaves it absent.
    // A negative offset or one outside the owner's image answers false.
    bool AttachAt(int64_t offset);
    bool IsPal() const { return FrameRate == 25; }

    // Bytes of the image from this part's start to the end of the underlying buffer.
    int64_t Available() const;

    uint8_t ReadByte(int64_t offset) const;
    uint16_t ReadWord(int64_t offset) const;
    uint32_t ReadDword(int64_t offset) const;
    void WriteByte(int64_t offset, uint8_t value);
    void WriteWord(int64_t offset, uint16_t value);
    void WriteDword(int64_t offset, uint32_t value);
    QString GetLanguage(int64_t offset) const;
    void SetLanguage(int64_t offset, const QString& text);
    void WriteBcdTime(int64_t offset, int64_t frames);
    // Raises EIfoRangeError unless [offset, offset + length) lies inside the image.
    void CheckRange(int64_t offset, int64_t length) const;
    // Address of length bytes at offset, range-checked.
    uint8_t* Address(int64_t offset, int64_t length);

    TIfoPart* Owner = nullptr;
    bool OwnsBuffer = false;
    uint8_t FrameRate = 30;
    int32_t Size = 0;

protected:
    // Applies the end-address rule: a smaller end address must be size - 1, a larger
    // one is rewritten to size - 1. message gets the end address and count (arg order
    // as the message wants) when it fails.
    void CheckEndAddress(int64_t size, const QString& message);
    // Size for a table standing in its own sectors, limited to what the image can hold.
    void SetSectorSize(int64_t bytes);
    void Release();

private:
    std::vector<uint8_t> m_buffer;
    TIfoPart* m_viewBase = nullptr;
    int64_t m_viewOffset = 0;
};

// BCD playback time of frame count frames at rate (25 or 30), 4 bytes.
void EncodeBcdTime(uint8_t out[4], int64_t frames, int rate);
// Days as a date-time value from a 4-byte BCD time.
double DecodeBcdTime(const uint8_t in[4]);

class TVMG_PTT_SRPT_Table : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
    void Parse(TIfoPart& base, int64_t offset) override;
    void Build(int n);
    int GetTitleCount() const { return ReadWord(0); }
    void SetTitleCount(int n) { WriteWord(0, uint16_t(n)); }
    uint32_t GetEndAddress() const { return ReadDword(4); }
    void SetEndAddress(uint32_t v) { WriteDword(4, v); }
    uint32_t GetTitleSetSector(int i) const { return ReadDword(Entry(i) + 8); }
    void SetTitleSetSector(int i, uint32_t sector) { WriteDword(Entry(i) + 8, sector); }
    void SetChapterCount(int i, int n) { WriteWord(Entry(i) + 2, uint16_t(n)); }
    void SetPlaybackType(int i, uint8_t type) { WriteByte(Entry(i), type); }
    void SetAngleCount(int i, int n) { WriteByte(Entry(i) + 1, uint8_t(n)); }
    void SetTitleSetNumber(int i, int n) { WriteByte(Entry(i) + 6, uint8_t(n)); }
    void SetTitleNumber(int i, int n) { WriteByte(Entry(i) + 7, uint8_t(n)); }
    int GetChapterCount(int i) const { return ReadWord(Entry(i) + 2); }
    int GetAngleCount(int i) const { return ReadByte(Entry(i) + 1); }
    int GetTitleSetNumber(int i) const { return ReadByte(Entry(i) + 6); }
    int GetTitleNumber(int i) const { return ReadByte(Entry(i) + 7); }
    uint8_t GetPlaybackType(int i) const { return ReadByte(Entry(i)); }

private:
    static int64_t Entry(int i) { return 8 + 12 * int64_t(i); }
};

class TVTS_PTT_SRPT_Table : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
    void Parse(TIfoPart& base, int64_t offset) override;
    // n titles sharing m chapters: title 0 gets m - (n - 1), every other title one
    // chapter (its own PGC). Every title's chapter list is laid out.
    void Build(int n, int m);
    // One chapter list per title, chapters[i] entries for title i (PGC i + 1, programs 1..).
    void Build(const std::vector<int>& chapters);
    int GetTitleCount() const { return ReadWord(0); }
    uint32_t GetEndAddress() const { return ReadDword(4); }
    uint32_t GetTitleOffset(int i) const { return ReadDword(8 + 4 * int64_t(i)); }
    // Chapter count of title i, worked out from the list offsets.
    int GetChapterCount(int i) const;
    // Chapter j of the first title.
    void SetChapterPgc(int j, int v) { SetChapterPgc(0, j, v); }
    void SetChapterProgram(int j, int v) { SetChapterProgram(0, j, v); }
    void SetChapterPgc(int title, int j, int v);
    void SetChapterProgram(int title, int j, int v);
    int GetChapterPgc(int title, int j) const;
    int GetChapterProgram(int title, int j) const;

private:
    int64_t ChapterOffset(int title, int j) const;
};

class TPGC_Table : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
    void Parse(TIfoPart& base, int64_t offset) override;

    int GetProgramCount() const { return ReadByte(2); }
    int GetCellCount() const { return ReadByte(3); }
    void SetProgramCount(int n) { WriteByte(2, uint8_t(n)); }
    void SetCellCount(int n) { WriteByte(3, uint8_t(n)); }
    double GetPlaybackTime() const;
    void SetPlaybackTime(int64_t frames) { WriteBcdTime(4, frames); }
    uint32_t GetProhibitedUserOps() const { return ReadDword(8); }
    void SetProhibitedUserOps(uint32_t ops) { WriteDword(8, ops); }
    uint16_t GetAudioStreamControl(int i) const { return ReadWord(12 + 2 * Index(i, 8)); }
    int GetAudioStreamNumber(int i) const { return ReadByte(12 + 2 * Index(i, 8)) & 7; }
    void SetAudioControl(int i, uint16_t w) { WriteWord(12 + 2 * Index(i, 8), w); }
    uint32_t GetSubpictureStreamControl(int i) const { return ReadDword(28 + 4 * Index(i, 32)); }
    void SetSubpictureControl(int i, uint32_t v) { WriteDword(28 + 4 * Index(i, 32), v); }
    uint32_t GetPaletteColor(int i) const;
    void SetPaletteColor(int i, uint32_t color);
    uint32_t GetPaletteEntry(int i) const { return ReadDword(164 + 4 * Index(i, 16)); }
    void SetPaletteEntry(int i, uint32_t v) { WriteDword(164 + 4 * Index(i, 16), v); }

    uint16_t GetCommandTableOffset() const { return ReadWord(228); }
    uint16_t GetProgramMapOffset() const { return ReadWord(230); }
    uint16_t GetCellPlaybackOffset() const { return ReadWord(232); }
    uint16_t GetCellPositionOffset() const { return ReadWord(234); }
    void SetCommandTableOffset(uint16_t v) { WriteWord(228, v); }
    void SetProgramMapOffset(uint16_t v) { WriteWord(230, v); }
    void SetCellPlaybackOffset(uint16_t v) { WriteWord(232, v); }
    void SetCellPositionOffset(uint16_t v) { WriteWord(234, v); }

    int GetPreCommandCount() const { return ReadWord(CommandTable()); }
    int GetPostCommandCount() const { return ReadWord(CommandTable() + 2); }
    int GetCellCommandCount() const { return ReadWord(CommandTable() + 4); }
    uint16_t GetCommandEndAddress() const { return ReadWord(CommandTable() + 6); }
    void SetPreCommandCount(int n);
    void SetPostCommandCount(int n);
    void SetCellCommandCount(int n);
    uint8_t* PreCommand(int i);
    uint8_t* PostCommand(int i);
    void SetPreCommand(int i, const uint8_t command[8]);

    int GetProgramEntryCell(int i) const;
    void SetProgramEntryCell(int i, int cell);

    uint32_t GetCellFirstSector(int i) const { return ReadDword(CellPlayback(i) + 8); }
    uint32_t GetCellLastStartSector(int i) const { return ReadDword(CellPlayback(i) + 16); }
    uint32_t GetCellLastSector(int i) const { return ReadDword(CellPlayback(i) + 20); }
    uint8_t GetCellCategory(int i) const { return ReadByte(CellPlayback(i)); }
    double GetCellPlaybackTime(int i) const;
    void SetCellCategory(int i, uint8_t v) { WriteByte(CellPlayback(i), v); }
    void SetCellPlaybackTime(int i, int64_t frames) { WriteBcdTime(CellPlayback(i) + 4, frames); }
    void SetCellFirstSector(int i, uint32_t s) { WriteDword(CellPlayback(i) + 8, s); }
    void SetCellLastStartSector(int i, uint32_t s) { WriteDword(CellPlayback(i) + 16, s); }
    void SetCellLastEndSector(int i, uint32_t s) { WriteDword(CellPlayback(i) + 20, s); }
    int GetCellVobId(int i) const { return ReadWord(CellPosition(i)); }
    int GetCellId(int i) const { return ReadByte(CellPosition(i) + 3); }
    void SetCellPositionVobId(int i, int v) { WriteWord(CellPosition(i), uint16_t(v)); }
    void SetCellPositionCellId(int i, int v) { WriteByte(CellPosition(i) + 3, uint8_t(v)); }

private:
    static int64_t Index(int i, int limit);
    int64_t CommandTable() const;
    int64_t CellPlayback(int i) const;
    int64_t CellPosition(int i) const;
    void RewriteCommandEnd();
};

// Shared by the two PGC tables: the listed PGC views.
class TPgcListTable : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
    int ListedPgcCount() const { return int(m_pgcs.size()); }
    void SetFrameRate(int rate) override;
    TPGC_Table* ListedPgc(int k) const;

protected:
    TPGC_Table* AddPgcView(int64_t offset);
    static int64_t PgcBuildSize(int programs, int cells, int commands);
    // Lays out one built PGC at offset; answers the offset behind it.
    int64_t LayOutPgc(int64_t offset, int programs, int cells, int commands);
    std::vector<std::unique_ptr<TPGC_Table>> m_pgcs;
};

class TMenu_Program_Chain_Table : public TPgcListTable {
public:
    using TPgcListTable::TPgcListTable;
    void Parse(TIfoPart& base, int64_t offset) override;
    // videoManager: the first PGC of every unit is the title-menu entry (0x82) in the
    // video manager, the root-menu entry (0x83) in a title set.
    void Build(int units, const std::vector<int>& pgcsPerUnit, const std::vector<int>& programs,
               const std::vector<int>& cells, const std::vector<int>& commands,
               bool videoManager = false);
    TPGC_Table* GetVMG_PGC(int unit, int k) const;
    int GetPgcCount() const { return ListedPgcCount(); }
    TPGC_Table* GetPgc(int k) const { return ListedPgc(k); }
    int GetUnitCount() const { return ReadWord(0); }
    void SetUnitCount(int n) { WriteWord(0, uint16_t(n)); }
    uint32_t GetEndAddress() const { return ReadDword(4); }
    void SetEndAddress(uint32_t v) { WriteDword(4, v); }
    QString GetLanguageUnit(int u) const { return GetLanguage(8 + 8 * int64_t(u)); }
    void SetLanguageUnit(int u, const QString& code) { SetLanguage(8 + 8 * int64_t(u), code); }
    uint8_t GetLanguageUnitMenus(int u) const { return ReadByte(11 + 8 * int64_t(u)); }
    void SetLanguageUnitMenus(int u, uint8_t flags) { WriteByte(11 + 8 * int64_t(u), flags); }
    uint32_t GetUnitOffset(int u) const { return ReadDword(12 + 8 * int64_t(u)); }
    void SetUnitOffset(int u, uint32_t v) { WriteDword(12 + 8 * int64_t(u), v); }
    int GetUnitPgcCount(int u) const { return ReadWord(GetUnitOffset(u)); }
    uint32_t GetUnitEndAddress(int u) const { return ReadDword(GetUnitOffset(u) + 4); }
    void SetUnitEndAddress(int u, uint32_t v) { WriteDword(GetUnitOffset(u) + 4, v); }
    uint8_t GetPgcCategory(int u, int k) const { return ReadByte(GetUnitOffset(u) + 8 + 8 * k); }
    void SetPgcCategory(int u, int k, uint8_t v) { WriteByte(GetUnitOffset(u) + 8 + 8 * k, v); }
    uint32_t GetPgcOffset(int u, int k) const { return ReadDword(GetUnitOffset(u) + 12 + 8 * k); }
    void SetPgcOffset(int u, int k, uint32_t v) { WriteDword(GetUnitOffset(u) + 12 + 8 * k, v); }
};

class TTitle_Program_Chain_Table : public TPgcListTable {
public:
    using TPgcListTable::TPgcListTable;
    void Parse(TIfoPart& base, int64_t offset) override;
    void Build(int n, const std::vector<int>& programs, const std::vector<int>& cells,
               const std::vector<int>& commands);
    int GetPgcCount() const { return ReadWord(0); }
    TPGC_Table* GetPgc(int i) const { return ListedPgc(i); }
    void SetPgcCount(int n) { WriteWord(0, uint16_t(n)); }
    uint32_t GetEndAddress() const { return ReadDword(4); }
    void SetEndAddress(uint32_t v) { WriteDword(4, v); }
    uint32_t GetCategory(int i) const { return ReadDword(8 + 8 * int64_t(i)); }
    void SetCategory(int i, uint32_t v) { WriteDword(8 + 8 * int64_t(i), v); }
    uint32_t GetPgcOffset(int i) const { return ReadDword(12 + 8 * int64_t(i)); }
    void SetPgcOffset(int i, uint32_t v) { WriteDword(12 + 8 * int64_t(i), v); }
};

class TTime_Map : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
    void Parse(TIfoPart& base, int64_t offset) override;
    void Build(const std::vector<int>& entryCounts);
    int GetMapCount() const { return ReadWord(0); }
    uint32_t GetEndAddress() const { return ReadDword(4); }
    uint32_t GetMapOffset(int i) const { return ReadDword(8 + 4 * int64_t(i)); }
    int GetEntryCount(int i) const { return ReadWord(int64_t(GetMapOffset(i)) + 2); }
    int GetTimeUnit(int i) const { return ReadByte(GetMapOffset(i)); }
    uint32_t GetEntry(int i, int j) const;
    void SetEntry(int i, int j, uint32_t sector);
    void SetTimeUnit(int i, int seconds) { WriteByte(GetMapOffset(i), uint8_t(seconds)); }
};

class TCell_Address_Table : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
    void Parse(TIfoPart& base, int64_t offset) override;
    // Allocates n entries (the base Allocate stays reachable as TIfoPart::Allocate).
    bool Allocate(int n);
    int GetVobCount() const { return ReadWord(0); }
    void SetVobCount(int n) { WriteWord(0, uint16_t(n)); }
    uint32_t GetEndAddress() const { return ReadDword(4); }
    int GetEntryCount() const;
    int GetVobId(int i) const { return ReadWord(Entry(i)); }
    int GetCellId(int i) const { return ReadByte(Entry(i) + 2); }
    uint32_t GetStartSector(int i) const { return ReadDword(Entry(i) + 4); }
    uint32_t GetEndSector(int i) const { return ReadDword(Entry(i) + 8); }
    void SetVobId(int i, int v) { WriteWord(Entry(i), uint16_t(v)); }
    void SetCellId(int i, int v) { WriteByte(Entry(i) + 2, uint8_t(v)); }
    void SetStartSector(int i, uint32_t v) { WriteDword(Entry(i) + 4, v); }
    void SetEndSector(int i, uint32_t v) { WriteDword(Entry(i) + 8, v); }

private:
    static int64_t Entry(int i) { return 8 + 12 * int64_t(i); }
};

class TVOBU_Address_Map : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
    void Parse(TIfoPart& base, int64_t offset) override;
    bool Allocate(int n);
    uint32_t GetEndAddress() const { return ReadDword(0); }
    int GetCount() const;
    uint32_t GetSector(int i) const { return ReadDword(4 + 4 * int64_t(i)); }
    void SetSector(int i, uint32_t s) { WriteDword(4 + 4 * int64_t(i), s); }
};

class TIfo;

class TVMG_VTS_ATRT_Table : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
    void Build(const std::vector<const TIfo*>& titleSets);
    int GetTitleSetCount() const { return ReadWord(0); }
    uint32_t GetEndAddress() const { return ReadDword(4); }
    uint32_t GetEntryOffset(int i) const { return ReadDword(8 + 4 * int64_t(i)); }
};

class TVMG_PTL_MAIT_Table : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
};

class TVMG_TXTDT_MG_Table : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
};

class TIFOVideoAttributes : public TIfoPart {
public:
    using TIfoPart::TIfoPart;
    int GetCodingMode() const { return ReadByte(0) >> 6; }
    int GetTvSystem() const { return (ReadByte(0) >> 4) & 3; }
    int GetAspectRatio() const { return (ReadByte(0) >> 2) & 3; }
    int GetResolutionCode() const { return (ReadByte(1) >> 3) & 3; }
    bool GetFilmMode() const { return ReadByte(1) & 1; }
    int GetWidth() const;
    int GetHeight() const;
    int GetAudioStreamCount() const { return ReadWord(2); }
    int GetSubpictureStreamCount() const { return ReadWord(84); }
    int GetAudioCoding(int i) const { return ReadByte(Audio(i)) >> 5; }
    int GetAudioChannels(int i) const { return (ReadByte(Audio(i) + 1) & 7) + 1; }
    int GetAudioSampleRateCode(int i) const { return (ReadByte(Audio(i) + 1) >> 4) & 3; }
    QString GetAudioLanguage(int i) const;
    QString GetSubpictureLanguage(int i) const;

    void SetCodingMode(int v) { SetBits(0, 6, v); }
    void SetTvSystem(int v) { SetBits(0, 4, v); }
    void SetAspectRatio(int v) { SetBits(0, 2, v); }
    void SetPanScanDisallowed(bool v) { SetFlag(0, 1, v); }
    void SetLetterboxDisallowed(bool v) { SetFlag(0, 0, v); }
    void SetSourceResolution(int v) { SetBits(1, 3, v); }
    void SetFilmMode(bool v) { SetFlag(1, 0, v); }
    void SetAudioStreamCount(int n) { WriteWord(2, uint16_t(n)); }
    void SetSubpictureStreamCount(int n) { WriteWord(84, uint16_t(n)); }
    uint8_t* AudioAttributes(int i) { return Address(Audio(i), 8); }
    uint8_t* SubpictureAttributes(int i) { return Address(Subpicture(i), 6); }

private:
    static int64_t Audio(int i);
    static int64_t Subpicture(int i);
    void SetBits(int64_t offset, int shift, int v);
    void SetFlag(int64_t offset, int bit, bool v);
};

// One information file: its 2048-byte management header and the tables hanging off it.
class TIfo : public TIfoPart {
public:
    // Whole-file reads stop here: no real IFO comes near it.
    static constexpr int64_t kMaxIfoBytes = 64LL << 20;

    TIfo();
    ~TIfo() override;

    void LoadFromFile(const QString& path);
    // Reads the rest of the stream as the whole file; answers the image size, or 0 when
    // a table could not be attached.
    int64_t LoadFromStream(TStream& stream) override;
    // Loads the IFO of path (an IFO or its BUP, names in any case); when it
    // is damaged its whole BUP stands in for it, as players do. False when
    // neither loads; damage then names what is wrong with each.
    bool LoadWithBackup(const QString& path, QString* damage = nullptr);
    void SaveToFile(const QString& path);
    bool IsValid() const;
    // Why the image loaded last is no IFO a title can be read from; empty
    // when it is one.
    QString Damage() const;
    bool IsTitleSetIfo() const;
    void SetFrameRate(int rate) override;

    void BuildVtsHeader(TIfoPart* chapterSearch, TIfoPart* titlePgcs, TIfoPart* menuPgcUnits,
                        TIfoPart* timeMaps, TIfoPart* menuCells, TIfoPart* menuVobus,
                        TIfoPart* titleCells, TIfoPart* titleVobus);
    void BuildVmgHeader(int firstPlayCommands, TIfoPart* titleSearch, TIfoPart* titleSetAttributes,
                        TIfoPart* menuCells, TIfoPart* menuVobus, TIfoPart* menuPgcUnits);

    QString GetIdentifier() const;
    uint32_t GetLastSectorOfSet() const { return ReadDword(0x0C); }
    uint32_t GetLastSectorOfIfo() const { return ReadDword(0x1C); }
    uint32_t GetLastByteOfManagementTable() const { return ReadDword(0x80); }
    uint32_t GetFirstPlayPgcOffset() const { return ReadDword(0x84); }
    uint32_t GetMenuVobsSector() const { return ReadDword(0xC0); }
    uint32_t GetSectorC4() const { return ReadDword(0xC4); }
    uint32_t GetHeaderField(int offset) const { return ReadDword(offset); }
    int GetTitleSetCount() const { return ReadWord(0x3E); }
    void SetLastSectorOfSet(uint32_t v) { WriteDword(0x0C, v); }
    void SetLastSectorOfIfo(uint32_t v) { WriteDword(0x1C, v); }
    void SetMenuVobsSector(uint32_t v) { WriteDword(0xC0, v); }
    void SetSectorC4(uint32_t v) { WriteDword(0xC4, v); }
    void SetTitleSetCount(int n) { WriteWord(0x3E, uint16_t(n)); }
    void SetVersion(uint8_t v) { WriteByte(0x21, v); }
    void SetCategory(uint32_t v) { WriteDword(0x22, v); }
    void SetVolumeCount(int n) { WriteWord(0x26, uint16_t(n)); }
    void SetVolumeNumber(int n) { WriteWord(0x28, uint16_t(n)); }
    void SetSide(int n) { WriteByte(0x2A, uint8_t(n)); }
    void SetProviderIdentifier(const QByteArray& text);
    void SetLastByteOfManagementTable(uint32_t v) { WriteDword(0x80, v); }
    void SetFirstPlayPgcOffset(uint32_t v) { WriteDword(0x84, v); }
    void SetHeaderField(int offset, uint32_t v) { WriteDword(offset, v); }

    int64_t GetSetSizeInSectors() const;
    double GetEstimatedDuration() const;

    TPGC_Table& FirstPlayPgc() { return *m_firstPlay; }
    TVMG_PTT_SRPT_Table& TitleSearchPointers() { return *m_titleSearch; }
    TMenu_Program_Chain_Table& VmgMenuPgcUnits() { return *m_vmgMenuPgcs; }
    TVMG_PTL_MAIT_Table& ParentalManagement() { return *m_parental; }
    TVMG_VTS_ATRT_Table& TitleSetAttributes() { return *m_titleSetAttributes; }
    TVMG_TXTDT_MG_Table& TextDataManager() { return *m_textData; }
    TCell_Address_Table& VmgMenuCellAddresses() { return *m_vmgMenuCells; }
    TVOBU_Address_Map& VmgMenuVobuAddresses() { return *m_vmgMenuVobus; }
    TIFOVideoAttributes& MenuAttributes() { return *m_menuAttributes; }
    TVTS_PTT_SRPT_Table& ChapterSearchPointers() { return *m_chapterSearch; }
    TTitle_Program_Chain_Table& TitlePgcs() { return *m_titlePgcs; }
    TMenu_Program_Chain_Table& TitleSetMenuPgcUnits() { return *m_vtsMenuPgcs; }
    TTime_Map& TimeMaps() { return *m_timeMaps; }
    TCell_Address_Table& TitleSetMenuCellAddresses() { return *m_vtsMenuCells; }
    TVOBU_Address_Map& TitleSetMenuVobuAddresses() { return *m_vtsMenuVobus; }
    TCell_Address_Table& TitleCellAddresses() { return *m_titleCells; }
    TVOBU_Address_Map& TitleVobuAddresses() { return *m_titleVobus; }
    TIFOVideoAttributes& TitleAttributes() { return *m_titleAttributes; }

    QString FileName;
    uint8_t TitleSetNumber = 0;
    // The BUP stood in for the damaged IFO (LoadWithBackup).
    bool FromBackup = false;
    bool LoadFailed = false;
    // Why the last load failed (empty when it did not).
    QString LoadError;

private:
    struct Placed {
        TIfoPart* table;
        int field;
    };
    void PlaceTables(const std::vector<Placed>& tables);
    void AttachLoaded();
    void DetachViews();
    std::vector<TIfoPart*> AllTables() const;

    std::unique_ptr<TPGC_Table> m_firstPlay;
    std::unique_ptr<TVMG_PTT_SRPT_Table> m_titleSearch;
    std::unique_ptr<TMenu_Program_Chain_Table> m_vmgMenuPgcs;
    std::unique_ptr<TVMG_PTL_MAIT_Table> m_parental;
    std::unique_ptr<TVMG_VTS_ATRT_Table> m_titleSetAttributes;
    std::unique_ptr<TVMG_TXTDT_MG_Table> m_textData;
    std::unique_ptr<TCell_Address_Table> m_vmgMenuCells;
    std::unique_ptr<TVOBU_Address_Map> m_vmgMenuVobus;
    std::unique_ptr<TIFOVideoAttributes> m_menuAttributes;
    std::unique_ptr<TVTS_PTT_SRPT_Table> m_chapterSearch;
    std::unique_ptr<TTitle_Program_Chain_Table> m_titlePgcs;
    std::unique_ptr<TMenu_Program_Chain_Table> m_vtsMenuPgcs;
    std::unique_ptr<TTime_Map> m_timeMaps;
    std::unique_ptr<TCell_Address_Table> m_vtsMenuCells;
    std::unique_ptr<TVOBU_Address_Map> m_vtsMenuVobus;
    std::unique_ptr<TCell_Address_Table> m_titleCells;
    std::unique_ptr<TVOBU_Address_Map> m_titleVobus;
    std::unique_ptr<TIFOVideoAttributes> m_titleAttributes;
};

// The files of a VIDEO_TS folder and the sector extent of every set in it.
class TTitleSetReAllocator {
public:
    static constexpr int kMaxSets = 100;

    explicit TTitleSetReAllocator(const QString& folder);
    void Scan();
    void GetFiles(QStringList& list) const { list = m_files; }
    int LastSet() const { return m_lastSet; }
    int64_t GetEndSector(int set) const;
    int64_t StartSector(int set) const { return m_start.at(size_t(Checked(set))); }
    int64_t MenuVobSectors(int set) const { return m_menuVob.at(size_t(Checked(set))); }
    int64_t LastIfoSector(int set) const { return m_lastIfo.at(size_t(Checked(set))); }
    int64_t TotalSectors() const { return m_total; }

private:
    int Checked(int set) const;

    QString m_folder;
    QStringList m_files;
    int m_lastSet = -1;
    std::vector<int64_t> m_menuVob = std::vector<int64_t>(kMaxSets + 1, 0);
    std::vector<int64_t> m_start = std::vector<int64_t>(kMaxSets + 1, 0);
    std::vector<int64_t> m_end = std::vector<int64_t>(kMaxSets + 1, 0);
    std::vector<int64_t> m_lastIfo = std::vector<int64_t>(kMaxSets + 1, 0);
    int64_t m_total = 0;
};

}  // namespace kf
