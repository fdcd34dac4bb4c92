// What a new source and a new project start with, taken from the settings:
// the one place the window, kf_convert and kf_probe get them from, so a disc
// does not depend on the road that made it.
#pragma once

#include "app/core/adding_sources.h"
#include "app/core/conversion_run.h"

namespace kf {

class TReelforgeSettings;
class Tinput_titlesets;

// The settings' values the source steps read. The result points into
// settings (picture settings, subtitle styles): it lives no longer than they.
TSourceDefaults SourceDefaultsFrom(const TReelforgeSettings& settings);

// What a project takes from the settings when its first title is added: how
// the disc plays (start, loop, one title after another, the root menu's
// buttons playing their titles) and the name its menus show (the settings'
// default name, else the first source's file name).
void ApplyNewProjectDefaults(Tinput_titlesets& project, const TReelforgeSettings& settings,
                             const QString& firstSource);

// The run's options from the settings (disc size, encoder quality held in
// its range, engine log, gap filling, originals); the caller adds the disc
// folder.
TConversionOptions ConversionOptionsFrom(const TReelforgeSettings& settings);

}  // namespace kf
