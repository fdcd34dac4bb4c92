// The project tree's rows below the roots: how many children a row has, what
// it shows (text, image, check box, enabled state, overlay, hint) and what a
// check does. Everything is read from the project when the view asks; a row
// keeps only its place (kind and number) and the references of its record.
#include <QApplication>
#include <QIcon>
#include <QMimeData>
#include <QStyle>
#include <array>

#include "app/C_TextStorage.h"
#include "app/U_VTEditors.h"
#include "app/frames/segments_model.h"
#include "app/html_text.h"
#include "app/video_choice_texts.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/shell_drop.h"
#include "foundation/utils.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"

namespace kf {

namespace {

// The order is the tree's order and also the row numbers: MakeChild indexes this table by row, and
// NodeOf for a customizer looks for RK_OPT_MENU_TEXTS at row 5. Moving an entry before it means
// changing that number too.
constexpr std::array<TSegmentRowKind, 8> kOptionRows = {
    RK_OPT_TEMPLATE,    RK_OPT_AUTO_PLAY,  RK_OPT_LOOP,      RK_OPT_SEQUENTIAL,
    RK_OPT_DIRECT_PLAY, RK_OPT_MENU_TEXTS, RK_OPT_DISC_NAME, RK_OPT_TEXT_STYLES,
};
// Same rule as for the option rows: the position is the row number. RefreshStreamNodes and the
// NodeOf lookups use 0 (title menu), 1 (menu texts), 2 (audio), 3 (subtitle), 4 (chapters) and 6
// (files) as plain numbers, so a reordered table silently sends them to the wrong row.
constexpr std::array<TSegmentRowKind, 7> kTitlesetRows = {
    RK_TS_TITLE_MENU, RK_TS_MENU_TEXTS, RK_TS_AUDIO, RK_TS_SUBTITLE,
    RK_TS_CHAPTERS,   RK_TS_VIDEO,      RK_TS_FILES,
};
// Resize and deinterlace have children of their own, one per segment of the file set; the first
// three are leaves.
constexpr std::array<TSegmentRowKind, 5> kPictureRows = {
    RK_PIC_RESOLUTION, RK_PIC_STANDARD, RK_PIC_SCREEN, RK_PIC_RESIZE, RK_PIC_DEINTERLACE,
};

// File info kinds (TBase_av_file::MapInfoRow).
constexpr int kInfoType = 0;
constexpr int kInfoFrameRate = 1;
constexpr int kInfoDuration = 2;
constexpr int kInfoScreen = 3;
constexpr int kInfoStyles = 4;
constexpr int kInfoStreamCount = 5;
// From this value up, an info row's Param means a stream: 100 is stream 0, 103 is stream 3.
// Smaller values are the fixed rows above, and MakeChild stores -1 when the row has no file.
constexpr int kInfoFirstStream = 100;
// Only so many stream rows of a file take an editor.
constexpr int kMaxEditedStreams = 50;

// Chapter start times are divided by this to get whole seconds.
constexpr int64_t kSecondUs = 1'000'000;

// Overlay name that RowOverlay returns for a text that is too large; an empty name means no
// overlay.
const QString kTextWarning = QStringLiteral("text_warning");
// The template description in the options hint may be wrapped at these characters.
const QString kBreakChars = QStringLiteral("\t !,-.;?");
constexpr int kDescriptionColumns = 60;

const QStringList& ResizeMethodNames()
{
    // RowText picks from this list with padding_method as the index, so its order has to follow
    // the values of that enum.
    return VideoChoiceTexts(TVideoChoiceList::ResizeMethods);
}

const TTextStorage& EnglishTexts()
{
    // Built on the first call and then shared. RowText falls back to it when MenuTexts is not set,
    // RowHint when HtmlTexts is not set.
    static const TTextStorage english(QStringLiteral("english"));
    return english;
}

bool IsCheckedStream(const TBase_stream& s)
{
    // A stream counts as checked when it has a place in the output: a destination from 1 to 254.
    // Zero, negative numbers and 255 up show an empty box even if the stream is neither
    // unsupported nor discarded.
    return !s.Unsupported && !s.Discard && s.dest_stream_index >= 1 && s.dest_stream_index <= 254;
}

bool IsGroupKind(TSegmentRowKind k)
{
    // A group row stands for a whole customizer group; its Param is the group's number in the
    // list.
    return k == RK_OPT_GROUP || k == RK_TS_GROUP;
}

bool IsMemberKind(TSegmentRowKind k)
{
    // A member row stands for one item inside a group; the group's number is in its parent's
    // Param, its own Param is the position in that group.
    return k == RK_OPT_GROUP_MEMBER || k == RK_TS_GROUP_MEMBER;
}

// The customizer list a menu-text row lists from.
TMenu_Customizers* CustomizersOf(const TSegmentNode* node)
{
    // Option rows read the project's list, titleset rows the list of their own titleset. Only Kind
    // and Data are used, so MakeChild can call this on a row that is not yet in the tree. The
    // result is null for other kinds and when the project or titleset is not set.
    switch (node->Kind) {
        case RK_OPT_MENU_TEXTS:
        case RK_OPT_GROUP:
        case RK_OPT_GROUP_MEMBER:
            return node->Data.project ? &node->Data.project->snaps() : nullptr;
        case RK_TS_MENU_TEXTS:
        case RK_TS_GROUP:
        case RK_TS_GROUP_MEMBER:
            return node->Data.titleset ? &node->Data.titleset->snaps() : nullptr;
        default:
            return nullptr;
    }
}

// Live lookups by the row's place: a record may outlive a rebuilt list, its
// place never points at a freed object.
TMenu_customizer* LiveCustomizer(const TSegmentNode* node)
{
    // Finds the item from the numbers kept in the row and not from Data.customizer, so the answer
    // follows the list as it is now. Kind, Param and Parent must be set before the call.
    TMenu_Customizers* list = CustomizersOf(node);
    if (!list)
        return nullptr;
    // Item 0 speaks for the whole group: its type and text decide how the group row looks.
    if (IsGroupKind(node->Kind))
        return list->GetGroupItem(node->Param, 0);
    // A member with Param 2 below a group with Param 1 is GetGroupItem(1, 2).
    if (IsMemberKind(node->Kind))
        return list->GetGroupItem(node->Parent->Param, node->Param);
    return nullptr;
}

TBase_av_file* LiveFile(const TSegmentNode* node)
{
    // An info row has no file number of its own, since its Param names the kind of information;
    // the number is taken from the file row above it.
    const TSegmentNode* fileRow = node->Kind == RK_FILE_INFO ? node->Parent : node;
    if (fileRow->Kind != RK_FILE || !fileRow->Data.titleset)
        return nullptr;
    Tinput_files& files = fileRow->Data.titleset->FileSet();
    // The place is checked against the present count, so a row left over from a longer list gives
    // null. The qualified GetItem picks the base class's version whatever Tinput_files declares
    // itself.
    return fileRow->Param < files.Count() ? files.TBase_av_files::GetItem(fileRow->Param) : nullptr;
}

TBase_stream* LiveInputStream(const TSegmentNode* node)
{
    // The fixed info rows and the -1 of a row without a file end here, so callers can use a null
    // result to tell them from stream rows.
    if (node->Kind != RK_FILE_INFO || node->Param < kInfoFirstStream)
        return nullptr;
    const TBase_av_file* f = LiveFile(node);
    const int n = node->Param - kInfoFirstStream;
    // Param 103 asks for stream 3, which exists only if the file has at least four streams now.
    return f && n < f->GetStreamCount() ? f->GetStream(n) : nullptr;
}

Tbase_output_stream* LiveOutputStream(const TSegmentNode* node)
{
    // Audio and subtitle rows are numbered separately, each from 0, so the kind must choose the
    // list before Param means anything.
    if ((node->Kind != RK_AUDIO_STREAM && node->Kind != RK_SUBTITLE_STREAM) || !node->Data.titleset)
        return nullptr;
    const TTitleset_output& out = node->Data.titleset->output();
    const Tbase_output_streams& list = node->Kind == RK_AUDIO_STREAM ? out.audio() : out.subtitle();
    return node->Param < list.Count() ? list.GetItem(node->Param) : nullptr;
}

Tchapter* LiveChapter(const TSegmentNode* node)
{
    // Works for a chapter row and for the text and thumbnail rows below it, which go through their
    // parent. The kind test after it makes the title menu's text and thumbnail rows give null,
    // since their parent is not a chapter.
    const TSegmentNode* row = node->Kind == RK_CHAPTER ? node : node->Parent;
    if (!row || row->Kind != RK_CHAPTER || !row->Data.titleset)
        return nullptr;
    TChapter_collection& chapters = row->Data.titleset->Chapters();
    return row->Param < chapters.Count() ? chapters.GetItem(row->Param) : nullptr;
}

TImageProcessing* SegmentSettings(const TSegmentNode* node)
{
    // Param is the segment's queue position. The pointer starts as null because the result of the
    // search is not looked at: a search that leaves it alone must still give null, which the
    // callers test for.
    TImageProcessing* settings = nullptr;
    if (node->Data.titleset)
        node->Data.titleset->img_processings().FindByQueuePos(node->Param, settings);
    return settings;
}

// The entry a title-menu or chapter detail row stands for.
TChapter_customizer* EntryOf(const TSegmentNode* node)
{
    // Lets the title menu and a chapter share the code for text, thumbnail, enabled state, overlay
    // and hint. The title menu's entry is part of the titleset; a chapter's is looked up again by
    // number and may be null.
    switch (node->Kind) {
        case RK_TITLE_MENU_TEXT:
        case RK_TITLE_MENU_THUMB:
            return node->Data.titleset ? &node->Data.titleset->title_menu() : nullptr;
        case RK_CHAPTER_TEXT:
        case RK_CHAPTER_THUMB:
            return LiveChapter(node);
        default:
            return nullptr;
    }
}

bool* OptionFlag(Tinput_titlesets* project, TSegmentRowKind kind)
{
    // Returns the address of the flag so that CheckState can read and SetCheck can write through
    // one mapping. A new option with a check box has to be added both here and in HasCheckBox,
    // because CheckState dereferences the result for any checkable kind it does not handle itself.
    if (!project)
        return nullptr;
    switch (kind) {
        case RK_OPT_AUTO_PLAY:
            return &project->auto_play;
        case RK_OPT_LOOP:
            return &project->loop_playback;
        case RK_OPT_SEQUENTIAL:
            return &project->sequential_play;
        case RK_OPT_DIRECT_PLAY:
            return &project->direct_tt_play;
        default:
            return nullptr;
    }
}

QString CustomizerImage(const TMenu_customizer* c)
{
    // Chooses by the item's original type, as EditorClass does, so the image and the kind of
    // editor go together.
    if (!c)
        return {};
    switch (c->original_type()) {
        case GT_TEXT: {
            // Text that belongs to the page itself (title, background, index) gets the plain text
            // image; text at any other location is shown as a button's text.
            const EMenuLocation l = c->Location();
            return l == ML_PAGE_TITLE || l == ML_PAGE_BACKGROUND || l == ML_PAGE_INDEX
                       ? QStringLiteral("Text_Zone")
                       : QStringLiteral("Button_Text_Zone");
        }
        case GT_VIDEO:
            return QStringLiteral("Video");
        case GT_AUDIO:
            return QStringLiteral("audio");
        case GT_BITMAP:
            return QStringLiteral("Image");
        default:
            return {};
    }
}

// A stand-in picture per image name until the tree has its own icons.
QIcon IconOf(const QString& name)
{
    // The names are compared letter for letter, case included, so a name returned by RowImage
    // needs the same spelling here: "audio" is lower case, "Video" is not. The table is built once
    // and searched from the top on each request.
    static const std::pair<const char*, QStyle::StandardPixmap> icons[] = {
        {"Menu", QStyle::SP_FileDialogDetailedView},
        {"TitleSet", QStyle::SP_MediaPlay},
        {"Converted", QStyle::SP_DialogApplyButton},
        {"Converting", QStyle::SP_BrowserReload},
        {"Template", QStyle::SP_FileDialogContentsView},
        {"Menu_Settings", QStyle::SP_FileDialogListView},
        {"Disc_title", QStyle::SP_DriveDVDIcon},
        {"Font", QStyle::SP_FileDialogInfoView},
        {"audio", QStyle::SP_MediaVolume},
        {"Subtitle", QStyle::SP_FileIcon},
        {"Chapter", QStyle::SP_ArrowRight},
        {"Video_Settings", QStyle::SP_ComputerIcon},
        {"Merged_Video", QStyle::SP_DirIcon},
        {"Video", QStyle::SP_MediaPlay},
        {"Image", QStyle::SP_FileIcon},
        {"Text_Zone", QStyle::SP_FileDialogDetailedView},
        {"Button_Text_Zone", QStyle::SP_DialogOkButton},
    };
    for (const auto& [n, pixmap] : icons)
        if (name == QLatin1String(n))
            return QApplication::style()->standardIcon(pixmap);
    // An unlisted or empty name gives a null icon, and the row is drawn without one.
    return {};
}

QString Counted(int count, const char* one, const char* many, const QString& format,
                const std::function<QString(const QString&)>& tr)
{
    // The format and the word are translated separately, then joined; the format must take the
    // number first and the word second. The singular also serves for zero: 0 gives "Audio (0
    // stream)", 3 gives "Audio (3 streams)".
    return SafeFormat(tr(format), {count, tr(QString::fromLatin1(count <= 1 ? one : many))});
}

}  // namespace

// ---- structure ---------------------------------------------------------------------------

int TSegmentsModel::ChildCount(const TSegmentNode* node) const
{
    // Tells how many rows MakeChildren and ReinitChildren will ask MakeChild for, so a kind given
    // children here needs a matching case there. The cases further down use t without a test; they
    // rest on the titleset root, which reports no children when it has no titleset.
    const TSegmentNodeData& d = node->Data;
    Tinput_titleset* t = d.titleset;
    switch (node->Kind) {
        case RK_OPTIONS_ROOT:
            return d.project ? int(kOptionRows.size()) : 0;
        case RK_TITLESET_ROOT:
            return t ? int(kTitlesetRows.size()) : 0;
        case RK_OPT_MENU_TEXTS:
        case RK_TS_MENU_TEXTS: {
            TMenu_Customizers* list = CustomizersOf(node);
            return list ? list->GetGroupCount() : 0;
        }
        case RK_OPT_GROUP:
        case RK_TS_GROUP: {
            // A group with a single item gets no member rows: the group row itself stands for the
            // item. Size 3 gives 3 children, size 1 gives 0. NodeOf for a customizer follows the
            // same rule and has to change together with this one.
            const int size = CustomizersOf(node)->GetGroupSize(node->Param);
            return size > 1 ? size : 0;
        }
        case RK_TS_TITLE_MENU:
        case RK_CHAPTER:
            // Row 0 is the text, row 1 the thumbnail.
            return 2;
        case RK_TS_AUDIO:
            return t->output().audio().Count();
        case RK_TS_SUBTITLE:
            return t->output().subtitle().Count();
        case RK_TS_CHAPTERS:
            return t->Chapters().Count();
        case RK_TS_VIDEO:
            return int(kPictureRows.size());
        case RK_TS_FILES:
            return t->FileSet().Count();
        case RK_PIC_RESIZE:
        case RK_PIC_DEINTERLACE:
            // One row per segment; the row number doubles as the queue position that
            // SegmentSettings searches for.
            return t->FileSet().GetSegmentCount();
        case RK_FILE: {
            const TBase_av_file* f = LiveFile(node);
            return f ? f->GetInfoRowCount() : 0;
        }
        default:
            return 0;
    }
}

std::unique_ptr<TSegmentNode> TSegmentsModel::MakeChild(TSegmentNode* parent, int row) const
{
    // Builds the row without telling the view; the caller adds it to the tree and sends any
    // signals. Project and titleset are inherited from the parent, so the parent's Data must be
    // right before its children are made.
    auto child = std::make_unique<TSegmentNode>();
    child->Parent = parent;
    // The row number is the default for Param. Chapter details and file info rows replace it
    // below.
    child->Param = row;
    TSegmentNodeData& d = child->Data;
    d.project = parent->Data.project;
    d.titleset = parent->Data.titleset;
    Tinput_titleset* t = d.titleset;
    switch (parent->Kind) {
        case RK_OPTIONS_ROOT:
            child->Kind = kOptionRows[size_t(row)];
            break;
        case RK_TITLESET_ROOT:
            child->Kind = kTitlesetRows[size_t(row)];
            // The references stored here let the rows below and other users reach the record
            // directly. The files row carries the video output list, and NodeOf for a stream list
            // leads from that list back to the files row.
            if (child->Kind == RK_TS_TITLE_MENU)
                d.customizer = &t->title_menu();
            else if (child->Kind == RK_TS_AUDIO)
                d.stream_list = &t->output().audio();
            else if (child->Kind == RK_TS_SUBTITLE)
                d.stream_list = &t->output().subtitle();
            else if (child->Kind == RK_TS_FILES)
                d.stream_list = &t->output().video();
            break;
        case RK_OPT_MENU_TEXTS:
        case RK_TS_MENU_TEXTS:
            // The kind is set before LiveCustomizer is called, as the lookup decides by kind; with
            // the kind still unset it would find nothing. The same order holds for the stream,
            // chapter and file rows below.
            child->Kind = parent->Kind == RK_OPT_MENU_TEXTS ? RK_OPT_GROUP : RK_TS_GROUP;
            d.customizer = LiveCustomizer(child.get());
            break;
        case RK_OPT_GROUP:
        case RK_TS_GROUP:
            child->Kind = parent->Kind == RK_OPT_GROUP ? RK_OPT_GROUP_MEMBER : RK_TS_GROUP_MEMBER;
            d.customizer = LiveCustomizer(child.get());
            break;
        case RK_TS_TITLE_MENU:
            child->Kind = row == 0 ? RK_TITLE_MENU_TEXT : RK_TITLE_MENU_THUMB;
            d.customizer = &t->title_menu();
            break;
        case RK_TS_AUDIO:
        case RK_TS_SUBTITLE:
            child->Kind = parent->Kind == RK_TS_AUDIO ? RK_AUDIO_STREAM : RK_SUBTITLE_STREAM;
            // Taken from the audio or subtitle row above, which got the right list when it was
            // made.
            d.stream_list = parent->Data.stream_list;
            d.output_stream = LiveOutputStream(child.get());
            break;
        case RK_TS_CHAPTERS:
            child->Kind = RK_CHAPTER;
            d.chapter = LiveChapter(child.get());
            // A chapter is a customizer as well, so both references name the same object.
            d.customizer = d.chapter;
            break;
        case RK_CHAPTER:
            child->Kind = row == 0 ? RK_CHAPTER_TEXT : RK_CHAPTER_THUMB;
            child->Param = parent->Param;  // the chapter's number; the row tells text or thumbnail
            d.chapter = parent->Data.chapter;
            d.customizer = d.chapter;
            break;
        case RK_TS_VIDEO:
            child->Kind = kPictureRows[size_t(row)];
            break;
        case RK_PIC_RESIZE:
            child->Kind = RK_PIC_RESIZE_SEGMENT;
            break;
        case RK_PIC_DEINTERLACE:
            child->Kind = RK_PIC_DEINTERLACE_SEGMENT;
            break;
        case RK_TS_FILES:
            child->Kind = RK_FILE;
            d.file = LiveFile(child.get());
            break;
        case RK_FILE:
            child->Kind = RK_FILE_INFO;
            d.file = parent->Data.file;
            // The file decides which information stands at which row, so the visible row is
            // translated into an info kind or a stream number. This must come before the next
            // step, which reads Param to find the stream.
            child->Param = d.file ? d.file->MapInfoRow(row) : -1;
            // Stays null for the fixed info rows, and for a stream whose object is not a
            // Tinput_stream.
            d.input_stream = dynamic_cast<Tinput_stream*>(LiveInputStream(child.get()));
            break;
        default:
            break;
    }
    return child;
}

void TSegmentsModel::MakeChildren(TSegmentNode* node) const
{
    // Children are made once, on demand. The flag is separate from the list because a row may have
    // no children at all, and it would otherwise be counted again at each request.
    if (node->ChildrenMade)
        return;
    node->ChildrenMade = true;
    const int count = ChildCount(node);
    // Rows are added in order, so a child's position in Children is its row number; RelinkChildren
    // relies on this. No insert signals are sent here, unlike in ReinitChildren.
    node->Children.reserve(size_t(count));
    for (int row = 0; row < count; ++row)
        node->Children.push_back(MakeChild(node, row));
}

QModelIndex TSegmentsModel::IndexOf(const TSegmentNode* node) const
{
    if (!node)
        return {};
    // The index carries the address of the node. It is therefore valid only as long as the node
    // lives, which is why rows must be removed between beginRemoveRows and endRemoveRows: Qt then
    // drops the persistent indexes to them.
    return createIndex(RowOf(node), 0, const_cast<TSegmentNode*>(node));
}

void TSegmentsModel::ReinitChildren(const QModelIndex& index)
{
    // Throws away the rows below the index and makes them again from the project as it is now. Any
    // deeper rows go too, and with them what the view kept for them, such as selection and open
    // branches. RelinkChildren is the gentler way when the rows themselves stay the same.
    TSegmentNode* node = Node(index);
    if (!node)
        return;
    // Qt takes the first and last row inclusively, so an empty list has no valid range and must
    // send no signal.
    if (!node->Children.empty()) {
        beginRemoveRows(index, 0, int(node->Children.size()) - 1);
        node->Children.clear();
        endRemoveRows();
    }
    // Set even if the children were never asked for, so that MakeChildren does not add a second
    // set after this one.
    node->ChildrenMade = true;
    // Counted after the old rows are gone, because the number may have changed. With 4 children
    // the announced range is 0 to 3; with none, nothing is announced.
    const int count = ChildCount(node);
    if (count > 0) {
        beginInsertRows(index, 0, count - 1);
        for (int row = 0; row < count; ++row)
            node->Children.push_back(MakeChild(node, row));
        endInsertRows();
    }
    // The row's own text can depend on its children, as in "Audio (3 streams)", so it is drawn
    // again as well.
    Q_EMIT dataChanged(index, index);
}

void TSegmentsModel::RelinkChildren(const QModelIndex& index)
{
    // Renews the references in the rows already made while keeping the nodes, so indexes,
    // selection and open branches survive. No row is added or removed: if the number of records
    // has changed, ReinitChildren is the one to use.
    TSegmentNode* node = Node(index);
    if (!node || node->Children.empty())
        return;
    // Each made row takes the record a new row at its place would get; rows
    // further down follow their parent.
    std::function<void(TSegmentNode*)> relink = [&](TSegmentNode* parent) {
        for (size_t row = 0; row < parent->Children.size(); ++row) {
            TSegmentNode* child = parent->Children[row].get();
            // The new row is temporary and only its Data is kept; Kind, Param and the children of
            // the existing node stay. The parent has to be done before its children, since
            // MakeChild copies project, titleset and list references from it.
            child->Data = MakeChild(parent, int(row))->Data;
            relink(child);
        }
    };
    relink(node);
    Q_EMIT dataChanged(Child(index, 0), Child(index, int(node->Children.size()) - 1));
}

void TSegmentsModel::RefreshStreamNodes(const Tinput_titleset* titleset)
{
    // Called after a stream was switched on or off. If the titleset is not in the tree, or its
    // rows were never made, there is nothing to update: rows made later read the new state anyway.
    const QModelIndex root = RootOf(titleset);
    TSegmentNode* node = Node(root);
    if (!node || !node->ChildrenMade)
        return;
    // The lists were built again: their rows are made again.
    ReinitChildren(Child(root, 2));
    // Rows 2 and 3 are audio and subtitle in kTitlesetRows, row 6 below is the file set.
    ReinitChildren(Child(root, 3));
    // The stream check boxes of the files.
    const QModelIndex files = Child(root, 6);
    // The input files did not change, so their rows stay and are only drawn again. One signal
    // covers a file's rows from first to last; a file whose rows are not made yet is passed over.
    for (const auto& fileRow : Node(files)->Children)
        if (!fileRow->Children.empty())
            Q_EMIT dataChanged(IndexOf(fileRow->Children.front().get()),
                               IndexOf(fileRow->Children.back().get()),
                               {Qt::DisplayRole, Qt::CheckStateRole, RowEnabledRole});
    Q_EMIT dataChanged(files, files);
}

void TSegmentsModel::RefreshStates()
{
    // Walks through the rows that exist and makes no new ones. Each parent sends one signal for
    // its whole range of children, then the walk goes down into them. It is a std::function
    // because a lambda cannot name itself.
    std::function<void(TSegmentNode*)> walk = [&](TSegmentNode* node) {
        if (node->Children.empty())
            return;
        Q_EMIT dataChanged(IndexOf(node->Children.front().get()),
                           IndexOf(node->Children.back().get()),
                           {Qt::DisplayRole, Qt::CheckStateRole, RowEnabledRole, OverlayRole});
        for (const auto& c : node->Children)
            walk(c.get());
    };
    for (const auto& root : m_roots)
        walk(root.get());
    // The walk announces only rows below a root; the roots themselves are left to this call.
    RefreshRoots();
}

// ---- finding rows -------------------------------------------------------------------------

QModelIndex TSegmentsModel::NodeOf(const Tinput_titleset* titleset) const
{
    return RootOf(titleset);
}

QModelIndex TSegmentsModel::NodeOf(const TMenu_customizer* customizer) const
{
    // Searches by address, first in the options' menu texts, then titleset by titleset: title
    // menu, menu texts, chapters. An object found nowhere gives an invalid index.
    if (!customizer || !m_project)
        return {};
    // A customizer among a list's groups: its group row, or its member row.
    auto inGroups = [this](const QModelIndex& listRow, TMenu_Customizers& list,
                           const TMenu_customizer* c) -> QModelIndex {
        for (int g = 0; g < list.GetGroupCount(); ++g)
            for (int i = 0; i < list.GetGroupSize(g); ++i)
                if (list.GetGroupItem(g, i) == c) {
                    // Mirrors ChildCount: the item of a one-item group is shown by the group row,
                    // so there is no member row to return. Item 2 of a group of 3 gives member row
                    // 2.
                    const QModelIndex group = Child(listRow, g);
                    return list.GetGroupSize(g) > 1 ? Child(group, i) : group;
                }
        return {};
    };
    if (RootCount() > 0) {
        // Root 0 is the options root, and its row 5 is RK_OPT_MENU_TEXTS.
        if (QModelIndex at = inGroups(Child(RootIndex(0), 5), m_project->snaps(), customizer);
            at.isValid())
            return at;
    }
    // Titlesets start at root 1. The child numbers used below are positions in kTitlesetRows.
    for (int row = 1; row < RootCount(); ++row) {
        Tinput_titleset* t = m_roots[size_t(row)]->Data.titleset;
        if (!t)
            continue;
        const QModelIndex root = RootIndex(row);
        if (customizer == &t->title_menu())
            return Child(root, 0);
        if (QModelIndex at = inGroups(Child(root, 1), t->snaps(), customizer); at.isValid())
            return at;
        for (int c = 0; c < t->Chapters().Count(); ++c)
            if (t->Chapters().GetItem(c) == customizer)
                return Child(Child(root, 4), c);
    }
    return {};
}

QModelIndex TSegmentsModel::NodeOf(const Tbase_output_streams* list) const
{
    // The list is recognised by its address, not its contents. The test for null is part of the
    // loop condition, so a null list goes straight to the invalid index.
    for (int row = 1; row < RootCount() && list; ++row) {
        Tinput_titleset* t = m_roots[size_t(row)]->Data.titleset;
        if (!t)
            continue;
        if (list == &t->output().audio())
            return Child(RootIndex(row), 2);
        if (list == &t->output().subtitle())
            return Child(RootIndex(row), 3);
        // The video list is shown by the files row, matching the reference MakeChild stores there.
        if (list == &t->output().video())
            return Child(RootIndex(row), 6);
    }
    return {};
}

QModelIndex TSegmentsModel::NodeOf(const Tbase_output_stream* stream) const
{
    if (!stream)
        return {};
    const Tbase_output_streams* list = stream->List();
    const QModelIndex listRow = NodeOf(list);
    // Row 6 is the files row. Its children are input files and not output streams, so the stream's
    // number would point at an unrelated row.
    if (!listRow.isValid() || listRow.row() == 6)
        return {};
    return Child(listRow, stream->Index());
}

QModelIndex TSegmentsModel::NodeOf(const TBase_stream* stream) const
{
    if (!stream)
        return {};
    // Finds the titleset that holds the owner file, then the file's row, then the stream's place
    // among its info rows.
    const TBase_av_file* file = stream->GetOwnerFile();
    for (int row = 1; row < RootCount() && file; ++row) {
        Tinput_titleset* t = m_roots[size_t(row)]->Data.titleset;
        if (!t)
            continue;
        for (int f = 0; f < t->FileSet().Count(); ++f) {
            if (t->FileSet().TBase_av_files::GetItem(f) != file)
                continue;
            const QModelIndex fileRow = Child(Child(RootIndex(row), 6), f);
            // The stream rows are taken to be the last ones of a file. With 9 info rows and 3
            // streams, stream 1 is at row 9 - 3 + 1 = 7.
            for (int k = 0; k < file->GetStreamCount(); ++k)
                if (file->GetStream(k) == stream)
                    return Child(fileRow, file->GetInfoRowCount() - file->GetStreamCount() + k);
        }
    }
    return {};
}

// ---- what a row shows ------------------------------------------------------------------

TSegmentRowKind TSegmentsModel::Kind(const QModelIndex& index) const
{
    const TSegmentNode* node = Node(index);
    // An index without a node also reports RK_OPTIONS_ROOT, so callers must check validity first
    // if the difference matters, as canDropMimeData does for its parent.
    return node ? node->Kind : RK_OPTIONS_ROOT;
}

QString TSegmentsModel::RowText(const QModelIndex& index) const
{
    // Builds the text anew at each call, looking the record up by the row's place. If the record
    // is gone, most of the cases give an empty text, so a view that asks between a change and its
    // refresh still gets an answer.
    const TSegmentNode* node = Node(index);
    if (!node)
        return {};
    if (!node->Parent)
        return RootText(index.row());
    const TSegmentNodeData& d = node->Data;
    Tinput_titleset* t = d.titleset;
    auto tr = [this](const QString& s) { return Tr(s); };
    // Texts about menu items use their own storage, the others go through Tr; English is used when
    // none was given.
    const TTextStorage& menuTs = MenuTexts ? *MenuTexts : EnglishTexts();
    switch (node->Kind) {
        case RK_OPT_TEMPLATE: {
            const TMenu_Template& tpl = d.project->MenuTemplate();
            if (tpl.IsEmpty())
                return Tr(QStringLiteral("No template found"));
            return SafeFormat(Tr(QStringLiteral("Template : \"%s\"")), {tpl.GetLocalizedName()});
        }
        case RK_OPT_AUTO_PLAY:
            return Tr(QStringLiteral("Play video automatically (skip menu)"));
        case RK_OPT_LOOP:
            return Tr(QStringLiteral("Loop Playback"));
        case RK_OPT_SEQUENTIAL:
            return Tr(QStringLiteral("Play videos one after the other"));
        case RK_OPT_DIRECT_PLAY:
            return Tr(QStringLiteral("Skip root menu"));
        case RK_OPT_MENU_TEXTS:
            return Tr(QStringLiteral("Title Menu parameters"));
        case RK_OPT_DISC_NAME:
            return SafeFormat(Tr(QStringLiteral("Disc name - \"%s\"")), {d.project->Project_Name});
        case RK_OPT_TEXT_STYLES:
            return Tr(QStringLiteral("Menu text style editor"));
        case RK_TS_TITLE_MENU:
            return Tr(QStringLiteral("In title menu"));
        case RK_TS_MENU_TEXTS:
            return Tr(QStringLiteral("Menu parameters"));
        case RK_TS_AUDIO:
            return Counted(t->output().audio().Count(), "stream", "streams",
                           QStringLiteral("Audio (%d %s)"), tr);
        case RK_TS_SUBTITLE:
            return Counted(t->output().subtitle().Count(), "stream", "streams",
                           QStringLiteral("Subtitle (%d %s)"), tr);
        case RK_TS_CHAPTERS:
            return Counted(t->Chapters().Count(), "entry", "entries",
                           QStringLiteral("Chapter (%d %s)"), tr);
        case RK_TS_VIDEO:
            return Tr(QStringLiteral("Video"));
        case RK_TS_FILES:
            return Counted(t->FileSet().Count(), "file", "files",
                           QStringLiteral("File set (%d %s)"), tr);
        case RK_OPT_GROUP:
        case RK_TS_GROUP:
        case RK_OPT_GROUP_MEMBER:
        case RK_TS_GROUP_MEMBER: {
            // True for a group row that has member rows below it, so the text can speak for
            // several items. A one-item group is described like a single item.
            const bool several = IsGroupKind(node->Kind) && ChildCount(node) > 0;
            return MenuItemNodeText(LiveCustomizer(node), several, menuTs);
        }
        case RK_TITLE_MENU_TEXT:
            return SafeFormat(menuTs.Translate(QStringLiteral("text: %s")),
                              {t->title_menu().text_label()});
        case RK_CHAPTER_TEXT: {
            const Tchapter* c = LiveChapter(node);
            // Without a live chapter the label is empty but the leading "text:" stays.
            return SafeFormat(menuTs.Translate(QStringLiteral("text: %s")),
                              {c ? c->GetLabelText() : QString()});
        }
        case RK_TITLE_MENU_THUMB:
        case RK_CHAPTER_THUMB: {
            const TChapter_customizer* entry = EntryOf(node);
            return menuTs.Translate(QStringLiteral("thumbnail:")) + QLatin1Char(' ') +
                   (entry ? DescribeThumbnail(*entry, menuTs) : QString());
        }
        case RK_AUDIO_STREAM: {
            const Tbase_output_stream* s = LiveOutputStream(node);
            return s ? SafeFormat(Tr(QStringLiteral("%s - Title in menu: \"%s\"")),
                                  {s->GetDescription(), s->thumb_label})
                     : QString();
        }
        case RK_SUBTITLE_STREAM: {
            const Tbase_output_stream* s = LiveOutputStream(node);
            return s ? SafeFormat(Tr(QStringLiteral("%s subtitle - Title in menu: \"%s\"")),
                                  {s->language, s->thumb_label})
                     : QString();
        }
        case RK_CHAPTER: {
            const Tchapter* c = LiveChapter(node);
            if (!c)
                return Tr(QStringLiteral("Index error..."));
            // Whole seconds, rounded down, then split into minutes and seconds. Row 2 with a start
            // of 125,000,000 is chapter 3 at 2 minutes and 5 seconds. Minutes are not turned into
            // hours: 4000 seconds give 66 and 40.
            const int64_t seconds = c->start_pts() / kSecondUs;
            return SafeFormat(QStringLiteral("#%.2d - %d:%.2d"),
                              {node->Param + 1, seconds / 60, seconds % 60});
        }
        case RK_PIC_RESOLUTION:
            return SafeFormat(
                Tr(QStringLiteral("Resolution: %s (%dx%d)")),
                {t->GetOutputResolutionName(), t->GetOutputWidth(), t->GetOutputHeight()});
        case RK_PIC_STANDARD:
            return SafeFormat(Tr(QStringLiteral("Standard: %s")), {t->GetTvStandardName()});
        case RK_PIC_SCREEN:
            return Tr(t->IsWide() ? QStringLiteral("TV Screen: 16:9 (WideScreen)")
                                  : QStringLiteral("TV Screen: 4:3"));
        case RK_PIC_RESIZE:
            return Tr(QStringLiteral("Video resize method"));
        case RK_PIC_DEINTERLACE:
            return Tr(QStringLiteral("Deinterlace"));
        case RK_PIC_RESIZE_SEGMENT: {
            const TImageProcessing* p = SegmentSettings(node);
            QString method;
            // User settings are spelled out with their crop and bar sizes; any other method is
            // shown by its name in the list. A segment without settings shows the first name, and
            // a value outside the list gives an empty one.
            if (p && p->padding_method == IPM_USER)
                method =
                    SafeFormat(Tr(QStringLiteral("User settings: source crop(%d,%d,%d,%d), black "
                                                 "bars(%d,%d,%d,%d) (left,top,right,bottom)")),
                               {p->crop_left, p->crop_top, p->crop_right, p->crop_bottom,
                                p->pad_left, p->pad_top, p->pad_right, p->pad_bottom});
            else
                method = Tr(ResizeMethodNames().value(p ? int(p->padding_method) : 0));
            return QString::number(node->Param + 1) + QStringLiteral(" - ") + method;
        }
        case RK_PIC_DEINTERLACE_SEGMENT:
            return QString::number(node->Param + 1) + QStringLiteral(" - ") +
                   Tr(QStringLiteral("Deinterlace source"));
        case RK_FILE: {
            const TBase_av_file* f = LiveFile(node);
            if (!f)
                return {};
            // Two different numbers are shown: Param is the place in the file list, Queue_Pos the
            // place in the playing order, both counted from 0 and shown from 1. The first file
            // with Queue_Pos 2 is "File #1 (Play #3)".
            const QString play =
                f->Queue_Pos == 0 ? Tr(QStringLiteral("Play first"))
                                  : SafeFormat(Tr(QStringLiteral("Play #%d")), {f->Queue_Pos + 1});
            return SafeFormat(Tr(QStringLiteral("File #%d (%s): \"%s\"")),
                              {node->Param + 1, play, WideExtractFileName(f->file_name)});
        }
        case RK_FILE_INFO: {
            const TBase_av_file* f = LiveFile(node);
            if (!f)
                return {};
            // The fixed kinds return from inside the switch; any other value goes on to the stream
            // lookup below.
            switch (node->Param) {
                case kInfoType:
                    return SafeFormat(Tr(QStringLiteral("Input file type: %s")),
                                      {f->GetInfoText(kInfoType)});
                case kInfoFrameRate:
                    return SafeFormat(Tr(QStringLiteral("Estimated framerate: %s")),
                                      {f->GetInfoText(kInfoFrameRate)});
                case kInfoDuration:
                    return SafeFormat(Tr(QStringLiteral("Duration: %s")),
                                      {f->GetInfoText(kInfoDuration)});
                case kInfoScreen:
                    return SafeFormat(Tr(QStringLiteral("TV Screen: %s")),
                                      {f->GetInfoText(kInfoScreen)});
                case kInfoStyles:
                    return Tr(QStringLiteral("Subtitle text style editor"));
                case kInfoStreamCount:
                    return SafeFormat(Tr(QStringLiteral("Stream count: %s")),
                                      {f->GetInfoText(kInfoStreamCount)}) +
                           QLatin1Char(' ') +
                           Tr(QStringLiteral(
                               "(click once on a selected stream to change its offset)"));
                default:
                    break;
            }
            const TBase_stream* s = LiveInputStream(node);
            if (!s)
                return {};
            const int number = node->Param - kInfoFirstStream;
            const int kind = s->GetStreamType();
            // A stream that is neither video, audio nor subtitle is listed without an offset and
            // marked as discarded.
            if (kind != kStreamKindVideo && kind != kStreamKindAudio && kind != kStreamKindSubtitle)
                return SafeFormat(Tr(QStringLiteral("#%d - %s {discarded}")),
                                  {number, s->description});
            // The stream is numbered from 0 here, unlike files and chapters. The offset comes from
            // the file, which is asked with the full Param, still including the 100.
            QString text = SafeFormat(Tr(QStringLiteral("#%d - %s, Offset %s ms")),
                                      {number, s->description, f->GetInfoText(node->Param)});
            if (s->Copy)
                text += Tr(QStringLiteral(" {raw copy}"));
            // Only a Tinput_stream has the boost settings, hence the cast. A tenth of the stored
            // gain is shown as dB: 120 gives 12dB.
            if (const auto* in = dynamic_cast<const Tinput_stream*>(s); in && in->compress_audio)
                text += SafeFormat(Tr(QStringLiteral(" {audio boost: %ddB}")),
                                   {in->compress_audio_maxgain / 10});
            return text;
        }
        default:
            return {};
    }
}

QString TSegmentsModel::RowImage(const QModelIndex& index) const
{
    const TSegmentNode* node = Node(index);
    if (!node)
        return {};
    switch (node->Kind) {
        case RK_OPTIONS_ROOT:
            return RootImage(index.row());
        case RK_TITLESET_ROOT: {
            // Titles are counted from 1 like the titleset roots, and 0 means no conversion. With
            // title 2 in work, root 1 is shown as converted, root 2 as converting, and root 3
            // keeps its usual image.
            const int converting = ConvertingTitle ? ConvertingTitle() : 0;
            if (converting > 0 && index.row() < converting)
                return QStringLiteral("Converted");
            if (converting > 0 && index.row() == converting)
                return QStringLiteral("Converting");
            return RootImage(index.row());
        }
        case RK_OPT_TEMPLATE:
            return QStringLiteral("Template");
        case RK_OPT_MENU_TEXTS:
        case RK_TS_MENU_TEXTS:
            return QStringLiteral("Menu_Settings");
        case RK_OPT_DISC_NAME:
            return QStringLiteral("Disc_title");
        case RK_OPT_TEXT_STYLES:
            return QStringLiteral("Font");
        case RK_TS_TITLE_MENU:
            return QStringLiteral("Menu");
        case RK_TS_AUDIO:
        case RK_AUDIO_STREAM:
            return QStringLiteral("audio");
        case RK_TS_SUBTITLE:
        case RK_SUBTITLE_STREAM:
            return QStringLiteral("Subtitle");
        case RK_TS_CHAPTERS:
        case RK_CHAPTER:
            return QStringLiteral("Chapter");
        case RK_TS_VIDEO:
            return QStringLiteral("Video_Settings");
        case RK_TS_FILES:
            return QStringLiteral("Merged_Video");
        case RK_OPT_GROUP:
        case RK_TS_GROUP:
        case RK_OPT_GROUP_MEMBER:
        case RK_TS_GROUP_MEMBER:
            return CustomizerImage(LiveCustomizer(node));
        case RK_TITLE_MENU_TEXT:
        case RK_CHAPTER_TEXT:
            return QStringLiteral("Button_Text_Zone");
        case RK_TITLE_MENU_THUMB:
        case RK_CHAPTER_THUMB:
            return QStringLiteral("Image");
        case RK_FILE: {
            const TBase_av_file* f = LiveFile(node);
            if (!f)
                return {};
            if (f->av_file_type == AVF_AUDIO)
                return QStringLiteral("audio");
            if (f->av_file_type == AVF_SUBTITLE)
                return QStringLiteral("Subtitle");
            return QStringLiteral("Video");
        }
        case RK_FILE_INFO:
            // Of a file's info rows only the style editor has an image.
            return node->Param == kInfoStyles ? QStringLiteral("Font") : QString();
        default:
            return {};
    }
}

bool TSegmentsModel::RowEnabled(const QModelIndex& index) const
{
    // Decides how the row is drawn and nothing else: flags does not ask it, so a row reported as
    // disabled can still be selected.
    const TSegmentNode* node = Node(index);
    if (!node)
        return false;
    const TSegmentNodeData& d = node->Data;
    switch (node->Kind) {
        case RK_OPT_TEMPLATE:
        case RK_OPT_TEXT_STYLES:
            // Without a callback the templates count as not available.
            return TemplatesAvailable && TemplatesAvailable();
        case RK_OPT_AUTO_PLAY:
            // Starting the video at once is offered only if the template has a title menu scene;
            // skipping the root menu below needs a root scene in the same way.
            return d.project->MenuTemplate().pages.CountScenesOfStyle(MNUS_TITLE) > 0;
        case RK_OPT_DIRECT_PLAY:
            return d.project->MenuTemplate().pages.CountScenesOfStyle(MNUS_ROOT) > 0;
        case RK_OPT_MENU_TEXTS:
            return d.project->snaps().Count() > 0;
        case RK_TS_MENU_TEXTS:
            return ChildCount(node) > 0;
        case RK_TITLE_MENU_TEXT:
        case RK_CHAPTER_TEXT: {
            const TChapter_customizer* e = EntryOf(node);
            // A missing entry counts as disabled, and so does one that has no text; thumbnails
            // follow the same rule with have_bg.
            return e && e->have_text;
        }
        case RK_TITLE_MENU_THUMB:
        case RK_CHAPTER_THUMB: {
            const TChapter_customizer* e = EntryOf(node);
            return e && e->have_bg;
        }
        case RK_FILE_INFO: {
            if (node->Param == kInfoStyles) {
                const TBase_av_file* f = LiveFile(node);
                return f && f->TypeSettings().Count() > 0;
            }
            const TBase_stream* s = LiveInputStream(node);
            // Rows without a stream, such as type or duration, are enabled. Only a stream marked
            // as unsupported is drawn as disabled.
            return !s || !s->Unsupported;
        }
        default:
            return true;
    }
}

QString TSegmentsModel::RowOverlay(const QModelIndex& index) const
{
    const TSegmentNode* node = Node(index);
    if (!node)
        return {};
    // Gives a warning where a menu text does not fit; the kinds not listed below never get one.
    bool tooLong = false;
    switch (node->Kind) {
        case RK_OPT_GROUP:
        case RK_TS_GROUP: {
            TMenu_Customizers* list = CustomizersOf(node);
            // A group warns if any of its items is too large, so the problem can be seen while the
            // group is closed. The loop stops at the first one found.
            for (int i = 0; i < list->GetGroupSize(node->Param) && !tooLong; ++i)
                tooLong = list->GetGroupItem(node->Param, i)->IsTextTooLarge();
            break;
        }
        case RK_OPT_GROUP_MEMBER:
        case RK_TS_GROUP_MEMBER: {
            const TMenu_customizer* c = LiveCustomizer(node);
            tooLong = c && c->IsTextTooLarge();
            break;
        }
        case RK_TITLE_MENU_TEXT:
        case RK_CHAPTER_TEXT: {
            const TChapter_customizer* e = EntryOf(node);
            tooLong = e && e->IsTextTooLarge();
            break;
        }
        default:
            break;
    }
    return tooLong ? kTextWarning : QString();
}

bool TSegmentsModel::HasCheckBox(const QModelIndex& index) const
{
    const TSegmentNode* node = Node(index);
    if (!node)
        return false;
    // CheckState, flags and setData all ask here first, so this list alone decides which rows can
    // be checked.
    switch (node->Kind) {
        case RK_OPT_AUTO_PLAY:
        case RK_OPT_LOOP:
        case RK_OPT_SEQUENTIAL:
        case RK_OPT_DIRECT_PLAY:
        case RK_PIC_DEINTERLACE:
        case RK_PIC_DEINTERLACE_SEGMENT:
            return true;
        case RK_FILE_INFO:
            // Streams have a box; the fixed info rows and the -1 of a row without a file stay
            // below the limit.
            return node->Param >= kInfoFirstStream;
        default:
            return false;
    }
}

bool TSegmentsModel::IsButtonRow(const QModelIndex& index) const
{
    const TSegmentNode* node = Node(index);
    if (!node)
        return false;
    // Answers ButtonRole; it does not affect the row's flags or its editor class.
    return node->Kind == RK_CHAPTER_TEXT || node->Kind == RK_CHAPTER_THUMB ||
           node->Kind == RK_PIC_RESIZE_SEGMENT ||
           (node->Kind == RK_FILE_INFO && node->Param == kInfoStyles);
}

std::optional<Qt::CheckState> TSegmentsModel::CheckState(const QModelIndex& index) const
{
    // No value means no check box at all, which is different from an unchecked one: data then
    // returns an invalid QVariant and the view draws no box.
    if (!HasCheckBox(index))
        return std::nullopt;
    const TSegmentNode* node = Node(index);
    auto state = [](bool on) { return on ? Qt::Checked : Qt::Unchecked; };
    switch (node->Kind) {
        // The parent's box sums up its segments. Of 4 segments, none on gives unchecked, 4 give
        // checked and 2 give partly checked. A segment without settings counts as off. Zero is
        // tested first, so a file set without segments shows unchecked and not checked.
        case RK_PIC_DEINTERLACE: {
            const Tinput_titleset* t = node->Data.titleset;
            int on = 0;
            const int segments = t->FileSet().GetSegmentCount();
            for (int pos = 0; pos < segments; ++pos) {
                TImageProcessing* p = nullptr;
                if (t->img_processings().FindByQueuePos(pos, p) &&
                    p->deinterleave_method != IDM_NONE)
                    ++on;
            }
            return on == 0 ? Qt::Unchecked : on == segments ? Qt::Checked : Qt::PartiallyChecked;
        }
        case RK_PIC_DEINTERLACE_SEGMENT: {
            const TImageProcessing* p = SegmentSettings(node);
            return state(p && p->deinterleave_method != IDM_NONE);
        }
        case RK_FILE_INFO: {
            const TBase_stream* s = LiveInputStream(node);
            // A stream that is no longer there shows an empty box.
            return state(s && IsCheckedStream(*s));
        }
        default:
            // The kinds left over are the project's option flags, each of which OptionFlag has to
            // know.
            return state(*OptionFlag(node->Data.project, node->Kind));
    }
}

QString TSegmentsModel::RowHint(const QModelIndex& index) const
{
    const TSegmentNode* node = Node(index);
    // Builds the hint in the markup of the text storage; data turns it into rich text for the tool
    // tip and hands it on unchanged for HintRole. Names and descriptions from the project are
    // escaped before they are put in, so a "<" in them is shown and not read as a tag.
    if (!node || !m_project)
        return {};
    const TTextStorage& ts = HtmlTexts ? *HtmlTexts : EnglishTexts();
    auto tr = [&ts](const char* text) { return ts.Translate(QString::fromUtf8(text)); };
    const Tinput_titleset* t = node->Data.titleset;
    switch (node->Kind) {
        case RK_TITLESET_ROOT: {
            if (!t)
                return {};
            QString hint = SafeFormat(tr("<IND x=\"16\"><IMG src=\"idx:0\" align=\"middle\"><B>  "
                                         "Titleset #%d</B><br><br>"),
                                      {index.row()});
            hint += SafeFormat(tr("<b>File(s):</b><IND x=\"120\">%d<br>"), {t->FileSet().Count()});
            hint += SafeFormat(tr("<b>Duration:</b><IND x=\"120\">%s<br>"),
                               {DurationToHms(t->FileSet().GetTotalDuration())});
            hint +=
                SafeFormat(tr("<b>Chapters:</b><IND x=\"120\">%d<br>"), {t->Chapters().Count()});
            hint += SafeFormat(tr("<b>Video:</b><IND x=\"120\">%s<br>"),
                               {t->GetOutputSummary().toHtmlEscaped()});
            hint += QStringLiteral("<br>");
            const Tbase_output_streams& audio = t->output().audio();
            hint += SafeFormat(tr("<b>Audio(s):</b><IND x=\"120\">%d<br>"), {audio.Count()});
            // The stream descriptions follow the count, one per line, indented to the same column.
            for (int i = 0; i < audio.Count(); ++i)
                hint += SafeFormat(QStringLiteral("<IND x=\"120\">%s<br>"),
                                   {audio.GetItem(i)->GetDescription().toHtmlEscaped()});
            hint += QStringLiteral("<br>");
            const Tbase_output_streams& subtitles = t->output().subtitle();
            hint += SafeFormat(tr("<b>Subtitle(s):</b><IND x=\"120\">%d<br>"), {subtitles.Count()});
            for (int i = 0; i < subtitles.Count(); ++i)
                hint += SafeFormat(QStringLiteral("<IND x=\"120\">%s<br>"),
                                   {subtitles.GetItem(i)->GetDescription().toHtmlEscaped()});
            return hint;
        }
        case RK_OPTIONS_ROOT: {
            const TMenu_Template& tpl = m_project->MenuTemplate();
            QString description;
            QString thumbnail;
            // Picks the description and picture for the template's language. The first entry is
            // taken in any case as the fallback; an entry whose locale matches replaces it and
            // ends the search.
            for (int i = 0; i < tpl.localized_names.Count(); ++i) {
                const TLocalized_name* n = tpl.localized_names.GetItem(i);
                if (i == 0 || n->locale == tpl.GetLocale()) {
                    description = n->Description;
                    thumbnail = n->Thumbnail;
                }
                if (n->locale == tpl.GetLocale())
                    break;
            }
            // Wrapped before it is escaped: this way the 60 columns count visible characters, and
            // no break falls inside an entity such as "&amp;".
            QStringList lines = WrapAtBreakChars(description, kBreakChars, kDescriptionColumns);
            for (QString& line : lines)
                line = line.toHtmlEscaped();
            QString hint = tr("<B>Menu parameters</B><hr><br>");
            hint += SafeFormat(tr("<b>Template:</b><IND x=\"150\">%s<br>"),
                               {tpl.GetLocalizedName().toHtmlEscaped()});
            // The joint repeats the indent, so the following lines start below the first one and
            // not at the margin.
            hint += SafeFormat(tr("<b>Description:</b><IND x=\"150\">%s<br>"),
                               {lines.join(QStringLiteral("<br><IND x=\"150\">"))});
            hint += QStringLiteral("<br>");
            if (tpl.localized_names.Count() > 0 && !thumbnail.isEmpty())
                hint += SafeFormat(QStringLiteral("<IMG src=\"file://%s\">"),
                                   {thumbnail.toHtmlEscaped()});
            return hint;
        }
        case RK_OPT_TEMPLATE:
            return tr("Choose template to change the look of the DVD menu");
        case RK_OPT_AUTO_PLAY:
            return tr(
                "When DVD is inserted, plays immediately <br>the movie instead of going to menu");
        case RK_OPT_LOOP:
            return tr("When the last title is finished,<br>first video will play again");
        case RK_OPT_SEQUENTIAL:
            return tr("Play the videos one after the other<br> without going back to the menu");
        case RK_OPT_DIRECT_PLAY:
            return tr("From title menu, skip the root menu <br>and play directly the video");
        case RK_OPT_DISC_NAME:
            return tr("Edit the volume name of the burned DISC");
        case RK_CHAPTER: {
            const Tchapter* c = LiveChapter(node);
            return c ? ChapterItemHelp(*c, true, ts) : QString();
        }
        case RK_TITLE_MENU_TEXT:
        case RK_TITLE_MENU_THUMB:
        case RK_CHAPTER_TEXT:
        case RK_CHAPTER_THUMB: {
            const TChapter_customizer* e = EntryOf(node);
            // One entry serves two rows, so this tells the help text which of them it is for: true
            // for the text, false for the thumbnail. The chapter row itself passes true.
            const bool first = node->Kind == RK_TITLE_MENU_TEXT || node->Kind == RK_CHAPTER_TEXT;
            return e ? ChapterItemHelp(*e, first, ts) : QString();
        }
        case RK_OPT_GROUP:
        case RK_TS_GROUP:
        case RK_OPT_GROUP_MEMBER:
        case RK_TS_GROUP_MEMBER: {
            const TMenu_customizer* c = LiveCustomizer(node);
            // As in RowText, the help speaks of several items only when the group row has member
            // rows.
            return c ? MenuItemHelp(*c, IsGroupKind(node->Kind) && ChildCount(node) > 0, ts)
                     : QString();
        }
        default:
            return {};
    }
}

QString TSegmentsModel::EditorClass(const QModelIndex& index) const
{
    const TSegmentNode* node = Node(index);
    // An empty name means that the row cannot be edited, and during a conversion this goes for all
    // rows. The names are plain strings, so renaming an editor class does not show up here as a
    // compile error.
    if (!node || IsConverting())
        return {};
    switch (node->Kind) {
        case RK_OPT_DISC_NAME:
            return QStringLiteral("TVTEdit_Text");
        case RK_OPT_TEMPLATE:
            return QStringLiteral("TVTEdit_Template_selector");
        case RK_OPT_GROUP:
        case RK_TS_GROUP:
        case RK_OPT_GROUP_MEMBER:
        case RK_TS_GROUP_MEMBER: {
            const TMenu_customizer* c = LiveCustomizer(node);
            if (!c)
                return {};
            // Text items get the text editor; video, audio and pictures share the other one.
            return c->original_type() == GT_TEXT ? QStringLiteral("TVTEdit_customizer_TXT")
                                                 : QStringLiteral("TVTEdit_Customizer_AVS");
        }
        case RK_TITLE_MENU_TEXT:
        case RK_CHAPTER_TEXT:
            return QStringLiteral("TVTEdit_customizer_TXT");
        case RK_TITLE_MENU_THUMB:
        case RK_CHAPTER_THUMB:
            return QStringLiteral("TVTEdit_Customizer_AVS");
        case RK_AUDIO_STREAM:
        case RK_SUBTITLE_STREAM:
            return QStringLiteral("TVTEdit_out_stream");
        case RK_CHAPTER:
            // The first chapter always starts the title.
            return node->Param == 0 ? QString() : QStringLiteral("TChapterEntryEditLink");
        case RK_PIC_RESOLUTION:
        case RK_PIC_STANDARD:
        case RK_PIC_SCREEN:
        case RK_PIC_RESIZE_SEGMENT:
            return QStringLiteral("Tvideo_processing_EditLink");
        case RK_FILE_INFO: {
            const TBase_stream* s = LiveInputStream(node);
            // The fixed info rows have no stream and get no editor. Streams 0 to 49 can be edited;
            // from stream 50 on the row is shown without an editor.
            if (!s || s->Unsupported || node->Param - kInfoFirstStream >= kMaxEditedStreams)
                return {};
            return s->GetStreamType() == kStreamKindAudio
                       ? QStringLiteral("TInAudiostreamPropsEdit")
                       : QStringLiteral("TStreamDelayEditLink");
        }
        default:
            return {};
    }
}

// ---- the view's questions -----------------------------------------------------------------

QVariant TSegmentsModel::data(const QModelIndex& index, int role) const
{
    // Each role is answered by the method for it, and nothing is cached: a change in the project
    // shows as soon as dataChanged makes the view ask again.
    if (!Node(index))
        return {};
    switch (role) {
        case Qt::DisplayRole:
            return RowText(index);
        case ImageNameRole:
            return RowImage(index);
        case Qt::DecorationRole:
            return IconOf(RowImage(index));
        case RowEnabledRole:
            return RowEnabled(index);
        case OverlayRole:
            return RowOverlay(index);
        case ButtonRole:
            return IsButtonRow(index);
        case HintRole:
            return RowHint(index);
        case Qt::ToolTipRole: {
            const QString hint = RowHint(index);
            // An invalid QVariant keeps the view from opening an empty tool tip.
            return hint.isEmpty() ? QVariant() : QVariant(TmsToRichText(hint, HintImages));
        }
        case Qt::CheckStateRole:
            if (const auto state = CheckState(index))
                return int(*state);
            return {};
        case Qt::ForegroundRole:
            // The item flags leave a disabled row enabled for the view, so the grey text has to be
            // supplied here.
            if (!RowEnabled(index))
                return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
            return {};
        default:
            return {};
    }
}

Qt::ItemFlags TSegmentsModel::flags(const QModelIndex& index) const
{
    // An invalid index stands for the empty space, where a drop must be allowed or files could not
    // be dropped below the titlesets. A valid index without a node accepts nothing.
    if (!Node(index))
        return index.isValid() ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;  // below the last row
    // Disabled rows are only drawn so: they stay selectable.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (HasCheckBox(index))
        f |= Qt::ItemIsUserCheckable;
    // Drops on a titleset stay possible by flag during a conversion; canDropMimeData turns them
    // down then.
    if (Kind(index) == RK_TITLESET_ROOT) {
        f |= Qt::ItemIsDropEnabled;
        // Only a titleset moves, and nothing while converting.
        if (!IsConverting())
            f |= Qt::ItemIsDragEnabled;
    }
    return f;
}

bool TSegmentsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // The check state is the only thing changed through the model. Nothing may be switched while
    // converting, and this is tested here because SetCheck does not do it.
    if (role != Qt::CheckStateRole || !HasCheckBox(index) || IsConverting())
        return false;
    // Anything but unchecked counts as on, a partly checked value included.
    return SetCheck(index, value.toInt() != Qt::Unchecked);
}

bool TSegmentsModel::SetCheck(const QModelIndex& index, bool on)
{
    // The index must belong to an existing row, as the node is used without a test; setData makes
    // sure of that through HasCheckBox. The result tells whether the check was accepted.
    TSegmentNode* node = Node(index);
    Tinput_titleset* t = node->Data.titleset;
    switch (node->Kind) {
        case RK_FILE_INFO: {
            TBase_stream* s = LiveInputStream(node);
            // A stream that is unsupported or whose destination is kDestDropped cannot be switched
            // on or off by the user.
            if (!s || s->Unsupported || s->dest_stream_index == kDestDropped)
                return false;
            // Rows are made again only when the titleset reports true; the check itself counts as
            // accepted either way.
            if (t->SetStreamEnabled(s, on))
                RefreshStreamNodes(t);
            return true;
        }
        case RK_PIC_DEINTERLACE: {
            // Sets all segments to the same state, which also resolves a partly checked box.
            // Switching on stores IDM_FFMPEG whichever method a segment had before. Segments
            // without settings are passed over.
            const int segments = t->FileSet().GetSegmentCount();
            for (int pos = 0; pos < segments; ++pos) {
                TImageProcessing* p = nullptr;
                if (t->img_processings().FindByQueuePos(pos, p))
                    p->deinterleave_method = on ? IDM_FFMPEG : IDM_NONE;
            }
            Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
            // The segments' boxes changed along with this one. With no child rows made, the range
            // would end at -1, so nothing is sent.
            if (!node->Children.empty())
                Q_EMIT dataChanged(Child(index, 0), Child(index, int(node->Children.size()) - 1),
                                   {Qt::CheckStateRole});
            return true;
        }
        case RK_PIC_DEINTERLACE_SEGMENT: {
            TImageProcessing* p = SegmentSettings(node);
            if (!p)
                return false;
            p->deinterleave_method = on ? IDM_FFMPEG : IDM_NONE;
            Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
            // The parent's box is computed from its segments and may now be checked, unchecked or
            // partly checked, so it has to be drawn again too.
            Q_EMIT dataChanged(index.parent(), index.parent(), {Qt::CheckStateRole});
            return true;
        }
        default:
            // The remaining checkable rows are the project's flags; a kind without a flag changes
            // nothing and reports false.
            if (bool* flag = OptionFlag(node->Data.project, node->Kind)) {
                *flag = on;
                Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
                return true;
            }
            return false;
    }
}

}  // namespace kf

// ---- moves, drag and drop --------------------------------------------------------------------

namespace kf {

void TSegmentsModel::RebindRoots(int first, int last)
{
    // Root 0 is the options root and has no titleset, so the range is cut to the titleset roots:
    // with 4 roots, 0 to 99 becomes 1 to 3.
    first = std::max(first, 1);
    last = std::min(last, RootCount() - 1);
    for (int row = first; row <= last; ++row) {
        TSegmentNode* node = m_roots[size_t(row)].get();
        // Root r shows titleset r - 1. The new titleset is stored before the children are made
        // again, because they inherit it from the root.
        node->Data.titleset = m_project ? m_project->GetTitleset(row - 1) : nullptr;
        // Rows never asked for need no work: they will be made from the new titleset when the view
        // wants them.
        if (node->ChildrenMade)
            ReinitChildren(RootIndex(row));
    }
    // A range left empty after the cut sends no signal.
    if (first <= last)
        Q_EMIT dataChanged(RootIndex(first), RootIndex(last));
}

QStringList TSegmentsModel::mimeTypes() const
{
    // Files from outside come as URLs, titlesets moved within the tree as a list of row numbers in
    // a format of its own.
    return {QStringLiteral("text/uri-list"), QString::fromLatin1(kRowsMimeType)};
}

QMimeData* TSegmentsModel::mimeData(const QModelIndexList& indexes) const
{
    // Only titleset roots are carried along, as row numbers joined by commas, for example "1,3";
    // other selected rows are left out. The numbers hold only while the roots stay in place, and
    // dropMimeData reads them back.
    QStringList rows;
    for (const QModelIndex& i : indexes)
        if (Kind(i) == RK_TITLESET_ROOT)
            rows << QString::number(i.row());
    // Without data Qt starts no drag.
    if (rows.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kRowsMimeType), rows.join(u',').toLatin1());
    return data;
}

Qt::DropActions TSegmentsModel::supportedDropActions() const
{
    // Wider than the drag actions below, because files dragged from another program may be offered
    // as copy or link only.
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

Qt::DropActions TSegmentsModel::supportedDragActions() const
{
    // The tree's own rows can be moved, never copied.
    return Qt::MoveAction;
}

bool TSegmentsModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                     const QModelIndex& parent) const
{
    // Asked by the view during the drag and once more by dropMimeData, so both follow the same
    // rules.
    if (!data || IsConverting())
        return false;
    // Onto a titleset root, between root rows, or where there is no row.
    if (parent.isValid() && Kind(parent) != RK_TITLESET_ROOT)
        return false;
    // Checks the formats only; whether the URLs give usable names is found out at the drop.
    return data->hasFormat(QString::fromLatin1(kRowsMimeType)) || data->hasUrls();
}

bool TSegmentsModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // Qt names a drop between rows by the row it goes before; on a row by
    // that row as parent.
    QModelIndex dropRow;
    // True when dropRow is the row the drop goes before; false when it fell on dropRow, after the
    // last row, or when there is no row.
    bool above = false;
    // With 4 roots, row 2 gives root 2 and above; row 4 is past the end and gives root 3 and not
    // above. A drop on a row comes with row -1 and uses the parent. A drop on empty space leaves
    // dropRow invalid, and it is passed on like that.
    if (row >= 0 && row < rowCount(parent)) {
        dropRow = index(row, 0, parent);
        above = true;
    } else if (row >= 0 && row > 0) {
        dropRow = index(row - 1, 0, parent);
    } else if (parent.isValid()) {
        dropRow = parent;
    }
    // A drop between the rows inside an open titleset means the titleset itself, so the target
    // goes up to its root. Above was about the inner row and no longer applies.
    if (dropRow.isValid() && dropRow.parent().isValid()) {
        dropRow = RootOfIndex(dropRow);
        above = false;
    }
    // The tree's own format is looked at first, so a move of titlesets is never taken for dropped
    // files.
    if (data->hasFormat(QString::fromLatin1(kRowsMimeType))) {
        std::vector<int> rows;
        for (const QByteArray& n : data->data(QString::fromLatin1(kRowsMimeType)).split(',')) {
            bool ok = false;
            const int r = n.toInt(&ok);
            // Leaves out what is not a number, row 0 (the options root) and numbers beyond the
            // last root.
            if (ok && r >= 1 && r < RootCount())
                rows.push_back(r);
        }
        if (OnDropRows && !rows.empty())
            OnDropRows(rows, dropRow, above);
        // The rows were moved here: the view removes nothing.
        return false;
    }
    std::vector<TShellDropItem> items;
    // Anything but 0 means the data could not be read as a list of files, and the drop is refused.
    if (DecodeShellIdList(*data, items) != 0)
        return false;
    QStringList names;
    for (const TShellDropItem& item : items)
        names << item.Name;
    // The handler does the actual work; the model changes nothing here itself. It is not called
    // for an empty list, though the drop still counts as accepted.
    if (OnDropFiles && !names.isEmpty())
        OnDropFiles(names, dropRow, above);
    return true;
}

}  // namespace kf
