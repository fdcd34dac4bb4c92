// Menu navigation: the PGC plan of a domain and the command of every button,
// compared with the command builders' bytes.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "engine/ifo/U_IfoCommands.h"
#include "engine/menus/U_adv_menu_builder.h"
#include "platform/errors.h"

namespace kf {
namespace {

using Cmd = std::array<uint8_t, 8>;

Cmd Go(int pgcn)
{
    Cmd c{};
    Cmd_SetReg_Imm_LinkPGCN(c.data(), 1, GPRM_PAGE_LEFT, CMD_SET_MOV, pgcn);
    return c;
}
Cmd Hl(int button, int pgcn)
{
    Cmd c{};
    Cmd_SetHL_BTN_LinkPGCN(c.data(), button, pgcn);
    return c;
}
Cmd Ptt(int chapter)
{
    Cmd c{};
    Cmd_JumpVTS_PTT(c.data(), chapter, 1, 0, CMD_CMP_NONE, 0);
    return c;
}
Cmd AudioLink(int stream, int pgcn)
{
    Cmd c{};
    Cmd_SetSTN_LinkPGCN(c.data(), true, false, false, stream, 0, 0, pgcn);
    return c;
}
Cmd AudioTail(int stream, int button)
{
    Cmd c{};
    Cmd_SetSTN_LinkSub(c.data(), true, false, false, stream, 0, 0, 0x0D, button);
    return c;
}
Cmd SubLink(int v, int pgcn)
{
    Cmd c{};
    Cmd_SetSTN_LinkPGCN(c.data(), false, true, false, 0, v, 0, pgcn);
    return c;
}
Cmd SubTail(int v, int button)
{
    Cmd c{};
    Cmd_SetSTN_LinkSub(c.data(), false, true, false, 0, v, 0, 0x0D, button);
    return c;
}
const Cmd kNone{};

constexpr int64_t kSec = 1000000;

class Navigation : public ::testing::Test {
protected:
    TVideo_Scene_Renderer* AddPage(EMenuStyle style, int kind, int64_t intro, int64_t main,
                                   int64_t outro)
    {
        auto* p = static_cast<TVideo_Scene_Renderer*>(enc.Add());
        p->style = style;
        p->kind_index = kind;
        p->intro_duration = intro;
        p->main_duration = main;
        p->outro_duration = outro;
        return p;
    }
    struct B {
        EMenuLocation location;
        int param = 0;
        EMenuTransition tx = TX_NONE;
        int tx_index = -1;
        Cmd expected;
    };
    void AddButtons(TVideo_Scene_Renderer* page, std::vector<B> list)
    {
        for (const B& b : list) {
            auto* button = static_cast<TMenu_Button*>(page->buttons.Add());
            button->location = b.location;
            button->param = b.param;
            button->tx_type = b.tx;
            button->tx_index = b.tx_index;
            expected.push_back({button, b.expected});
        }
    }
    void CheckCommands()
    {
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto& [button, cmd] = expected[i];
            const auto* page = dynamic_cast<const TCollectionItem*>(button->Collection()->Owner());
            EXPECT_EQ(button->command, cmd)
                << "button " << button->Index() + 1 << " of page " << (page ? page->Index() : -1);
        }
    }
    struct Planned {
        uint16_t number, link;
        EMenuPart part;
        EPGCAction action;
        std::vector<std::pair<uint16_t, uint8_t>> cells;
    };
    static std::vector<Planned> Plan(const TMenu_Scene& page)
    {
        std::vector<Planned> out;
        for (int i = 0; i < page.pgcs.Count(); ++i) {
            const TInternal_PGC* p = page.pgcs.GetItem(i);
            out.push_back({p->PGC_Number, p->Linked_PGC_Number, p->Menu_Part, p->Action, p->cells});
        }
        return out;
    }
    static void ExpectPlan(const TMenu_Scene& page, std::vector<Planned> want)
    {
        const std::vector<Planned> got = Plan(page);
        ASSERT_EQ(got.size(), want.size()) << "page " << page.Index();
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "page " << page.Index() << " PGC " << i);
            EXPECT_EQ(got[i].number, want[i].number);
            EXPECT_EQ(got[i].link, want[i].link);
            EXPECT_EQ(got[i].part, want[i].part);
            EXPECT_EQ(got[i].action, want[i].action);
            EXPECT_EQ(got[i].cells, want[i].cells);
        }
    }

    TAdvanced_menu_encoder enc;
    std::vector<std::pair<TMenu_Button*, Cmd>> expected;
};

TEST_F(Navigation, TitlesetDomain)
{
    // PGCs 1 and 2 are the domain's entries, 3 and 4 the audio and subtitle
    // dispatchers; the pages' PGCs follow from 5.
    enc.counters = {3, 4};
    uint16_t counter = 5;
    auto* root = AddPage(MNUS_ROOT, 0, 2 * kSec, 10 * kSec, 1 * kSec);
    auto* set0 = AddPage(MNUS_SETTINGS, 0, 0, 10 * kSec, 0);
    auto* set1 = AddPage(MNUS_SETTINGS, 1, 2 * kSec, 10 * kSec, 1 * kSec);
    auto* chap0 = AddPage(MNUS_CHAPTER, 0, 1 * kSec, 10 * kSec, 0);
    auto* chap1 = AddPage(MNUS_CHAPTER, 1, 0, 10 * kSec, 0);
    auto* trans = AddPage(MNUS_TRANSITION, 0, 0, 2 * kSec, 0);
    // Intro and main PGCs: root 5 and 6, settings 7 (main only), 8 and 9,
    // chapters 10 and 11, 12; the buttons plan the rest in their order.
    AddButtons(root, {
        {ML_RESUME, 0, TX_NONE, -1, Go(2)},
        {ML_GO_CHAPTER_MENU, 0, TX_SCENE_OUTRO, -1, Go(13)},  // outro 13 -> chapter intro 10
        {ML_GO_SETTINGS_MENU, 0, TX_NONE, -1, Go(3)},         // the audio dispatcher
        {ML_BACK, 0, TX_NONE, -1, Go(14)},                    // none PGC 14 to the title menu
        {ML_RESUME, 0, TX_SCENE_OUTRO, -1, Go(15)},           // outro 15 -> 2
        {ML_PLAY, 0, TX_NONE, -1, kNone},
    });
    AddButtons(set0, {
        {ML_SET_AUD, 0, TX_NONE, -1, AudioLink(0, 4)},  // on through the subtitle dispatcher
        {ML_SET_STT, 1, TX_NONE, -1, SubTail(0x41, 5)},
        {ML_RESET_STT, 0, TX_NONE, -1, SubTail(0x3E, 5)},
        {ML_NEXT, 0, TX_NONE, -1, Hl(2, 9)},
        {ML_BACK, 0, TX_NONE, -1, Hl(1, 6)},  // the root's main PGC, on its Resume
    });
    AddButtons(set1, {
        {ML_PREV, 0, TX_SCENE_OUTRO, -1, Hl(1, 16)},           // outro 16 -> settings main 7
        {ML_SET_AUD, 1, TX_SCENE_OUTRO, -1, AudioLink(1, 17)},  // outro 17 -> dispatcher 4
        {ML_SET_STT, 0, TX_CUSTOM, 0, SubLink(0x40, 18)},       // transition 18 -> main 9
        {ML_BACK, 0, TX_CUSTOM, 0, Go(19)},                     // transition 19 -> root main 6
    });
    AddButtons(chap0, {
        {ML_PLAY_CHAPTER, 1, TX_NONE, -1, Ptt(1)},
        {ML_PLAY_CHAPTER, 2, TX_CUSTOM, 0, Go(20)},
        {ML_PLAY_CHAPTER, 3, TX_CUSTOM, 0, Go(21)},  // its own PGC through the same transition
        {ML_NEXT, 0, TX_NONE, -1, Hl(2, 12)},
        {ML_BACK, 0, TX_NONE, -1, Hl(1, 6)},
        {ML_PLAY_CHAPTER, 2, TX_CUSTOM, 0, Go(20)},  // same target: the same PGC
    });
    AddButtons(chap1, {
        {ML_PREV, 0, TX_CUSTOM, 0, Hl(1, 22)},
        {ML_PLAY_CHAPTER, 4, TX_SCENE_OUTRO, -1, Ptt(4)},  // no outro part: direct
        {ML_BACK, 0, TX_NONE, -1, Hl(1, 6)},
    });

    enc.PlanPgcs(1, counter);
    CheckCommands();
    EXPECT_EQ(counter, 23);

    for (int i = 0; i < enc.Count(); ++i)
        EXPECT_EQ(enc.Page(i)->vob_number, i + 1);
    using V = std::vector<std::pair<uint16_t, uint8_t>>;
    ExpectPlan(*root, {
        {5, 6, MNUP_INTRO, PGCA_LINKPGC, V{{1, 1}, {1, 2}}},
        {6, 6, MNUP_MAIN, PGCA_LINKPGC, V{{1, 2}}},
        {13, 10, MNUP_OUTRO, PGCA_LINKPGC, V{{1, 3}}},
        {14, 0, MNUP_NONE, PGCA_JUMPTOTITLE, V{}},
        {15, 2, MNUP_OUTRO, PGCA_LINKPGC, V{{1, 3}}},
    });
    ExpectPlan(*set0, {{7, 7, MNUP_MAIN, PGCA_LINKPGC, V{{2, 1}}}});
    ExpectPlan(*set1, {
        {8, 9, MNUP_INTRO, PGCA_LINKPGC, V{{3, 1}, {3, 2}}},
        {9, 9, MNUP_MAIN, PGCA_LINKPGC, V{{3, 2}}},
        {16, 7, MNUP_OUTRO, PGCA_LINKPGC, V{{3, 3}}},
        {17, 4, MNUP_OUTRO, PGCA_LINKPGC, V{{3, 3}}},
    });
    ExpectPlan(*chap1, {{12, 12, MNUP_MAIN, PGCA_LINKPGC, V{{5, 1}}}});
    // One main PGC of the transition page for each action and link.
    ExpectPlan(*trans, {
        {18, 9, MNUP_MAIN, PGCA_LINKPGC, V{{6, 1}}},
        {19, 6, MNUP_MAIN, PGCA_LINKPGC, V{{6, 1}}},
        {20, 2, MNUP_MAIN, PGCA_LINKCHAPTER, V{{6, 1}}},
        {21, 3, MNUP_MAIN, PGCA_LINKCHAPTER, V{{6, 1}}},
        {22, 11, MNUP_MAIN, PGCA_LINKPGC, V{{6, 1}}},
    });
    // Every number from 5 on is planned exactly once, as the IFO needs.
    std::multiset<int> numbers;
    for (int i = 0; i < enc.Count(); ++i)
        for (const Planned& p : Plan(*enc.Page(i)))
            numbers.insert(p.number);
    for (int n = 5; n < counter; ++n)
        EXPECT_EQ(numbers.count(n), 1u) << n;
    EXPECT_EQ(numbers.size(), size_t(counter - 5));

    // Planning again starts from scratch.
    counter = 5;
    enc.PlanPgcs(1, counter);
    EXPECT_EQ(counter, 23);
    CheckCommands();
}

TEST_F(Navigation, DiscMenuTitleButtons)
{
    uint16_t counter = 3;
    auto* t0 = AddPage(MNUS_TITLE, 0, 0, 10 * kSec, 1 * kSec);
    auto* t1 = AddPage(MNUS_TITLE, 1, 0, 10 * kSec, 0);
    AddButtons(t0, {
        {ML_PLAY_EPISODE, 1, TX_NONE, -1, Go(5)},
        {ML_PLAY_EPISODE, 2, TX_SCENE_OUTRO, -1, Go(6)},
        // A transition without page takes the direct form rather than staying dead.
        {ML_PLAY_EPISODE, 3, TX_CUSTOM, 0, Go(7)},
        {ML_NEXT, 0, TX_NONE, -1, Hl(2, 4)},
        {ML_BACK, 0, TX_NONE, -1, Go(3)},  // a title page goes back to itself
        {ML_PLAY_EPISODE, 1, TX_NONE, -1, Go(5)},
    });
    AddButtons(t1, {
        {ML_PREV, 0, TX_NONE, -1, Hl(1, 3)},
        {ML_PLAY_EPISODE, 4, TX_SCENE_OUTRO, -1, Go(8)},  // no outro part
        {ML_BACK, 0, TX_NONE, -1, Go(4)},
    });
    enc.PlanPgcs(1, counter);
    CheckCommands();
    using V = std::vector<std::pair<uint16_t, uint8_t>>;
    ExpectPlan(*t0, {
        {3, 3, MNUP_MAIN, PGCA_LINKPGC, V{{1, 1}}},
        {5, 1, MNUP_NONE, PGCA_LINKTITLE, V{}},
        {6, 2, MNUP_OUTRO, PGCA_LINKTITLE, V{{1, 2}}},
        {7, 3, MNUP_NONE, PGCA_LINKTITLE, V{}},
    });
    ExpectPlan(*t1, {
        {4, 4, MNUP_MAIN, PGCA_LINKPGC, V{{2, 1}}},
        {8, 4, MNUP_NONE, PGCA_LINKTITLE, V{}},
    });
}

TEST_F(Navigation, WithoutRootChaptersOrDispatchers)
{
    uint16_t counter = 3;
    auto* set0 = AddPage(MNUS_SETTINGS, 0, 1 * kSec, 10 * kSec, 0);
    auto* trans = AddPage(MNUS_TRANSITION, 0, 0, 0, 0);  // no main part
    (void)trans;
    AddButtons(set0, {
        {ML_SET_AUD, 0, TX_NONE, -1, AudioTail(0, 4)},  // no subtitle dispatcher; back to Resume
        {ML_GO_CHAPTER_MENU, 0, TX_NONE, -1, Go(1)},
        {ML_GO_SETTINGS_MENU, 0, TX_NONE, -1, Go(3)},  // the settings page's intro
        {ML_RESUME, 0, TX_CUSTOM, 7, Go(2)},           // no such transition page
        {ML_BACK, 0, TX_NONE, -1, Hl(1, 1)},
        {ML_PLAY_CHAPTER, 5, TX_CUSTOM, 0, Ptt(5)},    // transition without main part
        {ML_BACK, 0, TX_CUSTOM, 0, Go(1)},             // its spare PGC names the target
        {ML_AUDIO_BULLET, 0, TX_NONE, -1, kNone},
    });
    enc.PlanPgcs(1, counter);
    CheckCommands();
    EXPECT_EQ(counter, 5);
}

TEST_F(Navigation, MissingNextPageIsAnAssertion)
{
    uint16_t counter = 3;
    auto* page = AddPage(MNUS_CHAPTER, 0, 0, 10 * kSec, 0);
    AddButtons(page, {{ML_NEXT, 0, TX_NONE, -1, kNone}});
    try {
        enc.PlanPgcs(1, counter);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_TRUE(e.message().startsWith("Assertion failure (menu_commands.cpp, line "))
            << e.message().toStdString();
    }
}

TEST_F(Navigation, RootBackWithOutroAndDispatcherFallbacks)
{
    // Settings buttons on the root page: no dispatcher for subtitles, the
    // audio one only; Back through the page's outro.
    enc.counters = {3, 0};
    uint16_t counter = 4;
    auto* root = AddPage(MNUS_ROOT, 0, 0, 10 * kSec, 1 * kSec);
    AddButtons(root, {
        {ML_BACK, 0, TX_SCENE_OUTRO, -1, Go(6)},       // none 5, outro 6 -> 5
        {ML_SET_AUD, 2, TX_SCENE_OUTRO, -1, AudioLink(2, 7)},  // outro 7 -> main 4
        {ML_SET_STT, 0, TX_SCENE_OUTRO, -1, SubLink(0x40, 7)}, // the same outro PGC
        {ML_RESET_STT, 0, TX_CUSTOM, 0, SubTail(0x3E, 1)},     // no transition page
        {ML_GO_SETTINGS_MENU, 0, TX_NONE, -1, Go(3)},
    });
    enc.PlanPgcs(1, counter);
    CheckCommands();
}

}  // namespace
}  // namespace kf
