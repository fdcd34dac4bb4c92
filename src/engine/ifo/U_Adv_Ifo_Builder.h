// Writes the navigation files of a disc (VTS_nn_0.IFO/.BUP for every title set,
// VIDEO_TS.IFO/.BUP for the video manager) from the mux records the conversion
// filled, and a placeholder still for every domain that has no menu pages.
#pragma once

#include <QString>
#include <array>
#include <future>
#include <memory>
#include <source_location>
#include <vector>

#include "platform/persistent.h"

namespace kf {

class tmux_titleset;
class TIfo;
class Bitmap32;

class TAdvanced_IFO_Builder : public TPersistent {
public:
    static constexpr int kSlots = 100;

    TAdvanced_IFO_Builder();
    ~TAdvanced_IFO_Builder() override;
    TAdvanced_IFO_Builder(const TAdvanced_IFO_Builder&) = delete;
    TAdvanced_IFO_Builder& operator=(const TAdvanced_IFO_Builder&) = delete;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TAdvanced_IFO_Builder"); }
    void AssignTo(TPersistent& dest) const override;

    // Stored properties
    QString IFO_Path;
    bool Auto_Play = false;
    bool Loop_Playback = false;
    bool Link_Title = false;
    bool Direct_play_titles = false;

    // The record of a menu-side slot (0 = disc menu, n = title set n's menus) or of
    // a title-side slot (1..99), made on first use.
    tmux_titleset* GetTitleset(int number, bool menuSide);
    tmux_titleset* GetFirstTitleTitleset() const;
    int GetTitleTitlesetCount() const;

    // Writes every IFO and BUP (title sets first); errors propagate, files
    // written before an error stay.
    bool Build();
    void Clear();

    // Starts the placeholder still of a domain that is to have no menu pages
    // on a thread of its own, for a PAL or NTSC, 16:9 or 4:3 title (the first
    // title's shape for the disc's menus), so that it is made while the titles
    // are converted. Build takes it (or its failure) instead of making it then,
    // unless the title's record came out of another standard or shape. Nothing
    // is started for a domain that has a menu record or one started already.
    void StartPlaceholder(int domain, bool pal, bool wide);
    // Waits for the placeholders started and forgets those Build did not take.
    void DropStartedPlaceholders();

    // The most one placeholder still menu VOB (the picture a domain without
    // menu pages gets) takes; the size budget keeps it free. The picture is
    // fixed: it encodes to 93 sectors for PAL and 78 for NTSC.
    static constexpr int64_t kPlaceholderVobBytes = 96 * 2048;

    // The IFOs of the last Build: title set n (1-based) and the video manager.
    const TIfo* TitlesetIfo(int n) const;
    const TIfo* VmgIfo() const { return m_vmg.get(); }

    // Seconds per time-map entry: 3, or more for a title whose 3-second map
    // would pass the 2048 entries a time map may hold.
    static int TimeMapUnit(const tmux_titleset& title);

private:
    void BuildTitleset(int n);
    void BuildTitlesetWithMenu(int n);
    // Title-set IFO around the given menu PGCI unit table.
    void SaveTitleset(int n, const tmux_titleset& menu, class TMenu_Program_Chain_Table& menuPgcs,
                      bool subtitleCommand);
    void BuildVmg();
    // Encodes into `into` (appending to its VOBs) when given, else into a fresh record.
    // Safe to run for different domains at once.
    tmux_titleset& EncodePlaceholder(int domain, const tmux_titleset& source,
                                     tmux_titleset* into = nullptr);
    // The picture of a PAL or NTSC, 16:9 or 4:3 placeholder into record.
    void EncodePlaceholderInto(int domain, bool pal, bool wide, tmux_titleset& record) const;
    // Fresh placeholder records for the given domains, on up to one thread
    // per usable processor; the first failure in the given order is rethrown
    // once all are done.
    void EncodePlaceholders(const std::vector<int>& domains);
    // The placeholder EncodePlaceholders made for a domain without menu pages.
    tmux_titleset& Placeholder(int domain);
    // The record whose standard and shape a domain's placeholder takes: the
    // title set's title, or the first title for the disc's menus.
    const tmux_titleset& PlaceholderSource(int domain) const;
    QString FilePath(const QString& name) const;
    [[noreturn]] static void Assert(std::source_location where = std::source_location::current());

    std::array<std::unique_ptr<tmux_titleset>, kSlots> m_menus;
    std::array<std::unique_ptr<tmux_titleset>, kSlots> m_titles;
    // Records of the placeholder stills, remade by every Build, so that a second
    // Build does not take them for menu pages.
    std::array<std::unique_ptr<tmux_titleset>, kSlots> m_placeholders;
    std::vector<std::unique_ptr<TIfo>> m_titlesetIfos;
    std::unique_ptr<TIfo> m_vmg;
    // Placeholders StartPlaceholder started, by domain (job invalid: none).
    // Last, so that they are waited for before the members their threads read go.
    struct Started {
        std::future<std::unique_ptr<tmux_titleset>> job;
        bool pal = false, wide = false;
    };
    std::array<Started, kSlots> m_started;

};

}  // namespace kf
