/*
 * Previews a text style over a background picture, redrawn from a timer. The handlers for text,
 * check boxes, resizing and colour end in RequestRedraw, which clears FDrawn; t_refreshTimer then
 * calls Draw, so a burst of changes costs one render. Draw fits a 4:3 or 16:9 frame into FDisplay,
 * paints the background held by TBgState_saver and the text over it, and gives a copy to
 * TImage32View. The constructor loads the background and the destructor stores it, as a 32-bit BMP
 * packed with zlib and written in base64; reading it back limits how much is unpacked.
 */
#include "app/frames/F_TypeSettingsPreview.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QImageReader>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTimer>

#include "app/color_selector.h"
#include "app/file_dialogs.h"
#include "foundation/log.h"
#include "platform/errors.h"
#include "platform/property_files.h"
#include "platform/property_table.h"
#include "platform/safe_files.h"
#include "text/sub_palette.h"
#include "text/sub_picture.h"
#include "text/subtitle_map32.h"
#include "text/subtitle_map8.h"

namespace kf {

namespace {

// The file header and the info header; with 32 bits and no compression the pixels follow them
// directly.
constexpr int kBmpHeaderSize = 14 + 40;
const QString kStateFileName = QStringLiteral("qel_ts_preview.xml");
const QString kStateRoot = QStringLiteral("Configuration");
const QString kStatePath = QStringLiteral("background");
constexpr TColor kMoneyGreen = 0xC0DCC0;  // RGB(192, 220, 192), red in the low byte

// Lowest byte first, as BMP wants it: 54 in 4 bytes becomes 54, 0, 0, 0.
void PutLE(QByteArray& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// Inflates one zlib stream, stopping at limit bytes; empty on any failure.
// A stream that does not start like a BMP file is given up at once.
// The end of a BMP's width, height, planes and bit count fields.
constexpr qsizetype kBmpSizeFieldsEnd = 30;
// Headers and a colour table, beside the pixel rows.
constexpr int64_t kBmpHeaderRoom = 65536;

// Starts at the highest byte and shifts down to the lowest. The caller must make sure that at +
// bytes lies within b; InflateLimited does so by waiting for kBmpSizeFieldsEnd bytes.
int64_t ReadLe(const QByteArray& b, qsizetype at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(b[at + i]);
    return int64_t(v);
}

// The bytes of the pixel rows a BMP's header states; 0 where it states no
// picture that could be read.
int64_t BmpPixelBytes(const QByteArray& header)
{
    // The fields are signed 32-bit numbers. A negative height marks a top-down picture, and it is
    // widened before std::abs because the smallest 32-bit value has no positive counterpart in 32
    // bits.
    const int64_t width = int32_t(uint32_t(ReadLe(header, 18, 4)));
    const int64_t height = std::abs(int64_t(int32_t(uint32_t(ReadLe(header, 22, 4)))));
    const int64_t bits = ReadLe(header, 28, 2);
    // Both factors are at most 2^31 here, so the product fits in 64 bits.
    if (width <= 0 || height <= 0 || width * height > kMaxBitmapPixels)
        return 0;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return 0;
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes a row.
    return (width * bits + 31) / 32 * 4 * height;
}

// Unpacks chunk by chunk and checks the output as it grows, so a small stream that would expand
// hugely is dropped early. The limit starts as the caller's and is tightened once the BMP header
// tells the picture's size.
QByteArray InflateLimited(const QByteArray& compressed, int64_t limit)
{
    bool headerSeen = false;
    z_stream z = {};
    if (inflateInit(&z) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    z.avail_in = uInt(compressed.size());
    QByteArray out;
    char chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const qsizetype produced = qsizetype(sizeof chunk - z.avail_out);
        // Checked before appending, so out does not grow past the limit in force.
        if (out.size() + produced > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(chunk, produced);
        if (out.size() >= 2 && !out.startsWith("BM")) {
            rc = Z_DATA_ERROR;
            break;
        }
        // Once the info header's size fields are in, no more is inflated than
        // the picture they state needs (a picture of no size needs nothing).
        if (!headerSeen && out.size() >= kBmpSizeFieldsEnd) {
            headerSeen = true;
            const int64_t bytes = BmpPixelBytes(out);
            if (bytes <= 0) {
                rc = Z_DATA_ERROR;
                break;
            }
            // A picture of 720 x 576 with 32 bits needs 1658880 bytes, so the limit drops to at
            // most 1724416.
            limit = std::min(limit, bytes + kBmpHeaderRoom);
            if (out.size() > limit) {
                rc = Z_MEM_ERROR;
                break;
            }
        }
        if (rc == Z_OK && produced == 0 && z.avail_in == 0) {
            rc = Z_BUF_ERROR;  // the stream ends early
            break;
        }
    }
    inflateEnd(&z);
    // Each early exit leaves rc at something other than Z_STREAM_END, so a partial picture is not
    // returned.
    return rc == Z_STREAM_END ? out : QByteArray();
}

void PrepareForDrawing(Bitmap32& b)
{
    b.SetResampler(TResampler::Box);
    b.SetDrawMode(dmBlend);
    b.SetCombineMode(cmMerge);
}

// QRect takes a size, while the callers think in edges. The right and bottom edges are exclusive:
// 0, 49, 104, 432 gives a rectangle 104 wide and 383 high.
QRect EdgeRect(int l, int t, int r, int b)
{
    return QRect(l, t, r - l, b - t);
}

// Built from the formats the installed Qt image plugins can read, "png" becoming "*.png". The
// picture filter comes first because Prepare preselects the first one.
QStringList PictureFilters()
{
    QStringList patterns;
    for (const QByteArray& f : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(f);
    return {QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))),
            QStringLiteral("Any (*)")};
}

}  // namespace

// Divides n by d, which must be positive, and sends ties to the even neighbour: 5 / 2 gives 2 and
// 7 / 2 gives 4. For -5 / 2 the floor step turns q = -2, r = -1 into q = -3, r = 1; that is a tie
// on an odd q, so the result is -2.
int64_t RoundHalfEven(int64_t n, int64_t d)
{
    int64_t q = n / d;
    int64_t r = n % d;
    if (r < 0) {  // floor division
        q -= 1;
        r += d;
    }
    if (2 * r > d || (2 * r == d && (q & 1)))
        ++q;
    return q;
}

// Finds the largest centred frame of the wanted shape by comparing cross products, without
// fractions. A 720 x 480 pane at 4:3 has 2160 against 1920, so the height rules: w = 640, left =
// 40, giving 40, 0, 680, 480. At 16:9 it has 6480 against 7680, so the width rules: h = 405, top =
// 37, giving 0, 37, 720, 442. A pane without area gives an empty frame.
TEdges FitFrameRect(int width, int height, bool widescreen)
{
    if (width <= 0 || height <= 0)
        return {};
    const int64_t rw = widescreen ? 16 : 4;
    const int64_t rh = widescreen ? 9 : 3;
    if (int64_t(width) * rh < int64_t(height) * rw) {
        const int h = int(RoundHalfEven(int64_t(width) * rh, rw));
        const int top = (height - h) / 2;
        return {0, top, width, top + h};
    }
    const int w = int(RoundHalfEven(int64_t(height) * rw, rh));
    const int left = (width - w) / 2;
    return {left, 0, left + w, height};
}

// ---- TBgState_saver ---------------------------------------------------------------------

TBgState_saver::TBgState_saver()
{
    SetDefault();
}

void TBgState_saver::Prepare()
{
    PrepareForDrawing(m_picture);
}

void TBgState_saver::SetDefault()
{
    SetPlain(kDefaultColor);
}

// A plain colour is kept as a full picture, so drawing and storing need no separate case for it.
// The alpha is forced to opaque.
void TBgState_saver::SetPlain(TColor32 color)
{
    m_picture.SetSize(kWidth, kHeight);
    m_picture.Clear(SetAlpha(color, 255));
    Prepare();
}

void TBgState_saver::LoadFromFile(const QString& fileName)
{
    QFile file;
    QString why;
    if (!OpenRegularFile(file, fileName, &why))
        throw Error(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, why));
    QImageReader reader(&file);
    // The limit is in megabytes, for 4 bytes a pixel; the extra 1 makes up for the division
    // rounding down.
    reader.setAllocationLimit(int(kMaxBitmapPixels * 4 / (1024 * 1024)) + 1);
    // Known before any pixel is decoded. A format that does not tell its size gives an invalid
    // one, which passes this test and is then held by the allocation limit alone.
    const QSize size = reader.size();
    if (size.width() > kMaxBitmapSide || size.height() > kMaxBitmapSide ||
        int64_t(size.width()) * size.height() > kMaxBitmapPixels)
        throw Error(QStringLiteral("Picture too large: \"%1\"").arg(fileName));
    const QImage image = reader.read();
    if (image.isNull())
        throw Error(QStringLiteral("Unsupported picture format: \"%1\" (%2)")
                        .arg(fileName, reader.errorString()));
    // The failures above throw before this point, so they leave the previous picture in place.
    m_picture.Assign(image);
    Prepare();
}

QByteArray EncodeBmp32(const Bitmap32& bitmap)
{
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const uint32_t imageSize = uint32_t(w) * uint32_t(h) * 4;
    QByteArray out;
    out.reserve(qsizetype(imageSize) + kBmpHeaderSize);
    out.append("BM");
    PutLE(out, imageSize + kBmpHeaderSize, 4);
    PutLE(out, 0, 4);
    PutLE(out, kBmpHeaderSize, 4);
    PutLE(out, 40, 4);
    PutLE(out, uint32_t(w), 4);
    PutLE(out, uint32_t(h), 4);  // positive: bottom-up
    PutLE(out, 1, 2);
    PutLE(out, 32, 2);
    PutLE(out, 0, 4);  // BI_RGB
    PutLE(out, imageSize, 4);
    PutLE(out, 0, 4);
    PutLE(out, 0, 4);
    PutLE(out, 0, 4);
    PutLE(out, 0, 4);
    // A positive height means the last row comes first. At 4 bytes a pixel the rows need no
    // padding.
    for (int y = h - 1; y >= 0; --y) {
        const TColor32* line = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x)
            PutLE(out, line[x], 4);  // blue, green, red, alpha
    }
    return out;
}

// Unlike LoadFromFile it reports failure by returning false, and it also refuses data whose size
// cannot be told beforehand. The caller's bitmap is swapped in at the very end, so it is unchanged
// on failure.
bool DecodePictureData(const QByteArray& data, Bitmap32& bitmap)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    reader.setAllocationLimit(int(kMaxBitmapPixels * 4 / (1024 * 1024)) + 1);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxBitmapSide || size.height() > kMaxBitmapSide ||
        int64_t(size.width()) * size.height() > kMaxBitmapPixels)
        return false;
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    try {
        Bitmap32 picture;
        picture.Assign(image);
        std::swap(bitmap, picture);
    } catch (const Error&) {
        return false;
    }
    return true;
}

// Reverse of Setdata. compressBound gives room for the worst case, and compress2 replaces
// packedSize with the real length, to which the buffer is then cut. A failed compression gives an
// empty string, which Setdata reads as the default background.
QString TBgState_saver::data() const
{
    const QByteArray bmp = EncodeBmp32(m_picture);
    uLongf packedSize = compressBound(uLong(bmp.size()));
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(bmp.constData()), uLong(bmp.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return QString();
    packed.truncate(qsizetype(packedSize));
    return QString::fromLatin1(packed.toBase64());
}

void TBgState_saver::Setdata(const QString& text)
{
    // Stored text may have been edited or damaged. A stray character inside the base64 makes the
    // decoding fail as a whole instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    Bitmap32 picture;
    if (!decoded || decoded.decoded.isEmpty() ||
        !DecodePictureData(InflateLimited(decoded.decoded, kMaxInflatedSize), picture)) {
        SetDefault();
        return;
    }
    m_picture = std::move(picture);
    Prepare();
}

// Names the one stored property; reading and writing go through Setdata and data. Widescreen is
// not part of the stored state.
const PropertyTable& TBgState_saver::Table()
{
    using T = TBgState_saver;
    static const PropertyTable table =
        PropertyTableBuilder<T>().Value("data", &T::data, &T::Setdata).Build();
    return table;
}

QString PreviewStateFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
           kStateFileName;
}

// ---- TImage32View -------------------------------------------------------------------------

void TImage32View::SetImage(const QImage& image)
{
    m_image = image;
    update();
}

// Drawn without scaling, because im_drawResize keeps FDisplay at the size of this widget.
void TImage32View::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_image);
}

void TImage32View::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    Q_EMIT Resized();
}

// ---- Tstt_preview_frame ---------------------------------------------------------------

Tstt_preview_frame::Tstt_preview_frame(QWidget* parent)
    : QWidget(parent),
      FSaver(std::make_unique<TBgState_saver>()),
      FStyle(std::make_unique<TTypeSettingEntry>())
{
    setObjectName(QStringLiteral("fr_preview"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Grid = new QWidget(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    outer->addWidget(Grid);
    auto* grid = new QGridLayout(Grid);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, 120);
    grid->setRowStretch(0, 1);
    grid->setRowMinimumHeight(1, 31);
    grid->setRowMinimumHeight(2, 28);
    grid->setRowMinimumHeight(3, 28);

    im_draw = new TImage32View(Grid);
    im_draw->setObjectName(QStringLiteral("im_draw"));
    im_draw->setMinimumSize(160, 120);
    im_draw->resize(kRenderWidth, kRenderHeight);
    grid->addWidget(im_draw, 0, 0, 1, 2);

    ed_subtitle = new QPlainTextEdit(Grid);
    ed_subtitle->setObjectName(QStringLiteral("ed_subtitle"));
    ed_subtitle->setLineWrapMode(QPlainTextEdit::NoWrap);
    ed_subtitle->setPlainText(
        QStringLiteral("Multi-line subtitle test zone. Type your text here."));
    // The sum of the minimum heights of the three rows it spans, 87 pixels, so a taller pane gives
    // its space to the picture.
    ed_subtitle->setMaximumHeight(31 + 28 + 28);
    grid->addWidget(ed_subtitle, 1, 0, 3, 1);

    bt_clear = new TColorSelector(Grid);
    bt_clear->setObjectName(QStringLiteral("bt_clear"));
    bt_clear->SetCaption(QStringLiteral("Background ..."));
    bt_clear->SetSelectedColor(kMoneyGreen);
    bt_clear->SetTopTool(QStringLiteral("Load background"), QStringLiteral("Load background"));
    bt_clear->SetBottomTool(QStringLiteral("More Colors..."), QStringLiteral("More colors"));
    bt_clear->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->addWidget(bt_clear, 1, 1);
    cb_widescreen = new QCheckBox(QStringLiteral("16/9"), Grid);
    cb_widescreen->setObjectName(QStringLiteral("cb_widescreen"));
    grid->addWidget(cb_widescreen, 2, 1);
    CkSafeView = new QCheckBox(QStringLiteral("Safe view"), Grid);
    CkSafeView->setObjectName(QStringLiteral("CkSafeView"));
    grid->addWidget(CkSafeView, 3, 1);

    t_refresh = new QTimer(this);
    t_refresh->setObjectName(QStringLiteral("t_refresh"));
    t_refresh->setInterval(kRefreshMs);

    // The size im_draw was given above; im_drawResize takes over when the layout changes it.
    FDisplay.SetSize(kRenderWidth, kRenderHeight);
    PrepareForDrawing(FDisplay);

    connect(ed_subtitle, &QPlainTextEdit::textChanged, this, [this] { ed_subtitleChange(); });
    connect(CkSafeView, &QCheckBox::clicked, this, [this] { CkSafeViewClick(); });
    connect(cb_widescreen, &QCheckBox::toggled, this, [this] { cb_widescreenClick(); });
    connect(im_draw, &TImage32View::Resized, this, [this] { im_drawResize(); });
    connect(bt_clear, &TColorSelector::Selected, this, [this](int kind) { bt_clearSelect(kind); });
    connect(t_refresh, &QTimer::timeout, this, [this] { t_refreshTimer(); });

    ReadState();
    t_refresh->start();
}

Tstt_preview_frame::~Tstt_preview_frame()
{
    WriteState();
}

// Without a file the default set by the TBgState_saver constructor stays. A failure part-way could
// leave a mixed state, so the default is put back then.
void Tstt_preview_frame::ReadState()
{
    const QString file = PreviewStateFile();
    if (!QFileInfo::exists(file))
        return;
    try {
        XmlPropertyFile store(kStateRoot);
        store.LoadFromFile(file);
        ReadStoredProperties(store, kStatePath, *FSaver);
    } catch (const Error& e) {
        // A pipe or device in the file's place is refused unread, never waited on.
        LogEvent(EVT_WARNING, e.message());
        FSaver->SetDefault();
    }
}

// Loads the existing file first, so that entries other than the background survive the save. It is
// called from the destructor, so an Error must end here and goes to the log.
void Tstt_preview_frame::WriteState()
{
    const QString file = PreviewStateFile();
    try {
        XmlPropertyFile store(kStateRoot);
        if (QFileInfo::exists(file)) {
            try {
                store.LoadFromFile(file);
            } catch (const Error&) {
                store.Clear();  // a damaged file is written anew
            }
        }
        WriteStoredProperties(store, kStatePath, *FSaver);
        QDir().mkpath(QFileInfo(file).absolutePath());
        store.SaveToFile(file);
    } catch (const Error& e) {
        // The next run starts from the default; a link in the file's place is
        // left as it is and said so.
        LogEvent(EVT_WARNING, e.message());
    }
}

// Works on a copy, so setting the render size does not touch the caller's entry. An entry outside
// a list has no usage to ask for and counts as TSU_VIDEO.
void Tstt_preview_frame::SetStyle(const TTypeSettingEntry& entry)
{
    FStyle->Assign(entry);
    FUsage = entry.List() ? entry.List()->Usage() : TSU_VIDEO;
    if (FUsage == TSU_SUBTITLE) {
        // A subtitle's sizes are for its video's frame: the renderer scales
        // them to the disc's frame, and so does the preview.
        FStyle->SetRenderRes(kRenderWidth, kRenderHeight);
    } else {
        // A menu style's sizes are in menu pixels, laid out for its text box
        // (RenderRes): scaling box to frame would blow a 56-pixel-high title
        // box up tenfold. The frame is the menu's, the sizes stay.
        FStyle->SetRenderResX(kRenderWidth);
        FStyle->SetRenderResY(kRenderHeight);
    }
    RequestRedraw();
}

// Also picks a readable caption colour for the background button. The three channels are added:
// 192, 220, 192 make 604 and get black, 40, 40, 40 make 120 and get white.
void Tstt_preview_frame::RequestRedraw()
{
    FDrawn = false;
    const uint32_t rgb = ColorToRGB(bt_clear->SelectedColor());
    const int sum = int(rgb & 0xFF) + int((rgb >> 8) & 0xFF) + int((rgb >> 16) & 0xFF);
    bt_clear->SetCaptionColor(sum >= 160 ? Qt::black : Qt::white);
}

void Tstt_preview_frame::ed_subtitleChange()
{
    RequestRedraw();
}
void Tstt_preview_frame::CkSafeViewClick()
{
    RequestRedraw();
}

void Tstt_preview_frame::cb_widescreenClick()
{
    FSaver->Widescreen = cb_widescreen->isChecked();
    RequestRedraw();
}

void Tstt_preview_frame::im_drawResize()
{
    try {
        FDisplay.SetSize(im_draw->width(), im_draw->height());
    } catch (const Error&) {
        FDisplay.SetSize(0, 0);  // a pane beyond any bitmap shows nothing
    }
    RequestRedraw();
}

void Tstt_preview_frame::bt_clearSelect(int kind)
{
    if (kind == TColorSelector::ckTopTool) {
        const QString file = OpenOneFile(DialogsOrQt(FileDialogs), this,
                                         bt_clear->TopTool()->text(), PictureFilters());
        if (file.isEmpty())
            return;
        FSaver->LoadFromFile(file);
        RequestRedraw();
        return;
    }
    if (kind == TColorSelector::ckBottomTool)
        ChooseMoreColors(DialogsOrQt(FileDialogs), this, *bt_clear);
    // Reached by a click on a palette colour and after the colour dialog alike. Red is in the low
    // byte, so 0xC0DCC0 is passed on as 192, 220, 192.
    const uint32_t rgb = ColorToRGB(bt_clear->SelectedColor());
    FSaver->SetPlain(Color32(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)));
    RequestRedraw();
}

void Tstt_preview_frame::t_refreshTimer()
{
    // FDrawn stays false while the frame is hidden, so the pending change is drawn at the first
    // tick after it is shown.
    if (FDrawn || !isVisible())
        return;
    // A pane without area draws nothing until it has a size.
    if (FDisplay.Empty())
        return;
    try {
        Draw();
    } catch (const std::exception&) {
        // A style the renderer refuses shows nothing; the next change tries again.
    }
    // Set after a failure too; otherwise the timer would render the same refused style again at
    // each tick.
    FDrawn = true;
}

void Tstt_preview_frame::Draw()
{
    // Counts attempts, including those that end in an exception.
    ++m_renders;
    const QStringList lines = ed_subtitle->toPlainText().split(QLatin1Char('\n'));
    const TEdges frame = FitFrameRect(FDisplay.Width(), FDisplay.Height(), FSaver->Widescreen);
    // The black that stays visible around the frame forms the bars.
    FDisplay.Clear(Color32(0, 0, 0));
    if (frame.IsEmpty())
        return;
    if (FUsage == TSU_SUBTITLE)
        DrawSubtitle(lines, frame);
    else
        DrawMenuText(lines, frame);
    // A deep copy, so that later drawing into FDisplay does not reach the image the widget shows.
    im_draw->SetImage(FDisplay.ConstImage().copy());
}

void Tstt_preview_frame::DrawBackground(const TEdges& frame)
{
    FSaver->Picture().DrawTo(FDisplay, frame.ToRect());
}

// Marks a margin of a tenth of the frame on each side. For the frame 40, 0, 680, 480 in a 720 x
// 480 pane, x = 40 + 64 = 104 and y = 48. The right and bottom limits are mirrored as W - x = 616
// and H - y = 432, which works because FitFrameRect centres the frame.
void Tstt_preview_frame::DrawSafeArea(const TEdges& frame)
{
    const int W = FDisplay.Width();
    const int H = FDisplay.Height();
    const int x = frame.Left + (frame.Right - frame.Left) / 10;
    const int y = frame.Top + (frame.Bottom - frame.Top) / 10;
    // The four bands do not overlap, so no spot is tinted twice in one call: top and bottom take
    // the full width, the sides lie between them. Row y is left out because the white line covers
    // it.
    FDisplay.FillRectT(EdgeRect(0, 0, W, y), kSafeAreaColor);
    FDisplay.FillRectT(EdgeRect(0, y + 1, x, H - y), kSafeAreaColor);
    FDisplay.FillRectT(EdgeRect(W - x, y + 1, W, H - y), kSafeAreaColor);
    FDisplay.FillRectT(EdgeRect(0, H - y, W, H), kSafeAreaColor);
    const TColor32 white = Color32(255, 255, 255);
    for (int row = 0; row < H; ++row) {
        FDisplay.SetPixelS(x, row, white);
        FDisplay.SetPixelS(W - x, row, white);
    }
    for (int col = 0; col < W; ++col) {
        FDisplay.SetPixelS(col, y, white);
        FDisplay.SetPixelS(col, H - y, white);
    }
}

// Renders the text through the 8-bit subtitle map and then scales its bounds from the style's
// render size to the frame. Marking the safe area both before and after the text makes the parts
// of the text outside it show as marked too.
void Tstt_preview_frame::DrawSubtitle(const QStringList& lines, const TEdges& frame)
{
    TSubtitleMap8 map(FStyle.get());
    map.AssignLines(lines);
    map.Render(true);
    DrawBackground(frame);
    const bool safe = CkSafeView->isChecked();
    if (safe)
        DrawSafeArea(frame);
    // Cleared first, so that text without a picture does not leave the previous one behind.
    m_lastText = QImage();
    SubPictureRect rect;
    if (map.BuildSubtitleRect(rect)) {
        SubPicture picture;
        picture.rects.push_back(std::move(rect));
        QRect bounds;
        DrawSubpictureRects(picture, m_lastText, bounds);
        // At least 1, because both values are divisors below.
        const int64_t resX = std::max<int>(1, FStyle->RenderResX());
        const int64_t resY = std::max<int>(1, FStyle->RenderResY());
        const int64_t fw = frame.Right - frame.Left;
        const int64_t fh = frame.Bottom - frame.Top;
        // The edges are scaled, not the size, so rounding cannot pile up. With a render width of
        // 720 and a frame from 40 to 680, bounds from 90 to 630 become 640 * 90 / 720 + 40 = 120
        // and 640 * 630 / 720 + 40 = 600.
        const TEdges mapped = {
            int(RoundHalfEven(fw * bounds.left(), resX)) + frame.Left,
            int(RoundHalfEven(fh * bounds.top(), resY)) + frame.Top,
            int(RoundHalfEven(fw * (bounds.left() + bounds.width()), resX)) + frame.Left,
            int(RoundHalfEven(fh * (bounds.top() + bounds.height()), resY)) + frame.Top,
        };
        Bitmap32 sub;
        sub.Assign(m_lastText);
        PrepareForDrawing(sub);
        // In a very small pane the scaled bounds can round to nothing; then the text is left out.
        if (!mapped.IsEmpty())
            sub.DrawTo(FDisplay, mapped.ToRect());
    }
    if (safe)
        DrawSafeArea(frame);
}

// Here the whole rendered target, not just the bounds of the text, is drawn over the frame, so no
// coordinates need scaling. The safe view box has no effect on this path.
void Tstt_preview_frame::DrawMenuText(const QStringList& lines, const TEdges& frame)
{
    TSubtitleMap32 map(FStyle.get());
    map.AssignLines(lines);
    map.Render(true);
    DrawBackground(frame);
    Bitmap32& text = map.Target();
    PrepareForDrawing(text);
    text.DrawTo(FDisplay, frame.ToRect());
    // The target belongs to the local map, so the kept image must be a copy of its own.
    m_lastText = text.ConstImage().copy();
}

}  // namespace kf
