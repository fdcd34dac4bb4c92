// Hands a project to the conversion driver: the part of starting a job that
// the window and the headless tool share (output folder, size budget, the
// originals rule and the refusal of a project that cannot fit).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <span>

#include "foundation/log.h"

namespace kf {

class AvConverter;
class Tinput_titlesets;

// The part of the disc the program keeps for itself (30 MiB).
inline constexpr int64_t kDiscReserve = 31457280;
inline constexpr int64_t kMiB = 1048576;
// Below this video budget copied originals would starve the titles (1 GiB).
inline constexpr int64_t kOriginalsMinimumBudget = 0x40000000;

struct TDriverSetup {
    QString outputFolder;           // receives VIDEO_TS and AUDIO_TS
    int64_t targetMiB = 0;          // disc size; 0 keeps the driver's target
    bool includeOriginals = false;  // copy the source files onto the disc
    int videoEncoders = 0;  // encoders coding each title side by side; 0 keeps the driver's
};

struct TDriverSetupResult {
    bool ok = false;
    bool originalsDropped = false;  // they were asked for but did not fit
    QString error;                  // the refusal as logged, empty when ok
};

// Log lines of the set-up: severity, English format and its arguments.
using TDriverSetupLog = std::function<void(TSeverity severity, const QString& format,
                                           std::span<const TFormatArg> args)>;

// Clears the driver, gives it a copy of the project, the output folder, the
// target size (MiB x 2^20 less the reserve), the video encoder count and
// the originals flag; drops
// the originals (warning) when they leave less than 1 GiB for video; logs
// the project's size; refuses (error logged, driver cleared) a project that
// leaves no video budget. Main thread, no job running.
TDriverSetupResult SetUpConversionDriver(AvConverter& driver, const Tinput_titlesets& project,
                                         const TDriverSetup& setup, const TDriverSetupLog& log);

}  // namespace kf
