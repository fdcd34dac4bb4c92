// Inputs of the replay check that are no regular files: named pipes nobody
// writes to and links to them or to a device, under the names each reader
// takes. A reader that opened one blocking would hang until its time ran out.
#pragma once

#include <vector>

#include "support/damaged_corpus.h"

namespace kf::test {

// Makes the pipes and links in folder (created).
std::vector<CorpusFile> PipeAndLinkInputs(const QString& folder);

}  // namespace kf::test
