// The main window's project file: saving, loading and starting a new project.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/event_sounds.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/adding_sources.h"
#include "app/core/project_document.h"
#include "app/file_dialogs.h"
#include "app/frames/segments_model.h"
#include "app/tree/project_tree_panel.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/utils.h"
#include "input/preview.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/errors.h"
#include "platform/property_files.h"

namespace kf {

namespace {

// Writes the window's project to an XML document, reads one back, or empties the project for a new
// start. Saving builds the document straight from FProject. Loading first fills a separate set of
// titles, and FProject is cleared and takes them over once the reading has succeeded. A snapshot
// of the written document, held in m_savedProject, is renewed after a save or a load and emptied
// by ClearProject; comparing against it tells whether work would be lost. The menu handlers ask
// about saving before they replace or clear anything.
const QString kProjectsPurpose = QStringLiteral("projects");

QString ProjectFilter()
{
    // The extension carries its own dot, so the pattern needs just the star before it.
    return QStringLiteral("Kinofold projects (*%1)").arg(QString::fromLatin1(kProjectExtension));
}

// The name with its extension (if any) replaced by the project extension.
QString WithProjectExtension(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0 starts a hidden name and is no extension: ".film" stays whole,
    // "film.txt" gives "film", and "a.b.c" gives "a.b". A name without a dot yields -1 and stays
    // whole too.
    const QString base = dot > 0 ? name.left(dot) : name;
    return QDir(info.path()).filePath(base + QString::fromLatin1(kProjectExtension));
}

}  // namespace

void TFrm_ReelforgeMain::BuildProjectActions()
{
    ActNewProject = new QAction(QStringLiteral("New project"), this);
    ActNewProject->setObjectName(QStringLiteral("ActNewProject"));
    ActLoadProject = new QAction(QStringLiteral("Load project..."), this);
    ActLoadProject->setObjectName(QStringLiteral("ActLoadProject"));
    ActSaveProject = new QAction(QStringLiteral("Save project..."), this);
    ActSaveProject->setObjectName(QStringLiteral("ActSaveProject"));
    // The keys every desktop program has for these.
    ActNewProject->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    ActLoadProject->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    ActSaveProject->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    MnuFile->addActions({ActNewProject, ActLoadProject, ActSaveProject});
    connect(ActNewProject, &QAction::triggered, this, &TFrm_ReelforgeMain::ActNewProjectExecute);
    connect(ActLoadProject, &QAction::triggered, this, &TFrm_ReelforgeMain::ActLoadProjectExecute);
    connect(ActSaveProject, &QAction::triggered, this, &TFrm_ReelforgeMain::ActSaveProjectExecute);
    // The enabled states are worked out when the menu is about to open, from the tree's row count
    // and the state of the conversion at that moment.
    connect(MnuFile, &QMenu::aboutToShow, this, [this] {
        ActNewProjectUpdate();
        ActLoadProjectUpdate();
        ActSaveProjectUpdate();
    });
}

QString TFrm_ReelforgeMain::ProjectDialogFolder()
{
    if (FSettings && FSettings->Gen_RememberLastOpenedFolder)
        return FSettings->Gen_MRU_Pathes().FindOrAdd(kProjectsPurpose)->GetPath();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void TFrm_ReelforgeMain::RememberProjectFolder(const QString& FileName)
{
    // The same condition guards the reading in ProjectDialogFolder, so a folder is neither stored
    // nor used while the option is off.
    if (!FSettings || !FSettings->Gen_RememberLastOpenedFolder)
        return;
    FSettings->Gen_MRU_Pathes()
        .FindOrAdd(kProjectsPurpose)
        ->SetPath(QFileInfo(FileName).absolutePath());
    FSettings->SaveToRegistry();
}

// Returns true only once the file is written. An empty project, a cancelled dialog, a declined
// replacement and a failed write all give false, which OfferToSaveProject passes on to stop the
// action that would discard the project.
bool TFrm_ReelforgeMain::SaveProject()
{
    // LoadProject refuses a file without titles, so writing one would leave the user with a file
    // that cannot be opened again.
    if (FProject->Count() == 0) {
        FSounds->PlayEventSound(kSoundProblem, false);
        WideMessageBox(main_ts->Translate(QStringLiteral(
                           "Project is empty. Add a file before saving the project.")),
                       Title, MB_OK | MB_ICONERROR);
        return false;
    }
    TFileDialogRequest request;
    request.Caption = main_ts->Translate(QStringLiteral("Save Kinofold Project"));
    request.Folder = ProjectDialogFolder();
    request.FileName = FProject->Project_Name + QString::fromLatin1(kProjectExtension);
    request.Filters = {main_ts->Translate(ProjectFilter()),
                       main_ts->Translate(QStringLiteral("Any file (*)"))};
    // The suffix is wanted without its dot, which mid(1) cuts off.
    request.DefaultSuffix = QString::fromLatin1(kProjectExtension).mid(1);
    request.Save = true;
    const QString chosen = FileDialogs->SaveFile(this, request);
    if (chosen.isEmpty())
        return false;
    // Stored before the write, so the folder is remembered even if the save then fails or the
    // replacement is declined.
    RememberProjectFolder(chosen);
    const QString path = WithProjectExtension(chosen);
    // The dialog asked about the name it was given, not about this one.
    if (path != chosen && WideFileExists(path) &&
        WideMessageBox(SafeFormat(main_ts->Translate(QStringLiteral(
                                      "File \"%s\" already exists. Do you want to replace it?")),
                                  {path}),
                       Title, MB_YESNO | MB_ICONWARNING) != IDYES)
        return false;

    // The new name has to be in FProject before the document is built from it. The old one is kept
    // so that the catch block can restore it, and a failed save does not rename the open project.
    const QString oldName = FProject->Project_Name;
    FProject->Project_Name = QFileInfo(path).completeBaseName();
    try {
        XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
        WriteProjectDocument(file, *FProject, FFileVersion);
        // The file is replaced only once the new one is complete.
        if (m_options.WriteProjectFile)
            m_options.WriteProjectFile(file, path);
        else
            file.SaveToFile(path);
    } catch (const std::exception& e) {
        FProject->Project_Name = oldName;
        const QString message = QString::fromUtf8(e.what());
        Log.LogError(message);
        FSounds->PlayEventSound(kSoundProblem, false);
        WideMessageBox(message, Title, MB_OK | MB_ICONERROR);
        return false;
    }
    SegmentsModel->RefreshRoots();
    // Taken after the rename, so the snapshot matches the project as it now stands and
    // ProjectUnsaved stays false until something changes.
    m_savedProject = ProjectSnapshot();
    Log.LogInfoFmt(main_ts->Translate(QStringLiteral("Project \"%s\" saved.")), {path});
    return true;
}

// Until ClearProject is called, every refusal leaves the open project untouched; after it there is
// no way back to the old one. The result tells whether the project holds a title at the end, so
// false can also mean that the file was read but its titles were all dropped.
bool TFrm_ReelforgeMain::LoadProject(const QString& Path)
{
    // Takes a detailed text for the log and another for the box, and returns false so that a
    // caller can refuse and leave in one statement.
    auto refuse = [this](const QString& logText, const QString& boxText) {
        FSounds->PlayEventSound(kSoundProblem, false);
        Log.LogError(logText);
        WideMessageBox(boxText, Title, MB_OK | MB_ICONWARNING);
        return false;
    };
    auto refuseAsInvalid = [&] {
        return refuse(
            SafeFormat(main_ts->Translate(QStringLiteral("File \"%s\" is not a valid project file")),
                       {Path}),
            SafeFormat(main_ts->Translate(QStringLiteral("This %s project file is invalid.")),
                       {QString::fromLatin1(kProjectRootName)}));
    };

    XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
    auto loaded = std::make_unique<Tinput_titlesets>();
    PropertyIOOptions options;
    // Values that cannot be taken keep their defaults; the line names the file.
    options.OnLog = [this, &Path](const QString& message) {
        Log.LogWarning(QStringLiteral("File \"%1\": %2").arg(Path, message));
    };
    // The number of titles the file claims, which can exceed the number read. It is declared
    // outside the try block because the limit is checked after the project has been replaced.
    int statedTitles = 0;
    try {
        file.LoadFromFile(Path);
        // The application name is checked before the version, since a version number says nothing
        // in a file of some other kind.
        if (ReadProjectAppName(file) != QLatin1String(kProjectRootName))
            return refuseAsInvalid();
        const QString version = ReadProjectAppVersion(file);
        // A positive result means the file's version is below the minimum; a file at exactly the
        // minimum passes.
        if (CompareNumberedText(QString::fromLatin1(kProjectMinVersion), version) > 0)
            return refuse(
                SafeFormat(
                    main_ts->Translate(QStringLiteral("File \"%s\" comes from an older version "
                                                      "(%s) that is no longer supported.")),
                    {Path, version}),
                main_ts->Translate(QStringLiteral("This project file is too old to be loaded. A "
                                                  "more recent project file is needed.")));
        // Old but still supported: the file loads with just a warning. A file from a newer version
        // passes both comparisons without a message.
        if (CompareNumberedText(FFileVersion, version) > 0)
            Log.LogWarning(SafeFormat(
                main_ts->Translate(
                    QStringLiteral("File \"%s\" was created with an earlier version, re-save it "
                                   "with this version to update.")),
                {Path}));
        statedTitles = LoadProjectTree(file, *loaded, options);
        // A project without titles is nothing a user saved (saving one is
        // refused): it must not silently replace the open project.
        if (loaded->Count() == 0)
            return refuseAsInvalid();
    } catch (const std::exception& e) {
        return refuse(QString::fromUtf8(e.what()), QString::fromUtf8(e.what()));
    }
    // Done before the steps below that look for files on disk, so that they work with the
    // converted paths.
    ConvertWindowsPaths(*loaded);

    // The file was read: its titles move into the window's project, which
    // stays the one object the tree, the preview and the conversion run hold.
    ClearProject();
    FProject->TakeOver(*loaded);
    loaded.reset();

    TMenu_Template& copy = FProject->MenuTemplate();
    TTypeSettingList styles(TSU_VIDEO);
    // The text styles stored in the project are set aside before the template is read again and
    // put back after a successful load, so they win over the template's own.
    styles.Assign(copy.TypeSettings);
    QString templateFile = FProject->menu_template_file;
    const TMenu_Template* listed = nullptr;
    // A template no longer at its stored path is looked up by bare file name among the known ones,
    // so "/old/Blue.x" is searched as "Blue.x". With no match the path becomes empty and the load
    // below is skipped.
    if (!WideFileExists(templateFile) && FTemplates) {
        listed = FTemplates->FindByFileName(WideExtractFileName(templateFile));
        templateFile = listed ? listed->FileName() : QString();
    }
    bool templateLoaded = false;
    if (!templateFile.isEmpty()) {
        if (listed)
            copy.Assign(*listed);
        copy.SetFileName(templateFile);
        // A template that loads but turns out empty counts as not loaded.
        templateLoaded = copy.LoadFromFile(false) && !copy.IsEmpty();
    }
    if (templateLoaded) {
        copy.TypeSettings.Assign(styles);
        // The project now names the file really used, which may differ from the stored path. After
        // a failed load the stored path stays, and the warning names it.
        FProject->menu_template_file = templateFile;
    } else {
        Log.LogWarning(
            SafeFormat(main_ts->Translate(QStringLiteral(
                           "The menu template \"%s\" cannot be loaded. No menu will be generated")),
                       {FProject->menu_template_file}));
    }
    copy.SetLocale(LanguageLcid());

    // Titles past the limit were left unread.
    if (statedTitles > kMaxTitlesets)
        Log.LogWarning(SafeFormat(main_ts->Translate(QStringLiteral(
                                      "This project contains more titles (%d) than the limit (%d). "
                                      "Last titles will be removed.")),
                                  {statedTitles, kMaxTitlesets}));

    // This removes titles from the project, so it runs before the text check, the row count and
    // the snapshot. In the log the difference is actual minus expected: 1000 expected and 900
    // found gives -100.
    const std::vector<TDroppedTitle> dropped = DropInvalidTitles(*FProject);
    for (const TDroppedTitle& d : dropped) {
        if (d.missing)
            Log.LogWarning(SafeFormat(
                main_ts->Translate(QStringLiteral("Title %d removed: File \"%s\" not found.")),
                {d.number, d.file}));
        else
            Log.LogWarning(SafeFormat(
                main_ts->Translate(
                    QStringLiteral("Title %d removed: File \"%s\" is modified. Size expected %d, "
                                   "actual %d, difference %d")),
                {d.number, d.file, d.expected_size, d.actual_size,
                 d.actual_size - d.expected_size}));
    }

    FProject->CheckTextOverflow();
    // The tree has one root more than there are titles, so 3 titles make 4 roots, but an empty
    // project has none at all.
    SegmentsModel->SetRootCount(FProject->Count() > 0 ? FProject->Count() + 1 : 0);
    UpdateProjectSummary();
    // Taken last, so a replaced template path or dropped titles do not count as unsaved changes of
    // the user.
    m_savedProject = ProjectSnapshot();

    // One box covers all dropped titles; the reasons were logged one by one above.
    if (!dropped.empty()) {
        FSounds->PlayEventSound(kSoundProblem, false);
        WideMessageBox(main_ts->Translate(QStringLiteral("One or more file can't be loaded.")) +
                           QLatin1Char('\n') +
                           main_ts->Translate(QStringLiteral("See the log for more details.")),
                       Title, MB_OK | MB_ICONWARNING);
    }
    return FProject->Count() > 0;
}

// The order matters: whatever may use a titleset lets go first, then the tree's remembered nodes
// and rows are dropped, and the titles themselves go last. The summary is not refreshed here;
// callers do that afterwards.
void TFrm_ReelforgeMain::ClearProject()
{
    // An open editor, the audio and the input preview may still use a
    // titleset of the project.
    TreePanel->CancelEdit();
    StopAudioPreview();
    SetPreviewMode(PM_LOGO);
    if (FPreviewStack)
        FPreviewStack->LoadTitleset(nullptr);
    TreePanel->Targets.PopupNode = QPersistentModelIndex();
    TreePanel->Targets.SelectedTitleNode = QPersistentModelIndex();
    SegmentsModel->Clear();
    FProject->Clear();
    // An empty snapshot stands for "not saved yet", so ProjectUnsaved reports the project as
    // unsaved as soon as it has a title.
    m_savedProject.clear();
    m_filesLeftOut = 0;
}

// Builds the document with the same call as SaveProject, but into memory, so two snapshots can be
// compared byte by byte.
QByteArray TFrm_ReelforgeMain::ProjectSnapshot() const
{
    XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
    WriteProjectDocument(file, *FProject, FFileVersion);
    return file.SaveToData();
}

bool TFrm_ReelforgeMain::ProjectUnsaved() const
{
    // Comparing the documents catches every road by which the project changes.
    return FProject && FProject->Count() > 0 &&
           (m_savedProject.isEmpty() || ProjectSnapshot() != m_savedProject);
}

// Returns true when the caller may go on and discard the project.
bool TFrm_ReelforgeMain::OfferToSaveProject()
{
    FSounds->PlayEventSound(kSoundQuestion, false);
    const int answer = WideMessageBox(
        main_ts->Translate(
            QStringLiteral("The current project is not empty. Do you want to save it?")),
        Title, MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL)
        return false;
    // "No" goes on without saving. "Yes" goes on only if the save succeeded, so cancelling the
    // file dialog also keeps the project.
    return answer != IDYES || SaveProject();
}

void TFrm_ReelforgeMain::ActSaveProjectExecute()
{
    SaveProject();
}

void TFrm_ReelforgeMain::ActLoadProjectExecute()
{
    // Loading replaces the project: work not saved is offered for saving first.
    if (ProjectUnsaved() && !OfferToSaveProject())
        return;
    TFileDialogRequest request;
    request.Caption = main_ts->Translate(QStringLiteral("Open Kinofold project"));
    request.Folder = ProjectDialogFolder();
    request.FileName = FProject->Project_Name + QString::fromLatin1(kProjectExtension);
    request.Filters = {main_ts->Translate(ProjectFilter()),
                       main_ts->Translate(QStringLiteral("Any file (*)"))};
    const QStringList chosen = FileDialogs->OpenFiles(this, request);
    if (chosen.isEmpty())
        return;
    // Only the first chosen file is used. Its folder is remembered even if LoadProject then
    // refuses the file.
    RememberProjectFolder(chosen.front());
    LoadProject(chosen.front());
}

void TFrm_ReelforgeMain::ActNewProjectExecute()
{
    // Unlike loading, this asks whenever the project has titles, even if they have not changed
    // since the last save.
    if (FProject->Count() > 0 && !OfferToSaveProject())
        return;
    ClearProject();
    UpdateProjectSummary();
    UpdateConversionAdvisor();
}

void TFrm_ReelforgeMain::ActSaveProjectUpdate()
{
    // With one root beyond the titles, more than one root means that there is at least one title
    // to save.
    ActSaveProject->setEnabled(SegmentsModel->RootCount() > 1);
}

void TFrm_ReelforgeMain::ActLoadProjectUpdate()
{
    // Loading clears and refills the very project object that a conversion run is using, so it is
    // disabled while one is under way.
    ActLoadProject->setEnabled(!Converting());
}

void TFrm_ReelforgeMain::ActNewProjectUpdate()
{
    // Disabled during a conversion for the same reason as loading: ClearProject would take the
    // titles from under the run.
    ActNewProject->setEnabled(!Converting());
}

}  // namespace kf
