// The preview pane: the picture the push-preview filter paints (logo,
// template picture, the input preview's pictures, the conversion's frames),
// the slider under it with one mark per chapter of the previewed title, and
// the line that says the time or the chapter under the cursor.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <mutex>

class QAction;
class QImage;
class QLabel;
class QMenu;

namespace kf {

class IQelPushPreviewControl2;
class PreviewHost;
class PreviewVideoWidget;
class TChapter_collection;
class TQelAdvTrackBar;
class TQelPushPreviewFilter;

class PreviewPane : public QWidget {
    Q_OBJECT

public:
    PreviewPane(PreviewHost& host, QWidget* parent);
    ~PreviewPane() override;

    // --- the push preview (main thread unless said)
    // A filter for pictures of Width x Height in Format, drawn at
    // DisplayAspect (width / height; 0: square pixels). Kept when nothing
    // changed, unless Force.
    void SetupPushPreview(int32_t Width, int32_t Height, bool Force, int32_t Format,
                          double DisplayAspect = 0);
    void TeardownPushPreview();
    // Builds the filter again at its last geometry (a black preview, an
    // unlocked session).
    void RebuildPushPreview();
    // Rebuilt with the last picture shown again (the flip setting changed).
    void RefreshPushPreview();
    // A 32-bit picture of the size set up; false when it was not taken.
    bool SendPushPicture(const QImage& Picture);
    void PushPreviewFrame(const QImage& Picture);
    // What worker threads push conversion frames into (null: nothing); any thread.
    std::shared_ptr<TQelPushPreviewFilter> PushTarget() const;
    // Paused, the picture on screen stays and pushes are refused; a filter
    // rebuilt for the job's frames starts paused too. Any other picture, or
    // a torn-down preview, runs again.
    void SetPaused(bool Paused);
    bool Paused() const { return m_paused; }
    // Painting follows the panel; nothing is converted while it is hidden.
    void SetPainting(bool Visible);

    // --- what is shown
    // False when the picture could not be had (nothing changed then).
    bool ShowLogo();
    bool ShowTemplatePicture();
    void HideSlider();
    void ClearDetails();
    // The input preview's state: 0 none, 1 opening, 2 ready.
    void InputStateChanged(uint8_t State, int32_t TotalSeconds);
    // The panel's size that fits the pictures set up with the slider and line.
    QSize PictureFitSize() const;

    // --- the slider and the chapter marks
    // One mark per chapter of the previewed title, its index in Tag.
    void RefreshChapterMarks();
    void SliderChanged(int Position);
    void MarkOver(int Index, bool Over);
    void MarkUp(int Index);
    void AddChapterAtCursor();
    void RemoveChapterAtCursor();
    // The slider's menu as it is about to show: add with a title in the
    // preview, remove only on a chapter's mark.
    void UpdateSliderMenu();
    // The mark (not the first) at the slider's position, else -1.
    int MarkAtCursor() const;

    // --- seen by tests
    TQelAdvTrackBar* Slider() const { return m_slider; }
    QLabel* Details() const { return m_details; }
    PreviewVideoWidget* Video() const { return m_video; }
    QAction* AddChapterAtCursorAction() const { return m_addAtCursor; }
    QAction* RemoveChapterAtCursorAction() const { return m_removeAtCursor; }
    IQelPushPreviewControl2* PushControl() const { return m_pushControl; }
    int32_t PushFormat() const { return m_pushFormat; }
    bool PreviewWanted() const { return m_wanted; }
    // Filters made since creation.
    int PushPreviewBuilds() const { return m_pushBuilds; }

private:
    // The chapters the marks show; null when no title is previewed.
    TChapter_collection* PreviewedChapters() const;
    void ShowTimeAtCursor(int Position);

    PreviewHost& m_host;
    // Widgets (children; the language files know them by these names).
    PreviewVideoWidget* m_video = nullptr;
    TQelAdvTrackBar* m_slider = nullptr;
    QLabel* m_details = nullptr;
    QMenu* m_sliderMenu = nullptr;
    QAction* m_addAtCursor = nullptr;
    QAction* m_removeAtCursor = nullptr;

    // The filter attached to m_video and its set-up (main thread).
    std::shared_ptr<TQelPushPreviewFilter> m_pushFilter;
    IQelPushPreviewControl2* m_pushControl = nullptr;
    int32_t m_pushWidth = 0;
    int32_t m_pushHeight = 0;
    int32_t m_pushFormat = 0;
    double m_pushAspect = 0;
    bool m_wanted = false;
    bool m_paused = false;
    int m_pushBuilds = 0;
    // The filter conversion frames go into, copied from m_pushFilter.
    mutable std::mutex m_pushMutex;
    std::shared_ptr<TQelPushPreviewFilter> m_pushTarget;  // under m_pushMutex
};

}  // namespace kf
