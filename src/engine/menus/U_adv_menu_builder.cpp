// The menu encoder's pages and settings.
#include "engine/menus/U_adv_menu_builder.h"

namespace kf {

TAdvanced_menu_encoder::TAdvanced_menu_encoder() : TMenu_Scenes(nullptr) {}

TAdvanced_menu_encoder::~TAdvanced_menu_encoder()
{
    // Pages go first: their graphics reach back into the styles and the log.
    TMenu_Scenes::Clear();
}

void TAdvanced_menu_encoder::Clear()
{
    TMenu_Scenes::Clear();
    counters = {0, 0};
    mode = 1;
}

TCollectionItem* TAdvanced_menu_encoder::CreateItem()
{
    return new TVideo_Scene_Renderer(this);
}

}  // namespace kf

// ---- page assembly ----------------------------------------------------------

#include <functional>
#include <vector>

#include "engine/mux/mux_titleset.h"
#include "model/base_streams.h"
#include "model/chapters.h"
#include "model/titlesets.h"

namespace kf {

namespace {

// What happens to a graphic or button at a location of a page.
enum class Rule : uint8_t {
    Keep,
    Remove,
    Customize,   // customizer applied (graphics); kept (buttons)
    Item,        // an item of the kind the pages carry
    NextPrev,    // removed on the last (next) / first (prev) page, else customized
    ResetStt,    // removed when no subtitle item is left, else customized
    BackResume,  // removed in the disc menu, else customized
};

struct LocationRules {
    Rule graphic[ML_AUDIO_BULLET + 1];
    Rule button[ML_AUDIO_BULLET + 1];
};

constexpr int kLocations = ML_AUDIO_BULLET + 1;

LocationRules MakeRules(std::initializer_list<std::pair<EMenuLocation, std::pair<Rule, Rule>>> rows)
{
    LocationRules r;
    for (int i = 0; i < kLocations; ++i)
        r.graphic[i] = r.button[i] = Rule::Keep;
    for (const auto& [loc, rules] : rows) {
        r.graphic[loc] = rules.first;
        r.button[loc] = rules.second;
    }
    return r;
}

using P = std::pair<Rule, Rule>;

const LocationRules& LanguageRules()
{
    static const LocationRules r = MakeRules({
        {ML_SET_AUD, P{Rule::Item, Rule::Item}},
        {ML_SET_STT, P{Rule::Item, Rule::Item}},
        {ML_RESET_STT, P{Rule::ResetStt, Rule::ResetStt}},
        {ML_NEXT, P{Rule::NextPrev, Rule::NextPrev}},
        {ML_PREV, P{Rule::NextPrev, Rule::NextPrev}},
        {ML_PAGE_TITLE, P{Rule::Customize, Rule::Keep}},
        {ML_PAGE_BACKGROUND, P{Rule::Customize, Rule::Keep}},
        {ML_PAGE_INDEX, P{Rule::Customize, Rule::Keep}},
        {ML_RESUME, P{Rule::Customize, Rule::BackResume}},
        {ML_BACK, P{Rule::Customize, Rule::BackResume}},
        {ML_PLAY_EPISODE, P{Rule::Remove, Rule::Remove}},
        {ML_PLAY_CHAPTER, P{Rule::Remove, Rule::Remove}},
        {ML_GO_CHAPTER_MENU, P{Rule::Remove, Rule::Remove}},
        {ML_GO_SETTINGS_MENU, P{Rule::Remove, Rule::Remove}},
    });
    return r;
}

const LocationRules& ChapterRules()
{
    static const LocationRules r = MakeRules({
        {ML_PLAY_CHAPTER, P{Rule::Item, Rule::Item}},
        {ML_NEXT, P{Rule::NextPrev, Rule::NextPrev}},
        {ML_PREV, P{Rule::NextPrev, Rule::NextPrev}},
        {ML_RESUME, P{Rule::BackResume, Rule::BackResume}},
        {ML_BACK, P{Rule::BackResume, Rule::BackResume}},
        {ML_PAGE_TITLE, P{Rule::Customize, Rule::Keep}},
        {ML_PAGE_BACKGROUND, P{Rule::Customize, Rule::Keep}},
        {ML_PAGE_INDEX, P{Rule::Customize, Rule::Keep}},
        {ML_PLAY, P{Rule::Customize, Rule::Keep}},
        {ML_PLAY_ALL, P{Rule::Customize, Rule::Keep}},
        {ML_PLAY_EPISODE, P{Rule::Remove, Rule::Remove}},
        {ML_SET_AUD, P{Rule::Remove, Rule::Remove}},
        {ML_SET_STT, P{Rule::Remove, Rule::Remove}},
        {ML_RESET_STT, P{Rule::Remove, Rule::Remove}},
        {ML_GO_CHAPTER_MENU, P{Rule::Remove, Rule::Remove}},
        {ML_GO_SETTINGS_MENU, P{Rule::Remove, Rule::Remove}},
    });
    return r;
}

const LocationRules& TitleRules()
{
    static const LocationRules r = MakeRules({
        {ML_PLAY_EPISODE, P{Rule::Item, Rule::Item}},
        {ML_NEXT, P{Rule::NextPrev, Rule::NextPrev}},
        {ML_PREV, P{Rule::NextPrev, Rule::NextPrev}},
        {ML_PAGE_TITLE, P{Rule::Customize, Rule::Keep}},
        {ML_PAGE_BACKGROUND, P{Rule::Customize, Rule::Keep}},
        {ML_PAGE_INDEX, P{Rule::Customize, Rule::Keep}},
        {ML_RESUME, P{Rule::Remove, Rule::Remove}},
        {ML_BACK, P{Rule::Remove, Rule::Remove}},
        {ML_PLAY_CHAPTER, P{Rule::Remove, Rule::Remove}},
        {ML_SET_AUD, P{Rule::Remove, Rule::Remove}},
        {ML_SET_STT, P{Rule::Remove, Rule::Remove}},
        {ML_RESET_STT, P{Rule::Remove, Rule::Remove}},
        {ML_GO_CHAPTER_MENU, P{Rule::Remove, Rule::Remove}},
        {ML_GO_SETTINGS_MENU, P{Rule::Remove, Rule::Remove}},
    });
    return r;
}

bool HasButtonAt(const TMenu_Scene& page, EMenuLocation loc)
{
    return page.buttons.CountButtonsAt(loc) > 0;
}

bool TemplateHasButton(const TMenu_Template& tpl, EMenuLocation loc)
{
    for (int i = 0; i < tpl.pages.Count(); ++i)
        if (HasButtonAt(*tpl.pages.GetItem(i), loc))
            return true;
    return false;
}

// Applies the customizer of the graphic's slot; true when the graphic goes.
bool Customize(TMenu_Graphic& g, EMenuStyle style, const TMenu_Customizers& customizers)
{
    TMenu_customizer* c = nullptr;
    if (!customizers.FindCustomizer(style, g.Location(), c, g.gfx_type()) || !c)
        return false;
    bool remove = false;
    ApplyCustomizer(g, *c, remove);
    return remove || g.value().isEmpty();
}

void ApplyAudioBullet(TMenu_Scene& page, const TMenu_Customizers& customizers)
{
    TMenu_customizer* c = nullptr;
    if (!customizers.FindCustomizer(page.style, ML_AUDIO_BULLET, c, GT_AUDIO) || !c)
        return;
    for (int i = page.audios.Count() - 1; i >= 0; --i) {
        Taudio_source* a = page.audios.GetItem(i);
        bool remove = false;
        ApplyCustomizer(*a, *c, remove);
        if (remove || a->value().isEmpty())
            page.audios.Delete(i);
    }
}

// What the item rule does on one page of an expansion.
struct PageContext {
    EMenuStyle style;
    bool first, last, discMenu;
    const TMenu_Customizers* customizers;
    // Graphic at an item location: answers whether it goes.
    std::function<bool(TMenu_Graphic&)> itemGraphic;
    // Button at an item location: answers whether it goes.
    std::function<bool(TMenu_Button&)> itemButton;
    bool noSubtitleLeft = false;
};

bool GraphicGoes(Rule rule, TMenu_Graphic& g, const PageContext& ctx)
{
    switch (rule) {
    case Rule::Keep:
        return false;
    case Rule::Remove:
        return true;
    case Rule::Customize:
        return Customize(g, ctx.style, *ctx.customizers);
    case Rule::Item:
        return ctx.itemGraphic(g);
    case Rule::NextPrev:
        if ((g.Location() == ML_NEXT && ctx.last) || (g.Location() == ML_PREV && ctx.first))
            return true;
        return Customize(g, ctx.style, *ctx.customizers);
    case Rule::ResetStt:
        return ctx.noSubtitleLeft || Customize(g, ctx.style, *ctx.customizers);
    case Rule::BackResume:
        return ctx.discMenu || Customize(g, ctx.style, *ctx.customizers);
    }
    return false;
}

bool ButtonGoes(Rule rule, TMenu_Button& b, const PageContext& ctx)
{
    switch (rule) {
    case Rule::Remove:
        return true;
    case Rule::Item:
        return ctx.itemButton(b);
    case Rule::NextPrev:
        return (b.location == ML_NEXT && ctx.last) || (b.location == ML_PREV && ctx.first);
    case Rule::ResetStt:
        return ctx.noSubtitleLeft;
    case Rule::BackResume:
        return ctx.discMenu;
    default:
        return false;
    }
}

void ApplyRules(TMenu_Scene& page, const LocationRules& rules, const PageContext& ctx)
{
    ApplyAudioBullet(page, *ctx.customizers);
    for (int bi = page.blocks.Count() - 1; bi >= 0; --bi) {
        TMenu_Block* block = page.blocks.GetItem(bi);
        for (int gi = block->Gfx.Count() - 1; gi >= 0; --gi) {
            TMenu_Graphic* g = block->Gfx.GetItem(gi);
            const int loc = g->Location();
            if (loc < kLocations && GraphicGoes(rules.graphic[loc], *g, ctx))
                block->Gfx.Delete(gi);
        }
        if (block->Gfx.Count() == 0)
            page.blocks.Delete(bi);
    }
    for (int i = page.buttons.Count() - 1; i >= 0; --i) {
        TMenu_Button* b = page.buttons.GetItem(i);
        if (b->location < kLocations && ButtonGoes(rules.button[b->location], *b, ctx))
            page.buttons.Delete(i);
    }
}

}  // namespace

int32_t TAdvanced_menu_encoder::TitlesetNumber() const
{
    if (!menu_record)
        return 1;
    // A record kept in a collection without a slot number is numbered by its place.
    return menu_record->titleset_number >= 0 ? menu_record->titleset_number
                                             : menu_record->Index();
}

bool TAdvanced_menu_encoder::SetTemplate(const TMenu_Template& tpl)
{
    bool copied = false;
    for (int i = 0; i < tpl.pages.Count(); ++i) {
        const TMenu_Scene* src = tpl.pages.GetItem(i);
        if (src->style != MNUS_TRANSITION)
            continue;
        auto* p = static_cast<TVideo_Scene_Renderer*>(Add());
        p->Assign(*src);
        p->titleset_number = TitlesetNumber();
        copied = true;
    }
    return copied;
}

namespace {

// Copies template pages holding buttons of the kinds, wrapping round the
// template, until every kind has its count placed. Stops on a full turn that
// placed nothing. Answers the new pages in order.
std::vector<TVideo_Scene_Renderer*> Expand(TAdvanced_menu_encoder& enc, const TMenu_Template& tpl,
                                           std::vector<std::pair<EMenuLocation, int>> kinds,
                                           EMenuStyle style)
{
    std::vector<TVideo_Scene_Renderer*> pages;
    std::vector<int> placed(kinds.size(), 0);
    auto done = [&] {
        for (size_t k = 0; k < kinds.size(); ++k)
            if (placed[k] < kinds[k].second)
                return false;
        return true;
    };
    const int count = tpl.pages.Count();
    int sinceLastPlaced = 0;
    for (int i = 0; count > 0 && !done() && sinceLastPlaced < count; i = (i + 1) % count) {
        const TMenu_Scene* src = tpl.pages.GetItem(i);
        int here = 0;
        for (const auto& [loc, n] : kinds)
            here += src->buttons.CountButtonsAt(loc);
        if (here == 0) {
            ++sinceLastPlaced;
            continue;
        }
        sinceLastPlaced = 0;
        auto* p = static_cast<TVideo_Scene_Renderer*>(enc.Add());
        p->Assign(*src);
        p->kind_index = int32_t(pages.size());
        p->style = style;
        p->titleset_number = enc.TitlesetNumber();
        p->menu_type = 0;
        for (size_t k = 0; k < kinds.size(); ++k)
            placed[k] += p->buttons.CountButtonsAt(kinds[k].first);
        pages.push_back(p);
    }
    return pages;
}

}  // namespace

bool TAdvanced_menu_encoder::BuildLanguageMenus(const TMenu_Template& tpl,
                                                const TMenu_Customizers& customizers,
                                                const Tbase_output_streams& audio,
                                                const Tbase_output_streams& subtitles)
{
    const int A = audio.Count(), S = subtitles.Count();
    if (A < 2 && S == 0)
        return false;
    const int nA = TemplateHasButton(tpl, ML_SET_AUD) ? A : 0;
    const int nS = TemplateHasButton(tpl, ML_SET_STT) ? S : 0;
    if (tpl.pages.Count() == 0 || nA + nS == 0)
        return false;
    const auto pages = Expand(*this, tpl, {{ML_SET_AUD, nA}, {ML_SET_STT, nS}}, MNUS_SETTINGS);
    if (pages.empty())
        return false;
    pages.front()->menu_type = nA > nS ? 0x85 : 0x84;
    int oA = 0, oS = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        TVideo_Scene_Renderer* page = pages[i];
        const int pageA = page->buttons.CountButtonsAt(ML_SET_AUD);
        const int pageS = page->buttons.CountButtonsAt(ML_SET_STT);
        PageContext ctx{MNUS_SETTINGS, i == 0, i + 1 == pages.size(), TitlesetNumber() == 0,
                        &customizers, {}, {}};
        ctx.noSubtitleLeft = oS >= nS;
        ctx.itemGraphic = [&](TMenu_Graphic& g) {
            const bool isAudio = g.Location() == ML_SET_AUD;
            const int n = (isAudio ? oA : oS) + g.param();
            if (n < 0 || n >= (isAudio ? nA : nS))
                return true;
            if (!g.customizable())
                return false;
            g.Setparam(n);
            if (g.gfx_type() == GT_TEXT) {
                const Tbase_output_streams& list = isAudio ? audio : subtitles;
                g.SetValue(list.ItemAs<Tbase_output_stream>(n)->thumb_label);
            }
            return g.value().isEmpty();
        };
        ctx.itemButton = [&](TMenu_Button& b) {
            const bool isAudio = b.location == ML_SET_AUD;
            b.param += isAudio ? oA : oS;
            return b.param < 0 || b.param >= (isAudio ? nA : nS);
        };
        ApplyRules(*page, LanguageRules(), ctx);
        oA += pageA;
        oS += pageS;
    }
    return true;
}

bool TAdvanced_menu_encoder::BuildChapterMenus(const TMenu_Template& tpl,
                                               const TMenu_Customizers& customizers,
                                               TChapter_collection& chapters)
{
    if (!TemplateHasButton(tpl, ML_PLAY_CHAPTER) || chapters.Count() < 2)
        return false;
    // Only chapters on the disc are listed: the first, and those encoding reached.
    std::vector<int> listed;
    for (int i = 0; i < chapters.Count(); ++i) {
        auto* c = chapters.ItemAs<Tchapter>(i);
        c->Active = i == 0 || c->actual_pts != kChapterNoPts;
        if (c->Active)
            listed.push_back(i);
    }
    const int N = int(listed.size());
    const auto pages = Expand(*this, tpl, {{ML_PLAY_CHAPTER, N}}, MNUS_CHAPTER);
    if (pages.empty())
        return false;
    pages.front()->menu_type = 0x87;
    int o = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        TVideo_Scene_Renderer* page = pages[i];
        const int here = page->buttons.CountButtonsAt(ML_PLAY_CHAPTER);
        PageContext ctx{MNUS_CHAPTER, i == 0, i + 1 == pages.size(), TitlesetNumber() == 0,
                        &customizers, {}, {}};
        ctx.itemGraphic = [&](TMenu_Graphic& g) {
            const int n = o + g.param();
            if (n < 0 || n >= N)
                return true;
            const int index = listed[size_t(n)];
            g.Setparam(index);
            bool remove = false;
            ApplyChapterCustomizer(g, *chapters.ItemAs<Tchapter>(index), remove);
            return remove;
        };
        ctx.itemButton = [&](TMenu_Button& b) {
            const int n = o + b.param;  // 1-based slot
            if (n < 1 || n > N)
                return true;
            b.param = listed[size_t(n - 1)] + 1;
            return false;
        };
        ApplyRules(*page, ChapterRules(), ctx);
        o += here;
    }
    return true;
}

bool TAdvanced_menu_encoder::BuildTitlesetRootMenu(const TMenu_Template& tpl,
                                                   const TMenu_Customizers& customizers)
{
    const TMenu_Scene* src = nullptr;
    for (int i = 0; i < tpl.pages.Count() && !src; ++i)
        if (HasButtonAt(*tpl.pages.GetItem(i), ML_GO_CHAPTER_MENU))
            src = tpl.pages.GetItem(i);
    if (!src)
        return false;
    const bool haveSettings = CountScenesOfStyle(MNUS_SETTINGS) > 0;
    const bool haveChapters = CountScenesOfStyle(MNUS_CHAPTER) > 0;
    auto* page = static_cast<TVideo_Scene_Renderer*>(Insert(0));
    page->Assign(*src);
    page->style = MNUS_ROOT;
    page->kind_index = 0;  // PGC 1 and every Back button look for kind 0
    page->menu_type = 0;
    page->titleset_number = TitlesetNumber();

    LocationRules rules = MakeRules({
        {ML_PAGE_TITLE, P{Rule::Customize, Rule::Keep}},
        {ML_PAGE_BACKGROUND, P{Rule::Customize, Rule::Keep}},
        {ML_PAGE_INDEX, P{Rule::Customize, Rule::Keep}},
        {ML_RESUME, P{Rule::Customize, Rule::Keep}},
        {ML_BACK, P{Rule::Customize, Rule::Keep}},
        {ML_GO_CHAPTER_MENU, haveChapters ? P{Rule::Customize, Rule::Keep} : P{Rule::Remove, Rule::Remove}},
        {ML_GO_SETTINGS_MENU, haveSettings ? P{Rule::Customize, Rule::Keep} : P{Rule::Remove, Rule::Remove}},
        {ML_PLAY_EPISODE, P{Rule::Remove, Rule::Remove}},
        {ML_PLAY_CHAPTER, P{Rule::Remove, Rule::Remove}},
        {ML_SET_AUD, P{Rule::Remove, Rule::Remove}},
        {ML_SET_STT, P{Rule::Remove, Rule::Remove}},
        {ML_RESET_STT, P{Rule::Remove, Rule::Remove}},
        {ML_NEXT, P{Rule::Remove, Rule::Remove}},
        {ML_PREV, P{Rule::Remove, Rule::Remove}},
    });
    PageContext ctx{MNUS_ROOT, true, true, TitlesetNumber() == 0, &customizers, {}, {}};
    ctx.itemGraphic = [](TMenu_Graphic&) { return false; };
    ctx.itemButton = [](TMenu_Button&) { return false; };
    ApplyRules(*page, rules, ctx);
    return true;
}

bool TAdvanced_menu_encoder::BuildVmgMenus(const TMenu_Template& tpl,
                                           const TMenu_Customizers& customizers,
                                           const Tinput_titlesets& titlesets)
{
    const int T = titlesets.Count();
    if (tpl.pages.Count() == 0 || T == 0 || !TemplateHasButton(tpl, ML_PLAY_EPISODE))
        return false;
    const auto pages = Expand(*this, tpl, {{ML_PLAY_EPISODE, T}}, MNUS_TITLE);
    if (pages.empty())
        return false;
    int o = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        TVideo_Scene_Renderer* page = pages[i];
        const int here = page->buttons.CountButtonsAt(ML_PLAY_EPISODE);
        PageContext ctx{MNUS_TITLE, i == 0, i + 1 == pages.size(), true, &customizers, {}, {}};
        ctx.itemGraphic = [&](TMenu_Graphic& g) {
            const int n = o + g.param();
            if (n < 0 || n >= T)
                return true;
            g.Setparam(n);  // the disc item, as chapter graphics hold it
            bool remove = false;
            ApplyChapterCustomizer(g, titlesets.ItemAs<Tinput_titleset>(n)->title_menu(), remove);
            return remove;
        };
        ctx.itemButton = [&](TMenu_Button& b) {
            b.param += o;
            return b.param < 1 || b.param > T;
        };
        ApplyRules(*page, TitleRules(), ctx);
        o += here;
    }
    return true;
}

}  // namespace kf
