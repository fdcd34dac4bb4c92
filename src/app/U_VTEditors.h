// The project tree's in-place editors (one link per edit, most of them over
// a frame the window lends them) and its texts for menu items and chapters:
// the HTML help shown as a row's hint, the one-line text of a menu-item row
// and the thumbnail description.
#pragma once

#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>

#include "app/vt_edit_tree.h"
#include "model/menu_elements.h"

class QAbstractButton;
class QDoubleSpinBox;
class QToolBar;

namespace kf {

class TChapter_customizer;
class ProjectTreePanel;
class TMenu_customizer;
class TTextStorage;
class Tchapter;
class Tinput_stream;
class Tinput_titleset;
struct TSegmentNodeData;

// ---- editors ---------------------------------------------------------------------------------

// The link a row's editor class names (the tree's create-editor table);
// null for a name without one.
std::unique_ptr<IVTEditLink> CreateEditLink(const QString& ClassName, ProjectTreePanel& Main);

// What the links that borrow one of the window's frames share: the frame
// goes into the tree's viewport for one edit, its close button ends the
// edit, Enter and Escape end and cancel it, and it goes back to the window
// when the link goes.
class TVTEditFrameLink : public IVTEditLink {
public:
    ~TVTEditFrameLink() override;
    bool BeginEdit() override;
    bool CancelEdit() override;
    bool EndEdit() override;
    bool PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column) override;
    QRect GetBounds() const override;
    bool ProcessMessage(QEvent* Event) override;
    void SetBounds(QRect R) override;

protected:
    explicit TVTEditFrameLink(ProjectTreePanel& Main) : FMain(Main) {}

    virtual QWidget* Frame() const = 0;
    virtual QAbstractButton* CloseButton() const = 0;
    // The frame's edit controls that get the key handler besides the frame.
    virtual QList<QWidget*> KeyTargets() const { return {}; }
    virtual QWidget* FocusTarget() const { return Frame(); }
    virtual void Load() = 0;
    virtual void Store() = 0;
    // The frame's place from the cell's (the column's extent, one pixel up).
    virtual QRect FrameBounds(QRect R) const { return R; }

    // The row's record now (null once the row is gone).
    TSegmentNodeData* NodeData() const;
    void GiveTreeFocus() const;
    // The frame back to the window, hidden.
    void Detach() const;

    ProjectTreePanel& FMain;
    TVTEditTree* FTree = nullptr;
    QPersistentModelIndex FNode;
    int FColumn = 0;
    // Enter and Escape handled, and the convert button kept from being the
    // default while the frame is out (all but the input audio editor).
    bool FKeyHandler = true;
    bool FGuardsConvertDefault = true;
    // Cancelling takes the frame off the tree and focuses the tree.
    bool FDetachOnCancel = false;

private:
    QPointer<QWidget> FFrame;  // the frame lent for this edit
    QMetaObject::Connection FCloseHook;
    QList<QPointer<QWidget>> FFiltered;
};

// Menu items and chapter entries: the item edited is the row's customizer,
// else its chapter; a row with children stands for like items on several
// pages, which an edit changes alike. Its own rows are the pictures, videos
// and sounds, on the thumbnail frame.
class TVTEdit_Customizer_AVS : public TVTEditFrameLink {
public:
    explicit TVTEdit_Customizer_AVS(ProjectTreePanel& Main);
    bool PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column) override;

protected:
    QWidget* Frame() const override;
    QAbstractButton* CloseButton() const override;
    QList<QWidget*> KeyTargets() const override;
    void Load() override;
    void Store() override;
    QRect FrameBounds(QRect R) const override;

    TMenu_customizer* FItem = nullptr;
    // A page background's sound, when the background is a video.
    TMenu_customizer* FCompanion = nullptr;
    bool FApplyToSimilar = false;
};

// The disc name.
class TVTEdit_Text : public TVTEdit_Customizer_AVS {
public:
    using TVTEdit_Customizer_AVS::TVTEdit_Customizer_AVS;

protected:
    QWidget* Frame() const override;
    QAbstractButton* CloseButton() const override;
    QList<QWidget*> KeyTargets() const override;
    QWidget* FocusTarget() const override;
    void Load() override;
    void Store() override;
    QRect FrameBounds(QRect R) const override;
};

// A menu item or chapter entry whose content is text.
class TVTEdit_customizer_TXT : public TVTEdit_Customizer_AVS {
public:
    using TVTEdit_Customizer_AVS::TVTEdit_Customizer_AVS;

protected:
    QWidget* Frame() const override;
    QAbstractButton* CloseButton() const override;
    QList<QWidget*> KeyTargets() const override;
    QWidget* FocusTarget() const override;
    void Load() override;
    void Store() override;
    QRect FrameBounds(QRect R) const override;
};

// A titleset's resolution, TV standard and screen shape, and a segment's
// resize method.
class Tvideo_processing_EditLink : public TVTEdit_Customizer_AVS {
public:
    using TVTEdit_Customizer_AVS::TVTEdit_Customizer_AVS;
    ~Tvideo_processing_EditLink() override;
    bool PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column) override;

    // Opens the resize dialog on the titleset's segments.
    void bt_resize_editClick();

protected:
    QWidget* Frame() const override;
    QAbstractButton* CloseButton() const override;
    QList<QWidget*> KeyTargets() const override;
    QWidget* FocusTarget() const override;
    void Load() override;
    void Store() override;
    QRect FrameBounds(QRect R) const override;

private:
    int FLevel = 0;    // the row's kind
    int FSegment = 0;  // a resize row's segment position
    Tinput_titleset* FTitleset = nullptr;
    QMetaObject::Connection FResizeHook;
};

// The menu template, chosen from the window's list; another template than
// the project's switches the project to it.
class TVTEdit_Template_selector : public TVTEditFrameLink {
public:
    explicit TVTEdit_Template_selector(ProjectTreePanel& Main);
    bool EndEdit() override;

protected:
    QWidget* Frame() const override;
    QAbstractButton* CloseButton() const override;
    QList<QWidget*> KeyTargets() const override;
    QWidget* FocusTarget() const override;
    void Load() override;
    void Store() override;
    QRect FrameBounds(QRect R) const override;
};

// A DVD audio or subtitle stream: language, menu label, default stream.
class TVTEdit_out_stream : public TVTEditFrameLink {
public:
    explicit TVTEdit_out_stream(ProjectTreePanel& Main) : TVTEditFrameLink(Main) {}

protected:
    QWidget* Frame() const override;
    QAbstractButton* CloseButton() const override;
    QList<QWidget*> KeyTargets() const override;
    QWidget* FocusTarget() const override;
    void Load() override;
    void Store() override;
    QRect FrameBounds(QRect R) const override;
};

// A source audio stream's delay and boost. Enter ends the edit and Escape
// cancels it from any of its controls; other keys the tree gets go to the
// frame.
class TInAudiostreamPropsEdit : public TVTEditFrameLink {
public:
    explicit TInAudiostreamPropsEdit(ProjectTreePanel& Main);
    bool BeginEdit() override;
    bool ProcessMessage(QEvent* Event) override;

protected:
    QWidget* Frame() const override;
    QAbstractButton* CloseButton() const override;
    QList<QWidget*> KeyTargets() const override;
    QWidget* FocusTarget() const override;
    void Load() override;
    void Store() override;
    QRect FrameBounds(QRect R) const override;

private:
    bool FForwarding = false;  // an event on its way to the frame
};

// A chapter's start, on a small toolbar of its own: typed as minutes or
// m:s; the arrow keys end the edit and open the neighbouring chapter's.
class TChapterEntryEditLink : public IVTEditLink {
public:
    explicit TChapterEntryEditLink(ProjectTreePanel& Main) : FMain(Main) {}
    ~TChapterEntryEditLink() override;
    bool BeginEdit() override;
    bool CancelEdit() override;
    bool EndEdit() override;
    bool PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column) override;
    QRect GetBounds() const override;
    bool ProcessMessage(QEvent* Event) override;
    void SetBounds(QRect R) override;

    QToolBar* ToolBar() const { return FToolBar; }
    QDoubleSpinBox* Spin() const { return FSpin; }

protected:
    // The spin item, its range and value set from the row.
    virtual QDoubleSpinBox* CreateSpin(QWidget* parent);
    virtual bool Store();
    void Close();

    ProjectTreePanel& FMain;
    TVTEditTree* FTree = nullptr;
    QPersistentModelIndex FNode;
    QToolBar* FToolBar = nullptr;     // owned; goes with the link
    QDoubleSpinBox* FSpin = nullptr;  // on the toolbar
    Tchapter* FChapter = nullptr;
    // The whole seconds first shown: confirmed unchanged, the exact start stays.
    double FShown = 0;

private:
    QObject* FKeys = nullptr;  // the toolbar's key handler (its child)
};

// A video or subtitle input stream's delay, shown as the total offset in the
// audio rows' time format.
class TStreamDelayEditLink : public TChapterEntryEditLink {
public:
    using TChapterEntryEditLink::TChapterEntryEditLink;
    bool PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column) override;

    static constexpr int kMaxDelayMs = 30000;

protected:
    QDoubleSpinBox* CreateSpin(QWidget* parent) override;
    bool Store() override;

private:
    Tinput_stream* FStream = nullptr;
};

// ---- texts -----------------------------------------------------------------------------------

// Microseconds as "hh:nn:ss".
QString DurationToHms(int64_t microseconds);

// Every text below goes through the given table for translation.
QString MenuStyleName(int menuStyle, const TTextStorage& ts);
QString TextItemHeader(int location, const TTextStorage& ts);
QString GraphicItemHeader(int location, const TTextStorage& ts);
// The help of a chapter's (or title-menu entry's) text row (isText) or thumbnail row.
QString ChapterItemHelp(const TChapter_customizer& item, bool isText, const TTextStorage& ts);
// The help of a menu-item row; several: the row stands for items on several pages.
QString MenuItemHelp(const TMenu_customizer& item, bool several, const TTextStorage& ts);
// The row text of a menu item (plain text); null gives "unavailable customizer".
QString MenuItemNodeText(const TMenu_customizer* item, bool several, const TTextStorage& ts);
// What the thumbnail of a chapter or title-menu entry will show (plain text).
QString DescribeThumbnail(const TChapter_customizer& item, const TTextStorage& ts);

}  // namespace kf
