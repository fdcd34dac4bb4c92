// Menu navigation: the PGC plan of a menu domain and every button's command.
#include <algorithm>

#include "engine/ifo/U_IfoCommands.h"
#include "engine/menus/U_adv_menu_builder.h"

namespace kf {

namespace {

// Number of the page's planned PGC of that part, 0 when it has none.
uint16_t PlannedNumber(const TMenu_Scene& page, EMenuPart part)
{
    for (int i = 0; i < page.pgcs.Count(); ++i)
        if (page.pgcs.GetItem(i)->Menu_Part == part)
            return page.pgcs.GetItem(i)->PGC_Number;
    return 0;
}

// The page's entry: its intro PGC, else its main PGC.
uint16_t EntryNumber(const TMenu_Scene& page)
{
    // PlanPgcs links each intro PGC on to the number after it, so entering at the intro still
    // reaches the main part. Zero counts as no intro and falls through to the main PGC.
    const uint16_t intro = PlannedNumber(page, MNUP_INTRO);
    return intro ? intro : PlannedNumber(page, MNUP_MAIN);
}

}  // namespace

// Works in two passes over the pages. counter is a reference: it arrives past any dispatcher PGCs
// that EncodeAll reserved, and the same variable then goes to every button, so PGCs the buttons
// ask for are numbered after the intro and main PGCs of all pages.
void TAdvanced_menu_encoder::PlanPgcs(uint16_t firstVobId, uint16_t& counter)
{
    for (int i = 0; i < Count(); ++i) {
        TVideo_Scene_Renderer* page = Page(i);
        // Transition pages are cleared here too, before the skip below, because the buttons add
        // PGCs to them in the second pass and a repeated plan must not find old ones.
        page->pgcs.Clear();
        // Both encoding paths compare this number with VobCount() + 1 before they write a page, so
        // pages must be written in the order they are numbered here.
        page->vob_number = uint16_t(firstVobId + i);
        if (page->style == MNUS_TRANSITION)
            continue;  // planned by the buttons that go through it
        // The link is the number the main PGC takes next, and the main PGC is given its own
        // number, so it loops. With counter at 5, the intro is 5 and links to 6, and the main PGC
        // is 6 and links to 6.
        page->pgcs.GetPGC(MNUP_INTRO, PGCA_LINKPGC, counter, uint16_t(counter + 1));
        page->pgcs.GetPGC(MNUP_MAIN, PGCA_LINKPGC, counter, counter);
    }
    // Needs the first pass finished for all pages: a button looks up the main or intro PGC of
    // other pages, and a page not yet planned would give 0.
    for (int i = 0; i < Count(); ++i) {
        TVideo_Scene_Renderer* page = Page(i);
        for (int b = 0; b < page->buttons.Count(); ++b)
            page->Button(b)->BuildCommand(counter);
    }
}

// Expects the dispatcher numbers in counters and the intro and main PGCs of all pages to be set.
// Outro, transition and part-less PGCs are requested here as the button needs them, which advances
// counter.
void TScene_Button_Renderer::BuildCommand(uint16_t& counter)
{
    // Clearing first means that a button without page or encoder, or with a location not handled
    // below, keeps an all-zero command.
    command.fill(0);
    TVideo_Scene_Renderer* page = Page();
    TAdvanced_menu_encoder* pages = page ? page->Encoder() : nullptr;
    if (!pages)
        return;
    uint8_t* dest = command.data();
    // Either dispatcher is 0 when EncodeAll found no page with a button of that kind.
    const uint16_t audioDispatcher = pages->counters[0];
    const uint16_t subtitleDispatcher = pages->counters[1];
    const uint16_t main = PlannedNumber(*page, MNUP_MAIN);
    const bool hasOutro = page->outro_duration > 0;
    TMenu_Scene* transition = pages->FindScene(MNUS_TRANSITION, tx_index);

    // A button holds a single command, so a link can set GPRM_PAGE_LEFT (go) or the highlighted
    // button (hl), but not both.
    auto go = [&](int pgcn) { Cmd_SetReg_Imm_LinkPGCN(dest, 1, GPRM_PAGE_LEFT, CMD_SET_MOV, pgcn); };
    auto hl = [&](int button, int pgcn) { Cmd_SetHL_BTN_LinkPGCN(dest, button, pgcn); };
    // The page's own outro on the way to link; link itself without outro.
    auto outro = [&](EPGCAction action, uint16_t link) -> int {
        TInternal_PGC* p = page->pgcs.GetPGC(MNUP_OUTRO, action, counter, link);
        return p ? p->PGC_Number : 0;
    };
    // The transition page's main part on the way to link (one PGC for each
    // action and link); link without main part, 0 without transition page.
    auto trans = [&](EPGCAction action, uint16_t link) -> int {
        if (!transition)
            return 0;
        TInternal_PGC* p = transition->pgcs.GetPGC(MNUP_MAIN, action, counter, link);
        return p ? p->PGC_Number : 0;
    };
    const bool transitionHasMain = transition && transition->main_duration > 0;
    // Audio and subtitle buttons come back to this button after their change.
    const int back = page->buttons.GetButtonNumberByLocations({ML_RESUME, ML_BACK});

    // Leaving the page for target: through the outro or transition when the
    // button asks for one, with or without a new highlight.
    auto leave = [&](int target, int highlight) {
        // Stays 0 without a transition or when the transition page is not found; the button then
        // links straight to target.
        int via = 0;
        if (tx_type == TX_SCENE_OUTRO)
            via = outro(PGCA_LINKPGC, uint16_t(target));
        else if (tx_type == TX_CUSTOM)
            via = trans(PGCA_LINKPGC, uint16_t(target));
        const int pgcn = via > 0 ? via : target;
        if (highlight > 0)
            hl(highlight, pgcn);
        else
            go(pgcn);
    };

    switch (location) {
    case ML_PLAY_EPISODE: {
        const uint16_t title = uint16_t(param);
        // The hasOutro test matters: without an outro the lambda hands back its link, which here
        // is a title number, and go would take it for a PGC number. The transition and chapter
        // cases are guarded for the same reason.
        if (tx_type == TX_SCENE_OUTRO && hasOutro)
            go(outro(PGCA_LINKTITLE, title));
        else if (tx_type == TX_CUSTOM && transitionHasMain)
            go(trans(PGCA_LINKTITLE, title));
        else  // also a transition that names no page: the button must not be dead
            go(page->pgcs.GetPGC(MNUP_NONE, PGCA_LINKTITLE, counter, title)->PGC_Number);
        break;
    }
    case ML_PLAY_CHAPTER: {
        const uint16_t chapter = uint16_t(param);
        // Unlike a title, a chapter played without outro or transition needs no PGC of its own:
        // the button jumps to it directly.
        if (tx_type == TX_SCENE_OUTRO && hasOutro)
            go(outro(PGCA_LINKCHAPTER, chapter));
        else if (tx_type == TX_CUSTOM && transitionHasMain)
            go(trans(PGCA_LINKCHAPTER, chapter));
        else
            Cmd_JumpVTS_PTT(dest, chapter, 1, 0, CMD_CMP_NONE, 0);
        break;
    }
    case ML_SET_AUD: {
        // After an audio choice the subtitle dispatcher comes next if there is one. With
        // dispatchers 1 and 2, a plain button links to 2; without a subtitle dispatcher target
        // stays 0 and the tail link below is used.
        const int via = subtitleDispatcher ? subtitleDispatcher : main;
        int target = 0;
        if (tx_type == TX_SCENE_OUTRO)
            target = outro(PGCA_LINKPGC, uint16_t(via));
        else if (tx_type == TX_CUSTOM)
            target = trans(PGCA_LINKPGC, uint16_t(via));
        else
            target = subtitleDispatcher;
        if (target > 0)
            Cmd_SetSTN_LinkPGCN(dest, true, false, false, param, 0, 0, target);
        else
            Cmd_SetSTN_LinkSub(dest, true, false, false, param, 0, 0, CMD_LINK_TAILPGC, back);
        break;
    }
    case ML_SET_STT:
    case ML_RESET_STT: {
        // Setting adds 0x40 to the stream, so param 2 gives 0x42. Resetting ignores param and
        // passes 0x3E, in which the 0x40 bit is clear.
        const int v = location == ML_SET_STT ? param + 0x40 : 0x3E;
        int target = 0;
        if (tx_type == TX_SCENE_OUTRO)
            target = outro(PGCA_LINKPGC, main);
        else if (tx_type == TX_CUSTOM)
            target = trans(PGCA_LINKPGC, main);
        if (target > 0)
            Cmd_SetSTN_LinkPGCN(dest, false, true, false, 0, v, 0, target);
        else
            Cmd_SetSTN_LinkSub(dest, false, true, false, 0, v, 0, CMD_LINK_TAILPGC, back);
        break;
    }
    case ML_RESUME:
        leave(2, 0);
        break;
    case ML_BACK: {
        // These defaults hold only when the menu has no root page: PGC 1 with button 1
        // highlighted.
        int target = 1, highlight = 1;
        if (page->style == MNUS_ROOT) {
            target = page->pgcs.GetPGC(MNUP_NONE, PGCA_JUMPTOTITLE, counter, 0)->PGC_Number;
            highlight = 0;
        } else if (page->style == MNUS_TITLE) {
            target = main;
            highlight = 0;
        } else if (const TMenu_Scene* root = pages->FindScene(MNUS_ROOT, 0)) {
            // Takes the main PGC rather than the entry, so going back does not replay the root
            // page's intro.
            target = PlannedNumber(*root, MNUP_MAIN);
            highlight = root->buttons.GetButtonNumberByLocations({ML_RESUME, ML_PLAY_CHAPTER});
        }
        int via = 0;
        if (tx_type == TX_SCENE_OUTRO)
            via = outro(PGCA_LINKPGC, uint16_t(target));
        else if (tx_type == TX_CUSTOM)
            via = trans(PGCA_LINKPGC, uint16_t(target));
        // The order of these tests counts. A custom transition drops the highlight, while the
        // page's outro keeps it: with root main PGC 3, its button 2 and an outro numbered 9, the
        // command is hl(2, 9). Target 0 is tested only after via, and exits.
        if (tx_type == TX_CUSTOM && via > 0)
            go(via);
        else if (tx_type == TX_SCENE_OUTRO && via > 0 && highlight > 0)
            hl(highlight, via);
        else if (tx_type == TX_SCENE_OUTRO && via > 0)
            go(via);
        else if (target == 0)
            Cmd_Exit(dest, CMD_CMP_NONE, 0, 0);
        else if (highlight > 0 && tx_type != TX_CUSTOM)
            hl(highlight, target);
        else
            go(target);
        break;
    }
    case ML_NEXT:
    case ML_PREV: {
        TMenu_Scene* other = location == ML_NEXT ? page->GetNextPage() : page->GetPrevPage();
        if (!other)
            MenuAssertionFailure();
        // The highlight lands on a button that plays or sets something, not on the other page's
        // own navigation buttons.
        const int first = other->buttons.GetButtonNumberByLocations(
            {ML_PLAY_EPISODE, ML_PLAY_CHAPTER, ML_SET_AUD, ML_SET_STT, ML_RESET_STT});
        const int target = PlannedNumber(*other, MNUP_MAIN);
        int via = 0;
        if (tx_type == TX_SCENE_OUTRO)
            via = outro(PGCA_LINKPGC, uint16_t(target));
        else if (tx_type == TX_CUSTOM)
            via = trans(PGCA_LINKPGC, uint16_t(target));
        // Paging always sets a highlight and so never writes GPRM_PAGE_LEFT, even through an outro
        // or transition.
        hl(first, via > 0 ? via : target);
        break;
    }
    case ML_GO_CHAPTER_MENU: {
        const TMenu_Scene* chapters = pages->FindScene(MNUS_CHAPTER, 0);
        const int target = chapters ? EntryNumber(*chapters) : 1;
        leave(target, 0);
        break;
    }
    case ML_GO_SETTINGS_MENU: {
        // The first nonzero number wins: audio dispatcher, subtitle dispatcher, entry of the
        // settings page, then PGC 1. With counters {0, 2} the button goes to 2 and the settings
        // page is not looked up.
        int target = audioDispatcher ? audioDispatcher : subtitleDispatcher;
        if (!target) {
            const TMenu_Scene* settings = pages->FindScene(MNUS_SETTINGS, 0);
            target = settings ? EntryNumber(*settings) : 0;
        }
        leave(target ? target : 1, 0);
        break;
    }
    default:
        break;  // no command
    }
}

}  // namespace kf
