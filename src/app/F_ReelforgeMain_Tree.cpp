// The main window's side of the project tree: it makes the panel and is
// the host the panel asks for the project, the operation state, the
// preview and the dialogs.
#include <QMenu>
#include <QTabWidget>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/U_ExtensionFilter.h"
#include "app/core/adding_sources.h"
#include "app/core/event_sounds.h"
#include "app/frames/segments_model.h"
#include "app/tree/project_tree_panel.h"
#include "app/vt_edit_tree.h"
#include "input/preview.h"
#include "model/menu_templates.h"
#include "model/template_check.h"
#include "model/titlesets.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/utils.h"

namespace kf {

// MnuPriority->actions() returns the list as it stands now, so that menu must exist with its
// entries in place before this runs. Entries added later would not reach the panel.
void TFrm_ReelforgeMain::BuildTreeControls()
{
    ProjectTreePanel::TWindowParts parts;
    parts.Tabs = Tw_Segments;
    parts.Model = SegmentsModel;
    parts.ConvertButton = Btconvert;
    parts.AddTitle = ActAddSegment;
    parts.MergeFiles = ActAppendSegment;
    parts.AddStream = ActAddStream;
    parts.PreviewToggle = toggle_preview;
    parts.Priorities = MnuPriority->actions();
    parts.MainTexts = main_ts;
    parts.HtmlTexts = Htm_ts;
    parts.MenuTexts = Menu_ts;
    TreePanel = new ProjectTreePanel(*this, parts, this);
    // The tree belongs to the panel, so TVSegments can be set only once the panel exists, and the
    // connect below needs it.
    TVSegments = TreePanel->Tree();
    // A file's styles row opens the style editor (F_ReelforgeMain_Styles.cpp).
    connect(TVSegments, &QTreeView::clicked, this,
            &TFrm_ReelforgeMain::TVSegmentsStylesButtonClick);
}

// Splits a drop in two: subtitles aimed at a title that has a file are attached at once, the other
// names are queued for AddFiles. With one subtitle and two videos dropped on such a title, the
// subtitle joins it and only the two videos reach rest.
void TFrm_ReelforgeMain::TVSegmentsDropFiles(const QStringList& Names, const QModelIndex& DropRow,
                                             bool Above)
{
    if (Converting() || Names.isEmpty())
        return;
    // The drop is queued unsorted here: subtitles are not attached to the row's title, and DropRow
    // and Above are not kept with the names.
    if (m_addingFiles) {
        // The running batch takes them after its own.
        FPendingFiles << Names;
        return;
    }
    QStringList rest;
    const TSegmentNodeData* data = SegmentsModel->NodeData(DropRow);
    // first stays null when the row has no titleset or the titleset holds no file; the loop then
    // sends subtitles to rest like other names.
    Tinput_titleset* titleset = data ? data->titleset : nullptr;
    Tinput_file* first =
        titleset && titleset->FileSet().Count() > 0 ? titleset->FileSet().GetItem(0) : nullptr;
    for (const QString& name : Names) {
        if (first && FExtensionFilter.IsSupported(name, FileKinds({FK_SUBTITLE}))) {
            // A subtitle dropped on a title joins that title.
            if (AddSubtitleFile(*first, name)) {
                // The streams are rebuilt before the rows are refreshed, so that the rows can show
                // the new state.
                RebuildOutputStreams(*titleset, SourceDefaults());
                TreePanel->RefreshStreamNodes(titleset);
            }
            // Reached after a failed attach too, so that subtitle does not go on to rest.
            continue;
        }
        rest << name;
    }
    if (rest.isEmpty())
        return;
    // Queued first, because AddFiles is given only the row and the mode, not the names.
    FPendingFiles << rest;
    AddFiles(DropRow, Above ? amInsertBefore : amInsertAfter);
}

// ---- host ------------------------------------------------------------------------------------

Tinput_titlesets& TFrm_ReelforgeMain::Project()
{
    // Hands out a reference, so FProject must be set whenever the panel asks.
    return *FProject;
}

TReelforgeSettings& TFrm_ReelforgeMain::Settings()
{
    return *FSettings;
}

TMenu_Templates* TFrm_ReelforgeMain::MenuTemplates()
{
    return FTemplates.get();
}

int32_t TFrm_ReelforgeMain::InterfaceLcid() const
{
    return LanguageLcid();
}

QStringList TFrm_ReelforgeMain::VideoChoices(TVideoChoiceList List) const
{
    // VideoChoiceEntries is optional; when it is not set, VideoChoiceTexts supplies the list.
    return VideoChoiceEntries ? VideoChoiceEntries(List) : VideoChoiceTexts(List);
}

bool TFrm_ReelforgeMain::IsConverting() const
{
    return Converting();
}

int TFrm_ReelforgeMain::ConvertingTitleNumber() const
{
    // Zero stands for "no conversion running", whatever FCurrentTitle holds.
    return Converting() ? FCurrentTitle : 0;
}

bool TFrm_ReelforgeMain::IsAddingFiles() const
{
    return m_addingFiles;
}

void TFrm_ReelforgeMain::ShowPreview(uint8_t Mode)
{
    SetPreviewMode(Mode);
}

void TFrm_ReelforgeMain::PreviewTitle(Tinput_titleset* Titleset)
{
    // Null means "let go": the mode changes to the logo before the stack drops its titleset.
    if (!Titleset) {
        // The preview may read a titleset that goes now.
        SetPreviewMode(PM_LOGO);
        if (FPreviewStack)
            FPreviewStack->LoadTitleset(nullptr);
        return;
    }
    SetPreviewMode(PM_INPUT);
    // The thread starts only when the stack reports that the titleset was loaded.
    if (FPreviewStack && FPreviewStack->LoadTitleset(Titleset))
        FPreviewStack->StartThread();
}

bool TFrm_ReelforgeMain::PreviewOff() const
{
    return FPreviewDisabled;
}

TChapter_collection* TFrm_ReelforgeMain::PreviewedChapterList() const
{
    return PreviewedChapters();
}

void TFrm_ReelforgeMain::ChapterMarksChanged()
{
    RefreshChapterMarks();
}

bool TFrm_ReelforgeMain::ChapterStartAllowed(const Tinput_titleset& Titleset, int64_t Start)
{
    return ChapterStartFits(Titleset, Start);
}

void TFrm_ReelforgeMain::OpenPictureSettings(Tinput_titleset& Titleset)
{
    // The dialog is an optional hook; without one the request does nothing.
    if (OpenVideoParametersDialog)
        OpenVideoParametersDialog(Titleset);
}

void TFrm_ReelforgeMain::OpenTemplateStyles()
{
    // The result can be dropped: on success EditTemplateStyles itself switches the preview and
    // repaints the tree.
    EditTemplateStyles();
}

bool TFrm_ReelforgeMain::MenuTemplateUsable(const TMenu_Template& Chosen)
{
    // An empty text means the file has no problem; any other text is shown to the user as the
    // reason.
    const QString problem = MenuTemplateFileProblem(Chosen.FileName());
    if (problem.isEmpty())
        return true;
    FSounds->PlayEventSound(kSoundProblem, false);
    WideMessageBox(
        SafeFormat(main_ts->Translate(QStringLiteral("The menu template \"%s\" cannot be used: %s")),
                   {Chosen.GetLocalizedName(), problem}),
        Title, MB_OK | MB_ICONWARNING);
    return false;
}

void TFrm_ReelforgeMain::DropFiles(const QStringList& Names, const QModelIndex& DropRow, bool Above)
{
    TVSegmentsDropFiles(Names, DropRow, Above);
}

void TFrm_ReelforgeMain::TreeChanged()
{
    UpdateProjectSummary();
}

void TFrm_ReelforgeMain::RowMenuOpening()
{
    UpdateSourceActions();
}

void TFrm_ReelforgeMain::RemoveSelectedChapters()
{
    // The job reads the chapters while it runs.
    if (!Converting())
        ActRemoveChapterExecute();
}

}  // namespace kf
