// What the project tree panel needs from the window that shows it: the
// project and its settings, the operation state, the preview, and the
// dialogs the tree's rows open. The main window implements it; tests may
// implement it over a bare project.
#pragma once

#include <QModelIndex>
#include <QStringList>
#include <cstdint>

#include "app/video_choice_texts.h"

namespace kf {

class TChapter_collection;
class TMenu_Template;
class TMenu_Templates;
class TReelforgeSettings;
class Tinput_titleset;
class Tinput_titlesets;

class ProjectTreeHost {
public:
    virtual ~ProjectTreeHost() = default;

    // ---- the project
    virtual Tinput_titlesets& Project() = 0;
    virtual TReelforgeSettings& Settings() = 0;
    // The templates the template editor offers; null before the scan.
    virtual TMenu_Templates* MenuTemplates() = 0;
    // The locale template names and a switched template's texts follow:
    // the interface language.
    virtual int32_t InterfaceLcid() const = 0;
    // The entries of a video-format list, in the interface language.
    virtual QStringList VideoChoices(TVideoChoiceList List) const = 0;

    // ---- the operation state
    virtual bool IsConverting() const = 0;
    // The 1-based title being converted; 0 when none.
    virtual int ConvertingTitleNumber() const = 0;
    // A batch of sources is being added (it pumps the event loop).
    virtual bool IsAddingFiles() const = 0;

    // ---- the preview
    virtual void ShowPreview(uint8_t Mode) = 0;
    // Shows a title's picture; null: the logo, and no title held.
    virtual void PreviewTitle(Tinput_titleset* Titleset) = 0;
    virtual bool PreviewOff() const = 0;
    // The chapters the preview's marks show; null when no title is previewed.
    virtual TChapter_collection* PreviewedChapterList() const = 0;
    virtual void ChapterMarksChanged() = 0;
    // False (said to the user) for a start past the title's end.
    virtual bool ChapterStartAllowed(const Tinput_titleset& Titleset, int64_t Start) = 0;

    // ---- dialogs and the window's other parts
    virtual void OpenPictureSettings(Tinput_titleset& Titleset) = 0;
    virtual void OpenTemplateStyles() = 0;
    // False (said to the user, with the reason) for a template the menu
    // builder cannot use.
    virtual bool MenuTemplateUsable(const TMenu_Template& Chosen) = 0;
    // Files dropped onto the tree, before or after DropRow.
    virtual void DropFiles(const QStringList& Names, const QModelIndex& DropRow, bool Above) = 0;
    // The titles or their rows changed: the summary and the window's actions follow.
    virtual void TreeChanged() = 0;
    // A row's context menu is about to show: the window's actions in it follow.
    virtual void RowMenuOpening() = 0;
    // Delete on selected chapter rows: the chapters go (the first one stays).
    virtual void RemoveSelectedChapters() {}
};

}  // namespace kf
