// Inputs of the replay check that are no regular files: named pipes nobody
// writes to and links to them or to a device, under the names each reader
// takes. A reader that opened one blocking would hang until its time ran out.
#pragma once

#include <vector>

#include "support/damaged_corpus.h"

namespace kf::test {

// Makes the pipes and links in folder (created). project, when given, is a
// project file of the replay clip: a copy of it names a pipe in the clip's
// place (its size 0, as the pipe measures) and is opened by the window
// converting and closing by itself.
std::vector<CorpusFile> PipeAndLinkInputs(const QString& folder, const QString& project = {});

}  // namespace kf::test
