// The file dialogs of the window, behind one small interface: the program
// shows Qt's dialog, tests answer from a script and see what was asked.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

class QWidget;

namespace kf {

struct TFileDialogRequest {
    QString Caption;
    QString Folder;       // the folder the dialog starts in
    QString FileName;     // preselected name (save dialogs)
    QStringList Filters;  // Qt name filters, "Name (*.a *.b)", first one selected
    QString DefaultSuffix;
    bool Multi = false;   // open: several files may be chosen
    bool Save = false;
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // The chosen files as absolute paths; empty when the dialog was cancelled.
    virtual QStringList OpenFiles(QWidget* parent, const TFileDialogRequest& request) = 0;
    // The chosen file; empty when cancelled.
    virtual QString SaveFile(QWidget* parent, const TFileDialogRequest& request) = 0;
};

// Qt's own file dialog (main thread).
class TQtFileDialogs : public IFileDialogs {
public:
    QStringList OpenFiles(QWidget* parent, const TFileDialogRequest& request) override;
    QString SaveFile(QWidget* parent, const TFileDialogRequest& request) override;
};

// Answers from a queue filled by a test, and keeps every request. A dialog
// the script does not expect answers "cancelled".
class TScriptedFileDialogs : public IFileDialogs {
public:
    // The next dialog answers these files (none: cancelled).
    void Answer(QStringList files) { m_answers.push_back(std::move(files)); }
    void Cancel() { m_answers.emplace_back(); }

    QStringList OpenFiles(QWidget* parent, const TFileDialogRequest& request) override;
    QString SaveFile(QWidget* parent, const TFileDialogRequest& request) override;

    const std::vector<TFileDialogRequest>& Requests() const { return m_requests; }
    int Unanswered() const { return int(m_answers.size()); }
    // Dialogs that found no answer waiting.
    int Unexpected() const { return m_unexpected; }

private:
    QStringList Next(const TFileDialogRequest& request);

    std::deque<QStringList> m_answers;
    std::vector<TFileDialogRequest> m_requests;
    int m_unexpected = 0;
};

}  // namespace kf
