/*
 * Presents the menu encoder to the conversion driver through the TMenuStage interface, forwarding
 * calls to the one encoder the stage owns. Event setters wrap the driver's callbacks to fit the
 * encoder's signatures, and some numbers are narrowed on the way. The stage also remembers the
 * template handed to SetTemplate, because the Build calls pass it on and do nothing until it is
 * set. A run therefore goes from settings and SetTemplate through the Build calls to EncodeAll,
 * and PageScene looks up the pages the encoder then holds.
 */
#include "engine/menus/menu_stage.h"

#include <algorithm>

#include "foundation/ffmpeg_binding.h"
#include "model/base_streams.h"
#include "model/titlesets.h"

namespace kf {

// The encoder exists from here until the stage is destroyed, so the other methods use m_encoder
// without a null test.
TAdvanced_Menu_Stage::TAdvanced_Menu_Stage() : m_encoder(std::make_unique<TAdvanced_menu_encoder>())
{
}

TAdvanced_Menu_Stage::~TAdvanced_Menu_Stage() = default;

void TAdvanced_Menu_Stage::Clear()
{
    m_encoder->Clear();
}

void TAdvanced_Menu_Stage::SetOutputFolder(const QString& folder)
{
    m_encoder->SetOutputFolder(folder);
}

QString TAdvanced_Menu_Stage::OutputFolder() const
{
    return m_encoder->output_folder;
}

void TAdvanced_Menu_Stage::Abort()
{
    m_encoder->Abort();
}

TTypeSettingList& TAdvanced_Menu_Stage::TypeSettings()
{
    return m_encoder->TypeSettings;
}

void TAdvanced_Menu_Stage::SetOnStatus(TStatusEvent e)
{
    // An empty event must reach the encoder as null. Wrapped in the lambda it would look set, and
    // calling it would fail. The other wrapping setters do the same.
    if (!e) {
        m_encoder->SetOnStatus(nullptr);
        return;
    }
    m_encoder->SetOnStatus(
        [e = std::move(e)](TAdvanced_menu_encoder* sender, const QString& text) { e(sender, text); });
}

void TAdvanced_Menu_Stage::SetOnProgress(TProgressEvent e)
{
    if (!e) {
        m_encoder->SetOnProgress(nullptr);
        return;
    }
    m_encoder->SetOnProgress([e = std::move(e)](TAdvanced_menu_encoder* sender, int page,
                                                int64_t scale, int64_t done) {
        // The driver's event takes 32-bit numbers, so scale and done have to stay within that
        // range to arrive unchanged.
        e(sender, int32_t(page), int32_t(scale), int32_t(done));
    });
}

void TAdvanced_Menu_Stage::SetOnVideoFormat(TVideoFormatEvent e)
{
    if (!e) {
        m_encoder->SetOnVideoFormat(nullptr);
        return;
    }
    m_encoder->SetOnVideoFormat([e = std::move(e)](TAdvanced_menu_encoder* sender, int w, int h,
                                                   int an, int ad, int rate) {
        e(sender, w, h, an, ad, rate);
    });
}

void TAdvanced_Menu_Stage::SetOnPreviewFrame(TPreviewFrameEvent e)
{
    if (!e) {
        m_encoder->SetOnPreviewFrame(nullptr);
        return;
    }
    // Frame 4294967298, which is 2^32 + 2, arrives as low 2 and high 1. The receiver must read the
    // low half as unsigned when joining them.
    m_encoder->SetOnPreviewFrame(
        [e = std::move(e)](TAdvanced_menu_encoder* sender, const AVFrame& picture, int64_t frame) {
            // The frame number travels as its low and high 32 bits.
            e(sender, AvPictureOf(&picture), int32_t(frame & 0xFFFFFFFF), int32_t(frame >> 32));
        });
}

void TAdvanced_Menu_Stage::SetOnLog(TLogFmtEvent e)
{
    m_encoder->OnLog = std::move(e);
}

void TAdvanced_Menu_Stage::SetMenuRecord(tmux_titleset* record)
{
    m_encoder->menu_record = record;
}

void TAdvanced_Menu_Stage::SetMode(int32_t mode)
{
    // Only the low 16 bits of the mode get through: 65537 would arrive as 1.
    m_encoder->SetMode(uint16_t(mode));
}

void TAdvanced_Menu_Stage::SetTemplate(const TMenu_Template& menuTemplate)
{
    // Only the address is kept, so the template must outlive the Build calls that follow.
    m_template = &menuTemplate;
    m_encoder->SetTemplate(menuTemplate);
}

void TAdvanced_Menu_Stage::BuildLanguageMenus(TMenu_Customizers& snaps, Tinput_titleset& titleset)
{
    if (m_template)
        m_encoder->BuildLanguageMenus(*m_template, snaps, titleset.output().audio(),
                                      titleset.output().subtitle());
}

void TAdvanced_Menu_Stage::BuildChapterMenus(TMenu_Customizers& snaps, TChapter_collection& chapters)
{
    if (m_template)
        m_encoder->BuildChapterMenus(*m_template, snaps, chapters);
}

void TAdvanced_Menu_Stage::BuildTitlesetRootMenu(TMenu_Customizers& snaps)
{
    if (m_template)
        m_encoder->BuildTitlesetRootMenu(*m_template, snaps);
}

void TAdvanced_Menu_Stage::BuildVmgMenus(TMenu_Customizers& customizers, Tinput_titlesets& titlesets)
{
    if (m_template)
        m_encoder->BuildVmgMenus(*m_template, customizers, titlesets);
}

void TAdvanced_Menu_Stage::SetVideoBitrate(int32_t v)
{
    m_encoder->SetVideoBitrate(v);
}

void TAdvanced_Menu_Stage::SetMinBitrate(int32_t v)
{
    m_encoder->SetMinBitrate(v);
}

void TAdvanced_Menu_Stage::SetMaxBitrate(int32_t v)
{
    m_encoder->SetMaxBitrate(v);
}

void TAdvanced_Menu_Stage::SetQuality(int32_t q)
{
    m_encoder->SetQuality(q);
}

void TAdvanced_Menu_Stage::SetCodecThreads(int32_t threads)
{
    // Zero or a negative count becomes one thread.
    m_encoder->codec_threads = std::max(1, threads);
}

bool TAdvanced_Menu_Stage::EncodeAll()
{
    return m_encoder->EncodeAll();
}

int64_t TAdvanced_Menu_Stage::EncodedDuration() const
{
    return m_encoder->encoded_duration;
}

// Pages count from 0 here, but number counts from 1 among the pages of its kind: kind_index 0
// gives 1.
bool TAdvanced_Menu_Stage::PageScene(int32_t page, int32_t& style, int32_t& number) const
{
    if (page < 0 || page >= m_encoder->Count())
        return false;
    const TVideo_Scene_Renderer* scene = m_encoder->Page(page);
    if (!scene)
        return false;
    style = scene->style;
    number = scene->kind_index + 1;
    return true;
}

}  // namespace kf
