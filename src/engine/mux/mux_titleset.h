// Records of one multiplexed domain (a title set's titles, its menus, or the
// disc menus): title set -> VOBs -> cells -> VOBUs. The multiplexer fills them;
// the IFO builder reads them back as cell tables, address maps, time maps and
// program chains.
//
// Where the methods are:
// - mux_titleset.cpp: the records themselves, their stored properties and
//   lookups, and the IFO tables built from them (cell addresses, VOBU maps,
//   time maps, program chains, audio and sub-picture attributes);
// - U_Adv_Dvd_Muxer.cpp: packing video into the VOBU's sectors
//   (tmux_vobu::AddVideoPacket, StartPesPack, FinishPack, WriteToOutput, ...),
//   tmux_titleset::StartVobu and tmux_cell::WriteVobus;
// - stream_packing.cpp: the audio and sub-picture packs of a VOBU
//   (tmux_vobu::AddAudioPacket, FlushAudio, WriteSubpicture, ...);
// - nav_pack_fill.cpp: the navigation pack of a VOBU (tmux_vobu::FillNav,
//   SetButtons, SetLBA, UpdateVobEndPtm).
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "model/image_processing.h"
#include "platform/persistent.h"
#include "text/sub_palette.h"

namespace kf {

class TStream;
class TMenu_Buttons;
class TMenu_Scenes;
class TMPEG2_Nav_Pack;
class TCell_Address_Table;
class TVOBU_Address_Map;
class TTime_Map;
class TPGC_Table;
class TTitle_Program_Chain_Table;
class TVTS_PTT_SRPT_Table;
class TIFOVideoAttributes;
class tmux_titleset;
class tmux_vob;
class tmux_cell;
class tmux_vobu;
class DvdMuxer;

// One picture in the video decoder-buffer model.
struct TPict_Lookup {
    int64_t dts = 0;
    int32_t size = 0;
};

// Per-packet-time constants of the pack clock (27 MHz).
constexpr double kPackTicks27 = 2048.0 * 8.0 * 27000000.0 / 10080000.0;
constexpr int kMuxRate = 25200;
constexpr int kVideoBufferBytes = 237568;   // 232 KiB
constexpr int kVideoBufferAdjust = 229376;  // 224 KiB
constexpr int kVobuBufferStart = 256 * 1024;
constexpr int kVobuBufferStep = 128 * 1024;

class tmux_vobu : public TCollectionItem {
public:
    explicit tmux_vobu(TCollection* collection = nullptr);
    ~tmux_vobu() override;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("tmux_vobu"); }

    int32_t LBA = 0;
    int32_t Sector_Size = 0;
    int32_t puops = 0;
    int64_t vobu_spt = 0;
    int64_t vobu_ept = 0;
    int64_t vobu_ept_if_sec() const { return m_sequenceEnd ? vobu_ept : 0; }
    void SetLBA(int32_t lba);

    tmux_cell* Cell() const;
    tmux_vob* Vob() const;
    tmux_titleset* Titleset() const;
    bool Written() const { return m_written; }

    // Packing (inside the multiplexer).
    void NewSector();
    void FinishPack();
    int VideoPayloadSize(int stamps) const;
    void AddVideoPacket(DvdMuxer& mux, const uint8_t* data, int size, int64_t pts, int64_t dts,
                        int pictureType, bool firstPicture);
    void AddAudioPacket(DvdMuxer& mux, struct TMuxStream& stream, class TAvPacketContainer& c);
    void WriteSubpicture(DvdMuxer& mux, struct TMuxStream& stream, class TAvPacketContainer& c);
    // Ends the VOBU and writes its packs in place, the NAV pack's sector
    // blank until WriteToOutput fills it.
    void Close(DvdMuxer& mux, bool last);
    // At the end of its VOB: the VOB's real end time, patched into the NAV packs
    // of the VOB already written (the output position is kept).
    void UpdateVobEndPtm(TStream& output);
    // Writes the NAV pack into the sector it was given (the output position is kept).
    void WriteToOutput(TStream& output);

    // Picture list: type and end sector (relative to the NAV pack) per picture.
    struct Picture {
        uint8_t type;
        int32_t end_sector;
        // While its tail waits in the video stream's pending bytes: where in
        // them the picture ends (the VOBU's last packs may split them).
        int32_t pending_end = -1;
    };
    const std::vector<Picture>& Pictures() const { return m_pictures; }
    double NavScr() const { return m_navScr; }
    uint16_t AudioSync(int i) const { return m_audioSync[i & 7]; }
    uint32_t SubpictureSync(int i) const { return m_spSync[i & 31]; }
    TMenu_Buttons* buttons() const { return m_buttons.get(); }
    TMenu_Buttons& ButtonSet();
    void SetButtons(const TMenu_Buttons& b);

private:
    friend class tmux_titleset;
    friend class DvdMuxer;
    friend class tmux_cell;

    void StartPesPack(uint32_t startCode, double scr, bool withPts, int64_t pts, bool withDts,
                      int64_t dts, uint16_t pstdWord, bool threeStuffing, bool extraStuffing);
    void StartVideoPack(DvdMuxer& mux, int stamps, int64_t pts, int64_t dts);
    int AudioPayloadSize(const struct TMuxStream& s) const;
    void StartAudioPack(DvdMuxer& mux, struct TMuxStream& s, bool withPts, bool pair);
    void StartSubpicturePack(DvdMuxer& mux, struct TMuxStream& s, bool first, int64_t pts);
    void PutSubstreamHeader(uint8_t id, int frames, int pointer);
    void FlushAudio(DvdMuxer& mux, struct TMuxStream& s);
    void PutBytes(const uint8_t* data, int n);
    void FillNav(TMPEG2_Nav_Pack& nav);

    std::vector<uint8_t> m_buffer;
    int m_pos = 0;           // write position in m_buffer
    int m_pesStart = -1;     // offset of the open pack's PES header
    int m_pesHeaderEnd = 0;  // offset of the first payload byte of the open pack
    int m_room = 0;          // bytes left in the open pack
    double m_navScr = 0;
    std::vector<Picture> m_pictures;
    std::unique_ptr<TMenu_Buttons> m_buttons;  // highlight carried by this VOBU
    std::array<uint16_t, 8> m_audioSync{};
    std::array<uint32_t, 32> m_spSync{};
    bool m_written = false;
    bool m_closed = false;
    bool m_sequenceEnd = false;
};

class tmux_vobus : public TOwnedCollection<tmux_vobu> {
public:
    using TOwnedCollection::TOwnedCollection;
};

class tmux_cell : public TCollectionItem {
public:
    explicit tmux_cell(TCollection* collection = nullptr) : TCollectionItem(collection) {}
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("tmux_cell"); }

    tmux_vobus vobu_list{this};
    uint8_t cell_id = 0;
    int64_t PTM_Offset = 0;

    tmux_vob* Vob() const;
    tmux_vobu* Vobu(int i) const { return vobu_list.GetItem(i); }
    int VobuCount() const { return vobu_list.Count(); }

    uint32_t FirstSector() const;
    uint32_t LastVobuStartSector() const;
    uint32_t LastSector() const;
    int64_t FirstSpt() const;
    int64_t LastEpt() const;
    int64_t FrameCount() const;

    // Writes the NAV pack of every closed VOBU still without one (all), or of
    // the oldest once the cell reaches two minutes beyond it (its forward
    // search pointers are then known). Each VOBU's other packs went out when
    // it was closed.
    void WriteVobus(TStream& output, bool all);

private:
    int m_firstUnwritten = 0;
};

class tmux_cells : public TOwnedCollection<tmux_cell> {
public:
    using TOwnedCollection::TOwnedCollection;
};

class tmux_vob : public TCollectionItem {
public:
    explicit tmux_vob(TCollection* collection = nullptr) : TCollectionItem(collection) {}
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("tmux_vob"); }

    tmux_cells cell_list{this};
    uint16_t vob_id = 0;
    double SCR = 0;
    int64_t video_delay = 0;
    int64_t FVF_PTM = 0;
    int64_t LVF_PTM = 0;
    int64_t DTS_Offset = 0;
    uint32_t stt_bitmap = 0;
    uint32_t aud_bitmap = 0;

    tmux_titleset* Titleset() const;
    tmux_cell* Cell(int i) const { return cell_list.GetItem(i); }
    int CellCount() const { return cell_list.Count(); }

    // Clock and video decoder-buffer model.
    double NextScr(int64_t dts);
    void AddVideoBytes(int n);
    void AdjustScr(int limit);
    void AddPicture(int64_t dts, int size) { m_pictures.push_back({dts, size}); }
    int64_t Clock90() const { return m_clock90; }
    int64_t Occupancy() const { return m_occupancy; }
    size_t PicturesInBuffer() const { return m_pictures.size(); }

    // Sub-picture address and end-time tables (per stream).
    std::array<int32_t, 32> sp_lba{};
    std::array<int64_t, 32> sp_end{};

private:
    void Leave(int64_t upTo);

    int64_t m_clock90 = 0;
    int64_t m_lastVideoArrival = 0;
    int64_t m_occupancy = 0;
    std::deque<TPict_Lookup> m_pictures;
};

class tmux_vobs : public TOwnedCollection<tmux_vob> {
public:
    using TOwnedCollection::TOwnedCollection;
};

struct TVobCellId {
    uint16_t vob_id;
    uint8_t cell_id;
};

class tmux_titleset : public TCollectionItem {
public:
    explicit tmux_titleset(TCollection* collection = nullptr);
    ~tmux_titleset() override;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("tmux_titleset"); }

    // Stored properties
    QString path;
    TSub_Palette palette;
    tmux_vobs vob_list{this};
    bool menu = false;
    bool wide_screen = false;
    bool auto_panscan_deny = false;
    bool auto_letterbox_deny = false;
    bool Letterboxed = false;
    bool film = false;
    bool pulldown = false;
    int32_t starting_lba = 0;
    int32_t ending_lba = 0;
    int32_t nb_frames = 0;
    uint8_t default_subtitle = 0;
    uint8_t default_audio = 0;
    std::array<uint8_t, 16> audio_languages{};
    std::array<uint8_t, 8> audio_coding_mode{};
    std::array<uint8_t, 8> audio_channel_count{};
    std::array<uint8_t, 32> Subt_Stream_Present{};
    // Owned by the multiplexer's thread, for the run that fills the records; not stored.
    std::array<bool, 8> audio_carried{};
    std::array<bool, 32> subt_carried{};
    std::array<uint8_t, 64> subt_languages{};
    uint32_t video_sector_count = 0;
    uint32_t audio_sector_count = 0;
    uint32_t stt_sector_count = 0;
    uint32_t hdr_sector_count = 0;
    int64_t total_sector_count() const
    {
        return int64_t(video_sector_count) + audio_sector_count + stt_sector_count +
               hdr_sector_count;
    }

    // Other fields
    int frame_ticks = 3600;
    // Title-set number of the IFO builder slot that made the record (0: the
    // disc menus); -1 for a record made elsewhere.
    int32_t titleset_number = -1;
    std::array<uint8_t, 8> audio_code_extension{};
    std::array<uint8_t, 32> subt_code_extension{};
    int underflow_count = 0;
    int64_t underflow_max = 0;
    int overflow_count = 0;
    int64_t overflow_max = 0;
    tmux_vobu* current_vobu = nullptr;

    // Set-up
    bool GetPal() const { return m_pal; }
    void SetPal(bool pal) { SetFrameRate(pal ? 25 : 30); }
    void SetFrameRate(int rate);
    EOutputResolutionMode resolution_code() const { return m_resolution; }
    void SetResolution(EOutputResolutionMode code);
    void SetPath(const QString& folder);
    void SetPalette(const TSub_Palette& p) { palette = p; }
    void SetMenuScenes(const TMenu_Scenes& scenes);
    TMenu_Scenes* MenuScenes() const { return m_menuScenes.get(); }
    // n = stream id mod 8 / mod 32; codec is one of our codec ids; language a
    // three- or two-letter code. True the first time the stream is seen.
    bool RegisterAudioStream(int streamId, int codec, int channels, const QString& language);
    bool RegisterSubpictureStream(int streamId, const QString& language);
    // A unit of the stream (an audio or sub-picture kind, its id) went into the VOBs.
    void MarkCarried(int kind, int streamId);
    // Streams declared and never carried are no streams of the title set: the
    // last ones go. One before a carried stream keeps its place, as the IFO
    // numbers streams by their ids and the packs are written.
    void DropStreamsNeverCarried();

    // Queries
    int GetFrameRate() const { return m_pal ? 25 : 30; }
    int GetRenderWidth() const { return 720; }
    int GetRenderHeight() const { return m_pal ? 576 : 480; }
    int GetEncodedWidth() const;
    int GetEncodedHeight() const;
    int GetAudioStreamCount() const;
    int GetSubpictureStreamCount() const;
    bool IsEmpty() const;
    tmux_vob* Vob(int i) const { return vob_list.GetItem(i); }
    int VobCount() const { return vob_list.Count(); }
    tmux_vob* FindVob(int vobId) const;
    tmux_cell* FindCell(int vobId, int cellId) const;
    bool FindVobCell(int vobId, int cellId, tmux_vob*& vob, tmux_cell*& cell) const;
    // Cells of the VOBs whose id is in vobIds (every VOB when vobIds is empty),
    // appended to list when given; answers their count.
    int CollectCells(std::vector<tmux_cell*>* list, const std::vector<int>& vobIds) const;
    int64_t CellFrames(const tmux_cell& cell) const;

    // IFO tables
    void BuildCellAddressTable(TCell_Address_Table& table) const;
    void BuildVobuAddressMap(TVOBU_Address_Map& map) const;
    void BuildTimeMap(TTime_Map& map, int unitSeconds) const;
    TPGC_Table* BuildTitlePgc(TTitle_Program_Chain_Table& pgcs, TVTS_PTT_SRPT_Table* chapters,
                              int commandCount, const std::vector<int>& vobIds) const;
    void FillMenuPgc(TPGC_Table& pgc, const std::vector<TVobCellId>& cells,
                     bool withSubpictures) const;
    void FillAttributes(TIFOVideoAttributes& attributes, bool noAudio, bool noSubpictures) const;
    uint16_t AudioControl(int n) const;
    uint32_t SubpictureControl(int n) const;
    void FillPalette(TPGC_Table& pgc) const;

    // Hex-string forms of the byte arrays (two upper-case digits per byte).
    static QString ToHex(const uint8_t* p, int n);
    // Only a text of exactly 2n hex digits is taken; anything else reads as zeros.
    static void FromHex(const QString& text, uint8_t* p, int n);

    // Multiplexing
    tmux_vobu* StartVobu(DvdMuxer& mux, std::vector<class TAvPacketContainer*>& group);

    // VOBU buffers are reused, so a long title allocates none per VOBU.
    std::vector<uint8_t> TakeBuffer();
    void ReturnBuffer(std::vector<uint8_t>&& b);

private:
    void FillCells(TPGC_Table& pgc, const std::vector<tmux_cell*>& cells) const;

    bool m_pal = true;
    EOutputResolutionMode m_resolution = ORM_FULL_D1;
    std::unique_ptr<TMenu_Scenes> m_menuScenes;
    std::vector<std::vector<uint8_t>> m_spareBuffers;
};

}  // namespace kf
