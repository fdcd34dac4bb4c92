// What a new source starts with, taken from the settings: the one place
// the window, kf_convert and kf_probe get a source's defaults from, so a
// disc does not depend on the road that made it.
#pragma once

#include "app/core/adding_sources.h"

namespace kf {

class TReelforgeSettings;

// The settings' values the source steps read. The result points into
// settings (picture settings, subtitle styles): it lives no longer than they.
TSourceDefaults SourceDefaultsFrom(const TReelforgeSettings& settings);

}  // namespace kf
