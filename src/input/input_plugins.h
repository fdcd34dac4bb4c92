// Start-up's one call that puts the input layer's own demuxers and decoders into
// the plug-in registry. It runs once, before LoadAndRegister(true).
#pragma once

namespace kf {

void RegisterInputPlugins();

}  // namespace kf
