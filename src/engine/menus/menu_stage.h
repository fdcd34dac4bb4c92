// The menu encoder as the conversion driver's menu stage.
#pragma once

#include <memory>

#include "engine/job_stages.h"
#include "engine/menus/U_adv_menu_builder.h"

namespace kf {

// Clear reaches the encoder only. The template pointer stays, so the Build calls still forward
// after it without another SetTemplate.
class TAdvanced_Menu_Stage : public TMenuStage {
public:
    TAdvanced_Menu_Stage();
    ~TAdvanced_Menu_Stage() override;

    void Clear() override;
    void SetOutputFolder(const QString& folder) override;
    QString OutputFolder() const override;
    void Abort() override;
    TTypeSettingList& TypeSettings() override;
    void SetOnStatus(TStatusEvent e) override;
    void SetOnProgress(TProgressEvent e) override;
    void SetOnVideoFormat(TVideoFormatEvent e) override;
    void SetOnPreviewFrame(TPreviewFrameEvent e) override;
    void SetOnLog(TLogFmtEvent e) override;
    void SetMenuRecord(tmux_titleset* record) override;
    void SetMode(int32_t mode) override;
    void SetTemplate(const TMenu_Template& menuTemplate) override;
    void BuildLanguageMenus(TMenu_Customizers& snaps, Tinput_titleset& titleset) override;
    void BuildChapterMenus(TMenu_Customizers& snaps, TChapter_collection& chapters) override;
    void BuildTitlesetRootMenu(TMenu_Customizers& snaps) override;
    void BuildVmgMenus(TMenu_Customizers& customizers, Tinput_titlesets& titlesets) override;
    void SetVideoBitrate(int32_t v) override;
    void SetMinBitrate(int32_t v) override;
    void SetMaxBitrate(int32_t v) override;
    void SetQuality(int32_t q) override;
    void SetCodecThreads(int32_t threads) override;
    bool EncodeAll() override;
    int64_t EncodedDuration() const override;
    // On false, for a page out of range or absent, style and number keep the values the caller had
    // in them.
    bool PageScene(int32_t page, int32_t& style, int32_t& number) const override;

    // Gives direct access for what the stage interface does not offer. The const covers the stage,
    // not the encoder: a caller holding a const stage can still change the encoder through this
    // reference.
    TAdvanced_menu_encoder& Encoder() const { return *m_encoder; }

private:
    // Made in the constructor and not replaced afterwards, so a reference from Encoder() stays
    // valid for the life of the stage.
    std::unique_ptr<TAdvanced_menu_encoder> m_encoder;
    // The template the pages are built from; the driver's project holds it.
    const TMenu_Template* m_template = nullptr;
};

}  // namespace kf
