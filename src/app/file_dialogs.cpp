/*
 * Answers requests for files and colours, either with Qt's modal dialogs or from queues filled
 * beforehand. Both implementations pass file names through Absolute, so callers get the same form
 * of path from either. Cancelling is reported as an empty result, or as false with the colour
 * untouched. OpenOneFile and DialogsOrQt work on the interface and serve forms that hold an
 * optional dialog provider.
 */
#include "app/file_dialogs.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kf {

namespace {

void Prepare(QFileDialog& dialog, const TFileDialogRequest& request)
{
    dialog.setWindowTitle(request.Caption);
    // Empty fields are skipped, which leaves Qt's own defaults in place.
    if (!request.Folder.isEmpty())
        dialog.setDirectory(request.Folder);
    if (!request.Filters.isEmpty()) {
        dialog.setNameFilters(request.Filters);
        dialog.selectNameFilter(request.Filters.front());
    }
    if (!request.DefaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.DefaultSuffix);
    if (!request.FileName.isEmpty())
        dialog.selectFile(request.FileName);
}

QStringList Absolute(const QStringList& files)
{
    QStringList out;
    for (const QString& f : files)
        out << QDir::cleanPath(QFileInfo(f).absoluteFilePath());
    return out;
}

}  // namespace

QStringList TQtFileDialogs::OpenFiles(QWidget* parent, const TFileDialogRequest& request)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.Multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    Prepare(dialog, request);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return Absolute(dialog.selectedFiles());
}

QString TQtFileDialogs::SaveFile(QWidget* parent, const TFileDialogRequest& request)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    Prepare(dialog, request);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return Absolute(dialog.selectedFiles()).front();
}

// The request is recorded before the queue is looked at, so an unexpected dialog shows up in
// Requests() too. A queued empty list is a planned cancel and is not counted in m_unexpected; an
// empty queue is.
QStringList TScriptedFileDialogs::Next(const TFileDialogRequest& request)
{
    m_requests.push_back(request);
    if (m_answers.empty()) {
        ++m_unexpected;
        return {};
    }
    QStringList files = std::move(m_answers.front());
    m_answers.pop_front();
    return files;
}

QStringList TScriptedFileDialogs::OpenFiles(QWidget*, const TFileDialogRequest& request)
{
    QStringList files = Absolute(Next(request));
    // A single-file dialog cannot return several files, so a longer scripted answer is cut to its
    // first.
    if (!request.Multi && files.size() > 1)
        files = files.mid(0, 1);
    return files;
}

QString TScriptedFileDialogs::SaveFile(QWidget*, const TFileDialogRequest& request)
{
    const QStringList files = Absolute(Next(request));
    return files.isEmpty() ? QString() : files.front();
}

bool TQtFileDialogs::ChooseColor(QWidget* parent, QColor& color)
{
    QColorDialog dialog(color, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    color = dialog.selectedColor();
    return true;
}

bool TScriptedFileDialogs::ChooseColor(QWidget*, QColor& color)
{
    m_colorRequests.push_back(color);
    if (m_colors.empty()) {
        ++m_unexpected;
        return false;
    }
    const QColor answer = m_colors.front();
    m_colors.pop_front();
    // The invalid colour has already left the queue, so a scripted cancel uses up one answer.
    if (!answer.isValid())
        return false;
    color = answer;
    return true;
}

QString OpenOneFile(IFileDialogs& dialogs, QWidget* parent, const QString& caption,
                    const QStringList& filters)
{
    TFileDialogRequest request;
    request.Caption = caption;
    request.Filters = filters;
    const QStringList files = dialogs.OpenFiles(parent, request);
    return files.isEmpty() ? QString() : files.front();
}

// The result refers to the caller's object or to one shared Qt instance. In the first case it is
// valid only as long as some shared_ptr keeps that object alive.
IFileDialogs& DialogsOrQt(const std::shared_ptr<IFileDialogs>& dialogs)
{
    static TQtFileDialogs qt;
    return dialogs ? *dialogs : qt;
}

}  // namespace kf
