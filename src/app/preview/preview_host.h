// What the preview pane needs from the window that holds it: the input
// preview it shows, the texts and log it speaks through, the state of its
// panel and session, and the one request it makes back (a title's chapters
// changed under the slider).
#pragma once

#include <memory>

namespace kf {

class TChapter_collection;
class TLog;
class TPreview_stack;
class TQelPushPreviewFilter;
class TTextStorage;
class Tinput_titlesets;
class Tinput_titleset;

class PreviewHost {
public:
    virtual ~PreviewHost() = default;

    virtual TLog& PreviewLog() = 0;
    virtual TTextStorage& PreviewTexts() = 0;      // the window's own texts
    virtual TTextStorage& PreviewHintTexts() = 0;  // rich hints
    virtual TTextStorage& PreviewMenuTexts() = 0;  // thumbnail descriptions
    // The project whose template picture is shown; null: none.
    virtual Tinput_titlesets* PreviewProject() = 0;
    // The input preview; null before the window has made it.
    virtual TPreview_stack* InputPreview() = 0;
    // The chapters of the title the input preview shows; null while the
    // pane shows anything else.
    virtual TChapter_collection* PreviewedChapters() const = 0;
    // A new filter; null: none can be made.
    virtual std::shared_ptr<TQelPushPreviewFilter> MakePushFilter() = 0;
    // The panel is on screen (painting costs nothing otherwise).
    virtual bool PreviewPanelShown() const = 0;
    virtual bool PreviewFlipped() const = 0;
    virtual bool PreviewDisabled() const = 0;
    // The filter cannot be used: the window switches the preview off.
    virtual void DisablePreview() = 0;
    // The user's session is locked: nothing is set up or shown.
    virtual bool SessionLocked() const = 0;
    // The slider moved or added or removed a chapter of Titleset; Select,
    // when set, is the chapter to select in the tree.
    virtual void ChaptersChanged(Tinput_titleset* Titleset, const void* Select) = 0;
};

}  // namespace kf
