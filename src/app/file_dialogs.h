// The file dialogs of the window, behind one small interface: the program
// shows Qt's dialog, tests answer from a script and see what was asked.
#pragma once

#include <QColor>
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
    bool Multi = false;  // open: several files may be chosen
    bool Save = false;
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // The chosen files as absolute paths; empty when the dialog was cancelled.
    virtual QStringList OpenFiles(QWidget* parent, const TFileDialogRequest& request) = 0;
    // The chosen file; empty when cancelled.
    virtual QString SaveFile(QWidget* parent, const TFileDialogRequest& request) = 0;
    // The colour dialog preset with color; true, color changed, on OK.
    virtual bool ChooseColor(QWidget* parent, QColor& color) = 0;
};

// Qt's dialogs where a form was given none.
IFileDialogs& DialogsOrQt(const std::shared_ptr<IFileDialogs>& dialogs);
// One existing file through an open dialog; empty when cancelled.
QString OpenOneFile(IFileDialogs& dialogs, QWidget* parent, const QString& caption,
                    const QStringList& filters);

// Qt's own file dialog (main thread).
class TQtFileDialogs : public IFileDialogs {
public:
    QStringList OpenFiles(QWidget* parent, const TFileDialogRequest& request) override;
    QString SaveFile(QWidget* parent, const TFileDialogRequest& request) override;
    bool ChooseColor(QWidget* parent, QColor& color) override;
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

    bool ChooseColor(QWidget* parent, QColor& color) override;
    // The next colour dialog answers this colour (invalid: cancelled).
    void AnswerColor(const QColor& color) { m_colors.push_back(color); }
    // Colour dialogs shown, with the colour each was preset with.
    const std::vector<QColor>& ColorRequests() const { return m_colorRequests; }

    const std::vector<TFileDialogRequest>& Requests() const { return m_requests; }
    int Unanswered() const { return int(m_answers.size()); }
    // Dialogs that found no answer waiting.
    int Unexpected() const { return m_unexpected; }

private:
    QStringList Next(const TFileDialogRequest& request);

    std::deque<QStringList> m_answers;
    std::vector<TFileDialogRequest> m_requests;
    std::deque<QColor> m_colors;
    std::vector<QColor> m_colorRequests;
    int m_unexpected = 0;
};

}  // namespace kf
