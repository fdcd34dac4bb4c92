// The video-format lists as the Options dialog shows them, in English; the
// project tree's rows and its video-format editor take their texts from here.
#pragma once

#include <QStringList>

namespace kf {

enum class TVideoChoiceList {
    OutputResolutions,  // by EOutputResolutionMode
    TvStandards,        // "Automatic", then PAL, NTSC
    TvScreens,          // "Automatic", then 4:3, 16:9
    ResizeMethods,      // by EImgPaddingMethod
};

const QStringList& VideoChoiceTexts(TVideoChoiceList list);

}  // namespace kf
