// The main window opens the text style editor from the project tree: the
// template's menu-text styles (DVD options row 7, on a double click) and a
// subtitle file's styles (its styles row).
#include <QTreeView>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/dialogs/F_TypeSettings.h"
#include "app/frames/segments_model.h"
#include "model/base_streams.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"

namespace kf {

bool TFrm_ReelforgeMain::EditTemplateStyles()
{
    if (!Frm_TypeSettings || !FProject)
        return false;
    QString name = Menu_ts->Translate(QStringLiteral("title"));
    if (!Frm_TypeSettings->EditStyles(FProject->MenuTemplate().TypeSettings, name,
                                      FProject->Project_Name))
        return false;
    SetPreviewMode(PM_TEMPLATE);
    TVSegments->viewport()->update();
    return true;
}

bool TFrm_ReelforgeMain::EditFileStyles(TBase_av_file& File)
{
    if (!Frm_TypeSettings)
        return false;
    QString name;
    return Frm_TypeSettings->EditStyles(
        File.TypeSettings(), name,
        main_ts->Translate(QStringLiteral("Sample text for subtitle settings")));
}

bool TFrm_ReelforgeMain::TVSegmentsStylesButtonClick(const QModelIndex& Index)
{
    // Nothing changes while a conversion runs.
    if (Converting() || !SegmentsModel || !Index.isValid())
        return false;
    const TSegmentNode* node = SegmentsModel->Node(Index);
    if (!node || node->Kind != RK_FILE_INFO || !SegmentsModel->IsButtonRow(Index) ||
        !SegmentsModel->RowEnabled(Index) || !node->Data.file)
        return false;
    return EditFileStyles(*node->Data.file);
}

}  // namespace kf
