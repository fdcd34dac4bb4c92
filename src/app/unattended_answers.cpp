#include "app/unattended_answers.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace kf {

namespace {

// Platforms that draw into memory only.
bool DrawsNowhere(const QString& platform)
{
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// The texts a dialog shows, its title first.
QString TextOf(QDialog* dialog)
{
    QStringList parts;
    if (!dialog->windowTitle().isEmpty())
        parts << dialog->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        parts << box->text();
    } else if (qobject_cast<QFileDialog*>(dialog)) {
        // Its labels are field names; what it is for is its title.
        if (parts.isEmpty())
            parts << QStringLiteral("a file dialog");
    } else {
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            if (label->isVisibleTo(dialog) && !label->text().trimmed().isEmpty())
                parts << label->text().trimmed();
    }
    QString text = parts.join(QStringLiteral(": "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

}  // namespace

bool RunsWithoutDisplay()
{
    return DrawsNowhere(QGuiApplication::platformName());
}

TUnattendedAnswers::TUnattendedAnswers(QObject* parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

TUnattendedAnswers::~TUnattendedAnswers()
{
    qApp->removeEventFilter(this);
}

bool TUnattendedAnswers::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        // Modal ones only: a notice shown beside the work is nobody's question.
        if (dialog && dialog->isWindow() && dialog->windowModality() != Qt::NonModal) {
            // Once its own event loop runs: an answer before exec() would be lost.
            QPointer<QDialog> guard(dialog);
            QTimer::singleShot(0, this, [this, guard] {
                if (guard && guard->isVisible())
                    Answer(guard);
            });
        }
    }
    return QObject::eventFilter(watched, e);
}

void TUnattendedAnswers::Answer(QDialog* dialog)
{
    ++m_answered;
    const QString text = TextOf(dialog);
    QAbstractButton* button = nullptr;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        button = box->defaultButton();
        if (!button)
            button = box->escapeButton();
    } else if (!qobject_cast<QFileDialog*>(dialog)) {
        // Nobody chooses a file: a file dialog is cancelled.
        const QString named = dialog->property(kUnattendedButtonProperty).toString();
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (!b->isVisible() || !b->isEnabled())
                continue;
            if (!named.isEmpty() ? b->objectName() == named : b->isDefault())
                button = b;
        }
    }
    const QString answer = button ? button->text().remove(QLatin1Char('&')) : QStringLiteral("Cancel");
    if (OnReport)
        OnReport(QStringLiteral("Answered \"%1\" to: %2").arg(answer, text));
    if (button)
        button->click();
    if (dialog->isVisible())
        dialog->reject();
}

}  // namespace kf
