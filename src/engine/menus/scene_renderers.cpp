// Renderers of template pages: layers with key frames, text, picture and
// video graphics, composed into 32-bit frames.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "engine/menus/U_adv_menu_builder.h"
#include "platform/errors.h"
#include "foundation/processor_info.h"
#include "foundation/image_loaders.h"
#include "input/snapshots.h"
#include "text/subtitle_map32.h"

namespace kf {

namespace {

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double v)
{
    return int32_t(std::nearbyint(v));  // the default rounding mode is to nearest, ties to even
}

// The weights add up to 256, so the shift by 8 brings white to exactly 255 and black to 0. DrawTo
// uses the result as the alpha of a masked video.
uint8_t Intensity(TColor32 c)
{
    return uint8_t((RedComponent(c) * 61 + GreenComponent(c) * 174 + BlueComponent(c) * 21) >> 8);
}

// Sizes a bitmap; false when the size is past the bitmap limits.
bool TrySetSize(Bitmap32& b, int w, int h)
{
    try {
        b.SetSize(w, h);
        return true;
    } catch (const Error&) {
        // An empty bitmap is what the drawing code tests for, so a failed size leads to nothing
        // being drawn.
        b.Delete();
        return false;
    }
}

// A layer draws the same pixels in every frame when no key frames move it and
// no video plays in it.
bool IsStill(const TScene_Item_Renderer& b)
{
    // A single key frame still counts as still, because Prepare takes animated values only from
    // two keys on.
    if (b.Anim.Count() >= 2)
        return false;
    for (int i = 0; i < b.Gfx.Count(); ++i)
        if (b.Graphic(i)->gfx_type() == GT_VIDEO)
            return false;
    return true;
}

// Everything a still layer's drawing reads, so that a composition made from it
// is known to be stale when a property changes between frames.
void AppendStillKey(const TScene_Item_Renderer& b, std::vector<int64_t>& key)
{
    key.insert(key.end(), {int64_t(reinterpret_cast<intptr_t>(&b)), b.Anim.Count(), b.Alpha,
                           b.Left, b.Top, b.Width, b.Height, b.bitmap.Width(), b.bitmap.Height(),
                           b.Gfx.Count()});
    for (int i = 0; i < b.Gfx.Count(); ++i) {
        // The picture enters the key by address and size, not by content. Code that repaints an
        // item in place must therefore also set the page's m_stillLayers to 0, as the page's Load
        // does.
        const TScene_Graphic_renderer& g = *b.Graphic(i);
        key.insert(key.end(),
                   {int64_t(reinterpret_cast<intptr_t>(&g)), g.loaded, int64_t(g.gfx_type()),
                    g.item.Width(), g.item.Height(),
                    int64_t(reinterpret_cast<intptr_t>(g.item.Bits())), g.Alpha(),
                    int64_t(g.draw_mode), int64_t(ResamplerByKernelName(g.resampler_kernel)),
                    int64_t(g.background_color), int64_t(g.combine_mode), int64_t(g.wrap_mode),
                    g.Left(), g.Top()});
    }
}

}  // namespace

// ---- key frames -------------------------------------------------------------

TScene_Item_Animations_renderer::TScene_Item_Animations_renderer(TPersistent* owner)
    : TScene_Item_Animations(owner)
{
}

// Takes over the keys and computes the values for the current time. The key state is then put back
// to -1 so that the next SetTime sees a change of key.
void TScene_Item_Animations_renderer::Assign(const TPersistent& source)
{
    TScene_Item_Animations::Assign(source);
    current_key = -1;
    m_updated = false;
    Update();
    // The first time set still reports the reset of the key it reaches.
    current_key = -1;
    pending_reset = -1;
}

void TScene_Item_Animations_renderer::SetTime(int64_t t)
{
    time = t;
    Update();
}

// Finds the key frames around the current time and interpolates the five layer values between
// them. With no keys the owning block's own values come out, or 255 and zeros without a block.
void TScene_Item_Animations_renderer::Update()
{
    const auto* block = dynamic_cast<const TMenu_Block*>(Owner());
    // The order alpha, left, top, width, height is shared by own, out and the numbers in field();
    // change them together.
    const int32_t own[5] = {block ? block->Alpha : 255, block ? block->Left : 0,
                            block ? block->Top : 0, block ? block->Width : 0,
                            block ? block->Height : 0};
    const int count = Count();
    // Keys in time order; equal times keep the file's order.
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return GetItem(a)->timestamp < GetItem(b)->timestamp;
    });

    // k and n are positions in time order, not collection indexes. Before the first key k is 0,
    // and after the last one or exactly on a key n equals k, which switches interpolation off.
    int k = -1, n = -1;
    if (count > 0) {
        k = 0;
        for (int i = 0; i < count; ++i)
            if (GetItem(order[size_t(i)])->timestamp <= time)
                k = i;
        n = k + 1 < count ? k + 1 : k;
        if (GetItem(order[size_t(k)])->timestamp == time)
            n = k;
    }

    const int key = k < 0 ? -1 : order[size_t(k)];
    // A reset is reported only by the update that reaches a new key; the next one clears it.
    // Prepare must therefore read it right after SetTime, or the video restart is lost.
    pending_reset = -1;
    if (key != current_key || !m_updated) {
        if (key >= 0 && key != current_key)
            pending_reset = GetItem(key)->PTS_Reset;
    }
    current_key = key;
    m_updated = true;

    auto field = [](const TScene_Item_Animation* a, int p) {
        switch (p) {
        case 0: return a->alpha;
        case 1: return a->left;
        case 2: return a->top;
        case 3: return a->width;
        default: return a->height;
        }
    };
    // A key's value, else the nearest earlier key's, else the block's.
    auto valueAt = [&](int sorted, int p) {
        // Only keys at or before the given position are searched, so a value that is first set in
        // a later key does not act early.
        for (int i = sorted; i >= 0; --i) {
            const int32_t v = field(GetItem(order[size_t(i)]), p);
            if (v != kAnimUnset)
                return v;
        }
        return own[p];
    };

    int32_t out[5];
    for (int p = 0; p < 5; ++p)
        out[p] = own[p];
    if (k >= 0) {
        const int64_t tk = GetItem(order[size_t(k)])->timestamp;
        // The distance is taken in thousands of time units, so keys closer than 1000 give 0 and
        // key k's values hold instead of a division by zero. With keys at 1000000 and 3000000 and
        // the time at 1500000, f is 500 / 2000 = 0.25, and an alpha going from 0 to 200 is 50.
        const int64_t divisor = n != k ? (GetItem(order[size_t(n)])->timestamp - tk) / 1000 : 0;
        for (int p = 0; p < 5; ++p) {
            const int32_t vk = valueAt(k, p);
            if (divisor == 0) {
                out[p] = vk;
                continue;
            }
            // Before the first key the first key's values hold.
            const double f = std::clamp(double((time - tk) / 1000) / double(divisor), 0.0, 1.0);
            const int32_t vn = valueAt(n, p);
            out[p] = RoundEven((double(vn) - double(vk)) * f + double(vk));
        }
    }
    // Left and top may be negative, for a layer partly off the frame; a size may not, and 0 makes
    // Compose skip the layer.
    alpha = std::clamp(out[0], 0, 255);
    left = out[1];
    top = out[2];
    width = std::max(out[3], 0);
    height = std::max(out[4], 0);
}

// ---- graphics ---------------------------------------------------------------

TScene_Graphic_renderer::TScene_Graphic_renderer(TCollection* collection)
    : TMenu_Graphic(collection)
{
}

TScene_Graphic_renderer::~TScene_Graphic_renderer() = default;

// Null when the graphic is not on a renderer page or that page is not in an encoder; callers test
// for it.
TAdvanced_menu_encoder* TScene_Graphic_renderer::Encoder() const
{
    auto* page = dynamic_cast<TVideo_Scene_Renderer*>(GetScene());
    return page ? page->Encoder() : nullptr;
}

TTypeSettingEntry* TScene_Graphic_renderer::GetTypeSetting() const
{
    TAdvanced_menu_encoder* enc = Encoder();
    if (!enc)
        return TMenu_Graphic::GetTypeSetting();
    // An empty list answers nothing rather than growing a default entry.
    if (enc->TypeSettings.Count() == 0)
        return nullptr;
    return &enc->TypeSettings.FindStyle(Style());
}

void TScene_Graphic_renderer::Warn(const QString& format, const QString& file) const
{
    // A file that does not exist resolves to nothing: name what the page asked for.
    if (TAdvanced_menu_encoder* enc = Encoder())
        enc->LogFmt(EVT_WARNING, format, {file.isEmpty() ? value() : file});
}

// Does the work that need not be repeated per frame: opens the source, sizes item to the graphic's
// box, then lets RenderItem paint it. The order matters, as RenderItem reads source and skips an
// empty item. Repeated calls return true until Unload.
bool TScene_Graphic_renderer::Load()
{
    if (loaded)
        return true;
    // The resolved type is stored first, because drawing and the still-layer test read gfx_type()
    // later.
    Setgfx_type(GetResolvedType());
    switch (gfx_type()) {
    case GT_TEXT:
        // Empty text counts as not loaded, which makes the layer's Load answer false, though
        // without a warning.
        loaded = !value().isEmpty();
        break;
    case GT_BITMAP: {
        const QString file = GetLocalizedValue();
        loaded = LoadImageFile(&source, file, 0) == 1;
        if (!loaded) {
            source.Delete();
            Warn(QStringLiteral("Menu picture \"%s\" could not be loaded"), file);
        }
        break;
    }
    case GT_VIDEO: {
        const QString file = GetLocalizedValue();
        reader = std::make_unique<Tvideo_snap_reader>();
        reader->wanted_stream = src_stream_index();
        // A raw snapshot has no header: its picture size travels in the
        // working values its writer set (height, width).
        reader->parameters.width = work[1];
        reader->parameters.height = work[0];
        loaded = reader->Open(file, src_start_pts());
        if (!loaded) {
            reader.reset();
            Warn(QStringLiteral("Menu video \"%s\" could not be opened"), file);
            break;
        }
        // The mask, stretched to the item once so that drawing never reads
        // past its end.
        source.Delete();
        const QString mask = GetLocalizedStyle();
        // The test is on the requested name, not the resolved one, so a mask that resolves to
        // nothing still gets its warning. A missing mask does not undo loaded: source stays empty
        // and the video is drawn opaque.
        if (!Style().isEmpty()) {
            Bitmap32 picture;
            if (LoadImageFile(&picture, mask, 0) == 1 && !picture.Empty() && Width() > 0 &&
                Height() > 0) {
                try {
                    picture.SetResampler(TResampler::Linear);
                    source = picture.Width() == Width() && picture.Height() == Height()
                                 ? std::move(picture)
                                 : picture.Stretched(Width(), Height());
                } catch (const Error&) {
                    source.Delete();
                }
            } else {
                Warn(QStringLiteral("Menu video mask \"%s\" could not be loaded"),
                     mask.isEmpty() ? Style() : mask);
            }
        }
        break;
    }
    default:
        loaded = false;
        break;
    }
    // Unload also drops the reader and source opened above, so a refused size leaves nothing half
    // loaded.
    if (loaded && !TrySetSize(item, Width(), Height())) {
        Warn(QStringLiteral("Menu element \"%s\" is too large"), value());
        Unload();
        return false;
    }
    if (loaded)
        RenderItem();
    return loaded;
}

void TScene_Graphic_renderer::Unload()
{
    loaded = false;
    if (reader)
        reader->Close();
    reader.reset();
    source.Delete();
    item.Delete();
}

// Reopens the video at a key frame's reset time. If that position cannot be opened, the graphic's
// own start is used. The item and the mask stay as they are.
void TScene_Graphic_renderer::RestartVideo(int64_t time)
{
    if (!loaded || !reader)
        return;
    reader->Close();
    reader->wanted_stream = src_stream_index();
    if (!reader->Open(GetLocalizedValue(), time))
        reader->Open(GetLocalizedValue(), src_start_pts());
}

// Replaces the tags for page count, page number, button count, button number and first and last
// button. Page and button numbers are stored from 0 and shown from 1, so kind_index 2 reads as 3.
// A page outside a page list counts as one page.
QString TScene_Graphic_renderer::ExpandTags(const QString& text) const
{
    QString s = text;
    auto* page = dynamic_cast<TMenu_Scene*>(GetScene());
    TMenu_Scenes* pages = page ? page->Scenes() : nullptr;
    if (page) {
        s.replace(QStringLiteral("<pc>"),
                  QString::number(pages ? pages->CountScenesOfStyle(page->style) : 1));
        s.replace(QStringLiteral("<p>"), QString::number(page->kind_index + 1));
    }
    s.replace(QStringLiteral("<cc>"),
              QString::number(pages ? pages->CountButtonsAt(Location()) : 0));
    s.replace(QStringLiteral("<c>"), QString::number(param() + 1));
    if (page) {
        // Title pages number their episode buttons, pages of other styles their chapter buttons;
        // first and last follow collection order.
        const EMenuLocation loc = page->style == MNUS_TITLE ? ML_PLAY_EPISODE : ML_PLAY_CHAPTER;
        const TMenu_Button* first = nullptr;
        const TMenu_Button* last = nullptr;
        for (int i = 0; i < page->buttons.Count(); ++i) {
            const TMenu_Button* b = page->buttons.GetItem(i);
            if (b->location != loc)
                continue;
            if (!first)
                first = b;
            last = b;
        }
        // With no matching button the two tags stay in the text as written.
        if (first) {
            s.replace(QStringLiteral("<fb>"), QString::number(first->param));
            s.replace(QStringLiteral("<lb>"), QString::number(last->param));
        }
    }
    return s;
}

// Paints text and pictures once at loading, so that DrawTo only has to lay item down for each
// frame. A video item is just cleared here and gets its pixels from the reader.
void TScene_Graphic_renderer::RenderItem()
{
    if (item.Empty())
        return;
    item.Clear(kf::SetAlpha(background_color, 0));
    if (gfx_type() == GT_TEXT) {
        // A copy of the style takes the size: the shared style stays as it is,
        // so that labels of one style never drift apart.
        TTypeSettingEntry own;
        if (const TTypeSettingEntry* style = GetTypeSetting())
            own.Assign(*style);
        // Capped before the cast: a width of 70000 becomes 65535, where the bare cast would wrap
        // it to 4464.
        own.SetRenderRes(uint16_t(std::min(Width(), 0xFFFF)), uint16_t(std::min(Height(), 0xFFFF)));
        TSubtitleMap32 map(&own);
        map.SetText(ExpandTags(value()));
        map.Render(true);
        map.Target().SetDrawMode(dmOpaque);
        map.Target().DrawTo(item, 0, 0);
    } else if (gfx_type() == GT_BITMAP) {
        DrawPicture();
    }
}

// fit_mode settles the size and placement the position. Modes 0 and 2 keep the picture's own size,
// 1 fills the box regardless of proportions, 3 scales to fit with proportions kept, and 4 and 5 do
// so only for a picture not smaller than the box on both sides. Other modes draw nothing.
void TScene_Graphic_renderer::DrawPicture()
{
    const int W = Width(), H = Height();
    const int sw = source.Width(), sh = source.Height();
    if (H <= 0 || W <= 0 || sw <= 0 || sh <= 0)
        return;
    source.SetDrawMode(dmBlend);
    source.SetCombineMode(cmMerge);
    source.SetMasterAlpha(255);
    SelectResamplerKernel(source, resampler_kernel);

    bool fitted;
    switch (fit_mode) {
    case 0:
    case 2:
        fitted = false;
        break;
    case 1:
        source.DrawTo(item, item.BoundsRect());
        return;
    case 3:
        fitted = true;
        break;
    case 4:
    case 5:
        fitted = !(sw < W && sh < H);
        break;
    default:
        return;
    }
    int tw = sw, th = sh;
    if (fitted) {
        // A box relatively wider than the picture is limited by its height. A 400x300 picture in a
        // 720x480 box (1.5 against 1.33) gets height 480 and width 400 * 480 / 300 = 640.
        if (double(W) / double(H) >= double(sw) / double(sh)) {
            th = H;
            tw = RoundEven(double(sw) * H / sh);
        } else {
            tw = W;
            th = RoundEven(double(sh) * W / sw);
        }
    }
    // Extreme proportions can round a side to 0: 1000x1 fitted into 100x100 has a height of 0.1.
    if (tw <= 0 || th <= 0)
        return;
    switch (placement) {
    case 0:
    case 3:
        source.DrawTo(item, QRect(0, 0, tw, th));
        break;
    case 1:
        // For a picture larger than the box the offset is negative, so the middle stays visible:
        // 800 wide in 720 starts at -40.
        source.DrawTo(item, QRect((W - tw) / 2, (H - th) / 2, tw, th));
        break;
    case 2:
        source.TileTo(item, item.BoundsRect(), tw, th);
        break;
    default:
        break;
    }
}

void TScene_Graphic_renderer::SetDrawingOptions(Bitmap32& b) const
{
    b.SetMasterAlpha(Alpha());
    b.SetDrawMode(draw_mode);
    SelectResamplerKernel(b, resampler_kernel);
    b.SetOuterColor(background_color);
    b.SetCombineMode(combine_mode);
    b.SetWrapMode(wrap_mode);
}

// time has no part in this: a video moves on by one ReadFrame per call. Each graphic must be drawn
// exactly once per output frame, or its video runs at the wrong speed.
void TScene_Graphic_renderer::DrawTo(Bitmap32& blockBitmap, int64_t time)
{
    (void)time;
    if (!loaded || item.Empty())
        return;
    if (gfx_type() == GT_VIDEO) {
        if (!reader || !reader->ReadFrame(item, !src_loop()))
            return;
        if (source.Empty()) {
            item.ResetAlpha(255);
            SetDrawingOptions(item);
        } else {
            // The brightness of the mask becomes the alpha, white showing the video and black
            // hiding it. Load stretched the mask to the item's size, so the same x and y fit both.
            for (int y = 0; y < item.Height(); ++y) {
                TColor32* row = item.ScanLine(y);
                const TColor32* mask = source.ScanLine(y);
                for (int x = 0; x < item.Width(); ++x)
                    row[x] = kf::SetAlpha(row[x], Intensity(mask[x]));
            }
            // The order matters: SetDrawingOptions sets the graphic's own draw and combine modes,
            // and the two calls after it replace them so that the mask's alpha takes effect.
            SetDrawingOptions(item);
            item.SetDrawMode(dmBlend);
            item.SetCombineMode(cmBlend);
        }
    } else {
        SetDrawingOptions(item);
    }
    item.DrawTo(blockBitmap, Left(), Top());
}

// ---- layers -----------------------------------------------------------------

TScene_Item_Renderer::TScene_Item_Renderer(TCollection* collection)
    : TMenu_Block(collection, [](TPersistent* owner) -> std::unique_ptr<TScene_Item_Animations> {
          return std::make_unique<TScene_Item_Animations_renderer>(owner);
      })
{
    bitmap.SetResampler(ResamplerByKernelName(QStringLiteral("TCubicKernel")));
    // Makes the collection create renderer graphics, which the code here works with through
    // Graphic(i).
    Gfx.SetItemClass([](TCollection* c) -> TMenu_Graphic* { return new TScene_Graphic_renderer(c); });
}

bool TScene_Item_Renderer::Load()
{
    bool ok = true;
    if (Width <= 0 || Height <= 0 || !TrySetSize(bitmap, Width, Height)) {
        bitmap.Delete();
        ok = false;
        auto* page = dynamic_cast<TVideo_Scene_Renderer*>(Collection() ? Collection()->Owner()
                                                                        : nullptr);
        if (TAdvanced_menu_encoder* enc = page ? page->Encoder() : nullptr)
            enc->LogFmt(EVT_WARNING, QStringLiteral("Menu layer \"%s\" has an unusable size %dx%d"),
                        {name, Width, Height});
    }
    for (int i = 0; i < Gfx.Count(); ++i) {
        TScene_Graphic_renderer* g = Graphic(i);
        if (g->gfx_type() == GT_AUDIO || g->GetResolvedType() == GT_AUDIO)
            continue;  // sound is not drawn
        // Load stands on the left of the && so that it runs even after a failure; every drawable
        // graphic gets its chance and its warning.
        ok = g->Load() && ok;
    }
    return ok;
}

void TScene_Item_Renderer::Unload()
{
    for (int i = 0; i < Gfx.Count(); ++i)
        Graphic(i)->Unload();
    bitmap.Delete();
}

void TScene_Item_Renderer::Render(Bitmap32& frame, int64_t time)
{
    Prepare(time);
    Compose(frame);
}

// Works out this frame's placement and draws the graphics into the layer's own bitmap. It leaves
// the shared frame alone, which lets RenderFrame run it for several layers at once. Compose must
// follow to make the result visible.
void TScene_Item_Renderer::Prepare(int64_t time)
{
    m_prepared = false;
    TScene_Item_Animations_renderer& anim = Animation();
    anim.SetTime(time);
    if (anim.pending_reset >= 0) {
        for (int i = 0; i < Gfx.Count(); ++i)
            if (Graphic(i)->gfx_type() == GT_VIDEO)
                Graphic(i)->RestartVideo(anim.pending_reset);
    }
    // The layer's own values stand unless there are at least two key frames; IsStill relies on the
    // same limit.
    m_alpha = Alpha;
    m_left = Left;
    m_top = Top;
    m_width = Width;
    m_height = Height;
    if (anim.Count() >= 2) {
        m_alpha = anim.alpha;
        m_left = anim.left;
        m_top = anim.top;
        m_width = anim.width;
        m_height = anim.height;
    }
    // Without a bitmap m_prepared stays false, and Compose then skips the layer.
    if (bitmap.Empty())
        return;
    // The graphics are drawn over what is there, so the last frame's pixels have to go first.
    bitmap.Clear(0);
    for (int i = 0; i < Gfx.Count(); ++i)
        Graphic(i)->DrawTo(bitmap, time);
    m_prepared = true;
}

void TScene_Item_Renderer::Compose(Bitmap32& frame)
{
    if (!m_prepared || m_width <= 0 || m_height <= 0)
        return;
    bitmap.SetDrawMode(dmBlend);
    bitmap.SetCombineMode(cmMerge);
    // Clamped here as well, since without key frames m_alpha is the layer's own value, which
    // Update has not limited.
    bitmap.SetMasterAlpha(uint8_t(std::clamp(m_alpha, 0, 255)));
    // The bitmap keeps the layer's own size; an animated size is reached by stretching it into
    // this rectangle with the resampler chosen in the constructor.
    bitmap.DrawTo(frame, QRect(m_left, m_top, m_width, m_height));
}

// A few threads that run the jobs of one call side by side, the calling
// thread taking its share; kept for the page's life so that no thread is
// started per frame.
class TLayerPool {
public:
    using TJob = void (*)(void* context, int index);

    explicit TLayerPool(int workers)
    {
        // The caller of Run works too, so this many workers allow one more job than that at a
        // time. Threads start in the body, when all members they use have been constructed.
        for (int i = 0; i < workers; ++i)
            m_threads.emplace_back([this] { Work(); });
    }
    ~TLayerPool()
    {
        {
            // Set under the mutex so that a worker between testing its condition and going to
            // sleep cannot miss the wake-up, which would leave join waiting forever.
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    TLayerPool(const TLayerPool&) = delete;
    TLayerPool& operator=(const TLayerPool&) = delete;

    // job(context, i) for every i below count; the first failure is raised
    // once all jobs have ended.
    void Run(int count, TJob job, void* context)
    {
        {
            // One Run at a time: these fields belong to the current round and may change only
            // because the last Run waited until no worker was using them.
            std::lock_guard lock(m_mutex);
            m_job = job;
            m_context = context;
            m_count = count;
            m_next.store(0);
            // Every worker counts, even one that will find no job left. Were Run to return before
            // a late worker had passed through, that worker could reach into the next round's
            // jobs.
            m_busy = int(m_threads.size());
            ++m_round;
        }
        m_wake.notify_all();
        Take();
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_busy == 0; });
        // The exchange empties m_error, so a failure is not raised again by the next Run.
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
    }

private:
    // A worker joins each round once: it sleeps until m_round differs from the round it last saw.
    // The mutex is released during the jobs and held again for the m_busy count.
    void Work()
    {
        uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || m_round != seen; });
            if (m_quit)
                return;
            seen = m_round;
            lock.unlock();
            Take();
            lock.lock();
            if (--m_busy == 0)
                m_done.notify_one();
        }
    }
    void Take()
    {
        // fetch_add gives each index to one thread only. A thread stops at its first index past
        // the count, so m_next ends up above m_count.
        for (int i; (i = m_next.fetch_add(1)) < m_count;) {
            try {
                m_job(m_context, i);
            } catch (...) {
                // An exception leaving a worker thread would end the program, so it is stored for
                // Run to raise. The loop goes on with the remaining jobs.
                std::lock_guard lock(m_mutex);
                if (!m_error)
                    m_error = std::current_exception();
            }
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    TJob m_job = nullptr;
    void* m_context = nullptr;
    int m_count = 0;
    std::atomic<int> m_next{0};
    int m_busy = 0;
    uint64_t m_round = 0;
    bool m_quit = false;
    std::exception_ptr m_error;
};

// ---- pages ------------------------------------------------------------------

TVideo_Scene_Renderer::TVideo_Scene_Renderer(TCollection* collection) : TMenu_Scene(collection)
{
    blocks.SetItemClass([](TCollection* c) -> TMenu_Block* { return new TScene_Item_Renderer(c); });
    buttons.SetItemClass(
        [](TCollection* c) -> TMenu_Button* { return new TScene_Button_Renderer(c); });
    audios.SetItemClass(
        [](TCollection* c) -> Taudio_source* { return new TAudio_Source_Renderer(c); });
}

// Defined after TLayerPool because destroying m_pool needs the complete type.
TVideo_Scene_Renderer::~TVideo_Scene_Renderer() = default;

// The encoder is itself the collection of pages, so a cast finds it; a page in another collection
// gets null.
TAdvanced_menu_encoder* TVideo_Scene_Renderer::Encoder() const
{
    return dynamic_cast<TAdvanced_menu_encoder*>(Collection());
}

TTypeSettingList* TVideo_Scene_Renderer::TemplateTypeSettings() const
{
    if (TAdvanced_menu_encoder* enc = Encoder())
        return &enc->TypeSettings;
    return TMenu_Scene::TemplateTypeSettings();
}

bool TVideo_Scene_Renderer::Load()
{
    // Lets EncodeHighlight produce its unit again for the newly loaded page.
    highlight_encoded = false;
    m_stillLayers = 0;  // what the layers load may differ from before
    m_lastAllStill = false;
    bool ok = true;
    for (int i = 0; i < blocks.Count(); ++i)
        ok = Block(i)->Load() && ok;
    // Highlights and sound are warned about but do not count: the page is
    // encoded without them.
    TAdvanced_menu_encoder* enc = Encoder();
    for (int i = 0; i < buttons.Count(); ++i) {
        if (Button(i)->LoadMask())
            continue;
        // The page then shows no highlight at all: say which picture it lacks.
        if (enc)
            enc->LogFmt(EVT_WARNING,
                        QStringLiteral("Highlight picture \"%s\" of menu page \"%s\" could not be loaded"),
                        {Button(i)->value(), name});
    }
    for (int i = 0; i < audios.Count(); ++i) {
        if (Audio(i)->Load())
            continue;
        if (enc)
            enc->LogFmt(EVT_WARNING, QStringLiteral("Menu audio \"%s\" could not be opened"),
                        {Audio(i)->value()});
    }
    return ok;
}

void TVideo_Scene_Renderer::Unload()
{
    // Destroying the pool joins its threads; a later RenderFrame that needs one makes a new pool.
    m_pool.reset();
    m_still.Delete();
    m_stillLayers = 0;
    m_lastAllStill = false;
    m_stillKey.clear();
    for (int i = 0; i < blocks.Count(); ++i)
        Block(i)->Unload();
    for (int i = 0; i < buttons.Count(); ++i)
        Button(i)->UnloadMask();
    for (int i = 0; i < audios.Count(); ++i)
        Audio(i)->Unload();
}

// Returns true only when the picture equals that of the call before, so the caller may reuse its
// last result. False covers both a new picture and a frame that could not be sized.
bool TVideo_Scene_Renderer::RenderFrame(Bitmap32& frame, int64_t time)
{
    // Cleared up front, so each return that does not set it again makes the next call count as
    // changed.
    const bool wasAllStill = std::exchange(m_lastAllStill, false);
    if ((frame.Width() != Width || frame.Height() != Height) && !TrySetSize(frame, Width, Height))
        return false;
    // The still layers at the bottom are composed once; each frame starts from
    // a copy of them and draws only the layers above.
    int still = 0;
    m_keyScratch.clear();
    // Stops at the first layer that moves. A still layer above it cannot join the composition
    // without ending up underneath, so it is drawn anew each frame.
    for (; still < blocks.Count() && IsStill(*Block(still)); ++still)
        AppendStillKey(*Block(still), m_keyScratch);
    const bool fresh = still > 0 && still == m_stillLayers && m_keyScratch == m_stillKey &&
                       m_still.Width() == Width && m_still.Height() == Height;
    if (fresh) {
        std::copy_n(m_still.Bits(), size_t(Width) * size_t(Height), frame.Bits());
    } else {
        frame.Clear(0xFF000000u);
        for (int i = 0; i < still; ++i)
            Block(i)->Render(frame, time);
        // If the copy cannot be sized, the frame itself is still complete; the still layers are
        // just drawn again next time.
        if (still > 0 && TrySetSize(m_still, Width, Height)) {
            std::copy_n(frame.Bits(), size_t(Width) * size_t(Height), m_still.Bits());
            m_stillLayers = still;
            // Swapping keeps the memory of both vectors in use instead of allocating for each new
            // key.
            std::swap(m_stillKey, m_keyScratch);
        } else {
            m_stillLayers = 0;
            m_stillKey.clear();
        }
    }
    if (still == blocks.Count() && m_stillLayers == still) {
        // Nothing moves: the picture is the composition, as it was last
        // time when that frame was made of it alone.
        m_lastAllStill = true;
        // For an unchanged all-still page the first call returns false, as the composition was
        // just made, and the following ones true.
        return fresh && wasAllStill;
    }
    // Layers playing video decode and scale their pictures side by side;
    // all are then laid over the frame in order.
    m_moving.clear();
    for (int i = still; i < blocks.Count(); ++i) {
        TScene_Item_Renderer* b = Block(i);
        for (int g = 0; g < b->Gfx.Count(); ++g)
            if (b->Graphic(g)->gfx_type() == GT_VIDEO && b->Graphic(g)->loaded) {
                m_moving.push_back(b);
                // One video is enough. A layer listed twice would be prepared by two threads at
                // once and read its videos twice.
                break;
            }
    }
    // At most four threads, the calling one included, hence one fewer in the pool.
    const int threads = std::min(UsableProcessors(), 4);
    if (m_moving.size() < 2 || threads < 2) {
        for (int i = still; i < blocks.Count(); ++i)
            Block(i)->Render(frame, time);
        return false;
    }
    if (!m_pool)
        m_pool = std::make_unique<TLayerPool>(threads - 1);
    struct Context {
        std::vector<TScene_Item_Renderer*>& layers;
        int64_t time;
    } context{m_moving, time};
    // The context lives on this stack frame, which is enough because Run returns or throws only
    // after all jobs have ended.
    m_pool->Run(
        int(m_moving.size()),
        [](void* c, int i) {
            auto* ctx = static_cast<Context*>(c);
            ctx->layers[size_t(i)]->Prepare(ctx->time);
        },
        &context);
    for (int i = still; i < blocks.Count(); ++i) {
        TScene_Item_Renderer* b = Block(i);
        // Layers without a loaded video are prepared here. Those done by the pool must not be
        // prepared again, as that would read one more video frame. Compose runs on this thread
        // alone, from bottom to top, so the layers overlap in their proper order.
        if (std::find(m_moving.begin(), m_moving.end(), b) == m_moving.end())
            b->Prepare(time);
        b->Compose(frame);
    }
    return false;
}

}  // namespace kf
