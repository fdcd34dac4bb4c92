// Answers the program's boxes and dialogs when nobody is at the screen (a
// run told to convert and close, without a display): each takes its default
// button (a file dialog is cancelled) as soon as it shows, and what it said
// is reported.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QDialog;

namespace kf {

// True when the application draws on no screen a person sees.
bool RunsWithoutDisplay();

// A dialog may name (by object name) the button a run nobody watches takes
// in place of its default one.
inline constexpr char kUnattendedButtonProperty[] = "unattendedButton";

class TUnattendedAnswers : public QObject {
public:
    // Watches every dialog of the application while it lives.
    explicit TUnattendedAnswers(QObject* parent = nullptr);
    ~TUnattendedAnswers() override;

    // What a box said and the answer it took, one line.
    std::function<void(const QString& Line)> OnReport;
    // Boxes answered so far.
    int Answered() const { return m_answered; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Answer(QDialog* dialog);

    int m_answered = 0;  // main thread
};

}  // namespace kf
