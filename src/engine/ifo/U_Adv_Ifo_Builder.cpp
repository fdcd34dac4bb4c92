/*
 * Writes the navigation files of a DVD-Video disc from records of multiplexed video. Callers fill
 * records through GetTitleset, may start placeholder stills early, then call Build. Build encodes
 * a still for the domains without a menu, writes the title sets, and last the disc's own files,
 * which need the finished sets. Menus and titles steer each other through player registers:
 * GPRM_TITLE holds a title counted from 0, while GPRM_PLAYING, GPRM_INTRO and GPRM_PAGE_LEFT carry
 * state between PGCs. Goto targets count commands from 1, but PreCommand and PostCommand count
 * from 0.
 */
#include "engine/ifo/U_Adv_Ifo_Builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <exception>
#include <random>
#include <thread>

#include "engine/encode/U_Encoder_50.h"
#include "engine/ifo/U_IfoCommands.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/processor_info.h"
#include "model/U_IFO.h"
#include "model/menu_customizers.h"
#include "model/menu_elements.h"
#include "model/menu_templates.h"
#include "platform/errors.h"
#include "platform/graphics/bitmap32.h"
#include "platform/graphics/text_engine.h"
#include "platform/property_table.h"

namespace kf {

namespace {

// Two commands run before a title and seven after it; SaveTitleset adds one more when it has to
// select a subtitle.
constexpr int kTitleReserve = 9;  // title PGC commands: R - 7 pre, 7 post
constexpr int kTitlePost = 7;
// A PGC holds at most 128 commands and a jump table spends two on each title: 50 titles take 2 *
// 50 + 4 = 104, while 99 would take 202.
constexpr int kFirstTableTitles = 50;  // titles reached through VMGM PGC 2; the rest via PGC 3
constexpr uint32_t kPlaceholderSeed = 0x4B460000u;

// Unconditional forms of the builders.
void SetImm(uint8_t* d, int reg, int value)
{
    // The builder takes the value before the register, the reverse of this helper's order.
    Cmd_SetReg_Imm(d, value, reg, CMD_SET_MOV, 0, 0, 0);
}

QString Two(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

void SaveTwice(TIfo& ifo, const QString& stem)
{
    ifo.SaveToFile(stem + QStringLiteral(".IFO"));
    ifo.SaveToFile(stem + QStringLiteral(".BUP"));
}

}  // namespace

TAdvanced_IFO_Builder::TAdvanced_IFO_Builder() = default;

TAdvanced_IFO_Builder::~TAdvanced_IFO_Builder()
{
    Clear();
}

const PropertyTable& TAdvanced_IFO_Builder::Table()
{
    using T = TAdvanced_IFO_Builder;
    // Built once, on first use, and shared by all instances. AssignTo copies the same five
    // settings by hand, so a new one has to be added in both places.
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("IFO_Path", &T::IFO_Path, SetField(&T::IFO_Path))
            .Value("Auto_Play", &T::Auto_Play, SetField(&T::Auto_Play))
            .Value("Loop_Playback", &T::Loop_Playback, SetField(&T::Loop_Playback))
            .Value("Link_Title", &T::Link_Title, SetField(&T::Link_Title))
            .Value("Direct_play_titles", &T::Direct_play_titles, SetField(&T::Direct_play_titles))
            .Build();
    return table;
}

void TAdvanced_IFO_Builder::AssignTo(TPersistent& dest) const
{
    auto* target = dynamic_cast<TAdvanced_IFO_Builder*>(&dest);
    if (!target) {
        TPersistent::AssignTo(dest);
        return;
    }
    target->IFO_Path = IFO_Path;
    target->Auto_Play = Auto_Play;
    target->Loop_Playback = Loop_Playback;
    target->Link_Title = Link_Title;
    target->Direct_play_titles = Direct_play_titles;
}

// Throws in all cases, so the code after a failed check is not reached. The message names the
// source file without its folder.
void TAdvanced_IFO_Builder::Assert(std::source_location where)
{
    throw EAssertionFailed(QStringLiteral("Assertion failure (%1, line %2)")
                               .arg(QFileInfo(QString::fromUtf8(where.file_name())).fileName())
                               .arg(where.line()));
}

// Finds or makes the record of a title set. Number 0 is the disc's own menu and exists on the menu
// side only. The builder owns the record: the pointer holds until Clear, except that Build drops a
// menu record that is still empty.
tmux_titleset* TAdvanced_IFO_Builder::GetTitleset(int number, bool menuSide)
{
    if (number < (menuSide ? 0 : 1) || number >= kSlots)
        Assert();
    auto& slot = menuSide ? m_menus[size_t(number)] : m_titles[size_t(number)];
    if (!slot) {
        slot = std::make_unique<tmux_titleset>();
        slot->menu = menuSide;
        slot->titleset_number = number;
    }
    return slot.get();
}

tmux_titleset* TAdvanced_IFO_Builder::GetFirstTitleTitleset() const
{
    for (int n = 1; n < kSlots; ++n)
        if (m_titles[size_t(n)])
            return m_titles[size_t(n)].get();
    return nullptr;
}

int TAdvanced_IFO_Builder::GetTitleTitlesetCount() const
{
    return int(std::count_if(m_titles.begin() + 1, m_titles.end(),
                             [](const auto& r) { return r != nullptr; }));
}

const TIfo* TAdvanced_IFO_Builder::TitlesetIfo(int n) const
{
    return n >= 1 && n <= int(m_titlesetIfos.size()) ? m_titlesetIfos[size_t(n - 1)].get()
                                                     : nullptr;
}

void TAdvanced_IFO_Builder::Clear()
{
    // The background jobs use this object, so they must end before its records go; the destructor
    // relies on this through Clear.
    DropStartedPlaceholders();
    for (auto& r : m_menus)
        r.reset();
    for (auto& r : m_titles)
        r.reset();
    for (auto& r : m_placeholders)
        r.reset();
    m_titlesetIfos.clear();
    m_vmg.reset();
}

QString TAdvanced_IFO_Builder::FilePath(const QString& name) const
{
    QString folder = QDir::fromNativeSeparators(IFO_Path);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + name;
}

// Picks the seconds between two time map entries so that the map keeps to 2048 entries, as far as
// the limit of 255 allows. VOB lengths are in 90 kHz ticks, and a negative one counts as 0. Three
// seconds are used while they suffice; a title of 7200 s would need 2400 entries, so it starts at
// 7200 / 2048 rounded up and gets 4.
int TAdvanced_IFO_Builder::TimeMapUnit(const tmux_titleset& title)
{
    int64_t total = 0;
    for (int i = 0; i < title.VobCount(); ++i)
        total += std::max<int64_t>(0, title.Vob(i)->LVF_PTM - title.Vob(i)->FVF_PTM);
    const int64_t perUnit = 2048LL * 90000;
    if (total / (3 * 90000) <= 2048)
        return 3;
    // Smallest whole unit whose entry count (total / unit, rounded down) stays at 2048.
    int64_t unit = (total + perUnit - 1) / perUnit;
    // Rounding up can overshoot: 8194 s starts at 5, but 8194 / 4 rounds down to 2048 entries, so
    // 4 is enough.
    while (unit > 1 && total / ((unit - 1) * 90000) <= 2048)
        --unit;
    return int(std::min<int64_t>(unit, 255));
}

bool TAdvanced_IFO_Builder::Build()
{
    m_titlesetIfos.clear();
    m_vmg.reset();
    for (auto& r : m_placeholders)
        r.reset();

    // Title set n holds title n: the slots must run 1..N without a gap.
    const int count = GetTitleTitlesetCount();
    if (count == 0)
        Assert();
    for (int n = 1; n <= count; ++n)
        if (!m_titles[size_t(n)])
            Assert();

    // Later steps take a non-null record to mean that the domain has a menu, so one that was
    // requested but left empty is dropped here and the domain gets a placeholder.
    for (auto& r : m_menus)
        if (r && r->IsEmpty())
            r.reset();

    // The domains without menu pages get their placeholder stills first,
    // side by side: each has its own encoder, record and VOB file.
    std::vector<int> bare;
    for (int n = 1; n <= count; ++n)
        if (!m_menus[size_t(n)])
            bare.push_back(n);
    if (!m_menus[0])
        bare.push_back(0);
    EncodePlaceholders(bare);

    m_titlesetIfos.resize(size_t(count));
    for (int n = 1; n <= count; ++n) {
        if (m_menus[size_t(n)])
            BuildTitlesetWithMenu(n);
        else
            BuildTitleset(n);
    }
    // Comes last, because the disc's files hold the attributes, chapter counts and start sectors
    // of the finished title sets.
    BuildVmg();
    return true;
}

// Starts the still of a domain without a menu in the background, ahead of Build. The call does
// nothing for a domain out of range, one with a menu record or one already started, even if pal or
// wide now differ; EncodePlaceholders compares them later and encodes again on a mismatch.
void TAdvanced_IFO_Builder::StartPlaceholder(int domain, bool pal, bool wide)
{
    if (domain < 0 || domain >= kSlots || m_menus[size_t(domain)] ||
        m_started[size_t(domain)].job.valid())
        return;
    Started& started = m_started[size_t(domain)];
    started.pal = pal;
    started.wide = wide;
    // The job fills a record of its own, which reaches m_placeholders when EncodePlaceholders
    // collects it. It reads IFO_Path, which must not change while the job runs. An exception waits
    // in the future.
    started.job = std::async(std::launch::async, [this, domain, pal, wide] {
        auto record = std::make_unique<tmux_titleset>();
        record->SetPath(IFO_Path);
        EncodePlaceholderInto(domain, pal, wide, *record);
        return record;
    });
}

void TAdvanced_IFO_Builder::DropStartedPlaceholders()
{
    // wait() rather than get(): the failure of a job whose result is dropped must not surface.
    for (Started& s : m_started)
        if (s.job.valid())
            s.job.wait();
    m_started = {};
}

// Collects the matching background stills, encodes the rest on several threads and raises the
// first failure in list order. errors has one entry per domain, so the threads write to separate
// elements without a lock.
void TAdvanced_IFO_Builder::EncodePlaceholders(const std::vector<int>& domains)
{
    const int count = int(domains.size());
    std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
    // Those started while the titles were converted are taken when they
    // are of the standard and shape their title came out with.
    std::vector<int> left;
    for (int k = 0; k < count; ++k) {
        const int domain = domains[size_t(k)];
        Started& started = m_started[size_t(domain)];
        const tmux_titleset& source = PlaceholderSource(domain);
        if (!started.job.valid() || started.pal != source.GetPal() ||
            started.wide != source.wide_screen) {
            left.push_back(k);
            continue;
        }
        try {
            m_placeholders[size_t(domain)] = started.job.get();
        } catch (...) {
            errors[size_t(k)] = std::current_exception();
        }
    }
    // The others (remade below, or of domains that have menu pages after all)
    // are done with before anything else writes their files.
    DropStartedPlaceholders();

    // The calling thread works too: three stills on eight processors give threads = 3, two in the
    // pool and one here. With nothing left the count is 0 and work() returns at once.
    const int threads = std::min(int(left.size()), std::max(1, UsableProcessors()));
    std::atomic<size_t> next{0};
    // next hands out each index once. Exceptions are caught inside, because one that leaves a
    // jthread's function ends the program.
    auto work = [&] {
        for (size_t i = next++; i < left.size(); i = next++) {
            const int k = left[i];
            try {
                EncodePlaceholder(domains[size_t(k)], PlaceholderSource(domains[size_t(k)]));
            } catch (...) {
                errors[size_t(k)] = std::current_exception();
            }
        }
    };
    {
        // Leaving this block joins the pool, so errors is complete before it is read.
        std::vector<std::jthread> pool;
        for (int i = 1; i < threads; ++i)
            pool.emplace_back(work);
        work();
    }
    // The first failure in the order given, as one after the other would give.
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

tmux_titleset& TAdvanced_IFO_Builder::Placeholder(int domain)
{
    tmux_titleset* record = m_placeholders[size_t(domain)].get();
    if (!record)
        Assert();
    return *record;
}

const tmux_titleset& TAdvanced_IFO_Builder::PlaceholderSource(int domain) const
{
    const tmux_titleset* source =
        domain == 0 ? GetFirstTitleTitleset() : m_titles[size_t(domain)].get();
    if (!source)
        Assert();
    return *source;
}

// With into, the still is appended to an existing menu record that has no picture yet; without it
// a new record takes the domain's placeholder slot.
tmux_titleset& TAdvanced_IFO_Builder::EncodePlaceholder(int domain, const tmux_titleset& source,
                                                        tmux_titleset* into)
{
    if (!into) {
        auto& slot = m_placeholders[size_t(domain)];
        slot = std::make_unique<tmux_titleset>();
        into = slot.get();
        into->SetPath(IFO_Path);
    }
    EncodePlaceholderInto(domain, source.GetPal(), source.wide_screen, *into);
    return *into;
}

void TAdvanced_IFO_Builder::EncodePlaceholderInto(int domain, bool pal, bool wide,
                                                  tmux_titleset& record) const
{
    record.menu = true;
    record.SetPal(pal);
    record.wide_screen = wide;

    Bitmap32 bitmap(720, 576);
    bitmap.Clear(0xFFFF0000u);
    // A fixed seed per domain: the same project always gives the same disc.
    std::mt19937 random(kPlaceholderSeed + uint32_t(domain));
    // Noise fills the lower 24 bits, and the top byte is set to keep the pixels opaque. The C++
    // standard fixes the output of mt19937, so a seed gives the same pixels on every platform.
    TColor32* px = bitmap.Bits();
    for (int64_t i = 0, n = int64_t(bitmap.Width()) * bitmap.Height(); i < n; ++i)
        px[i] = (random() & 0xFFFFFFu) | 0xFF000000u;

    const QString text = domain == 0 ? QStringLiteral("Qel Software SARL")
                                     : QStringLiteral("Qel Software SARL - TS# %1").arg(domain);
    const int x = domain == 0 ? 180 : 140;
    TextEngine& engine = DefaultTextEngine();
    FontRequest request;
    request.face = QStringLiteral("Tahoma");
    request.height = -43;  // 32 pt
    request.renderingHint = 0;
    if (auto font = engine.ResolveFont(request)) {
        CoverageMap coverage(bitmap.Width(), bitmap.Height(), CoverageDepth::Gray);
        engine.Draw(*font, text, 0, coverage, x, 230);
        for (int y = 0; y < coverage.Height(); ++y)
            for (int xx = 0; xx < coverage.Width(); ++xx)
                if (const uint8_t a = coverage.At(xx, y))
                    bitmap.SetPixel(xx, y,
                                    BlendPixel(0xFFFF0000u, bitmap.Pixel(xx, y), a) | 0xFF000000u);
    }

    const QString vob = FilePath(domain == 0 ? QStringLiteral("VIDEO_TS.VOB")
                                             : QStringLiteral("VTS_%1_0.VOB").arg(Two(domain)));
    // The multiplexer appends: a stale file would stay in front of the still.
    if (record.VobCount() == 0 && QFileInfo::exists(vob) && !QFile::remove(vob))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\".").arg(vob));
    TStill_Encoder encoder;
    if (!encoder.Encode(vob, &bitmap, record) || record.IsEmpty())
        throw Error(QStringLiteral("Cannot encode the menu still \"%1\".").arg(vob));
}

void TAdvanced_IFO_Builder::BuildTitleset(int n)
{
    const tmux_titleset& title = *m_titles[size_t(n)];
    tmux_titleset& menu = Placeholder(n);

    // The root menu only forwards: back to the disc's title menu after a title,
    // into the title otherwise.
    TMenu_Program_Chain_Table menuPgcs;
    menuPgcs.SetFrameRate(menu.GetFrameRate());
    // One PGC with no programs or cells, just four commands, so the player runs it without showing
    // a picture.
    menuPgcs.Build(1, {1}, {0}, {0}, {4}, false);
    menuPgcs.SetLanguageUnitMenus(0, 0x80);
    TPGC_Table* root = menuPgcs.GetPgc(0);
    if (!root)
        Assert();
    root->SetPlaybackTime(0);
    root->SetProhibitedUserOps(0);
    root->SetPreCommandCount(4);
    // A title sets GPRM_PLAYING to 1 when it starts. At 0 this skips to command 4, PreCommand(3),
    // which starts the title; at 1 the next two commands clear it and jump to the title menu.
    Cmd_Goto_IfImm(root->PreCommand(0), 4, GPRM_PLAYING, CMD_CMP_EQ, 0);
    SetImm(root->PreCommand(1), GPRM_PLAYING, 0);
    Cmd_JumpSS_TitleMenu(root->PreCommand(2), 0, CMD_CMP_NONE, 0);
    Cmd_JumpVTS_TT(root->PreCommand(3), 1, 0, CMD_CMP_NONE, 0);

    SaveTitleset(n, menu, menuPgcs, title.default_subtitle > 0);
}

namespace {

// The PGC number of a page's part, else of its first planned PGC (0: none).
int PartPgc(const TMenu_Scene& page, EMenuPart part)
{
    for (int i = 0; i < page.pgcs.Count(); ++i)
        if (page.pgcs.GetItem(i)->Menu_Part == part)
            return page.pgcs.GetItem(i)->PGC_Number;
    return page.pgcs.Count() > 0 ? page.pgcs.GetItem(0)->PGC_Number : 0;
}

// 1-based number of the page's first button at location; 0 when none.
int ButtonAt(const TMenu_Scene& page, EMenuLocation location)
{
    for (int i = 0; i < page.buttons.Count(); ++i)
        if (page.buttons.GetItem(i)->location == location)
            return i + 1;
    return 0;
}

struct ButtonRef {
    const TMenu_Scene* page;
    int number;  // 1-based on its page
};

// Gathers the buttons in page order, then button order. The dispatchers compare an entry's index
// with the player's stream number, so the first audio button has to stand for stream 0.
std::vector<ButtonRef> ButtonsAt(const TMenu_Scenes& pages, EMenuLocation location)
{
    std::vector<ButtonRef> out;
    for (int p = 0; p < pages.Count(); ++p) {
        const TMenu_Scene& page = *pages.GetItem(p);
        for (int i = 0; i < page.buttons.Count(); ++i)
            if (page.buttons.GetItem(i)->location == location)
                out.push_back({&page, i + 1});
    }
    return out;
}

}  // namespace

// Builds a title set with its own menu pages. It first works out how many programs, cells and
// commands each PGC needs, because the table is laid out in one go, then fills the PGCs: 1 the
// root entry, 2 resume or start, the optional dispatchers and the planned page PGCs.
void TAdvanced_IFO_Builder::BuildTitlesetWithMenu(int n)
{
    const tmux_titleset& title = *m_titles[size_t(n)];
    tmux_titleset& menu = *m_menus[size_t(n)];
    // Menu PGCs over a record that encoded no picture still need one to point at.
    if (menu.nb_frames == 0)
        EncodePlaceholder(n, title, &menu);
    static const TMenu_Scenes kNoPages;
    const TMenu_Scenes& pages = menu.MenuScenes() ? *menu.MenuScenes() : kNoPages;

    const std::vector<ButtonRef> audioButtons = ButtonsAt(pages, ML_SET_AUD);
    const std::vector<ButtonRef> subtitleButtons = ButtonsAt(pages, ML_SET_STT);
    const std::vector<ButtonRef> resetButtons = ButtonsAt(pages, ML_RESET_STT);
    const int A = int(audioButtons.size());
    const int U = int(subtitleButtons.size());
    const int S = pages.CountScenesOfStyle(MNUS_SETTINGS);
    // These two counters are used as the PGC numbers of the audio and subtitle dispatchers; 0
    // means there is none.
    const int audioPgc = pages.counters[0];
    const int subtitlePgc = pages.counters[1];

    // Every PGC at its number; the numbers must fill 1..count.
    struct Slot {
        int programs = 0, cells = 0, commands = 0;
        const TInternal_PGC* planned = nullptr;
        const TMenu_Scene* page = nullptr;
        bool taken = false;
    };
    std::vector<Slot> slots;
    // Claims a PGC number and raises on a duplicate. Growing the vector can move its slots, so a
    // returned reference is good until the next call.
    auto take = [&](int number) -> Slot& {
        if (number < 1 || number > 999)
            Assert();
        if (int(slots.size()) < number)
            slots.resize(size_t(number));
        Slot& s = slots[size_t(number - 1)];
        if (s.taken)
            Assert();
        s.taken = true;
        return s;
    };
    take(1).commands = 2;
    take(2).commands = 3;
    if (audioPgc)
        take(audioPgc).commands = 2 * (A + S) + 4;
    if (subtitlePgc)
        take(subtitlePgc).commands = 2 * (U + S) + 4;
    for (int p = 0; p < pages.Count(); ++p) {
        const TMenu_Scene& page = *pages.GetItem(p);
        for (int i = 0; i < page.pgcs.Count(); ++i) {
            const TInternal_PGC& planned = *page.pgcs.GetItem(i);
            if (planned.Menu_Part == MNUP_OUTRO && planned.Action == PGCA_LINKTITLE)
                Assert();
            Slot& s = take(planned.PGC_Number);
            s.cells = int(planned.cells.size());
            // Each cell starts a program (an intro PGC holds intro and main).
            s.programs = planned.Menu_Part != MNUP_NONE ? s.cells : 0;
            s.commands = planned.GetCommandCount();
            s.planned = &planned;
            s.page = &page;
        }
    }
    for (const Slot& s : slots)
        if (!s.taken)
            Assert();

    std::vector<int> programs, cells, commands;
    for (const Slot& s : slots) {
        programs.push_back(s.programs);
        cells.push_back(s.cells);
        commands.push_back(s.commands);
    }
    const int count = int(slots.size());
    TMenu_Program_Chain_Table menuPgcs;
    menuPgcs.SetFrameRate(menu.GetFrameRate());
    menuPgcs.Build(1, {count}, programs, cells, commands, false);
    // Bits for the menus this set offers to the player: 0x80 root, 0x40 subtitle, 0x20 audio, 0x08
    // chapter.
    uint8_t menus = 0x80;
    if (subtitlePgc)
        menus |= 0x40;
    if (audioPgc)
        menus |= 0x20;
    if (pages.CountScenesOfStyle(MNUS_CHAPTER) > 0)
        menus |= 0x08;
    menuPgcs.SetLanguageUnitMenus(0, menus);
    auto pgc = [&](int number) {
        TPGC_Table* t = menuPgcs.GetPgc(number - 1);
        if (!t)
            Assert();
        t->SetPlaybackTime(0);
        return t;
    };

    // PGC 1: the root entry, on the root page's intro the first time.
    {
        TPGC_Table* t = pgc(1);
        t->SetPreCommandCount(2);
        if (const TMenu_Scene* root = pages.FindScene(MNUS_ROOT, 0)) {
            // The button to light on first entry: resume, else the chapter menu, else the settings
            // menu; 0 when the page has none of them.
            int b = ButtonAt(*root, ML_RESUME);
            if (!b)
                b = ButtonAt(*root, ML_GO_CHAPTER_MENU);
            if (!b)
                b = ButtonAt(*root, ML_GO_SETTINGS_MENU);
            // Pages of this set other than the root set GPRM_INTRO to 1, so coming back from one
            // skips the root's intro.
            Cmd_LinkPGCN_IfImm(t->PreCommand(0), PartPgc(*root, MNUP_MAIN), GPRM_INTRO, CMD_CMP_NE,
                               0);
            Cmd_SetHL_BTN_LinkPGCN(t->PreCommand(1), b, PartPgc(*root, MNUP_INTRO));
        } else {
            Cmd_JumpSS_TitleMenu(t->PreCommand(0), 0, CMD_CMP_NONE, 0);
            Cmd_JumpVTS_TT(t->PreCommand(1), 1, 0, CMD_CMP_NONE, 0);
        }
    }
    // PGC 2: resume the title, or start it.
    {
        TPGC_Table* t = pgc(2);
        menuPgcs.SetPgcCategory(0, 1, 0);
        t->SetPreCommandCount(3);
        // If a title is waiting (GPRM_PLAYING is 1) this skips to command 3, which resumes it;
        // otherwise command 2 starts title 1 of the set.
        Cmd_Goto_IfImm(t->PreCommand(0), 3, GPRM_PLAYING, CMD_CMP_EQ, 1);
        Cmd_JumpVTS_TT(t->PreCommand(1), 1, 0, CMD_CMP_NONE, 0);
        Cmd_RSM(t->PreCommand(2), 0, 0, CMD_CMP_NONE, 0);
    }
    // The dispatchers highlight the button of the current stream on the settings
    // page holding it. Their entry categories answer the player's audio and
    // subtitle menu keys.
    auto settingsEntries = [&](TPGC_Table* t, int first, int buttonsBefore) {
        // Settings page j takes two commands: a link to its intro while GPRM_INTRO is 0, else one
        // to its main part. The callers' Goto targets must land on them: with A = 2 and first = 2,
        // page 0 starts at PreCommand(6), which is command 7 = 2 * (0 + 2) + 3.
        for (int j = 0; j < S; ++j) {
            const TMenu_Scene* page = pages.FindScene(MNUS_SETTINGS, j);
            if (!page)
                continue;  // a missing page leaves its lines no-ops
            Cmd_LinkPGCN_IfImm(t->PreCommand(first + 2 * (buttonsBefore + j)),
                               PartPgc(*page, MNUP_INTRO), GPRM_INTRO, CMD_CMP_EQ, 0);
            Cmd_LinkPGCN(t->PreCommand(first + 2 * (buttonsBefore + j) + 1),
                         PartPgc(*page, MNUP_MAIN), 0, CMD_CMP_NONE, 0);
        }
    };
    if (audioPgc) {
        TPGC_Table* t = pgc(audioPgc);
        menuPgcs.SetPgcCategory(0, audioPgc - 1, 0x85);
        t->SetPreCommandCount(2 * (A + S) + 4);
        // GPRM_PAGE_LEFT serves here as scratch for the current stream; the page that follows sets
        // it back to 0.
        Cmd_SetReg_Reg(t->PreCommand(0), CMD_SPRM_AUDIO, GPRM_PAGE_LEFT, CMD_SET_MOV, 0, 0, 0);
        for (int i = 0; i < A; ++i) {
            // The player keeps the highlighted button times 1024, so button 3 is 3072. The light
            // is set before the test: on a match the jump leaves with it, otherwise a later line
            // replaces it.
            Cmd_SetHL_BTN(t->PreCommand(2 * i + 1), audioButtons[size_t(i)].number * 1024,
                          CMD_CMP_NONE, 0, 0);
            Cmd_Goto_IfImm(t->PreCommand(2 * i + 2),
                           2 * (audioButtons[size_t(i)].page->kind_index + A) + 3, GPRM_PAGE_LEFT,
                           CMD_CMP_EQ, i);
        }
        // Reached when the current stream has no button: the first audio button is lit and the
        // first settings page follows.
        if (A > 0)
            Cmd_SetHL_BTN(t->PreCommand(2 * A + 1), audioButtons[0].number * 1024, CMD_CMP_NONE, 0,
                          0);
        settingsEntries(t, 2, A);
    }
    if (subtitlePgc) {
        TPGC_Table* t = pgc(subtitlePgc);
        menuPgcs.SetPgcCategory(0, subtitlePgc - 1, 0x84);
        t->SetPreCommandCount(2 * (U + S) + 4);
        Cmd_SetReg_Reg(t->PreCommand(0), CMD_SPRM_SUBP, GPRM_PAGE_LEFT, CMD_SET_MOV, 0, 0, 0);
        if (!resetButtons.empty()) {
            // Subtitles off: the first settings page with the reset button lit.
            Cmd_SetHL_BTN(t->PreCommand(1), resetButtons[0].number * 1024, CMD_CMP_NONE, 0, 0);
            // The subtitle register holds 64 for display on plus the stream number. Below 64
            // subtitles are off, and the target is the first settings page: with U = 3, command 11
            // is PreCommand(10).
            Cmd_Goto_IfImm(t->PreCommand(2), 2 * U + 5, GPRM_PAGE_LEFT, CMD_CMP_LT, 64);
        }
        // Comes after the test against 64, since the mask removes that bit: 66 becomes stream 2,
        // which matches i = 2, the third button.
        Cmd_SetReg_Imm(t->PreCommand(3), 31, GPRM_PAGE_LEFT, CMD_SET_AND, 0, 0, 0);
        for (int i = 0; i < U; ++i) {
            Cmd_SetHL_BTN(t->PreCommand(2 * i + 4), subtitleButtons[size_t(i)].number * 1024,
                          CMD_CMP_NONE, 0, 0);
            Cmd_Goto_IfImm(t->PreCommand(2 * i + 5),
                           2 * (subtitleButtons[size_t(i)].page->kind_index + U) + 5,
                           GPRM_PAGE_LEFT, CMD_CMP_EQ, i);
        }
        settingsEntries(t, 4, U);
    }

    // The chapter menu key enters the first chapter page.
    int chapterEntry = 0;
    if (const TMenu_Scene* chapters = pages.FindScene(MNUS_CHAPTER, 0)) {
        for (EMenuPart part : {MNUP_INTRO, MNUP_MAIN})
            for (int i = 0; i < chapters->pgcs.Count() && !chapterEntry; ++i)
                if (chapters->pgcs.GetItem(i)->Menu_Part == part)
                    chapterEntry = chapters->pgcs.GetItem(i)->PGC_Number;
    }

    for (int k = 0; k < count; ++k) {
        const Slot& s = slots[size_t(k)];
        if (!s.planned)
            continue;
        const TInternal_PGC& planned = *s.planned;
        // What L counts depends on Action: a PGC for PGCA_LINKPGC, a chapter for PGCA_LINKCHAPTER,
        // a title from 1 for PGCA_LINKTITLE.
        const int L = planned.Linked_PGC_Number;
        TPGC_Table* t = pgc(k + 1);
        menuPgcs.SetPgcCategory(0, k, k + 1 == chapterEntry ? 0x87 : planned.Menu_Type);
        t->SetProhibitedUserOps(planned.Menu_Part == MNUP_NONE ? 0 : 0x000C03C0u);
        auto post = [&](int lines) {
            t->SetPreCommandCount(0);
            t->SetPostCommandCount(lines);
            return t->PostCommand(0);
        };
        const EMenuPart part = planned.Menu_Part;
        if (part == MNUP_INTRO || part == MNUP_MAIN) {
            t->SetPreCommandCount(2);
            t->SetPostCommandCount(1);
            // Root pages set 0 and other pages 1, so a settings page entered from the root opens
            // with its intro, while one entered from another page skips it.
            SetImm(t->PreCommand(0), GPRM_INTRO, s.page->style == MNUS_ROOT ? 0 : 1);
            SetImm(t->PreCommand(1), GPRM_PAGE_LEFT, 0);
            // Runs when the page's cells have played out. The PGC link is taken while
            // GPRM_PAGE_LEFT is still the 0 set above.
            if (planned.Action == PGCA_LINKCHAPTER)
                Cmd_JumpVTS_PTT(t->PostCommand(0), L, 1, 0, CMD_CMP_NONE, 0);
            else
                Cmd_LinkPGCN_IfImm(t->PostCommand(0), L, GPRM_PAGE_LEFT, CMD_CMP_EQ, 0);
        } else if (part == MNUP_NONE && planned.Action == PGCA_JUMPTOTITLE) {
            t->SetPreCommandCount(2);
            SetImm(t->PreCommand(0), GPRM_PLAYING, 0);
            Cmd_JumpSS_TitleMenu(t->PreCommand(1), 0, CMD_CMP_NONE, 0);
        } else if (part == MNUP_NONE && planned.Action == PGCA_LINKTITLE) {
            // CallSS is not allowed in a menu: PGC 2 of the video manager plays title g4 + 1.
            t->SetPreCommandCount(0);
            t->SetPostCommandCount(4);
            SetImm(t->PostCommand(0), GPRM_PLAYING, 0);
            // The register counts titles from 0: title 3 is stored as 2, and the jump table starts
            // title 3 from that.
            SetImm(t->PostCommand(1), GPRM_TITLE, L - 1);
            Cmd_JumpSS_VMGM_PGC(t->PostCommand(2), 2, 0, CMD_CMP_NONE, 0);
        } else {
            switch (planned.Action) {
                case PGCA_JUMPTOROOT:
                    Cmd_JumpSS_VTSM(post(1), n, 1, CMD_MENU_ROOT, 0, CMD_CMP_NONE, 0);
                    break;
                case PGCA_JUMPTOTITLE:
                    Cmd_JumpSS_TitleMenu(post(1), 0, CMD_CMP_NONE, 0);
                    break;
                case PGCA_LINKPGC:
                    Cmd_LinkPGCN(post(1), L, 0, CMD_CMP_NONE, 0);
                    break;
                case PGCA_LINKCHAPTER:
                    Cmd_JumpVTS_PTT(post(1), L, 1, 0, CMD_CMP_NONE, 0);
                    break;
                default:
                    Assert();
            }
        }
        std::vector<TVobCellId> ids;
        for (const auto& [vob, cell] : planned.cells)
            ids.push_back({vob, cell});
        menu.FillMenuPgc(*t, ids, true);
    }

    SaveTitleset(n, menu, menuPgcs, false);
}

// Common last step of both kinds of title set: builds the title's tables and its PGC, sets the
// sector layout, writes the files and keeps the IFO for BuildVmg. A title that is to start with
// subtitles gets one more pre-command, 3 instead of 2.
void TAdvanced_IFO_Builder::SaveTitleset(int n, const tmux_titleset& menu,
                                         TMenu_Program_Chain_Table& menuPgcs, bool subtitleCommand)
{
    const tmux_titleset& title = *m_titles[size_t(n)];
    const int rate = title.GetFrameRate();

    TVOBU_Address_Map titleVobus;
    title.BuildVobuAddressMap(titleVobus);
    TCell_Address_Table titleCells;
    title.BuildCellAddressTable(titleCells);
    TTime_Map timeMap;
    title.BuildTimeMap(timeMap, TimeMapUnit(title));

    const int reserve = kTitleReserve + (subtitleCommand ? 1 : 0);
    const int pre = reserve - kTitlePost;
    TVTS_PTT_SRPT_Table chapters;
    TTitle_Program_Chain_Table titlePgcs;
    TPGC_Table* pgc = title.BuildTitlePgc(titlePgcs, &chapters, reserve, {});
    if (!pgc)
        Assert();
    pgc->SetPreCommandCount(pre);
    pgc->SetPostCommandCount(kTitlePost);
    SetImm(pgc->PreCommand(0), GPRM_PLAYING, 1);
    // Stored from 0, so title 1 is 0; the title menu uses it to find the page and button of this
    // title.
    SetImm(pgc->PreCommand(1), GPRM_TITLE, n - 1);
    // 0x40 turns the display on and the low bits count streams from 0: default_subtitle 2 gives
    // 0x41.
    if (subtitleCommand)
        Cmd_SetSTN(pgc->PreCommand(2), false, true, false, 0, (title.default_subtitle - 1) | 0x40,
                   0, 0, CMD_CMP_NONE, 0);
    // After the title, GPRM_TITLE = n names the next one, as the register counts from 0. Then
    // command 3 skips 4 unless titles are linked, 4 calls the jump table that starts the next
    // title, 5 skips 6 unless looping is on, 6 plays this title again and 7 calls the menu.
    SetImm(pgc->PostCommand(0), GPRM_PLAYING, 0);
    SetImm(pgc->PostCommand(1), GPRM_TITLE, n);
    Cmd_Goto_IfImm(pgc->PostCommand(2), 5, GPRM_LINK_TITLES, CMD_CMP_EQ, 0);
    Cmd_CallSS_VMGM_PGC(pgc->PostCommand(3), 2, 1, 0, CMD_CMP_NONE, 0);
    Cmd_Goto_IfImm(pgc->PostCommand(4), 7, GPRM_LOOP, CMD_CMP_EQ, 0);
    Cmd_JumpVTS_TT(pgc->PostCommand(5), 1, 0, CMD_CMP_NONE, 0);
    if (m_menus[size_t(n)])
        Cmd_CallSS_VTSM(pgc->PostCommand(6), CMD_MENU_ROOT, 1, 0, CMD_CMP_NONE, 0);
    else
        Cmd_CallSS_TitleMenu(pgc->PostCommand(6), 1, 0, CMD_CMP_NONE, 0);

    TVOBU_Address_Map menuVobus;
    menu.BuildVobuAddressMap(menuVobus);
    TCell_Address_Table menuCells;
    menu.BuildCellAddressTable(menuCells);

    auto ifo = std::make_unique<TIfo>();
    ifo->SetFrameRate(rate);
    ifo->BuildVtsHeader(&chapters, &titlePgcs, &menuPgcs, &timeMap, &menuCells, &menuVobus,
                        &titleCells, &titleVobus);
    ifo->SetFrameRate(rate);
    // The set lies as IFO, menu VOB, title VOBs, BUP. With lastIfo = 15, 100 menu sectors and 5000
    // title sectors the menu starts at 16, the titles at 116, and the set ends at 116 + 5000 + 15
    // = 5131, the BUP's last sector.
    const uint32_t lastIfo = ifo->GetLastSectorOfIfo();
    const uint32_t menuStart = lastIfo + 1;
    const uint32_t titleStart = menuStart + uint32_t(menu.ending_lba);
    ifo->SetMenuVobsSector(menuStart);
    ifo->SetSectorC4(titleStart);
    ifo->SetLastSectorOfSet(titleStart + uint32_t(title.ending_lba) + lastIfo);
    const bool placeholder = !m_menus[size_t(n)];
    menu.FillAttributes(ifo->MenuAttributes(), placeholder, placeholder);
    title.FillAttributes(ifo->TitleAttributes(), false, false);
    ifo->TitleSetNumber = uint8_t(n);
    SaveTwice(*ifo, FilePath(QStringLiteral("VTS_%1_0").arg(Two(n))));
    m_titlesetIfos[size_t(n - 1)] = std::move(ifo);
}

// Builds the disc's own IFO: the title list, the title menu, two jump tables that turn GPRM_TITLE
// into a title, and the first-play commands. It needs a finished IFO for each title set.
void TAdvanced_IFO_Builder::BuildVmg()
{
    const tmux_titleset* first = GetFirstTitleTitleset();
    if (!first)
        Assert();
    const bool withMenu = m_menus[0] != nullptr;
    tmux_titleset& menu = withMenu ? *m_menus[0] : Placeholder(0);
    if (withMenu && menu.nb_frames == 0)
        EncodePlaceholder(0, *first, &menu);
    static const TMenu_Scenes kNoPages;
    const TMenu_Scenes& pages = withMenu && menu.MenuScenes() ? *menu.MenuScenes() : kNoPages;
    const int rate = first->GetFrameRate();
    const int titles = int(m_titlesetIfos.size());
    const int n = std::min(titles, kFirstTableTitles);
    const int m = titles - n;

    std::vector<const TIfo*> sets;
    for (const auto& ifo : m_titlesetIfos)
        sets.push_back(ifo.get());
    TVMG_VTS_ATRT_Table attributes;
    attributes.Build(sets);

    TVMG_PTT_SRPT_Table search;
    search.Build(titles);
    for (int i = 0; i < titles; ++i) {
        search.SetPlaybackType(i, 0x14);
        search.SetAngleCount(i, 1);
        search.SetChapterCount(i, m_titles[size_t(i + 1)]->CollectCells(nullptr, {}));
        search.SetTitleSetNumber(i, i + 1);
        search.SetTitleNumber(i, 1);
    }

    TCell_Address_Table menuCells;
    menu.BuildCellAddressTable(menuCells);
    TVOBU_Address_Map menuVobus;
    menu.BuildVobuAddressMap(menuVobus);

    // PGC layout: 1 the title menu entry, 2 and 3 the title jump tables, then the
    // planned disc-menu PGCs, which must fill the numbers from 4 on.
    const int K = pages.CountScenesOfStyle(MNUS_TITLE);
    auto episodes = [](const TMenu_Scene& page) {
        std::vector<int> numbers;  // 1-based button numbers of the title buttons
        for (int i = 0; i < page.buttons.Count(); ++i)
            if (page.buttons.GetItem(i)->location == ML_PLAY_EPISODE)
                numbers.push_back(i + 1);
        return numbers;
    };
    struct Slot {
        int programs = 0, cells = 0, commands = 0;
        const TInternal_PGC* planned = nullptr;
        const TMenu_Scene* page = nullptr;
        bool taken = false;
    };
    std::vector<Slot> slots(3);
    // Three commands for each title page when there are several, plus two that fall back to the
    // first page: K = 3 gives 11. A single page needs just the two, and no menu a single link.
    slots[0] = {0, 0, withMenu && K > 1 ? 3 * K + 2 : (withMenu ? 2 : 1), nullptr, nullptr, true};
    slots[1] = {0, 0, 2 * n + 4, nullptr, nullptr, true};
    slots[2] = {0, 0, 2 * m + 3, nullptr, nullptr, true};
    for (int p = 0; p < pages.Count(); ++p) {
        const TMenu_Scene& page = *pages.GetItem(p);
        for (int i = 0; i < page.pgcs.Count(); ++i) {
            const TInternal_PGC& planned = *page.pgcs.GetItem(i);
            // The disc-menu plan makes none of these; each would be an illegal command here.
            if (planned.Menu_Part == MNUP_NONE && planned.Action == PGCA_LINKCHAPTER)
                Assert();
            if (planned.Menu_Part == MNUP_OUTRO && planned.Action != PGCA_LINKTITLE &&
                planned.Action != PGCA_LINKPGC)
                Assert();
            const int number = planned.PGC_Number;
            if (number < 4 || number > 999)
                Assert();
            if (int(slots.size()) < number)
                slots.resize(size_t(number));
            Slot& s = slots[size_t(number - 1)];
            if (s.taken)
                Assert();
            s.taken = true;
            s.cells = int(planned.cells.size());
            s.programs = planned.Menu_Part != MNUP_NONE ? s.cells : 0;
            s.commands = planned.GetCommandCount();
            // Intro and main parts of disc pages write five commands plus one per title button,
            // where the same parts in a title set's menu write three; this adds the difference.
            if (planned.Menu_Part == MNUP_INTRO || planned.Menu_Part == MNUP_MAIN)
                s.commands += int(episodes(page).size()) + 2;
            s.planned = &planned;
            s.page = &page;
        }
    }
    for (const Slot& s : slots)
        if (!s.taken)
            Assert();
    std::vector<int> programs, cells, commands;
    for (const Slot& s : slots) {
        programs.push_back(s.programs);
        cells.push_back(s.cells);
        commands.push_back(s.commands);
    }
    const int count = int(slots.size());

    TMenu_Program_Chain_Table menuPgcs;
    menuPgcs.SetFrameRate(menu.GetFrameRate());
    menuPgcs.Build(1, {count}, programs, cells, commands, true);
    menuPgcs.SetLanguageUnitMenus(0, 0x80);
    auto pgcAt = [&](int number) {
        TPGC_Table* t = menuPgcs.GetPgc(number - 1);
        if (!t)
            Assert();
        return t;
    };
    TPGC_Table* pgc1 = pgcAt(1);
    TPGC_Table* pgc2 = pgcAt(2);
    TPGC_Table* pgc3 = pgcAt(3);

    if (!withMenu) {
        pgc1->SetPreCommandCount(1);
        // Without a disc menu the title menu entry leads to the jump table, which plays the title
        // in GPRM_TITLE.
        Cmd_LinkPGCN(pgc1->PreCommand(0), 2, 0, CMD_CMP_NONE, 0);
    } else {
        // The title menu opens on the page holding the current (or next) title's button.
        pgc1->SetPreCommandCount(slots[0].commands);
        int c = 0;
        if (K > 1) {
            for (int j = 0; j < K; ++j) {
                const TMenu_Scene* page = pages.FindScene(MNUS_TITLE, j);
                if (!page || episodes(*page).empty())
                    continue;
                const int last = episodes(*page).back();
                // GPRM_TITLE counts from 0 and a button's param from 1. If the page's last button
                // has param 6, values 0 to 5 stay here and 6 jumps over these three commands to
                // the next page. This needs the pages in rising title order.
                Cmd_Goto_IfImm(pgc1->PreCommand(c), c + 4, GPRM_TITLE, CMD_CMP_GE,
                               page->buttons.GetItem(last - 1)->param);
                Cmd_LinkPGCN_IfImm(pgc1->PreCommand(c + 1), PartPgc(*page, MNUP_INTRO), GPRM_INTRO,
                                   CMD_CMP_EQ, 0);
                Cmd_LinkPGCN(pgc1->PreCommand(c + 2), PartPgc(*page, MNUP_MAIN), 0, CMD_CMP_NONE,
                             0);
                c += 3;
            }
        }
        if (const TMenu_Scene* page = pages.FindScene(MNUS_TITLE, 0)) {
            Cmd_LinkPGCN_IfImm(pgc1->PreCommand(c), PartPgc(*page, MNUP_INTRO), GPRM_INTRO,
                               CMD_CMP_EQ, 0);
            Cmd_LinkPGCN(pgc1->PreCommand(c + 1), PartPgc(*page, MNUP_MAIN), 0, CMD_CMP_NONE, 0);
        } else {
            Cmd_LinkPGCN(pgc1->PreCommand(c), 2, 0, CMD_CMP_NONE, 0);
        }
    }
    // Past the last title: the title menu with a disc menu, the end of the disc without.
    auto closing = [&](uint8_t* d) {
        if (withMenu)
            Cmd_JumpSS_TitleMenu(d, 0, CMD_CMP_NONE, 0);
        else
            Cmd_Exit(d, CMD_CMP_NONE, 0, 0);
    };

    pgc2->SetPreCommandCount(2 * n + 4);
    // GPRM_TITLE above 49 belongs to PGC 3. Below, each title has two commands: for i = 1, command
    // 4 goes on to 6 unless GPRM_TITLE is 1, and command 5 starts title 2.
    Cmd_LinkPGCN_IfImm(pgc2->PreCommand(0), 3, GPRM_TITLE, CMD_CMP_GT, kFirstTableTitles - 1);
    for (int i = 0; i < n; ++i) {
        Cmd_Goto_IfImm(pgc2->PreCommand(2 * i + 1), 2 * i + 4, GPRM_TITLE, CMD_CMP_NE, i);
        Cmd_JumpTT(pgc2->PreCommand(2 * i + 2), i + 1, 0, CMD_CMP_NONE, 0);
    }
    SetImm(pgc2->PreCommand(2 * n + 1), GPRM_TITLE, 0);
    // Command 3 is the jump to title 1, so looping goes straight to it, past its comparison.
    Cmd_Goto_IfImm(pgc2->PreCommand(2 * n + 2), 3, GPRM_LOOP, CMD_CMP_NE, 0);
    closing(pgc2->PreCommand(2 * n + 3));

    // Laid out for every disc (PGC 2 links to it); without a disc menu it ends
    // the disc as PGC 2 does, since the title menu would start title 1 again.
    pgc3->SetPreCommandCount(2 * m + 3);
    for (int i = 0; i < m; ++i) {
        // The same pairs, without a command in front: for i = 1, command 3 goes on to 5 unless
        // GPRM_TITLE is 51, and command 4 starts title 52.
        Cmd_Goto_IfImm(pgc3->PreCommand(2 * i), 2 * i + 3, GPRM_TITLE, CMD_CMP_NE,
                       kFirstTableTitles + i);
        Cmd_JumpTT(pgc3->PreCommand(2 * i + 1), kFirstTableTitles + 1 + i, 0, CMD_CMP_NONE, 0);
    }
    SetImm(pgc3->PreCommand(2 * m), GPRM_TITLE, 0);
    // A Goto stays within its own PGC, so looping links back to PGC 2; GPRM_TITLE is 0 by then and
    // title 1 starts.
    Cmd_LinkPGCN_IfImm(pgc3->PreCommand(2 * m + 1), 2, GPRM_LOOP, CMD_CMP_NE, 0);
    closing(pgc3->PreCommand(2 * m + 2));

    // A title button: straight into the title with direct play, else into its set's
    // root menu when the set has one.
    auto titleLink = [&](TPGC_Table* t, int L) {
        t->SetPostCommandCount(6);
        // Clearing these lets the title page pick its button again on return and lets the set's
        // root menu open with its intro.
        SetImm(t->PostCommand(0), GPRM_TITLE_PAGE_SEEN, 0);
        SetImm(t->PostCommand(1), GPRM_PLAYING, 0);
        SetImm(t->PostCommand(2), GPRM_INTRO, 0);
        Cmd_Goto_IfImm(t->PostCommand(3), 6, GPRM_DIRECT_PLAY, CMD_CMP_NE, 0);
        if (L >= 1 && L < kSlots && m_menus[size_t(L)])
            Cmd_JumpSS_VTSM(t->PostCommand(4), L, 1, CMD_MENU_ROOT, 0, CMD_CMP_NONE, 0);
        else
            Cmd_JumpTT(t->PostCommand(4), L, 0, CMD_CMP_NONE, 0);
        Cmd_JumpTT(t->PostCommand(5), L, 0, CMD_CMP_NONE, 0);
    };
    for (int k = 3; k < count; ++k) {
        const Slot& s = slots[size_t(k)];
        const TInternal_PGC& planned = *s.planned;
        const int L = planned.Linked_PGC_Number;
        TPGC_Table* t = pgcAt(k + 1);
        menuPgcs.SetPgcCategory(0, k, planned.Menu_Type);
        t->SetProhibitedUserOps(0x000C03C0u);
        t->SetPlaybackTime(0);
        t->SetPreCommandCount(0);
        t->SetPostCommandCount(0);
        switch (planned.Menu_Part) {
            case MNUP_INTRO:
            case MNUP_MAIN: {
                const std::vector<int> buttons = episodes(*s.page);
                t->SetPreCommandCount(int(buttons.size()) + 3);
                t->SetPostCommandCount(2);
                SetImm(t->PreCommand(0), GPRM_INTRO, 1);
                SetImm(t->PreCommand(1), GPRM_PAGE_LEFT, 0);
                // Once the page has been shown, this skips the button search below, so a page that
                // repeats keeps the button the viewer has moved to. On a first showing the button
                // whose param - 1 equals GPRM_TITLE is lit: param 4 for GPRM_TITLE 3.
                Cmd_LinkCN_IfImm(t->PreCommand(2), 1, 0, GPRM_TITLE_PAGE_SEEN, CMD_CMP_NE, 0);
                for (size_t b = 0; b < buttons.size(); ++b)
                    Cmd_LinkCN_IfImm(t->PreCommand(3 + int(b)), 1, buttons[b], GPRM_TITLE,
                                     CMD_CMP_EQ,
                                     s.page->buttons.GetItem(buttons[b] - 1)->param - 1);
                SetImm(t->PostCommand(0), GPRM_TITLE_PAGE_SEEN, 1);
                Cmd_LinkPGCN_IfImm(t->PostCommand(1), L, GPRM_PAGE_LEFT, CMD_CMP_EQ, 0);
                break;
            }
            case MNUP_NONE:
                // PGC 1 is the title menu entry and PGC 2 the jump table, which plays the title in
                // GPRM_TITLE. Other actions share the handling of the outro parts.
                if (planned.Action == PGCA_JUMPTOROOT || planned.Action == PGCA_JUMPTOTITLE) {
                    t->SetPreCommandCount(1);
                    Cmd_LinkPGCN(t->PreCommand(0), planned.Action == PGCA_JUMPTOROOT ? 1 : 2, 0,
                                 CMD_CMP_NONE, 0);
                    break;
                }
                [[fallthrough]];
            case MNUP_OUTRO:
                if (planned.Action == PGCA_LINKTITLE) {
                    titleLink(t, L);
                } else {
                    t->SetPostCommandCount(1);
                    Cmd_LinkPGCN(t->PostCommand(0), L, 0, CMD_CMP_NONE, 0);
                }
                break;
        }
        std::vector<TVobCellId> ids;
        for (const auto& [vob, cell] : planned.cells)
            ids.push_back({vob, cell});
        menu.FillMenuPgc(*t, ids, true);
    }

    auto vmg = std::make_unique<TIfo>();
    vmg->SetFrameRate(rate);
    vmg->BuildVmgHeader(4, &search, &attributes, &menuCells, &menuVobus, &menuPgcs);
    vmg->SetFrameRate(rate);
    vmg->SetTitleSetCount(titles);
    const uint32_t lastIfo = vmg->GetLastSectorOfIfo();
    vmg->SetMenuVobsSector(lastIfo + 1);
    // IFO, menu VOB and BUP in a row: lastIfo = 9 and 50 menu sectors end at 2 * 9 + 50 + 1 = 69,
    // so the first title set starts at 70.
    const uint32_t lastSector = 2 * lastIfo + uint32_t(menu.ending_lba) + 1;
    vmg->SetLastSectorOfSet(lastSector);
    menu.FillAttributes(vmg->MenuAttributes(), !withMenu, !withMenu);

    // Title sets follow one another on the disc, each sized from its files.
    int64_t sector = int64_t(lastSector) + 1;
    for (int i = 0; i < titles; ++i) {
        vmg->TitleSearchPointers().SetTitleSetSector(i, uint32_t(sector));
        sector += m_titlesetIfos[size_t(i)]->GetSetSizeInSectors();
    }

    // The first commands the player runs. The settings go into registers here because the menu and
    // title commands test the registers alone.
    TPGC_Table& fp = vmg->FirstPlayPgc();
    SetImm(fp.PreCommand(0), GPRM_LOOP, Loop_Playback ? 1 : 0);
    SetImm(fp.PreCommand(1), GPRM_LINK_TITLES, Link_Title ? 1 : 0);
    SetImm(fp.PreCommand(2), GPRM_DIRECT_PLAY, Direct_play_titles ? 1 : 0);
    const TMenu_Scene* firstTitlePage = pages.FindScene(MNUS_TITLE, 0);
    // Auto play enters the jump table while GPRM_TITLE is still 0, so title 1 starts.
    if (Auto_Play)
        Cmd_JumpSS_VMGM_PGC(fp.PreCommand(3), 2, 0, CMD_CMP_NONE, 0);
    else if (firstTitlePage)
        Cmd_JumpSS_VMGM_PGC(fp.PreCommand(3), PartPgc(*firstTitlePage, MNUP_INTRO), 0, CMD_CMP_NONE,
                            0);
    else
        Cmd_JumpSS_TitleMenu(fp.PreCommand(3), 0, CMD_CMP_NONE, 0);

    SaveTwice(*vmg, FilePath(QStringLiteral("VIDEO_TS")));
    // Set after both files are written, so a failed write leaves m_vmg empty.
    m_vmg = std::move(vmg);
}

}  // namespace kf
