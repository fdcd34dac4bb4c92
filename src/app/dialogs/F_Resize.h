// The picture-fitting dialog of a titleset: the aspect (4:3 or 16:9) and, per
// segment, how the source fills the DVD frame (automatic, letterbox,
// pan-scan, stretch or margins set by hand). It previews a real frame of the
// source run through the converter's own picture chain, with a border and,
// on request, the safe area drawn in, and edits a copy of the titleset's
// settings that goes back on OK only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_handles.h"

extern "C" {
#include <libavutil/rational.h>
}

class QCheckBox;
class QComboBox;
class QDockWidget;
class QLabel;
class QMainWindow;
class QPushButton;
class QRadioButton;
class QTimer;
class QWidget;

namespace kf {

class PreviewVideoWidget;
class TAV_Input_Stream;
class TAv_input_file;
class TBase_av_file;
class TImageProcessing;
class TImageProcessings;
class TQelAdvTrackBar;
class TQelPushPreviewFilter;
class TTextStorage;
class Tinput_titleset;

// The files of a titleset the dialog previews: those carrying video
// (audio-video and video files), in the file set's order.
std::vector<TBase_av_file*> ResizeSourceFiles(const Tinput_titleset& Titleset);

// Where the dialog seeks for second Seconds of a video stream, in
// microseconds (TAv_input_file::Seek). StartTime is the stream's start in its
// time base, INT64_MIN when it has none; -1 for an unusable time base.
int64_t ResizeSeekTime(CodecID Codec, int64_t Seconds, AVRational TimeBase, int64_t StartTime);

// The largest margin a bar offers on the sides of a dimension of Size
// pixels: half of it less 8, down to a multiple of 8, and never below 0.
int ResizeMarginMax(int Size);

// The border (two pixels all round) and, with SafeArea, the safe-area frame
// and the hatch outside it, written into a luma plane of Width x Height.
void DrawResizeMarks(uint8_t* Luma, int LineSize, int Width, int Height, bool SafeArea);

class Tfrm_resize : public QDialog {
    Q_OBJECT

public:
    static constexpr int kTimerMs = 50;
    static constexpr int kPreviewRate = 1000 / kTimerMs;  // pictures per second of the graph
    static constexpr int kTargetWidth = 720;
    static constexpr int kMaxVideoPackets = 100;
    static constexpr uint8_t kMarkLuma = 240;
    static constexpr int kBarInset = 16;
    static constexpr int kMinSourcesWidth = 80;

    explicit Tfrm_resize(QWidget* parent = nullptr);
    ~Tfrm_resize() override;

    // Edits a copy of Processings for the titleset whose video files Files
    // are (not owned; row n previews file n). True after OK, when
    // Processings takes the copy; otherwise Processings is left as it was.
    bool EditProcessing(TImageProcessings& Processings, const std::vector<TBase_av_file*>& Files);

    // Makes the push-preview filter; the default is ours. A null answer
    // leaves the preview empty.
    std::function<std::shared_ptr<TQelPushPreviewFilter>()> MakePushPreview;

    // --- controls (objectName = the name)
    QMainWindow* pn_docks = nullptr;  // holds the two panels around the picture
    PreviewVideoWidget* DsVideoWindow = nullptr;
    QDockWidget* dp_img_resize_settings = nullptr;
    QRadioButton* rb_format_narrow = nullptr;
    QRadioButton* rb_format_wide = nullptr;
    QRadioButton* rb_resize_auto = nullptr;
    QRadioButton* rb_resize_letterbox = nullptr;
    QRadioButton* rb_resize_panscan = nullptr;
    QRadioButton* rb_resize_stretch = nullptr;
    QRadioButton* rb_resize_user = nullptr;
    TQelAdvTrackBar* tb_padtop = nullptr;
    TQelAdvTrackBar* tb_padbottom = nullptr;
    TQelAdvTrackBar* tb_padleft = nullptr;
    TQelAdvTrackBar* tb_padright = nullptr;
    TQelAdvTrackBar* tb_croptop = nullptr;
    TQelAdvTrackBar* tb_cropbottom = nullptr;
    TQelAdvTrackBar* tb_cropleft = nullptr;
    TQelAdvTrackBar* tb_cropright = nullptr;
    QCheckBox* ck_sym_pad_crop = nullptr;
    QDockWidget* dp_preview_trackbar = nullptr;
    QLabel* LbpreviewDetails = nullptr;
    TQelAdvTrackBar* tb_preview_position = nullptr;
    QComboBox* cb_sources = nullptr;
    QCheckBox* ck_show_safe_area = nullptr;
    QPushButton* bt_ok = nullptr;
    QPushButton* bt_cancel = nullptr;
    QTimer* Preview_timer = nullptr;
    TTextStorage* ts_resize = nullptr;

    // --- handlers
    void cb_sourcesSelect();
    void generic_update_image();
    void tb_padtopChange();
    void tb_padbottomChange();
    void tb_padleftChange();
    void tb_padrightChange();
    void tb_croptopChange();
    void tb_cropbottomChange();
    void tb_cropleftChange();
    void tb_croprightChange();
    // A press on any of the eight bars.
    void tb_padleftMouseDown();
    void ck_show_safe_areaClick();
    void Preview_timerTimer();
    void dp_preview_trackbarResize();
    void TntFormCreate();
    void TntFormDestroy();
    void TntFormShow();
    void TntFormHide();

    void ShowSettings();
    void StoreSettings();

    // --- state, for the window and tests
    TImageProcessings& WorkingProcessings() const { return *FProcessings; }
    TImageProcessing* CurrentItem() const { return FCurrentItem; }
    int CurrentIndex() const { return FCurrentIndex; }
    // The preview input while one exists (open or failed).
    TAv_input_file* PreviewInput() const { return FInput.get(); }
    bool PreviewOpen() const { return FInputOpen; }
    int LastSecond() const { return FLastSecond; }
    TQelPushPreviewFilter* PushFilter() const { return FPushFilter.get(); }
    bool GraphValid() const { return FGraphValid; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildControls();
    QWidget* BuildSettingsPanel();
    QWidget* BuildPreviewPanel();
    TQelAdvTrackBar* MakeBar(const char* name, int maximum, int tick, int page);
    // Source row Row, previewing processing item Index (-1: none).
    void SetCurrentSource(int Row, int Index);
    void OpenPreview();
    void ClosePreview();
    bool ShowFrameAt(int64_t Seconds);
    // Runs the kept picture through the chain (rebuilt first with
    // NewSetup) and pushes it with its marks.
    void ProcessAndShow(bool NewSetup);
    bool SetupGraph(int32_t Width, int32_t Height, int32_t Rate);
    void TeardownGraph();
    // A bar change: the opposite bar follows when symmetric, then the store.
    void BarChanged(TQelAdvTrackBar* Bar, TQelAdvTrackBar* Opposite);
    void SetTimer(bool On);
    bool PreviewShowing() const;

    std::unique_ptr<TImageProcessings> FProcessings;
    TImageProcessing* FCurrentItem = nullptr;  // an item of FProcessings or none
    std::vector<TBase_av_file*> FFiles;        // not owned
    int FCurrentIndex = -1;
    int FCurrentRow = -1;
    bool FUpdating = false;  // ShowSettings and StoreSettings shut each other out
    bool FInTimer = false;

    std::unique_ptr<TAv_input_file> FInput;
    bool FInputOpen = false;
    TAV_Input_Stream* FStream = nullptr;  // the input's video stream
    int FLastSecond = -1;
    AvFramePtr FPicture;  // the picture shown, decoded
    bool FChainReady = false;
    std::vector<uint8_t> FMarked;  // the processed picture with its marks

    std::shared_ptr<TQelPushPreviewFilter> FPushFilter;
    bool FGraphValid = false;
    int32_t FGraphWidth = 0, FGraphHeight = 0, FGraphRate = 0;
};

// The dialog made at start-up; null before and after.
extern Tfrm_resize* frm_resize;

}  // namespace kf
