// The project tree's in-place editors: the frames they borrow and the tree's
// hooks into the window.
#include "app/F_ReelforgeMain.h"
#include "app/U_VTEditors.h"
#include "app/frames/fr_Thumbnail_settings.h"
#include "app/frames/fr_choice_edit.h"
#include "app/frames/fr_inaudiostream_prop.h"
#include "app/frames/fr_list_templates.h"
#include "app/frames/fr_outstream_prop.h"
#include "app/frames/fr_snaptext_edit.h"
#include "app/frames/fr_text_edit.h"
#include "app/frames/segments_model.h"

namespace kf {

// Creates the seven editor frames once, hidden, under one holder that belongs to the window, and
// routes the tree's editing callbacks to this window's own methods. The frames are reused from
// edit to edit; what is made per edit is the link that TVSegmentsCreateEditor returns.
void TFrm_ReelforgeMain::BuildTreeEditors()
{
    EditorFrameHolder = new QWidget(this);
    EditorFrameHolder->setObjectName(QStringLiteral("EditorFrameHolder"));
    EditorFrameHolder->hide();
    frame_text_edit = new Tframe_text_edit(EditorFrameHolder);
    frame_choice_edit = new Tframe_choice_edit(EditorFrameHolder);
    frame_snaptext_edit = new Tframe_snaptext_edit(EditorFrameHolder);
    frame_list_template = new Tframe_list_template(EditorFrameHolder);
    frame_Thumbnail_settings = new Tframe_Thumbnail_settings(EditorFrameHolder);
    frm_outstream_properties = new Tfrm_outstream_properties(EditorFrameHolder);
    frame_inaudiostream_prop = new Tframe_inaudiostream_prop(EditorFrameHolder);
    // Direct children only: a frame's inner controls keep their own visibility and appear again
    // with the frame. An explicitly hidden frame also stays hidden when a parent is shown.
    for (QWidget* frame : EditorFrameHolder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        frame->hide();

    // The four callbacks capture a bare this, so they are valid only while the window lives.
    TVSegments->OnEditing = [this](const QModelIndex& Node) { return TVSegmentsEditing(Node); };
    TVSegments->OnCreateEditor = [this](const QModelIndex& Node, int Column) {
        return TVSegmentsCreateEditor(Node, Column);
    };
    TVSegments->OnEditorOpened = [this](const QModelIndex&) { TVSegmentsEditorOpened(); };
    TVSegments->OnEdited = [this](const QModelIndex& Node) { TVSegmentsEdited(Node); };
}

std::unique_ptr<IVTEditLink> TFrm_ReelforgeMain::TVSegmentsCreateEditor(const QModelIndex& Node,
                                                                        int)
{
    // The node alone decides the editor; the column is ignored. The caller owns the returned link.
    return CreateEditLink(SegmentsModel->EditorClass(Node), *this);
}

}  // namespace kf
