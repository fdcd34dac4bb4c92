// Scripted stages for the conversion job: each records its calls into one
// shared list so a run's sequence can be compared whole.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "engine/U_av_convert_50.h"
#include "engine/job_stages.h"
#include "engine/mux/mux_titleset.h"
#include "input/av_titlesets.h"
#include "text/type_setting.h"

namespace kf::test {

struct JobScript {
    QStringList calls;
    void Add(const QString& c) { calls << c; }
};

class ScriptedTitleStage : public TTitleStage {
public:
    explicit ScriptedTitleStage(JobScript& s) : script(s) {}
    JobScript& script;
    bool openResult = true;
    int32_t transcodeResult = 0;
    // Per transcoded titleset: video sectors and NAV packs written, and
    // generated microseconds.
    uint32_t sectors = 1000;
    uint32_t navSectors = 0;
    int64_t generated = 1000000;
    int64_t duplicated = 0, dropped = 0;
    bool throwOnTranscode = false;
    std::function<void(AvConverter&)> onTranscode;

    bool OpenOutput(AvConverter&, TTitleContext&) override
    {
        script.Add(QStringLiteral("OpenOutput"));
        return openResult;
    }
    int32_t TranscodeTitleset(AvConverter& driver, TTitleContext&) override
    {
        script.Add(QStringLiteral("TranscodeTitleset %1").arg(driver.Parameters.bit_rate));
        if (throwOnTranscode)
            throw std::runtime_error("stage broke");
        if (onTranscode)
            onTranscode(driver);
        if (driver.CurrentMuxTitleset) {
            driver.CurrentMuxTitleset->video_sector_count = sectors;
            driver.CurrentMuxTitleset->hdr_sector_count = navSectors;
        }
        driver.CurrentTitleset->AddWrittenBytes(generated);
        return transcodeResult;
    }
    int64_t DuplicatedFrames() const override { return duplicated; }
    int64_t DroppedFrames() const override { return dropped; }
    int64_t SubtitleFrames(int32_t index) const override { return 10 * (index + 1); }
};

class ScriptedMenuStage : public TMenuStage {
public:
    explicit ScriptedMenuStage(JobScript& s) : script(s) {}
    JobScript& script;
    QString folder;
    TTypeSettingList styles;
    // EncodeAll answers, in call order; true once used up.
    std::vector<bool> encodeResults;
    int encodes = 0;
    std::function<void()> onEncode;
    int64_t encodedDuration = 500000;

    void Clear() override { script.Add(QStringLiteral("menu Clear")); }
    void SetOutputFolder(const QString& f) override { folder = f; }
    QString OutputFolder() const override { return folder; }
    void Abort() override {}
    TTypeSettingList& TypeSettings() override { return styles; }
    void SetOnStatus(TStatusEvent) override {}
    void SetOnProgress(TProgressEvent) override {}
    void SetOnVideoFormat(TVideoFormatEvent) override {}
    void SetOnPreviewFrame(TPreviewFrameEvent) override {}
    void SetMenuRecord(tmux_titleset* r) override
    {
        script.Add(QStringLiteral("SetMenuRecord %1").arg(r ? "set" : "none"));
    }
    void SetMode(int32_t mode) override { script.Add(QStringLiteral("SetMode %1").arg(mode)); }
    void SetTemplate(const TMenu_Template&) override { script.Add(QStringLiteral("SetTemplate")); }
    void BuildLanguageMenus(TMenu_Customizers&, Tinput_titleset&) override
    {
        script.Add(QStringLiteral("BuildLanguageMenus"));
    }
    void BuildChapterMenus(TMenu_Customizers&, TChapter_collection&) override
    {
        script.Add(QStringLiteral("BuildChapterMenus"));
    }
    void BuildTitlesetRootMenu(TMenu_Customizers&) override
    {
        script.Add(QStringLiteral("BuildTitlesetRootMenu"));
    }
    void BuildVmgMenus(TMenu_Customizers&, Tinput_titlesets& t) override
    {
        script.Add(QStringLiteral("BuildVmgMenus %1").arg(t.Count()));
    }
    void SetVideoBitrate(int32_t v) override { rate = v; }
    void SetMinBitrate(int32_t) override {}
    void SetMaxBitrate(int32_t) override {}
    void SetQuality(int32_t) override {}
    bool EncodeAll() override
    {
        script.Add(QStringLiteral("EncodeAll"));
        if (onEncode)
            onEncode();
        const size_t i = size_t(encodes++);
        return i < encodeResults.size() ? encodeResults[i] : true;
    }
    int64_t EncodedDuration() const override { return encodedDuration; }
    // What PageScene answers for every page; style -1: the stage cannot tell.
    int32_t sceneStyle = -1, sceneNumber = 0;
    bool PageScene(int32_t, int32_t& style, int32_t& number) const override
    {
        if (sceneStyle < 0)
            return false;
        style = sceneStyle;
        number = sceneNumber;
        return true;
    }

    int32_t rate = 0;
};

class ScriptedIfoStage : public TIfoStage {
public:
    explicit ScriptedIfoStage(JobScript& s) : script(s) {}
    JobScript& script;
    QString path;
    bool autoPlay = false, loop = false, link = false, direct = false;
    bool buildResult = true;
    std::map<std::pair<int, bool>, std::unique_ptr<tmux_titleset>> records;

    void SetIFO_Path(const QString& p) override { path = p; }
    QString IFO_Path() const override { return path; }
    void SetAuto_Play(bool on) override { autoPlay = on; }
    void SetLoop_Playback(bool on) override { loop = on; }
    void SetLink_Title(bool on) override { link = on; }
    void SetDirect_play_titles(bool on) override { direct = on; }
    tmux_titleset* GetTitleset(int32_t n, bool menuSide) override
    {
        auto& r = records[{n, menuSide}];
        if (!r)
            r = std::make_unique<tmux_titleset>();
        return r.get();
    }
    tmux_titleset* Record(int n, bool menuSide) const
    {
        auto it = records.find({n, menuSide});
        return it == records.end() ? nullptr : it->second.get();
    }
    bool Build() override
    {
        script.Add(QStringLiteral("Build"));
        return buildResult;
    }
    void Clear() override {}
};

}  // namespace kf::test
