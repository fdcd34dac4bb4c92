/*
 * Hands out fixed lists of English texts by reference; all four are built on the first call,
 * whichever is asked for, and live until the program ends, so a caller may keep the reference.
 */
#include "app/video_choice_texts.h"

namespace kf {

const QStringList& VideoChoiceTexts(TVideoChoiceList list)
{
    // Position carries the meaning, by EOutputResolutionMode: Automatic is entry 4 here, but entry
    // 0 in the other lists.
    static const QStringList resolutions = {
        QStringLiteral("Full D1 [720*480 NTSC - 720*576 PAL]"),
        QStringLiteral("Broadcast D1 [704*480 NTSC - 704*576 PAL]"),
        QStringLiteral("Half D1 [352*480 NTSC - 352*576 PAL]"),
        QStringLiteral("SIF [352*240 NTSC - 352*288 PAL]"),
        QStringLiteral("Automatic (Based on input resolution)"),
    };
    // PAL is entry 1 and NTSC entry 2, the reverse of their order inside the resolution texts.
    static const QStringList standards = {
        QStringLiteral("Automatic"),
        QStringLiteral("PAL (Europe)"),
        QStringLiteral("NTSC (US, Asia)"),
    };
    static const QStringList screens = {
        QStringLiteral("Automatic"),
        QStringLiteral("4:3 (Fullscreen)"),
        QStringLiteral("16:9 (Widescreen)"),
    };
    static const QStringList resizeMethods = {
        QStringLiteral("Automatic (Recommended): Best crop/pad is computed"),
        QStringLiteral("Stretch: Video resized to screen (image aspect changed)"),
        QStringLiteral("Letterbox: Video reduced (black bars might be added)"),
        QStringLiteral("Pan-Scan: Video cropped (image borders might be lost)"),
        QStringLiteral("User: cropping and padding values are user-defined"),
    };
    switch (list) {
        case TVideoChoiceList::OutputResolutions:
            return resolutions;
        case TVideoChoiceList::TvStandards:
            return standards;
        case TVideoChoiceList::TvScreens:
            return screens;
        // Leaves for the return after the switch, which also gives a value outside the enum a
        // valid list.
        case TVideoChoiceList::ResizeMethods:
            break;
    }
    return resizeMethods;
}

}  // namespace kf
