/*
 * Loads a project and its options into the driver, then lets the driver's own size figures decide
 * whether the job can go ahead. The order matters: the budget is asked for only once project,
 * target and originals flag are in place, and a refused project leaves the driver cleared again.
 */
#include "app/core/driver_setup.h"

#include "engine/U_av_convert_50.h"
#include "foundation/utils.h"
#include "input/av_titlesets.h"

namespace kf {

namespace {

// The span views the braced list's temporary array, which lives only for this call, so a log must
// not keep it.
void Emit(const TDriverSetupLog& log, TSeverity severity, const QString& format,
          std::initializer_list<TFormatArg> args)
{
    if (log)
        log(severity, format, std::span<const TFormatArg>(args.begin(), args.size()));
}

}  // namespace

TDriverSetupResult SetUpConversionDriver(AvConverter& driver, const Tinput_titlesets& project,
                                         const TDriverSetup& setup, const TDriverSetupLog& log)
{
    TDriverSetupResult result;
    driver.Clear();
    driver.Titlesets().Assign(project);
    driver.SetOutputFolder(setup.outputFolder);
    // For example, 100 MiB gives 104857600 - 31457280 = 73400320 bytes.
    if (setup.targetMiB > 0)
        driver.TargetSize = setup.targetMiB * kMiB - kDiscReserve;
    if (setup.videoEncoders > 0)
        driver.VideoEncoders = setup.videoEncoders;
    driver.CopyOriginals = setup.includeOriginals;
    if (driver.CopyOriginals && driver.GetVideoBudget() < kOriginalsMinimumBudget) {
        Emit(log, EVT_WARNING,
             QStringLiteral("Original files are too big (%s) to fit on the disc."),
             {FormatByteSize(driver.GetOriginalsSize())});
        driver.CopyOriginals = false;
        result.originalsDropped = true;
    }
    // Asked again because dropping the originals above changes what is left for video.
    const int64_t budget = driver.GetVideoBudget();
    if (driver.CopyOriginals)
        Emit(log, EVT_INFO, QStringLiteral("Project size %s (%s audio - %s video - %s originals)"),
             {FormatByteSize(driver.TargetSize), FormatByteSize(driver.GetAudioSize()),
              FormatByteSize(budget), FormatByteSize(driver.GetOriginalsSize())});
    else
        Emit(log, EVT_INFO, QStringLiteral("Project size %s (%s audio - %s video)"),
             {FormatByteSize(driver.TargetSize), FormatByteSize(driver.GetAudioSize()),
              FormatByteSize(budget)});
    // A budget of exactly 0 is refused too; originalsDropped may already be true in that result.
    if (budget <= 0) {
        result.error = QStringLiteral(
            "Project too big to fit on the target size. Remove some "
            "video titles or increase the target size.");
        Emit(log, EVT_ERROR, result.error, {});
        driver.Clear();
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace kf
