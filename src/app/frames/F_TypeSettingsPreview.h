// The style editor's preview: a sample text rendered with the style being
// edited, as the subtitle or menu renderer draws it on a 720x576 frame, over
// a background picture, fitted into the pane at 4:3 or 16:9 with an optional
// safe-area overlay. TBgState_saver keeps the background between runs in
// "qel_ts_preview.xml".
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>

#include "platform/graphics/bitmap32.h"
#include "platform/persistent.h"
#include "text/type_setting.h"

class QCheckBox;
class QPlainTextEdit;
class QTimer;

namespace kf {

class IFileDialogs;
class TColorSelector;

// n / d rounded to the nearest integer, halves to the even one (d > 0).
int64_t RoundHalfEven(int64_t n, int64_t d);

// A rectangle by its edges, right and bottom exclusive.
struct TEdges {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    QRect ToRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    bool operator==(const TEdges&) const = default;
};

// Where a 4:3 (or 16:9) frame sits in a display of width x height: across the
// full width when the display is narrower than the frame, else the full
// height, centred. Empty when the display has no area.
TEdges FitFrameRect(int width, int height, bool widescreen);

// The background picture and its stored form.
class TBgState_saver : public TPersistent {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 256;
    static constexpr TColor32 kDefaultColor = Color32(192, 220, 192);
    // What a stored picture may inflate to: the largest bitmap and a header.
    static constexpr int64_t kMaxInflatedSize = 4 * kMaxBitmapPixels + 65536;

    TBgState_saver();

    Bitmap32& Picture() { return m_picture; }
    const Bitmap32& Picture() const { return m_picture; }
    // Written by the "16/9" box; not stored.
    bool Widescreen = false;

    void SetDefault();
    // A plain kWidth x kHeight picture of the colour (opaque).
    void SetPlain(TColor32 color);
    // Throws kf::Error when the file is no picture we can read.
    void LoadFromFile(const QString& fileName);

    // The stored property: the picture as a 32-bit BMP, one zlib stream at
    // level 9, Base64. Writing decodes; anything unreadable gives the default.
    QString data() const;
    void Setdata(const QString& text);

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TBgState_saver"); }

private:
    void Prepare();
    Bitmap32 m_picture;
};

// A 32-bit bottom-up BMP file of the bitmap (alpha in the fourth byte).
QByteArray EncodeBmp32(const Bitmap32& bitmap);
// The picture of a BMP (or any format the image reader knows) within the
// bitmap limits; false, bitmap untouched, when it cannot be read.
bool DecodePictureData(const QByteArray& data, Bitmap32& bitmap);

// "qel_ts_preview.xml" in the user's application-data folder.
QString PreviewStateFile();

// The pane showing the display bitmap, unscaled, from the top-left corner.
class TImage32View : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void SetImage(const QImage& image);
    const QImage& Image() const { return m_image; }

Q_SIGNALS:
    void Resized();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QImage m_image;
};

class Tstt_preview_frame : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 10;
    static constexpr int kRenderWidth = 720;
    static constexpr int kRenderHeight = 576;
    static constexpr TColor32 kSafeAreaColor = Color32(243, 153, 12, 60);

    explicit Tstt_preview_frame(QWidget* parent = nullptr);
    // Stores the background (program end).
    ~Tstt_preview_frame() override;

    QWidget* Grid = nullptr;
    TImage32View* im_draw = nullptr;
    QPlainTextEdit* ed_subtitle = nullptr;
    TColorSelector* bt_clear = nullptr;
    QCheckBox* cb_widescreen = nullptr;
    QCheckBox* CkSafeView = nullptr;
    QTimer* t_refresh = nullptr;
    // The picture and colour dialogs; unset: Qt's.
    std::shared_ptr<IFileDialogs> FileDialogs;

    // Copies the entry, takes its list's usage and draws it on a 720x576
    // frame as the disc shows it: a subtitle style rescaled to that frame,
    // a menu style at its own sizes. Redraws.
    void SetStyle(const TTypeSettingEntry& entry);
    void RequestRedraw();
    E_TypeSettingList_Usage Usage() const { return FUsage; }
    const TTypeSettingEntry& PreviewStyle() const { return *FStyle; }
    TBgState_saver& Saver() { return *FSaver; }
    const Bitmap32& Display() const { return FDisplay; }
    bool Drawn() const { return FDrawn; }
    // Renders done so far, and the text picture of the last one (the
    // sub-picture in its four colours, or the menu text map).
    int RenderCount() const { return m_renders; }
    const QImage& LastTextPicture() const { return m_lastText; }

    // --- handlers
    void ed_subtitleChange();
    void CkSafeViewClick();
    void cb_widescreenClick();
    void im_drawResize();
    void bt_clearSelect(int kind);
    void t_refreshTimer();

private:
    void Draw();
    void DrawBackground(const TEdges& frame);
    void DrawSafeArea(const TEdges& frame);
    void DrawSubtitle(const QStringList& lines, const TEdges& frame);
    void DrawMenuText(const QStringList& lines, const TEdges& frame);
    void ReadState();
    void WriteState();

    std::unique_ptr<TBgState_saver> FSaver;
    std::unique_ptr<TTypeSettingEntry> FStyle;
    E_TypeSettingList_Usage FUsage = TSU_VIDEO;
    Bitmap32 FDisplay;
    bool FDrawn = false;
    int m_renders = 0;
    QImage m_lastText;
};

}  // namespace kf
