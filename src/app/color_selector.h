// The colour buttons of the style editor, the font dialog and the preview's
// background button: a tool button whose popup offers a 40-colour palette,
// optionally a full-width tool above it and one below it ("More Colors...").
#pragma once

#include <QColor>
#include <QString>
#include <QToolButton>
#include <array>

#include "platform/graphics/font.h"

class QMenu;

namespace kf {

// Colour values of the forms (red in the low byte) and Qt's.
QColor TColorToQColor(TColor color);
TColor QColorToTColor(const QColor& color);

class TColorSelector : public QToolButton {
    Q_OBJECT

public:
    // What the user picked in the popup.
    enum ChoiceKind { ckTopTool, ckPalette, ckBottomTool };
    static constexpr int kPaletteSize = 40;
    static const std::array<TColor, kPaletteSize>& Palette();

    explicit TColorSelector(QWidget* parent = nullptr);

    // Set by code: no signal.
    TColor SelectedColor() const { return m_color; }
    void SetSelectedColor(TColor color);
    // The face's caption; empty shows the colour alone.
    void SetCaption(const QString& text);
    void SetCaptionColor(const QColor& color);
    QColor CaptionColor() const { return m_captionColor; }

    // Full-width tools of the popup; empty text removes one.
    void SetTopTool(const QString& text, const QString& hint);
    void SetBottomTool(const QString& text, const QString& hint);
    QToolButton* TopTool() const { return m_top; }
    QToolButton* BottomTool() const { return m_bottom; }
    QToolButton* PaletteButton(int index) const { return m_swatches[size_t(index)]; }

    // What the popup's buttons do; tests call them in place of a click.
    void ChooseTopTool();
    void ChoosePalette(int index);
    void ChooseBottomTool();

Q_SIGNALS:
    // A palette colour is selected before this is raised; tools change nothing.
    void Selected(int kind);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void Picked(int kind);

    TColor m_color = clBlack;
    QString m_caption;
    QColor m_captionColor = Qt::black;
    QMenu* m_popup;
    QToolButton* m_top;
    QToolButton* m_bottom;
    std::array<QToolButton*, kPaletteSize> m_swatches{};
};

class IFileDialogs;

// "More Colors...": the colour dialog preset with the button's colour; on OK
// the button takes the choice (no signal). True on OK.
bool ChooseMoreColors(IFileDialogs& dialogs, QWidget* parent, TColorSelector& button);

}  // namespace kf
