// The smallest VIDEO_TS around a muxed title set: one title over every cell of
// the record, written with the record's own tables, and a video manager whose
// first play starts it. The VOB files must already be in the folder.
#pragma once

#include <QString>

namespace kf {
class tmux_titleset;
}

namespace kf::test {

// folder: the VIDEO_TS folder holding VTS_01_1.VOB... Fails on errors by throwing.
void WriteMinimalVideoTs(const QString& folder, const tmux_titleset& record);

}  // namespace kf::test
