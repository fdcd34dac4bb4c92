/*
 * Keeps the record of a title set as a tree of VOBs, cells and VOBUs and turns it into the tables
 * of the IFO files. Items find their parent through the owner of their collection, and property
 * tables name the fields for storing and reading back. The VOB's clock and decoder-buffer model
 * supplies pack times and counts underflows and overflows in the title set. Streams are
 * registered, then marked as carried, after which unused ones at the top can be dropped. The Build
 * and Fill methods only read the record, so sectors, times and stream slots must be settled before
 * they run.
 */
#include "engine/mux/mux_titleset.h"

#include <QDir>
#include <algorithm>
#include <cmath>

#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "foundation/codec_ids.h"
#include "foundation/language_tables.h"
#include "model/U_IFO.h"
#include "model/menu_elements.h"
#include "model/menu_templates.h"
#include "platform/errors.h"
#include "platform/property_table.h"

namespace kf {

// ---------------------------------------------------------------------------
// tmux_vobu, tmux_cell, tmux_vob: links and stored properties

tmux_vobu::tmux_vobu(TCollection* collection) : TCollectionItem(collection) {}
tmux_vobu::~tmux_vobu() = default;

// Creates the set on first use, so a VOBU that is never asked for buttons carries none. Calling
// this just to look creates one.
TMenu_Buttons& tmux_vobu::ButtonSet()
{
    if (!m_buttons)
        m_buttons = std::make_unique<TMenu_Buttons>();
    return *m_buttons;
}

// A VOBU outside a collection has no parent and answers null, and Vob() and Titleset() pass that
// null on. The cast relies on VOBU lists being owned by a tmux_cell; the links further up make the
// same assumption about their owners.
tmux_cell* tmux_vobu::Cell() const
{
    return Collection() ? static_cast<tmux_cell*>(Collection()->Owner()) : nullptr;
}
tmux_vob* tmux_vobu::Vob() const
{
    return Cell() ? Cell()->Vob() : nullptr;
}
tmux_titleset* tmux_vobu::Titleset() const
{
    return Vob() ? Vob()->Titleset() : nullptr;
}
tmux_vob* tmux_cell::Vob() const
{
    return Collection() ? static_cast<tmux_vob*>(Collection()->Owner()) : nullptr;
}
tmux_titleset* tmux_vob::Titleset() const
{
    return Collection() ? static_cast<tmux_titleset*>(Collection()->Owner()) : nullptr;
}

// Built on the first call and shared by all VOBUs. The names are the stored form of the record, so
// renaming one cuts the link to data written before.
const PropertyTable& tmux_vobu::Table()
{
    static const PropertyTable table =
        PropertyTableBuilder<tmux_vobu>()
            .Value("LBA", &tmux_vobu::LBA, [](tmux_vobu& v, int32_t x) { v.SetLBA(x); })
            .Value("Sector_Size", &tmux_vobu::Sector_Size,
                   [](tmux_vobu& v, int32_t x) { v.Sector_Size = x; })
            .Value("puops", &tmux_vobu::puops, [](tmux_vobu& v, int32_t x) { v.puops = x; })
            .Value("vobu_spt", &tmux_vobu::vobu_spt,
                   [](tmux_vobu& v, int64_t x) { v.vobu_spt = x; })
            .Value("vobu_ept", &tmux_vobu::vobu_ept,
                   [](tmux_vobu& v, int64_t x) { v.vobu_ept = x; })
            // Made on demand, so a record read back can take the set.
            .Collection("buttons", [](tmux_vobu& v) -> TCollection& { return v.ButtonSet(); })
            .Build();
    return table;
}

const PropertyTable& tmux_cell::Table()
{
    static const PropertyTable table =
        PropertyTableBuilder<tmux_cell>()
            .Collection("vobu_list", [](tmux_cell& c) -> TCollection& { return c.vobu_list; })
            .Value("cell_id", &tmux_cell::cell_id, [](tmux_cell& c, uint8_t x) { c.cell_id = x; })
            .Value("PTM_Offset", &tmux_cell::PTM_Offset,
                   [](tmux_cell& c, int64_t x) { c.PTM_Offset = x; })
            .Build();
    return table;
}

// The picture queue and the buffer occupancy are not in the table: a VOB read back has its clock
// value and times, but no buffer history.
const PropertyTable& tmux_vob::Table()
{
    static const PropertyTable table =
        PropertyTableBuilder<tmux_vob>()
            .Collection("cell_list", [](tmux_vob& v) -> TCollection& { return v.cell_list; })
            .Value("vob_id", &tmux_vob::vob_id, [](tmux_vob& v, uint16_t x) { v.vob_id = x; })
            .Value("SCR", &tmux_vob::SCR, [](tmux_vob& v, double x) { v.SCR = x; })
            .Value("video_delay", &tmux_vob::video_delay,
                   [](tmux_vob& v, int64_t x) { v.video_delay = x; })
            .Value("FVF_PTM", &tmux_vob::FVF_PTM, [](tmux_vob& v, int64_t x) { v.FVF_PTM = x; })
            .Value("LVF_PTM", &tmux_vob::LVF_PTM, [](tmux_vob& v, int64_t x) { v.LVF_PTM = x; })
            .Value("DTS_Offset", &tmux_vob::DTS_Offset,
                   [](tmux_vob& v, int64_t x) { v.DTS_Offset = x; })
            .Value("stt_bitmap", &tmux_vob::stt_bitmap,
                   [](tmux_vob& v, uint32_t x) { v.stt_bitmap = x; })
            .Value("aud_bitmap", &tmux_vob::aud_bitmap,
                   [](tmux_vob& v, uint32_t x) { v.aud_bitmap = x; })
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// Cell queries

uint32_t tmux_cell::FirstSector() const
{
    return VobuCount() ? uint32_t(Vobu(0)->LBA) : 0;
}
// First sector of the last VOBU, whereas LastSector gives the last sector of that VOBU.
uint32_t tmux_cell::LastVobuStartSector() const
{
    return VobuCount() ? uint32_t(Vobu(VobuCount() - 1)->LBA) : 0;
}
// The answer is inclusive: a last VOBU at sector 100 with 50 sectors ends at 149. A cell without
// VOBUs answers 0, which is also a possible sector, so callers who care must look at VobuCount.
uint32_t tmux_cell::LastSector() const
{
    if (!VobuCount())
        return 0;
    const tmux_vobu* v = Vobu(VobuCount() - 1);
    return uint32_t(v->LBA + v->Sector_Size - 1);
}
int64_t tmux_cell::FirstSpt() const
{
    return VobuCount() ? Vobu(0)->vobu_spt : 0;
}
int64_t tmux_cell::LastEpt() const
{
    return VobuCount() ? Vobu(VobuCount() - 1)->vobu_ept : 0;
}
// Derived from the presentation times of the first and last VOBU, with fractions of a frame cut
// off. PAL frames last 3600 ticks, so 43200 ticks are 12 frames. The other standard has 3003
// ticks, written as 9009 / 3, so 90090 ticks are 30 frames. A cell that is not linked to a title
// set is counted as PAL.
int64_t tmux_cell::FrameCount() const
{
    const tmux_vob* vob = Vob();
    const tmux_titleset* ts = vob ? vob->Titleset() : nullptr;
    const int64_t d = LastEpt() - FirstSpt();
    if (!ts || ts->GetPal())
        return d / 3600;
    return d * 3 / 9009;
}

// ---------------------------------------------------------------------------
// Clock and video decoder-buffer model

void tmux_vob::Leave(int64_t upTo)
{
    tmux_titleset* ts = Titleset();
    while (!m_pictures.empty() && m_pictures.front().dts <= upTo) {
        m_occupancy -= m_pictures.front().size;
        m_pictures.pop_front();
        if (m_occupancy < 0) {
            if (ts) {
                ++ts->underflow_count;
                ts->underflow_max = std::max(ts->underflow_max, -m_occupancy);
            }
            m_occupancy = 0;
        }
    }
}

// Answers the clock time of the next pack in 27 MHz units and moves SCR on by one pack. It also
// sets m_clock90, from which AddVideoBytes reckons arrival, so for each pack this call comes
// first.
double tmux_vob::NextScr(int64_t dts)
{
    const int frame = Titleset() && !Titleset()->GetPal() ? 3003 : 3600;
    // Keeps the clock from running more than a second ahead of the decoding time. From SCR 0 and a
    // dts of 180000 in PAL it jumps to about 93600 ticks, one frame less than a second before the
    // dts. Rounding to whole packs keeps the clock on the pack grid.
    if (double(dts) - SCR / 300.0 > 90000.0)
        SCR = std::nearbyint(double(dts - 90000 + frame) * 300.0 / kPackTicks27) * kPackTicks27;
    m_clock90 = int64_t(SCR / 300.0);
    Leave(m_clock90);
    const double scr = SCR;
    SCR += kPackTicks27;
    return scr;
}

// Books the video bytes of the current pack. Pictures due by the time the bytes have arrived leave
// first, since their space is free again by then; adding first would report overflows that do not
// happen.
void tmux_vob::AddVideoBytes(int n)
{
    // Arrival time of the last byte, at 14 bytes per tick: 2016 bytes take 144 ticks.
    m_lastVideoArrival = m_clock90 + int64_t(n) * 72 / 1008;
    Leave(m_lastVideoArrival);
    m_occupancy += n;
    if (m_occupancy > kVideoBufferBytes) {
        if (tmux_titleset* ts = Titleset()) {
            ++ts->overflow_count;
            ts->overflow_max = std::max(ts->overflow_max, m_occupancy - kVideoBufferBytes);
        }
    }
    // Runs after every pack with video, so the next pack's time already allows for the room this
    // one took.
    AdjustScr(kVideoBufferAdjust);
}

void tmux_vob::AdjustScr(int limit)
{
    // Holds the clock back until enough pictures have left for the buffer to be
    // under the limit again.
    int64_t sum = 0;
    // Walks the pictures in the order they leave and moves SCR to the decoding time of each one
    // that has to go. With a limit of 100 and 130 bytes held, pictures of 20 and 30 bytes must
    // leave: 130 and 110 are above the limit, 80 is not.
    for (const TPict_Lookup& p : m_pictures) {
        if (sum > m_occupancy || m_occupancy - sum <= limit)
            break;
        sum += p.size;
        // The clock moves forward only, and only for a picture whose bytes are all within the
        // occupancy; waiting for one still arriving would hold back its own data.
        if (sum <= m_occupancy && SCR + kPackTicks27 <= double(p.dts) * 300.0)
            SCR = std::nearbyint(double(p.dts) * 300.0 / kPackTicks27) * kPackTicks27;
    }
}

// ---------------------------------------------------------------------------
// tmux_titleset

tmux_titleset::tmux_titleset(TCollection* collection) : TCollectionItem(collection) {}
tmux_titleset::~tmux_titleset() = default;

// Two upper-case digits per byte, high half first: the bytes 0x1F and 0xA0 become 1FA0.
QString tmux_titleset::ToHex(const uint8_t* p, int n)
{
    static const char digits[] = "0123456789ABCDEF";
    QString s(2 * n, QLatin1Char('0'));
    for (int i = 0; i < n; ++i) {
        s[2 * i] = QLatin1Char(digits[p[i] >> 4]);
        s[2 * i + 1] = QLatin1Char(digits[p[i] & 15]);
    }
    return s;
}

// The array is cleared first, and the whole text is checked before a byte is written. Text of
// another length or with a foreign character therefore gives all zeros and not a half-filled
// array.
void tmux_titleset::FromHex(const QString& text, uint8_t* p, int n)
{
    std::fill(p, p + n, uint8_t(0));
    if (text.size() != 2 * n)
        return;
    auto nibble = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        return -1;
    };
    for (int i = 0; i < 2 * n; ++i)
        if (nibble(text[i]) < 0)
            return;
    for (int i = 0; i < n; ++i)
        p[i] = uint8_t(nibble(text[2 * i]) * 16 + nibble(text[2 * i + 1]));
}

namespace {
// Makes a getter that stores a byte array as one hex string. N comes from the member's type, so
// getter and setter agree on the length; after a change of array size, older text no longer fits
// and reads as zeros.
template <size_t N>
auto HexGetter(std::array<uint8_t, N> tmux_titleset::*member)
{
    return [member](const tmux_titleset& t) {
        return tmux_titleset::ToHex((t.*member).data(), int(N));
    };
}
template <size_t N>
auto HexSetter(std::array<uint8_t, N> tmux_titleset::*member)
{
    return [member](tmux_titleset& t, const QString& s) {
        tmux_titleset::FromHex(s, (t.*member).data(), int(N));
    };
}
}  // namespace

// Fields with a rule go through their setters: the path gets its closing slash and the resolution
// code is checked. The byte arrays are stored as hex text, and the VOB list brings the whole tree
// of cells and VOBUs with it.
const PropertyTable& tmux_titleset::Table()
{
    using T = tmux_titleset;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("path", &T::path, [](T& t, const QString& s) { t.SetPath(s); })
            .Object<TSub_Palette>("palette", [](T& t) -> TSub_Palette& { return t.palette; })
            .Collection("vob_list", [](T& t) -> TCollection& { return t.vob_list; })
            .Value("Pal", &T::GetPal, &T::SetPal)
            .Value("menu", &T::menu, [](T& t, bool v) { t.menu = v; })
            .Value("wide_screen", &T::wide_screen, [](T& t, bool v) { t.wide_screen = v; })
            .Value("auto_panscan_deny", &T::auto_panscan_deny,
                   [](T& t, bool v) { t.auto_panscan_deny = v; })
            .Value("auto_letterbox_deny", &T::auto_letterbox_deny,
                   [](T& t, bool v) { t.auto_letterbox_deny = v; })
            .Value("Letterboxed", &T::Letterboxed, [](T& t, bool v) { t.Letterboxed = v; })
            .Enum("resolution_code", &T::resolution_code, &T::SetResolution,
                  {"ORM_FULL_D1", "ORM_BROADCAST_D1", "ORM_HALF_D1", "ORM_SIF", "ORM_AUTOMATIC"})
            .Value("film", &T::film, [](T& t, bool v) { t.film = v; })
            .Value("pulldown", &T::pulldown, [](T& t, bool v) { t.pulldown = v; })
            .Value("starting_lba", &T::starting_lba, [](T& t, int32_t v) { t.starting_lba = v; })
            .Value("ending_lba", &T::ending_lba, [](T& t, int32_t v) { t.ending_lba = v; })
            .Value("nb_frames", &T::nb_frames, [](T& t, int32_t v) { t.nb_frames = v; })
            .Value("default_subtitle", &T::default_subtitle,
                   [](T& t, uint8_t v) { t.default_subtitle = v; })
            .Value("default_audio", &T::default_audio, [](T& t, uint8_t v) { t.default_audio = v; })
            .Value("audio_languages", HexGetter(&T::audio_languages),
                   HexSetter(&T::audio_languages))
            .Value("audio_coding_mode", HexGetter(&T::audio_coding_mode),
                   HexSetter(&T::audio_coding_mode))
            .Value("audio_channel_count", HexGetter(&T::audio_channel_count),
                   HexSetter(&T::audio_channel_count))
            .Value("Subt_Stream_Present", HexGetter(&T::Subt_Stream_Present),
                   HexSetter(&T::Subt_Stream_Present))
            .Value("subt_languages", HexGetter(&T::subt_languages), HexSetter(&T::subt_languages))
            .Value("video_sector_count", &T::video_sector_count,
                   [](T& t, uint32_t v) { t.video_sector_count = v; })
            .Value("audio_sector_count", &T::audio_sector_count,
                   [](T& t, uint32_t v) { t.audio_sector_count = v; })
            .Value("stt_sector_count", &T::stt_sector_count,
                   [](T& t, uint32_t v) { t.stt_sector_count = v; })
            .Value("hdr_sector_count", &T::hdr_sector_count,
                   [](T& t, uint32_t v) { t.hdr_sector_count = v; })
            .Build();
    return table;
}

// Sets the standard and the frame length together, as the two must agree. The rate 30 stands for
// 30000/1001 frames per second, which makes 90000 * 1001 / 30000 = 3003 ticks. Any other rate
// raises before a field is changed.
void tmux_titleset::SetFrameRate(int rate)
{
    if (rate == 25) {
        m_pal = true;
        frame_ticks = 3600;
    } else if (rate == 30) {
        m_pal = false;
        frame_ticks = 3003;
    } else {
        throw EAssertionFailed(QStringLiteral("invalid frame rate set (") + QString::number(rate) +
                               QStringLiteral(")"));
    }
}

// The record needs a definite size, because the encoded width and height and the video attributes
// are taken straight from this code. A refused value leaves the old one in place.
void tmux_titleset::SetResolution(EOutputResolutionMode code)
{
    if (code == ORM_AUTOMATIC)
        throw EAssertionFailed(
            QStringLiteral("Resolution code cannot be set to automatic in Tmux_titleset"));
    m_resolution = code;
}

void tmux_titleset::SetPath(const QString& folder)
{
    path = folder;
    // Ending in a slash lets file names be appended directly. An empty path stays empty, as a lone
    // slash would mean the root folder.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
}

void tmux_titleset::SetMenuScenes(const TMenu_Scenes& scenes)
{
    if (!m_menuScenes)
        m_menuScenes = std::make_unique<TMenu_Scenes>();
    m_menuScenes->Assign(scenes);
}

namespace {
// Writes the two-letter code as two bytes. A two-letter name is only put in lower case; other
// names are looked up, and one that is unknown or not plain ASCII gives two zero bytes, which
// FillAttributes takes as no language.
void PutLanguage(uint8_t* p, const QString& language)
{
    QString two;
    if (language.size() == 2)
        two = language.toLower();
    else if (!Iso639ToTwoLetter(language, two))
        two.clear();
    if (two.size() == 2 && two[0].unicode() < 128 && two[1].unicode() < 128) {
        p[0] = uint8_t(two[0].toLatin1());
        p[1] = uint8_t(two[1].toLatin1());
    } else {
        p[0] = p[1] = 0;
    }
}
}  // namespace

// The low three bits of the stream id choose the slot: 0x81 goes to slot 1. The first registration
// wins; a second one for the same slot changes nothing and answers false.
bool tmux_titleset::RegisterAudioStream(int streamId, int codec, int channels,
                                        const QString& language)
{
    const int n = streamId & 7;
    if (audio_channel_count[n])
        return false;
    // A channel count of 0 marks a free slot throughout this class, so at least 1 is stored, even
    // when the caller does not know the count.
    audio_channel_count[n] = uint8_t(std::clamp(channels, 1, 8));
    // The coding mode is kept in the numbering FillAttributes writes into the top three bits of
    // the stream's first byte. Codecs not named here share the value 2.
    audio_coding_mode[n] = codec == CODEC_ID_AC3         ? 0
                           : codec == CODEC_ID_PCM_S16BE ? 4
                           : codec == CODEC_ID_DTS       ? 6
                                                         : 2;
    PutLanguage(&audio_languages[2 * n], language);
    return true;
}

bool tmux_titleset::RegisterSubpictureStream(int streamId, const QString& language)
{
    // The low five bits give the slot, so 0x23 goes to slot 3.
    const int n = streamId & 31;
    if (Subt_Stream_Present[n])
        return false;
    Subt_Stream_Present[n] = 1;
    PutLanguage(&subt_languages[2 * n], language);
    return true;
}

// Notes that packets of a stream were really written. DropStreamsNeverCarried goes by these marks,
// so it must run after the last of them.
void tmux_titleset::MarkCarried(int kind, int streamId)
{
    if (kind == MUX_KIND_AUDIO)
        audio_carried[size_t(streamId & 7)] = true;
    else if (kind == MUX_KIND_SUBPICTURE)
        subt_carried[size_t(streamId & 31)] = true;
}

// Clears from the highest slot down and stops at the first one carried. With slots 0 to 3
// registered and 0 and 2 carried, slot 3 goes but 1 stays: removing it would leave a gap below
// stream 2, whose number is fixed in its packs.
void tmux_titleset::DropStreamsNeverCarried()
{
    for (int n = 7; n >= 0 && !audio_carried[size_t(n)]; --n)
        if (audio_channel_count[size_t(n)]) {
            audio_channel_count[size_t(n)] = 0;
            audio_coding_mode[size_t(n)] = 0;
            audio_languages[size_t(2 * n)] = audio_languages[size_t(2 * n + 1)] = 0;
        }
    for (int n = 31; n >= 0 && !subt_carried[size_t(n)]; --n)
        if (Subt_Stream_Present[size_t(n)]) {
            Subt_Stream_Present[size_t(n)] = 0;
            subt_languages[size_t(2 * n)] = subt_languages[size_t(2 * n + 1)] = 0;
        }
}

int tmux_titleset::GetEncodedWidth() const
{
    switch (m_resolution) {
        case ORM_BROADCAST_D1:
            return 704;
        case ORM_HALF_D1:
        case ORM_SIF:
            return 352;
        default:
            return 720;
    }
}

int tmux_titleset::GetEncodedHeight() const
{
    if (m_resolution == ORM_SIF)
        return m_pal ? 288 : 240;
    // Every resolution other than SIF uses the full frame height, half D1 included.
    return m_pal ? 576 : 480;
}

int tmux_titleset::GetAudioStreamCount() const
{
    return int(std::count_if(audio_channel_count.begin(), audio_channel_count.end(),
                             [](uint8_t c) { return c != 0; }));
}

int tmux_titleset::GetSubpictureStreamCount() const
{
    return int(std::count_if(Subt_Stream_Present.begin(), Subt_Stream_Present.end(),
                             [](uint8_t c) { return c != 0; }));
}

bool tmux_titleset::IsEmpty() const
{
    return VobCount() == 0 || Vob(0)->CellCount() == 0;
}

tmux_vob* tmux_titleset::FindVob(int vobId) const
{
    for (int i = 0; i < VobCount(); ++i)
        if (Vob(i)->vob_id == vobId)
            return Vob(i);
    return nullptr;
}

tmux_cell* tmux_titleset::FindCell(int vobId, int cellId) const
{
    tmux_vob* vob = FindVob(vobId);
    if (!vob)
        return nullptr;
    for (int i = 0; i < vob->CellCount(); ++i)
        if (vob->Cell(i)->cell_id == cellId)
            return vob->Cell(i);
    return nullptr;
}

// Sets both outputs on every call. When the VOB exists but the cell does not, vob is still filled
// in and the answer is false.
bool tmux_titleset::FindVobCell(int vobId, int cellId, tmux_vob*& vob, tmux_cell*& cell) const
{
    vob = FindVob(vobId);
    cell = vob ? FindCell(vobId, cellId) : nullptr;
    return vob && cell;
}

// An empty vobIds means all VOBs, and a null list means counting only. Cells come in the order of
// the record, not in the order of vobIds, and are appended to what the list already holds.
int tmux_titleset::CollectCells(std::vector<tmux_cell*>* list, const std::vector<int>& vobIds) const
{
    int count = 0;
    for (int i = 0; i < VobCount(); ++i) {
        tmux_vob* vob = Vob(i);
        if (!vobIds.empty() &&
            std::find(vobIds.begin(), vobIds.end(), int(vob->vob_id)) == vobIds.end())
            continue;
        for (int c = 0; c < vob->CellCount(); ++c) {
            ++count;
            if (list)
                list->push_back(vob->Cell(c));
        }
    }
    return count;
}

int64_t tmux_titleset::CellFrames(const tmux_cell& cell) const
{
    return cell.FrameCount();
}

// ---------------------------------------------------------------------------
// IFO tables

void tmux_titleset::BuildCellAddressTable(TCell_Address_Table& table) const
{
    table.SetFrameRate(GetFrameRate());
    std::vector<tmux_cell*> cells;
    CollectCells(&cells, {});
    // The table is sized before the entries are set, as they are addressed by index.
    table.Allocate(int(cells.size()));
    table.SetVobCount(VobCount());
    for (size_t k = 0; k < cells.size(); ++k) {
        const tmux_cell* c = cells[k];
        table.SetVobId(int(k), c->Vob()->vob_id);
        table.SetCellId(int(k), c->cell_id);
        table.SetStartSector(int(k), c->FirstSector());
        table.SetEndSector(int(k), c->LastSector());
    }
}

// Lists the start sector of every VOBU in the order of the tree. The VOBUs are counted in a first
// pass, because the map has to be allocated before it is filled.
void tmux_titleset::BuildVobuAddressMap(TVOBU_Address_Map& map) const
{
    map.SetFrameRate(GetFrameRate());
    int n = 0;
    for (int i = 0; i < VobCount(); ++i)
        for (int c = 0; c < Vob(i)->CellCount(); ++c)
            n += Vob(i)->Cell(c)->VobuCount();
    map.Allocate(n);
    int k = 0;
    for (int i = 0; i < VobCount(); ++i)
        for (int c = 0; c < Vob(i)->CellCount(); ++c) {
            const tmux_cell* cell = Vob(i)->Cell(c);
            for (int v = 0; v < cell->VobuCount(); ++v)
                map.SetSector(k++, uint32_t(cell->Vobu(v)->LBA));
        }
}

// Gives, for every unitSeconds of play, the sector of the VOBU being shown then. Only whole units
// get an entry: a title of 650 seconds with a unit of 10 has 65. At most 2048 entries are made,
// and a unit below 1 is reckoned as 1 so that the division holds.
void tmux_titleset::BuildTimeMap(TTime_Map& map, int unitSeconds) const
{
    map.SetFrameRate(GetFrameRate());
    int64_t total = 0;
    // Summed VOB by VOB, since each has its own clock and the times of two VOBs cannot be
    // subtracted from each other.
    for (int i = 0; i < VobCount(); ++i)
        total += Vob(i)->LVF_PTM - Vob(i)->FVF_PTM;
    const int64_t unit = int64_t(std::max(unitSeconds, 1)) * 90000;
    const int entries = int(std::clamp<int64_t>(total / unit, 0, 2048));
    map.Build({entries});
    map.SetTimeUnit(0, unitSeconds);
    if (entries == 0)
        return;

    // Flat walk over every VOBU; targets are on the encoder's continuous time line,
    // which each VOB's DTS_Offset maps to its own clock.
    struct Ref {
        const tmux_vob* vob;
        const tmux_cell* cell;
        const tmux_vobu* vobu;
    };
    std::vector<Ref> all;
    for (int i = 0; i < VobCount(); ++i)
        for (int c = 0; c < Vob(i)->CellCount(); ++c)
            for (int v = 0; v < Vob(i)->Cell(c)->VobuCount(); ++v)
                all.push_back({Vob(i), Vob(i)->Cell(c), Vob(i)->Cell(c)->Vobu(v)});
    size_t pos = 0;
    // Entries count from 1 here because the first stands for one unit after the start, not for the
    // start itself; it is stored at index 0.
    int k = 1;
    while (k <= entries && pos < all.size()) {
        const Ref& r = all[pos];
        // For a unit of 10 seconds, entry 1, offset 0 and PAL the target is 900000 + 3600 =
        // 903600. The first VOBU ending after that time is taken.
        const int64_t target = int64_t(k) * unit + r.vob->DTS_Offset + frame_ticks;
        if (r.vobu->vobu_ept > target) {
            uint32_t value = uint32_t(r.vobu->LBA);
            // The top bit marks an entry after which the next target lies beyond the end of this
            // cell.
            const int64_t next = int64_t(k + 1) * unit + r.vob->DTS_Offset + frame_ticks;
            if (next > r.cell->LastEpt())
                value |= 0x80000000u;
            map.SetEntry(0, k - 1, value);
            ++k;
            ++pos;
        } else {
            ++pos;
        }
    }
    // Targets in the last moments of the title find no VOBU ending after them:
    // they point at the last one rather than at sector 0.
    for (; k <= entries && !all.empty(); ++k)
        map.SetEntry(0, k - 1, uint32_t(all.back().vobu->LBA) | 0x80000000u);
}

// The top bit says the stream exists and the number sits in the bits above the low byte: stream 1
// gives 0x8100, a free slot 0.
uint16_t tmux_titleset::AudioControl(int n) const
{
    return audio_channel_count[n & 7] ? uint16_t(0x8000 | (n & 7) << 8) : 0;
}

// The stream number is written once for each display mode in use, each in its own byte. Stream 2
// gives 0x80020200 on a wide title and 0x82000002 on a 4:3 one; a free slot gives 0.
uint32_t tmux_titleset::SubpictureControl(int n) const
{
    n &= 31;
    if (!Subt_Stream_Present[n])
        return 0;
    if (wide_screen)
        return 0x80000000u | uint32_t(n) << 16 | uint32_t(n) << 8;
    return 0x80000000u | uint32_t(n) << 24 | uint32_t(n);
}

void tmux_titleset::FillPalette(TPGC_Table& pgc) const
{
    for (int i = 0; i < 16; ++i)
        pgc.SetPaletteColor(i, SwapRedBlue(palette.GetColor(i)) & 0xFFFFFF);
}

// Makes every cell a program of its own, which lets BuildTitlePgc point chapter i at program i +
// 1. The chain must already have room for all the cells.
void tmux_titleset::FillCells(TPGC_Table& pgc, const std::vector<tmux_cell*>& cells) const
{
    const tmux_vob* lastVob = nullptr;
    for (size_t i = 0; i < cells.size(); ++i) {
        const tmux_cell* c = cells[i];
        const int idx = int(i);
        // The index counts from 0, the cell number stored counts from 1.
        pgc.SetProgramEntryCell(idx, idx + 1);
        // A cell that opens a VOB starts a new clock: it is a first cell too.
        pgc.SetCellCategory(idx, c->Vob() != lastVob ? 2 : 8);
        lastVob = c->Vob();
        pgc.SetCellPlaybackTime(idx, c->FrameCount());
        pgc.SetCellFirstSector(idx, c->FirstSector());
        pgc.SetCellLastStartSector(idx, c->LastVobuStartSector());
        pgc.SetCellLastEndSector(idx, c->LastSector());
        pgc.SetCellPositionVobId(idx, c->Vob()->vob_id);
        pgc.SetCellPositionCellId(idx, c->cell_id);
    }
}

// Builds a table with a single chain over the chosen cells, and one chapter per cell if a chapter
// table is passed. Three cells give chapters for programs 1 to 3, all in chain 1. With no cells
// the chapter table is left untouched.
TPGC_Table* tmux_titleset::BuildTitlePgc(TTitle_Program_Chain_Table& pgcs,
                                         TVTS_PTT_SRPT_Table* chapters, int commandCount,
                                         const std::vector<int>& vobIds) const
{
    std::vector<tmux_cell*> cells;
    CollectCells(&cells, vobIds);
    const int n = int(cells.size());
    // This lays out the chain, so it comes before everything that writes into it.
    pgcs.Build(1, {n}, {n}, {commandCount});
    pgcs.SetFrameRate(GetFrameRate());
    TPGC_Table* pgc = pgcs.GetPgc(0);
    if (commandCount > 0)
        pgc->SetPreCommandCount(commandCount);
    if (n == 0) {
        // A chain without cells still gets one frame of playing time instead of none.
        pgc->SetPlaybackTime(1);
    } else {
        FillCells(*pgc, cells);
        int64_t frames = 0;
        for (const tmux_cell* c : cells)
            frames += c->FrameCount();
        pgc->SetPlaybackTime(frames);
        if (chapters) {
            chapters->Build({n});
            chapters->SetFrameRate(GetFrameRate());
            for (int i = 0; i < n; ++i) {
                chapters->SetChapterPgc(i, 1);
                chapters->SetChapterProgram(i, i + 1);
            }
        }
    }
    for (int a = 0; a < 8; ++a)
        pgc->SetAudioControl(a, AudioControl(a));
    for (int s = 0; s < 32; ++s)
        pgc->SetSubpictureControl(s, SubpictureControl(s));
    FillPalette(*pgc);
    return pgc;
}

// Cells come in the order of ids, and ids that name no cell are passed over. If none is left, the
// chain's time, stream controls and palette are cleared so that nothing of an earlier use remains.
void tmux_titleset::FillMenuPgc(TPGC_Table& pgc, const std::vector<TVobCellId>& ids,
                                bool withSubpictures) const
{
    pgc.SetFrameRate(GetFrameRate());
    std::vector<tmux_cell*> cells;
    for (const TVobCellId& id : ids)
        if (tmux_cell* c = FindCell(id.vob_id, id.cell_id))
            cells.push_back(c);
    if (cells.empty()) {
        pgc.SetPlaybackTime(0);
        for (int a = 0; a < 8; ++a)
            pgc.SetAudioControl(a, 0);
        for (int s = 0; s < 32; ++s)
            pgc.SetSubpictureControl(s, 0);
        for (int i = 0; i < 16; ++i)
            pgc.SetPaletteEntry(i, 0);
        return;
    }
    // Cells of different VOBs have clocks of their own: sum the cells' times.
    int64_t frames = 0;
    for (const tmux_cell* c : cells)
        frames += c->FrameCount();
    pgc.SetPlaybackTime(frames);
    FillCells(pgc, cells);
    // Without the flag the chain's sub-picture controls are left as they were; audio controls are
    // not written on this path either.
    if (withSubpictures)
        for (int s = 0; s < 32; ++s)
            pgc.SetSubpictureControl(s, SubpictureControl(s));
    FillPalette(pgc);
}

// Writes the video, audio and sub-picture attributes. The two flags leave the respective stream
// counts and entries untouched, for a domain that has no such streams.
void tmux_titleset::FillAttributes(TIFOVideoAttributes& a, bool noAudio, bool noSubpictures) const
{
    a.SetFrameRate(GetFrameRate());
    a.SetCodingMode(1);
    if (wide_screen) {
        a.SetAspectRatio(3);
        a.SetPanScanDisallowed(auto_panscan_deny);
        a.SetLetterboxDisallowed(false);
    } else {
        a.SetAspectRatio(0);
        a.SetPanScanDisallowed(true);
        a.SetLetterboxDisallowed(true);
    }
    a.SetFilmMode(pulldown);
    a.SetTvSystem(m_pal ? 1 : 0);
    a.SetSourceResolution(int(m_resolution));
    if (!noAudio) {
        a.SetAudioStreamCount(GetAudioStreamCount());
        for (int n = 0; n < 8; ++n) {
            uint8_t* p = a.AudioAttributes(n);
            // Cleared even when the slot is free, so a record filled a second time keeps nothing
            // of a stream that has gone.
            std::fill(p, p + 8, uint8_t(0));
            if (!audio_channel_count[n])
                continue;
            const bool lang = audio_languages[2 * n] != 0;
            // The coding mode takes the top three bits and 4 is added when a language is known:
            // mode 6 with a language gives 196, mode 0 without one gives 0.
            p[0] = uint8_t(audio_coding_mode[n] * 32 + (lang ? 4 : 0));
            // Stores one less than the channel count. Six AC-3 channels give 5 + 0xC0 = 0xC5, two
            // PCM channels give 1.
            p[1] = uint8_t(audio_channel_count[n] - 1 + (audio_coding_mode[n] == 4 ? 0 : 0xC0));
            p[2] = audio_languages[2 * n];
            p[3] = audio_languages[2 * n + 1];
            p[5] = audio_code_extension[n];
        }
    }
    if (!noSubpictures) {
        a.SetSubpictureStreamCount(GetSubpictureStreamCount());
        for (int n = 0; n < 32; ++n) {
            uint8_t* p = a.SubpictureAttributes(n);
            std::fill(p, p + 6, uint8_t(0));
            if (!Subt_Stream_Present[n])
                continue;
            p[0] = subt_languages[2 * n] != 0 ? 1 : 0;
            p[2] = subt_languages[2 * n];
            p[3] = subt_languages[2 * n + 1];
            p[5] = subt_code_extension[n];
        }
    }
}

// A recycled buffer comes with the size and bytes it was returned with, and only a new one is
// zeroed at the starting size. Callers must not count on either.
std::vector<uint8_t> tmux_titleset::TakeBuffer()
{
    if (!m_spareBuffers.empty()) {
        std::vector<uint8_t> b = std::move(m_spareBuffers.back());
        m_spareBuffers.pop_back();
        return b;
    }
    return std::vector<uint8_t>(kVobuBufferStart);
}

// Empty vectors are refused, so TakeBuffer does not hand out one without storage. With eight in
// reserve the buffer is not moved from and stays with the caller.
void tmux_titleset::ReturnBuffer(std::vector<uint8_t>&& b)
{
    // The next VOBUs take these; a handful is plenty.
    if (m_spareBuffers.size() < 8 && !b.empty())
        m_spareBuffers.push_back(std::move(b));
}

}  // namespace kf
