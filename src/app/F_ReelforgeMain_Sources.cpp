// Adding sources: the open dialogs and their filter table, the batch that
// turns file names into titlesets, and the actions that add a video, an
// audio or a subtitle file. The per-source steps are kf_app_core's, shared
// with kf_convert; this file gives them the settings and shows the results.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/event_sounds.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/adding_sources.h"
#include "app/core/project_document.h"
#include "app/core/source_defaults.h"
#include "app/dialogs/F_Movieduration.h"
#include "app/dialogs/F_Titleset_content_editor.h"
#include "app/file_dialogs.h"
#include "app/frames/segments_model.h"
#include "app/sources_texts.h"
#include "app/tree/project_tree_panel.h"
#include "foundation/U_FileCluster.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/codec_ids.h"
#include "foundation/utils.h"
#include "input/av_input_file.h"
#include "input/codecs/codec_libraries.h"
#include "input/preview.h"
#include "input/subtitles/subtitle_file.h"
#include "model/U_IFO.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/errors.h"

namespace kf {

namespace {

// A source longer than this (or of no length) asks for its duration.
constexpr int64_t kMaxSourceDurationUs = 18'000'000'000;
// WaitForTemplates: slices of the event loop, and how many at most.
constexpr int kTemplateWaitSliceMs = 10;
// 6001 slices of 10 ms cap the wait at about a minute (60,010 ms of timer time); handlers that run
// inside a slice can stretch it.
constexpr int kTemplateWaitSlices = 6001;
// The open dialogs' rows: sorted, all-supported and any-file rows, per group, masks shown.
constexpr int kDialogSort = EFS_ALL;
constexpr int kDialogOptions = EFO_ALL_SUPPORTED | EFO_ANY_FILE | EFO_PER_GROUP | EFO_SHOW_MASKS;

const QString kVideoManagerIfo = QStringLiteral("VIDEO_TS.IFO");

// The filter table: a group, then its extensions with labels and kinds.
struct TExtensionRow {
    // Written without a dot and read as Latin-1, while names and labels are read as UTF-8.
    const char* extension;
    // English text that goes through Translate, so rewording it also changes what is looked up in
    // the translations.
    const char* label;
    std::initializer_list<int> kinds;
};
// An initializer_list does not own its elements. Here the backing arrays live as long as the
// static table they initialise; a row built at run time from a temporary list would be left
// dangling.
struct TExtensionGroupRow {
    const char* name;
    std::initializer_list<TExtensionRow> rows;
};
// The kind numbers go to FileKinds unchanged. A row may carry more than one: "m4a" has {1, 2} and
// is registered for both. The order of groups and rows is the order in which BuildExtensionFilter
// adds them.
const TExtensionGroupRow kExtensionTable[] = {
    {"AVI (Audio Video Interleave)", {{"avi", "AVI (Windows video)", {1}}}},
    {"MPEG (Motion Picture Expert Group)",
     {{"ifo", "IFO (DVD titleset)", {1}},
      {"vob", "VOB (DVD raw MPEG)", {1}},
      {"ps", "PS (MPEG program stream)", {1}},
      {"ts", "TS (MPEG transport stream) - dvb-S, dvb-T", {1}},
      {"tod", "TS (MPEG transport stream) - video camera", {1}},
      {"mpeg", "MPEG", {1}},
      {"mpg", "MPG (MPEG raw)", {1}},
      {"m4v", "M4V (MPEG-4 video)", {1}},
      {"dat", "DAT (VCD, SVCD)", {1}}}},
    {"High definition video", {{"m2ts", "M2TS (Blu-Ray)", {1}}, {"evo", "EVO (HD-DVD)", {1}}}},
    {"Matroska", {{"mkv", "MKV (Matroska)", {1}}}},
    {"mpeg-4, quicktime",
     {{"mov", "MOV (Quicktime)", {1}},
      {"mp4", "MP4 (Quicktime)", {1}},
      {"3gp", "3GP (3rd generation cellphone video)", {1}},
      {"m4a", "M4A (Quicktime)", {1, 2}}}},
    {"Windows media",
     {{"wm", "WM (Windows Media)", {1}},
      {"wmv", "WMV (Windows Media Video)", {1}},
      {"asf", "ASF (Advanced Stream Format)", {1}}}},
    {"Digital Video Recorder",
     {{"wmr", "WMR (Windows Media Recorder)", {1}},
      {"dvr-ms", "DVR-MS (Digital Video Recorder MicroSoft)", {1}},
      {"tivo", "TIVO (TiVo Digital Video)", {1}}}},
    {"X-Video", {{"xvid", "XVID", {1}}, {"Divx", "DIVX", {1}}}},
    {"AviSynth script", {{"avs", "AVS (Avisynth)", {1}}}},
    {"Ogg vorbis & theora", {{"ogg", "OGG (Ogg vorbis)", {1, 2}}, {"ogm", "OGM (Ogg media)", {1}}}},
    {"Macromedia Flash", {{"flv", "FLV (Flash)", {1}}, {"swf", "SWF (ShockWave Flash)", {1}}}},
    {"Nullsoft Video", {{"nsv", "NSV (Nullsoft Video)", {1}}}},
    {"Real media [with support DLL]",
     {{"rm", "RM (Real Media)", {1, 2}},
      {"ram", "RAM (Real Audio Media)", {1, 2}},
      {"rv", "RV (Real Video)", {1}},
      {"rmv", "RMV (Real Media Video)", {1}},
      {"rmvb", "RMVB (Real Media Video Broadcast)", {1}}}},
    {"Audio files",
     {{"mp1", "MP1 (Mpeg-1 Layer 1)", {2}},
      {"mp2", "MP2 (Mpeg-1 Layer 2)", {2}},
      {"mp3", "MP3 (Mpeg-1 Layer 3)", {2}},
      {"mpga", "MPGA (Mpeg-1 Layer 3)", {2}},
      {"mpu", "MPU (Mpeg-1 Layer 3)", {2}},
      {"mpa", "MPA (Mpeg Audio)", {2}},
      {"aac", "AAC (Mpeg-2 Advanced Audio Coding)", {2}},
      {"ma4", "MA4 (Mpeg-4 Audio)", {2}},
      {"flac", "FLAC (Free Lossless Audio Coding)", {2}},
      {"mpc", "MPC (MusePak)", {2}},
      {"wav", "WAV (Riff Wave)", {2}},
      {"wave", "WAVE (Riff Wave)", {2}},
      {"wma", "WMA (Windows Media Audio)", {2}},
      {"ac3", "AC3 (Dolby Digital)", {2}},
      {"dts", "DTS (Digital Theater system)", {2}},
      {"ape", "APE (monkey's audio)", {2}},
      {"aif", "AIF (Audio Interchange File format)", {2}},
      {"au", "AU (Audio file)", {2}},
      {"mka", "MKA (Matroska Audio)", {2}},
      {"ra", "RA (Real Audio)", {2}}}},
    {"Text-based subtitles",
     {{"srt", "SRT (SubRip)", {4}},
      {"ssa", "SSA (SubStation Alpha)", {4}},
      {"ass", "ASS (SubStation Alpha V4+)", {4}}}},
    {"Image-based subtitles", {{"idx", "IDX, SUB (DVD Subtitle)", {4}}}},
    {"Still Image files",
     {{"jpg", "JPG (Joint Picture expert Group)", {0}},
      {"jpeg", "JPEG (Joint Picture Expert Group)", {0}},
      {"png", "PNG (Portable Network Graphic)", {0}},
      {"bmp", "BMP (Windows Bitmap)", {0}},
      {"gif", "GIF (Graphic Interchange Format)", {0}},
      {"tiff", "TIFF (Targa Image File Format)", {0}},
      {"tif", "TIF (Targa Image file Format)", {0}},
      {"pcx", "PCX (ZSoft image)", {0}}}},
};

const QString kAllSupportedText = QStringLiteral("All supported files");
const QString kAnyFileText = QStringLiteral("Any file");

// Texts of the batch, the boxes and the actions.
const QString kLimitText = QStringLiteral(
    "The limit in number of titlesets (%d) has been reached. No other titleset can be added.");
// Each file the limit keeps out, by name, after kLimitText.
const QString kLeftOutText =
    QStringLiteral("File \"%s\" left out: the disc holds no more titlesets.");
const QString kTakenText = QStringLiteral("File \"%s\" ignored. It is already in the titleset.");
const QString kVobQuestion = QStringLiteral(
    "Opening %s from DVD source.\r\nDo you want to open (%s) instead (recommended)?");
const QString kVobCaption =
    QStringLiteral("Kinofold recommends opening IFO files instead of VOB file");
const QString kReadErrorText =
    QStringLiteral("File \"%s\" ignored. Unrecoverable error while reading.");
const QString kUnknownFormatText = QStringLiteral("File \"%s\" ignored. Unknown file format.");
const QString kNotFoundText = QStringLiteral("File \"%s\" ignored. It does not exist.");
const QString kNoVideoText =
    QStringLiteral("File \"%s\" ignored. There is no decodable video stream.");
// Said after kNoVideoText of a file that holds sound.
const QString kAudioOnlyHint = QStringLiteral(
    "It holds audio only: add it to a title as an extra audio stream (right-click Audio > Add "
    "audio).");
const QString kRealMissingText =
    QStringLiteral("File \"%s\" ignored. External support DLL are missing");
const QString kUnknownDurationText = QStringLiteral("File \"%s\" ignored. Unknown duration.");
const QString kProblemBox =
    QStringLiteral("One or more files can't be converted.\r\nSee the log for more details.");
const QString kAudioOnlyText =
    QStringLiteral("File not added, it contains video stream(s) - I need audio only files here");
const QString kRealSeparator =
    QStringLiteral("----------------Real Video / Audio Support----------------");
// Filled with the library name first, then the version listed in kRealLibraries.
const QString kRealMissing = QStringLiteral("Missing REAL support dll %s with version %s");
const QString kRealFound = QStringLiteral("Found REAL support dll %s version %s");
const QString kAddVideoCaption = QStringLiteral("Add video file");
const QString kAddAudioCaption = QStringLiteral("Add audio");
const QString kAddAudioHint =
    QStringLiteral("Click here to add an extra audio stream in the title");
const QString kAddSubtitleCaption = QStringLiteral("Add subtitle");
const QString kAddSubtitleHint =
    QStringLiteral("Click here to add an extra subtitle stream in the title");
const QString kMergeHint = QStringLiteral("Merge more files to this titleset");

// The Real decoder libraries and the versions they were required in.
const std::pair<const char*, const char*> kRealLibraries[] = {
    {"Pncrt.dll", "4.20.0.0"},      {"drv23260.dll", "6.0.7.3928"},  {"drv33260.dll", "6.0.7.4085"},
    {"drv43260.dll", "6.0.7.2389"}, {"cook3260.dll", "10.0.0.1625"},
};

// How many refused files the closing box names; the log holds them all.
constexpr int kProblemBoxLines = 8;

// The closing box: its text, then the files refused and why.
QString ProblemBoxText(const QString& Box, const QStringList& Problems)
{
    // With no problems the box text comes back unchanged. With 8 there are 8 lines, with 10 there
    // are 8 lines and then "...".
    QString text = Box;
    // This break and the one in front of the first line leave one blank line between the box text
    // and the list.
    if (!Problems.isEmpty())
        text += QStringLiteral("\r\n");
    for (int i = 0; i < Problems.size() && i < kProblemBoxLines; ++i)
        text += QStringLiteral("\r\n") + Problems[i];
    if (Problems.size() > kProblemBoxLines)
        text += QStringLiteral("\r\n...");
    return text;
}

// The remembered-folder purpose of a kind set.
QString PurposeKey(const TFileKinds& kinds)
{
    // The parts are added in a fixed order, so video with audio gives "audvid" however the set was
    // built. Remembered folders are found by this key, so a changed spelling would no longer find
    // the ones already stored.
    QString key;
    if (kinds.test(FK_AUDIO))
        key += QStringLiteral("aud");
    if (kinds.test(FK_VIDEO))
        key += QStringLiteral("vid");
    if (kinds.test(FK_SUBTITLE))
        key += QStringLiteral("sub");
    if (kinds.test(FK_PICTURE))
        key += QStringLiteral("img");
    return key;
}

// Tells AddFiles which streams need CheckRealSupport. Only the four video codecs count; a Real
// audio stream does not trigger the check.
bool IsRealVideo(uint32_t codec)
{
    return codec == CODEC_ID_RV10 || codec == CODEC_ID_RV20 || codec == CODEC_ID_RV30 ||
           codec == CODEC_ID_RV40;
}

// The hourglass while it lives.
class TWaitCursor {
public:
    // Qt keeps override cursors on a stack, so this push needs exactly one matching pop, which the
    // destructor gives on any way out of the scope.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would pop the cursor stack a second time.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The IFO of a VOB part beside it: VTS_01_3.VOB gives VTS_01_0.ifo; empty
// when there is none (the exact name first, then any letter case).
QString IfoBesideVob(const QString& vob, QString& ifoName)
{
    // Only the last suffix is cut off: VTS_01_3.VOB leaves VTS_01_3, whose character at index 7 is
    // the part digit 3. In a shorter name index 7 falls on the dot or a letter of ".ifo", which is
    // never a digit, so the name stays as it is.
    const QFileInfo info(vob);
    // The caller shows this name in its question, so it is set even when no such file is found. It
    // keeps the lower-case ".ifo" whatever the case on disk.
    ifoName = info.completeBaseName() + QStringLiteral(".ifo");
    // The part number is the 8th character of a DVD name; shorter names have none.
    if (ifoName.size() > 7 && ifoName.at(7) >= QLatin1Char('1') &&
        ifoName.at(7) <= QLatin1Char('9'))
        ifoName[7] = QLatin1Char('0');
    const QDir folder = info.absoluteDir();
    if (QFileInfo(folder.filePath(ifoName)).isFile())
        return folder.filePath(ifoName);
    // Needed on file systems that tell letter case apart: the name built above is VTS_01_0.ifo,
    // while the disc may hold VTS_01_0.IFO. The path returned has the spelling found on disk.
    for (const QString& entry : folder.entryList(QDir::Files))
        if (entry.compare(ifoName, Qt::CaseInsensitive) == 0)
            return folder.filePath(entry);
    return {};
}

// What an exception that reached an action's boundary says.
QString ErrorText(const std::exception& e)
{
    // The program's own errors carry a QString, which is shown as it is; other exceptions have
    // only an 8-bit text, read in the local encoding.
    if (const auto* own = dynamic_cast<const Error*>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}

QString CleanAbsolute(const QString& name)
{
    // Gives one spelling per path so that AddFiles can compare names as plain strings: in /v,
    // "a/../b.avi" and "b.avi" both become "/v/b.avi". Symbolic links are not followed and letter
    // case is kept.
    return QDir::cleanPath(QFileInfo(name).absoluteFilePath());
}

}  // namespace

QStringList SourcesMainTexts()
{
    // Gathers the English texts that can be translated. The formats spelled out at the end are
    // used nowhere else in this file. WindowStepLog hands Translate a step's format word for word,
    // so such an entry has to match the step's own spelling, placeholders included.
    QStringList texts{
        kAllSupportedText,
        kAnyFileText,
        kLimitText,
        kLeftOutText,
        kTakenText,
        kVobQuestion,
        kVobCaption,
        kReadErrorText,
        kUnknownFormatText,
        kNotFoundText,
        kNoVideoText,
        kAudioOnlyHint,
        kRealMissingText,
        kUnknownDurationText,
        kProblemBox,
        kAudioOnlyText,
        kAddVideoCaption,
        kAddAudioCaption,
        kAddAudioHint,
        kAddSubtitleCaption,
        kAddSubtitleHint,
        kMergeHint,
        QStringLiteral("Some chapters cannot be added: The maximum number of chapters "
                       "(%d) has been reached."),
        QStringLiteral("%d chapters were asked, one every %s, but a title holds %d: the %d from "
                       "%s on are left out."),
        QStringLiteral("Unknown format for subtitle \"%s\""),
        QStringLiteral("The disc is %s, as asked"),
        QStringLiteral("The disc is %s: the standard of its first title's video (%s, %.3f "
                       "frames/s)"),
        QStringLiteral("Title %d is %s: the standard of its video (%s, %.3f frames/s)"),
        QStringLiteral("Title %d (%s): its %s video (%.3f frames/s) is converted to %s, as "
                       "asked"),
        QStringLiteral("Title %d (%s): its %s video (%.3f frames/s) is converted to %s, the "
                       "standard of the disc's first title")};
    // The table's group names and labels are added from the table itself, so a new row needs no
    // second entry here. The bare extensions are not texts and stay out.
    for (const TExtensionGroupRow& g : kExtensionTable) {
        texts << QString::fromUtf8(g.name);
        for (const TExtensionRow& r : g.rows)
            texts << QString::fromUtf8(r.label);
    }
    return texts;
}

// ---- filter and dialogs ------------------------------------------------------------------

void TFrm_ReelforgeMain::BuildExtensionFilter()
{
    // Emptying the filter first lets it be built again without doubled groups. The captions are
    // translated now, so the filter keeps the language it was built in until the next build.
    FExtensionFilter.Clear();
    FExtensionFilter.AllSupportedCaption = main_ts->Translate(kAllSupportedText);
    FExtensionFilter.AnyFileCaption = main_ts->Translate(kAnyFileText);
    for (const TExtensionGroupRow& g : kExtensionTable) {
        // AddGroup's result is passed on with each extension of the group, which ties the rows to
        // their group.
        TExtensiongroup* group =
            FExtensionFilter.AddGroup(main_ts->Translate(QString::fromUtf8(g.name)), 0);
        for (const TExtensionRow& r : g.rows)
            FExtensionFilter.AddExtension(QString::fromLatin1(r.extension),
                                          main_ts->Translate(QString::fromUtf8(r.label)), false,
                                          group, FileKinds(r.kinds));
    }
}

namespace {

// The open dialog's caption in English: the action that asks for one kind
// of file. Mixed kinds (the editors' browse buttons) keep the dialog's own.
QString DialogCaption(const TFileKinds& kinds)
{
    // The whole set is compared, not a single member: video together with audio matches none of
    // the three and gives the empty caption, which the callers leave untranslated.
    if (kinds == FileKinds({FK_VIDEO}))
        return kAddVideoCaption;
    if (kinds == FileKinds({FK_AUDIO}))
        return kAddAudioCaption;
    if (kinds == FileKinds({FK_SUBTITLE}))
        return kAddSubtitleCaption;
    return QString();
}

// The dialog's request and the remembered folder it starts in (entry: the
// MRU entry to update afterwards, or none).
TFileDialogRequest DialogRequest(const TExtensionFilter& filter, TReelforgeSettings& settings,
                                 const TFileKinds& kinds, const QString& folder, bool multi,
                                 TMRUPathEntry*& entry)
{
    // Start folder: an existing folder given by the caller wins; otherwise the remembered one for
    // these kinds, or the default folder when remembering is off.
    TFileDialogRequest request;
    request.Multi = multi;
    request.Caption = DialogCaption(kinds);
    // Stays null when the caller gave a folder or remembering is off; RememberFolder then changes
    // nothing.
    entry = nullptr;
    // A folder that does not exist counts as not given, and the folder set below is then replaced
    // in either branch.
    const bool given = !folder.isEmpty() && QFileInfo(folder).isDir();
    request.Folder = folder;
    if (settings.Gen_RememberLastOpenedFolder) {
        if (!given) {
            // The entry is found before the dialog opens and written after it closes, so it has to
            // stay in the settings' list in between.
            entry = settings.Gen_MRU_Pathes().FindOrAdd(PurposeKey(kinds));
            request.Folder = entry->GetPath();
        }
    } else if (!given) {
        request.Folder = settings.Gen_MRU_Pathes().DefaultFolder();
    }
    TFileTypeItems types;
    filter.FillFileTypes(kinds, kDialogSort, kDialogOptions, 0, types);
    request.Filters = QtNameFilters(types);
    return request;
}

void RememberFolder(TReelforgeSettings& settings, TMRUPathEntry* entry, const QString& chosen)
{
    // No entry means the dialog did not start from a remembered folder, so the choice must not
    // replace one.
    if (!entry)
        return;
    // The choice is a file; what is kept is the folder it stands in.
    entry->SetPath(QFileInfo(chosen).absolutePath());
    // Saved at once, so the folder is not lost if the program ends without another save.
    settings.SaveToRegistry();
}

}  // namespace

bool TFrm_ReelforgeMain::OpenSegmentFilesDialog(const TFileKinds& Kinds, QStringList& Files,
                                                const QString& Folder)
{
    // Cleared before anything else, so a cancelled dialog leaves an empty list and not the
    // caller's old names.
    Files.clear();
    TMRUPathEntry* entry = nullptr;
    // DialogRequest is a free function without access to main_ts, which is why it returns the
    // caption in English and the translation follows here.
    TFileDialogRequest request = DialogRequest(FExtensionFilter, *FSettings, Kinds, Folder, true, entry);
    if (!request.Caption.isEmpty())
        request.Caption = main_ts->Translate(request.Caption);
    Files = FileDialogs->OpenFiles(this, request);
    if (Files.isEmpty())
        return false;
    // The first file's folder stands for the whole selection.
    RememberFolder(*FSettings, entry, Files.front());
    return true;
}

bool TFrm_ReelforgeMain::OpenMediaFileDialog(const TFileKinds& Kinds, QString& FileName,
                                             const QString& Folder)
{
    // False covers both a cancelled dialog and an empty file; FileName is empty in either case.
    FileName.clear();
    TMRUPathEntry* entry = nullptr;
    TFileDialogRequest request = DialogRequest(FExtensionFilter, *FSettings, Kinds, Folder, false, entry);
    if (!request.Caption.isEmpty())
        request.Caption = main_ts->Translate(request.Caption);
    const QStringList files = FileDialogs->OpenFiles(this, request);
    if (files.isEmpty())
        return false;
    // Done before the size test, so the dialog opens in this folder next time even when the file
    // turns out to be empty.
    RememberFolder(*FSettings, entry, files.front());
    // An empty file is no source.
    if (QFileInfo(files.front()).size() <= 0)
        return false;
    FileName = files.front();
    return true;
}

// ---- the per-source steps with the settings -------------------------------------------------

TSourceDefaults TFrm_ReelforgeMain::SourceDefaults() const
{
    // Built from the settings at each call, so a changed setting counts from the next step on.
    return SourceDefaultsFrom(*FSettings);
}

namespace {

// The steps' warnings go to the window's log in the user's language.
TStepLog WindowStepLog(TFrm_ReelforgeMain& w)
{
    // The returned function holds the window by reference and must not outlive it. In this file it
    // is only passed as a temporary to a step.
    return
        [&w](TSender, TSeverity severity, const QString& format, std::span<const TFormatArg> args) {
            // The format is translated before the arguments go in, so file names and numbers reach
            // the log as they are.
            w.Log.AddLog(&w, severity, SafeFormat(w.main_ts->Translate(format), args));
        };
}

}  // namespace

Tinput_file* TFrm_ReelforgeMain::AttachInputFile(Tinput_titleset& Titleset,
                                                 const TAv_input_file& Probe, int Lane,
                                                 int Position)
{
    // The kf:: is needed: inside the class the plain name finds this method and hides the free
    // function of the same name.
    return kf::AttachInputFile(Titleset, Probe, Lane, Position, SourceDefaults(),
                               WindowStepLog(*this));
}

void TFrm_ReelforgeMain::SetupTitlesetChapters(Tinput_titleset& Titleset)
{
    kf::SetupTitlesetChapters(Titleset, SourceDefaults(), WindowStepLog(*this));
}

int TFrm_ReelforgeMain::AddCompanionSubtitles(Tinput_file& Video)
{
    return kf::AddCompanionSubtitles(Video, SourceDefaults(), WindowStepLog(*this));
}

Tinput_file* TFrm_ReelforgeMain::AddSubtitleFile(Tinput_file& Video, const QString& FileName)
{
    // A null result means nothing was added and leaves the tree alone; ActAddStreamExecute tests
    // for it before it rebuilds the output streams.
    Tinput_file* added =
        kf::AddSubtitleFile(Video, FileName, SourceDefaults(), WindowStepLog(*this));
    if (added) {
        // The file-set row lists the new file.
        if (Tinput_titleset* t = Video.GetTitleset())
            SegmentsModel->ReinitChildren(SegmentsModel->NodeOf(&t->output().video()));
        SegmentsModel->RefreshRoots();
    }
    return added;
}

Tinput_file* TFrm_ReelforgeMain::AttachSubtitleFile(Tinput_titleset& Titleset,
                                                    const TAbstractSubtitleFile& Subtitle, int Lane,
                                                    int Position)
{
    return kf::AttachSubtitleFile(Titleset, Subtitle, Lane, Position, SourceDefaults());
}

bool TFrm_ReelforgeMain::CheckRealSupport()
{
    // Only success is remembered. After a failure the next call asks for the libraries again and
    // logs the list again, so a library that has become available is noticed.
    if (FRealSupportOk)
        return true;
    // Starts as true and is taken back by the first library that is not found.
    FRealSupportOk = true;
    Log.LogInfo(kRealSeparator);
    // The loop goes on after a missing library, so one pass logs the state of the whole list.
    for (const auto& [library, version] : kRealLibraries) {
        const QString name = QString::fromLatin1(library);
        // Present when the decoder that stands in for it is; it reports libavcodec's version.
        const QString found = CodecLibraryVersion(name);
        // Presence alone decides. The version in kRealLibraries is only printed in the message and
        // is not compared with the one found.
        if (found.isEmpty()) {
            Log.LogErrorFmt(main_ts->Translate(kRealMissing), {name, QString::fromLatin1(version)});
            FRealSupportOk = false;
        } else {
            Log.LogInfoFmt(main_ts->Translate(kRealFound), {name, found});
        }
    }
    Log.LogInfo(kRealSeparator);
    return FRealSupportOk;
}

std::unique_ptr<TAv_input_file> TFrm_ReelforgeMain::ProbeSourceFile(const QString& FileName)
{
    // Null stands for a failed analysis as well as for a file without streams. Otherwise the
    // caller owns the probe and decides for itself which streams it needs.
    auto file = std::make_unique<TAv_input_file>();
    TFileCluster cluster;
    // The cluster has to be loaded and set before Analyze. It may name more than one file, which
    // is why AddFiles goes through its atoms.
    cluster.LoadFromFileName(FileName);
    file->SetFile_Cluster(cluster);
    if (!file->Analyze() || file->streams().Count() == 0)
        return nullptr;
    return file;
}

bool TFrm_ReelforgeMain::AskMovieDuration(TAv_input_file& File)
{
    // False makes AddFiles leave the file out with kUnknownDurationText.
    return Frm_MovieDuration->Execute(File);
}

// ---- templates -----------------------------------------------------------------------------

void TFrm_ReelforgeMain::WaitForTemplates()
{
    // Returns as soon as FTemplatesReady is set, or silently when the slices run out, so the
    // caller cannot tell which of the two happened. Events are handled in each slice: the project
    // may be gone afterwards, and the caller has to test FProject again.
    for (int i = 0; i < kTemplateWaitSlices && !FTemplatesReady; ++i) {
        QEventLoop loop;
        QTimer::singleShot(kTemplateWaitSliceMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// ---- the batch -----------------------------------------------------------------------------

void TFrm_ReelforgeMain::AddFiles(const QModelIndex& Target, int AttachMode)
{
    // The batch pumps the event loop: a drop, a peer's command line or an
    // action made meanwhile leaves its names in FPendingFiles for after it.
    if (m_addingFiles)
        return;
    // From here to the end the method has no return: leaving early would keep the flag up, and
    // later batches would be turned away at the test above.
    m_addingFiles = true;
    UpdateSourceActions();
    // Converting half a batch is refused too (a disabled Convert button also keeps the window
    // open).
    const bool convertOn = ActConvert->isEnabled();
    // Both states are saved and put back at the end, not simply switched on, so that a button that
    // was off before the batch stays off.
    const bool buttonOn = Btconvert->isEnabled();
    ActConvert->setEnabled(false);
    Btconvert->setEnabled(false);
    // Lives until the method returns, so it also covers the closing box and an automatic
    // conversion started at the end.
    const TWaitCursor hourglass;
    // Decides whether the closing box appears. Damage on a disc sets it without adding to the list
    // below, so the box can come up with its general text alone.
    bool problem = false;
    QStringList problems;  // what the closing box lists
    bool projectLoaded = false;
    // Persistent, because rows are inserted and events handled while the batch runs; a plain index
    // would go stale.
    QPersistentModelIndex target(Target);
    // Any mode other than amInsertBefore is taken as insert after.
    const auto attach = AttachMode == amInsertBefore ? amInsertBefore : amInsertAfter;

    // Logs and shows a message without setting the problem flag, so a duplicate, the titleset
    // limit or an unanswered duration does not bring up the closing box.
    auto warn = [&](const QString& format, std::initializer_list<TFormatArg> args) {
        const QString text = SafeFormat(main_ts->Translate(format), args);
        Log.LogWarning(text);
        SbStatus->setText(text);
    };
    // A file that cannot be converted: logged, and named in the closing box.
    auto refuse = [&](const QString& format, std::initializer_list<TFormatArg> args,
                      const QString& more = {}) {
        // The same text goes to the log, the status bar and the closing box. The extra hint is
        // translated on its own and joined with a space.
        problem = true;
        QString text = SafeFormat(main_ts->Translate(format), args);
        if (!more.isEmpty())
            text += QLatin1Char(' ') + main_ts->Translate(more);
        Log.LogWarning(text);
        SbStatus->setText(text);
        problems << text;
    };

    // Whatever escapes a file's own steps (a folder scan, a project load)
    // ends the batch with its message, never in the event loop.
    try {
        // Names that arrive while one round runs are waiting in FPendingFiles, and this loop takes
        // them as the next round. It ends early once a project was loaded or the project is gone.
        while (!FPendingFiles.isEmpty() && !projectLoaded && FProject) {
            QStringList names;
            for (const QString& n : std::as_const(FPendingFiles))
                names << CleanAbsolute(n);
            // Emptied before the work starts, so that what turns up from now on belongs to the
            // next round.
            FPendingFiles.clear();
            // Gives an order that does not depend on how the files were picked or dropped. It
            // compares character codes: "10.avi" comes before "2.avi".
            names.sort();
            // Duplicates are looked for within one round; the same file named again in a later
            // batch makes another titleset.
            QStringList taken;

            // Step 2: a project file replaces the batch; a disc's video manager stands for its
            // title sets.
            for (const QString& name : std::as_const(names)) {
                const QFileInfo info(name);
                // QFileInfo gives the suffix without its dot, so the first character of the
                // constant is dropped for the comparison.
                if (info.suffix().compare(QString::fromLatin1(kProjectExtension).mid(1),
                                          Qt::CaseInsensitive) == 0) {
                    // Also ends the outer loop, so names that came in meanwhile are not added to
                    // the loaded project.
                    projectLoaded = true;
                    names.clear();
                    LoadProject(name);
                    break;
                }
                // The VIDEO_TS folder, or the folder holding it, as its VIDEO_TS.IFO.
                QString damage;
                // An ordinary file is expected to give neither sets nor damage, and the loop then
                // moves on to the next name.
                const QStringList sets = DvdTitleSetSources(name, &damage);
                if (!damage.isEmpty()) {
                    // What of the disc cannot be read, by name; the rest is added.
                    problem = true;
                    const QString text = QStringLiteral("\"%1\": %2").arg(name, damage);
                    Log.LogWarning(text);
                    SbStatus->setText(text);
                }
                // The first name in sorted order that stands for a disc settles the round: its
                // title sets become the list, even an empty one when nothing on the disc could be
                // read.
                if (!sets.isEmpty() || !damage.isEmpty() ||
                    info.fileName().compare(kVideoManagerIfo, Qt::CaseInsensitive) == 0) {
                    names = sets;
                    break;
                }
            }

            // FProject is tested at each turn, since the events handled at the end of a turn can
            // close the project. The list is walked by index because an entry may be replaced in
            // place.
            for (int n = 0; n < names.size() && FProject; ++n) {
                QString name = names[n];
                // A subtitle file makes no titleset of its own. It is passed over silently, and
                // before the limit is tested, so it is not reported as left out either.
                if (FExtensionFilter.IsSupported(name, FileKinds({FK_SUBTITLE})))
                    continue;
                if (FProject->Count() >= kMaxTitlesets) {
                    // The names after the limit are dropped, each said by
                    // name: a caller left unattended learns which by the
                    // log and the exit status.
                    warn(kLimitText, {kMaxTitlesets});
                    // Takes the current file and those after it: of 5 names with the limit met at
                    // n = 3, the entries 3 and 4, followed by whatever is still pending.
                    QStringList left = names.mid(n);
                    for (const QString& pending : std::as_const(FPendingFiles))
                        left << CleanAbsolute(pending);
                    // The break below leaves only the inner loop; with nothing pending the outer
                    // loop ends too.
                    FPendingFiles.clear();
                    for (const QString& dropped : std::as_const(left)) {
                        if (FExtensionFilter.IsSupported(dropped, FileKinds({FK_SUBTITLE})))
                            continue;
                        warn(kLeftOutText, {dropped});
                        // Adds up over batches; nothing in this file sets it back.
                        ++m_filesLeftOut;
                    }
                    break;
                }
                // Holds the sources added so far and the files of their clusters, so a part of a
                // source that is already in is caught as well.
                if (taken.contains(name)) {
                    warn(kTakenText, {QFileInfo(name).fileName()});
                    continue;
                }
                if (QFileInfo(name).suffix().compare(QLatin1String("vob"), Qt::CaseInsensitive) ==
                    0) {
                    QString ifoName;
                    const QString ifo = IfoBesideVob(name, ifoName);
                    if (!ifo.isEmpty()) {
                        FSounds->PlayEventSound(kSoundQuestion, false);
                        // Cancel skips this one file and not the batch, No goes on with the VOB
                        // itself, Yes puts the IFO in its place.
                        const int answer = WideMessageBox(
                            SafeFormat(main_ts->Translate(kVobQuestion),
                                       {QFileInfo(name).fileName(), ifoName}),
                            main_ts->Translate(kVobCaption), MB_YESNOCANCEL | MB_ICONQUESTION);
                        if (answer == IDCANCEL)
                            continue;
                        if (answer == IDYES) {
                            name = ifo;
                            names[n] = ifo;
                            // Tested again because the name has changed: VTS_01_1.VOB and
                            // VTS_01_2.VOB both lead to VTS_01_0, which must become one titleset
                            // and not two.
                            if (taken.contains(name)) {
                                warn(kTakenText, {QFileInfo(name).fileName()});
                                continue;
                            }
                        }
                    }
                }

                std::unique_ptr<TAv_input_file> probe;
                // Set from AddTitleset until the tree row exists. If something throws in between,
                // the catch block uses it to take the half-made titleset out of the project again.
                Tinput_titleset* unplaced = nullptr;  // added, its row not yet made
                try {
                    // A title set is read from its BUP when its IFO is damaged.
                    QString damage;
                    // An empty result means the set cannot be read, and damage says why. Otherwise
                    // the result may be a different file from the one asked for, so both name and
                    // the list entry follow it.
                    const QString setFile = DvdTitleSetFile(name, &damage);
                    if (setFile.isEmpty()) {
                        problem = true;
                        const QString text = QStringLiteral("\"%1\": %2").arg(name, damage);
                        Log.LogWarning(text);
                        SbStatus->setText(text);
                        continue;
                    }
                    name = setFile;
                    names[n] = setFile;
                    // Tested before the probe, which would report a missing file as an unknown
                    // format.
                    if (!QFileInfo::exists(name)) {
                        refuse(kNotFoundText, {name});
                        continue;
                    }
                    probe = ProbeSourceFile(name);
                    if (!probe) {
                        refuse(kUnknownFormatText, {name});
                        continue;
                    }
                    if (!probe->HasPlayableVideo()) {
                        // Sound alone joins a title, not the project.
                        refuse(kNoVideoText, {name},
                               probe->HasAudio() && !probe->HasVideo() ? kAudioOnlyHint : QString());
                        continue;
                    }
                    // The libraries are asked for only when a stream is Real video, and the search
                    // stops at the first refusal.
                    bool realRefused = false;
                    for (int i = 0; i < probe->streams().Count() && !realRefused; ++i)
                        if (IsRealVideo(probe->streams().GetItem(i)->st_codec_id) &&
                            !CheckRealSupport())
                            realRefused = true;
                    if (realRefused) {
                        refuse(kRealMissingText, {QFileInfo(name).fileName()});
                        continue;
                    }
                    // In microseconds, so the limit of 18,000,000,000 is 5 hours. Exactly 5 hours
                    // passes without a question; one microsecond more, or a length of 0, asks the
                    // user.
                    const int64_t duration = probe->duration_from_file;
                    if ((duration <= 0 || duration > kMaxSourceDurationUs) &&
                        !AskMovieDuration(*probe)) {
                        // A warning and not a refusal: the user has just been asked about this
                        // file and needs no closing box for it.
                        warn(kUnknownDurationText, {QFileInfo(name).fileName()});
                        continue;
                    }

                    // A reference into the probe, so the names have to be collected before
                    // probe.reset() below.
                    const TFileCluster& cluster = probe->File_Cluster();
                    for (int a = 0; a < cluster.Count(); ++a)
                        taken << CleanAbsolute(cluster.Atoms(a).FileName());
                    taken << name;
                    // Must be read before a row is made for this titleset. An empty tree has not
                    // even the DVD options row.
                    const bool firstTitle = SegmentsModel->RootCount() == 0;
                    Tinput_titleset* ts = FProject->AddTitleset();
                    unplaced = ts;
                    AttachInputFile(*ts, *probe, 0, 0);
                    // Released once the file is attached, so it is not held open through the wait
                    // for the templates.
                    probe.reset();

                    if (firstTitle) {
                        WaitForTemplates();
                        if (!FProject)
                            break;  // the window went away meanwhile
                        // Done once, for the first title: the settings' defaults go in first, then
                        // the template is chosen, and only then are the project's menus built from
                        // both. The titleset's own menus follow for each title.
                        ApplyNewProjectDefaults(*FProject, *FSettings, name);
                        TakeDefaultMenuTemplate();
                        SetupProjectMenus(*FProject, LanguageLcid());
                    }
                    SetupTitlesetMenus(*ts, FSettings->MenuDefaults());

                    // Placement: before or after the target root, else at the end.
                    if (target.isValid() && SegmentsModel->RootCount() > 0) {
                        // Root row 0 holds the DVD options, so the titleset with index i stands in
                        // row i + 1.
                        int row = target.row();
                        auto mode = attach;
                        if (row == 0)
                            mode = amInsertAfter;  // nothing goes before the DVD options
                        // Example with row 3, the titleset with index 2: after it gives 3 - 1 + 1
                        // = 3, before it gives 2. Row 0, forced to insert after, gives 0, the
                        // first titleset.
                        const int position = row - 1 + (mode == amInsertAfter ? 1 : 0);
                        // Moves the titleset in the project to match its row; the clamp keeps the
                        // index within the list.
                        ts->SetIndex(std::clamp(position, 0, FProject->Count() - 1));
                        // The row handed back is the target for the next file, so files inserted
                        // after a row follow one another in sorted order.
                        target = SegmentsModel->InsertRoot(row, mode);
                    } else {
                        // One row for each titleset and one for the DVD options.
                        SegmentsModel->SetRootCount(FProject->Count() + 1);
                    }
                    // The row exists now, so a later exception must no longer delete the titleset
                    // behind it.
                    unplaced = nullptr;
                    SegmentsModel->RefreshRoots();
                    TreePanel->UpdateMenuOptionNodes();
                    UpdateProjectSummary();
                    // Repaints the tree between files. Names dropped meanwhile only join
                    // FPendingFiles, since m_addingFiles is still up.
                    QCoreApplication::processEvents();
                } catch (const std::exception&) {
                    // A refused file leaves no trace in the project.
                    if (unplaced && FProject)
                        FProject->Delete(unplaced->Index());
                    // Only this file is given up; the loop goes on with the next one.
                    refuse(kReadErrorText, {name});
                }
            }
        }
    } catch (const std::exception& e) {
        Log.LogError(ErrorText(e));
        WideMessageBox(ErrorText(e), Title, MB_OK | MB_ICONERROR);
    }

    if (problem) {
        FSounds->PlayEventSound(kSoundProblem, false);
        WideMessageBox(ProblemBoxText(main_ts->Translate(kProblemBox), problems), Title,
                       MB_OK | MB_ICONWARNING);
    }
    // After an exception or a loaded project names may still be waiting; they must not slip into a
    // later batch.
    FPendingFiles.clear();
    // Lowered before the actions are updated, because they read this flag to decide whether they
    // are enabled.
    m_addingFiles = false;
    ActConvert->setEnabled(convertOn);
    Btconvert->setEnabled(buttonOn);
    UpdateSourceActions();
    // The tree's actions were greyed for the batch; the selection they follow may not change now.
    TreePanel->UpdateTreeActions();
    // Comes last, when the flag is down and the buttons have their states back. FCmdAuto is
    // cleared first, so that the next batch does not start a conversion again.
    if (FCmdAuto) {
        FCmdAuto = false;
        RunAutoConvert();
    }
}

// ---- actions -------------------------------------------------------------------------------

void TFrm_ReelforgeMain::UpdateSourceActions()
{
    ActAddSegmentUpdate();
    ActAddStreamUpdate();
    ActAppendSegmentUpdate();
}

void TFrm_ReelforgeMain::ActAddSegmentUpdate()
{
    const bool on = !Converting() && !m_addingFiles;
    ActAddSegment->setEnabled(on);
    BtAddSegment->setEnabled(on);
}

void TFrm_ReelforgeMain::ActAddSegmentExecute()
{
    // Tested again here, since the action's enabled state is only as fresh as its last update.
    if (Converting() || m_addingFiles)
        return;
    try {
        QStringList files;
        if (OpenSegmentFilesDialog(FileKinds({FK_VIDEO}), files, QString())) {
            // The names go through FPendingFiles, the one way into a batch; AddFiles without a
            // target appends the titles at the end.
            FPendingFiles << files;
            AddFiles();
        } else {
            // No files were chosen, so the automatic conversion is called off; otherwise it would
            // start after some later batch.
            FCmdAuto = false;
        }
    } catch (const std::exception& e) {
        FCmdAuto = false;
        WideMessageBox(ErrorText(e), Title, MB_OK | MB_ICONERROR);
    }
}

namespace {

// The output-stream list of a row, its own or its titleset's when the row
// stands below a list row.
Tbase_output_streams* StreamListOf(const TSegmentsModel& model, const QModelIndex& index)
{
    // Climbs from the row to its ancestors and takes the first list it meets; null when there is
    // none up to the root.
    for (QModelIndex at = index; at.isValid(); at = at.parent())
        if (const TSegmentNodeData* d = model.NodeData(at); d && d->stream_list)
            return d->stream_list;
    return nullptr;
}

}  // namespace

void TFrm_ReelforgeMain::ActAddStreamUpdate()
{
    // The row a popup menu was opened on comes before the current row. ActAddStreamExecute chooses
    // in the same way, so the caption fits what the action does.
    const QModelIndex node = TreePanel->Targets.PopupNode.isValid()
                                 ? QModelIndex(TreePanel->Targets.PopupNode)
                                 : TVSegments->currentIndex();
    const Tbase_output_streams* list = StreamListOf(*SegmentsModel, node);
    ActAddStream->setEnabled(!Converting() && !m_addingFiles && list);
    // Without a list the action is disabled and shows the audio caption.
    const bool subtitles = list && list->StreamType == kStreamKindSubtitle;
    ActAddStream->setText(main_ts->Translate(subtitles ? kAddSubtitleCaption : kAddAudioCaption));
    ActAddStream->setToolTip(main_ts->Translate(subtitles ? kAddSubtitleHint : kAddAudioHint));
}

void TFrm_ReelforgeMain::ActAddStreamExecute()
{
    if (Converting() || m_addingFiles)
        return;
    try {
        const QModelIndex node = TreePanel->Targets.PopupNode.isValid()
                                     ? QModelIndex(TreePanel->Targets.PopupNode)
                                     : TVSegments->currentIndex();
        const TSegmentNodeData* data = SegmentsModel->NodeData(node);
        const Tbase_output_streams* list = StreamListOf(*SegmentsModel, node);
        Tinput_titleset* ts = data ? data->titleset : nullptr;
        // At least one file is needed: the first one gives the dialog its folder and is the one a
        // subtitle is attached to.
        if (!list || !ts || ts->FileSet().Count() == 0)
            return;
        Tinput_files& files = ts->FileSet();
        auto* first = static_cast<Tinput_file*>(files.GetItem(0));
        // Passed as a given folder: as long as it exists, the dialog opens beside the title's
        // first file and the remembered folder is neither used nor changed.
        const QString folder = QFileInfo(first->file_name).absolutePath();
        bool added = false;
        QString name;
        if (list->StreamType == kStreamKindSubtitle) {
            if (OpenMediaFileDialog(FileKinds({FK_SUBTITLE}), name, folder))
                added = AddSubtitleFile(*first, name) != nullptr;
        } else if (OpenMediaFileDialog(FileKinds({FK_AUDIO}), name, folder)) {
            std::unique_ptr<TAv_input_file> probe = ProbeSourceFile(name);
            // A file with video is turned away here with a log line only; as a title of its own it
            // would go through AddFiles.
            if (probe && probe->HasVideo()) {
                Log.LogWarning(main_ts->Translate(kAudioOnlyText));
            } else if (probe) {
                // The last segment: with 3 segments the position is 2. The lower bound of 0 covers
                // a file set without segments.
                const int position = std::max(files.GetSegmentCount() - 1, 0);
                // The number of files already at that position serves as the lane: with only a
                // video in lane 0 the count is 1, so the audio goes into lane 1.
                added =
                    AttachInputFile(*ts, *probe, files.CountAtPos(position), position) != nullptr;
            }
        }
        if (added) {
            // The output streams are rebuilt first, because the rows refreshed below show them.
            RebuildOutputStreams(*ts, SourceDefaults());
            SegmentsModel->ReinitChildren(SegmentsModel->NodeOf(&ts->output().video()));
            TreePanel->RefreshStreamNodes(ts);
            SegmentsModel->RefreshRoots();
        }
    } catch (const std::exception& e) {
        WideMessageBox(ErrorText(e), Title, MB_OK | MB_ICONERROR);
    }
}

void TFrm_ReelforgeMain::ActAppendSegmentUpdate()
{
    // Only a titleset's own row will do: it must have no parent, and row 0, the DVD options, is
    // left out.
    ActAppendSegment->setEnabled(!Converting() && !m_addingFiles &&
                                 TreePanel->Targets.SelectedTitleNode.isValid() &&
                                 !TreePanel->Targets.SelectedTitleNode.parent().isValid() &&
                                 TreePanel->Targets.SelectedTitleNode.row() > 0);
    ActAppendSegment->setToolTip(main_ts->Translate(kMergeHint));
}

void TFrm_ReelforgeMain::ActAppendSegmentExecute()
{
    // Refreshed first, so the test below goes by the present selection and not by an older state.
    ActAppendSegmentUpdate();
    if (!ActAppendSegment->isEnabled())
        return;
    // The row as it moves while the dialog runs.
    const QPersistentModelIndex row = TreePanel->Targets.SelectedTitleNode;
    const TSegmentNodeData* data = SegmentsModel->NodeData(row);
    Tinput_titleset* ts = data ? data->titleset : nullptr;
    if (!ts || SegmentsModel->Kind(row) != RK_TITLESET_ROOT)
        return;
    try {
        // The preview leaves the title before the editor can change or remove the files it shows.
        SetPreviewMode(PM_LOGO);
        // False means nothing was changed, so the tree and the preview need no refresh.
        if (!Frm_Titleset_content_editor->Execute(*ts, *FSettings))
            return;
        // The preview's copies of the files are out of date, or their titleset is gone.
        if (FPreviewStack && FPreviewStack->titleset == ts)
            FPreviewStack->LoadTitleset(nullptr);
        // The row itself may have gone while the dialog was open, and then there is nothing to
        // redraw.
        if (!row.isValid())
            return;
        // The editor may have deleted the titleset, so from here on the pointer is only compared
        // with those in the project until it is known to be still there.
        bool exists = false;
        for (int i = 0; i < FProject->Count() && !exists; ++i)
            exists = FProject->GetTitleset(i) == ts;
        TreePanel->BeginTreeUpdate();
        if (!exists) {
            // Both targets may point at the row about to go, so they are cleared before
            // DeleteRoot.
            TreePanel->Targets.PopupNode = QPersistentModelIndex();
            TreePanel->Targets.SelectedTitleNode = QPersistentModelIndex();
            SegmentsModel->DeleteRoot(row.row());
            // With at most the DVD options row left the tree is emptied, and AddFiles then treats
            // the next title as a first one and sets up the project defaults again.
            if (SegmentsModel->RootCount() <= 1)
                SegmentsModel->Clear();
        } else {
            SegmentsModel->ReinitChildren(row);
            SegmentsModel->RefreshRoots();
        }
        TreePanel->EndTreeUpdate();
        TreePanel->UpdateMenuOptionNodes();
        UpdateProjectSummary();
    } catch (const std::exception& e) {
        WideMessageBox(ErrorText(e), Title, MB_OK | MB_ICONERROR);
    }
    // Reached after an exception too, so the actions match the selection that is left.
    UpdateSourceActions();
}

}  // namespace kf
