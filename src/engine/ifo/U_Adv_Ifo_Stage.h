// The IFO builder as the conversion driver's IFO stage.
#pragma once

#include <memory>

#include "engine/ifo/U_Adv_Ifo_Builder.h"
#include "engine/job_stages.h"

namespace kf {

class TAdvanced_IFO_Stage : public TIfoStage {
public:
    TAdvanced_IFO_Stage() : m_builder(std::make_unique<TAdvanced_IFO_Builder>()) {}

    void SetIFO_Path(const QString& path) override { m_builder->IFO_Path = path; }
    QString IFO_Path() const override { return m_builder->IFO_Path; }
    void SetAuto_Play(bool on) override { m_builder->Auto_Play = on; }
    void SetLoop_Playback(bool on) override { m_builder->Loop_Playback = on; }
    void SetLink_Title(bool on) override { m_builder->Link_Title = on; }
    void SetDirect_play_titles(bool on) override { m_builder->Direct_play_titles = on; }
    tmux_titleset* GetTitleset(int32_t number, bool menuSide) override
    {
        return m_builder->GetTitleset(number, menuSide);
    }
    bool Build() override { return m_builder->Build(); }
    void Clear() override { m_builder->Clear(); }
    void StartPlaceholder(int32_t domain, bool pal, bool wide) override
    {
        m_builder->StartPlaceholder(domain, pal, wide);
    }
    void WaitForPlaceholders() override { m_builder->DropStartedPlaceholders(); }
    int64_t PlaceholderMenuBytes() const override
    {
        return TAdvanced_IFO_Builder::kPlaceholderVobBytes;
    }

    TAdvanced_IFO_Builder& Builder() const { return *m_builder; }

private:
    std::unique_ptr<TAdvanced_IFO_Builder> m_builder;
};

}  // namespace kf
