// The smallest VIDEO_TS around a muxed title set: one title over every cell of
// the record, written with the record's own tables, and a video manager whose
// first play starts it. The VOB files must already be in the folder.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace kf {
class tmux_titleset;
}

namespace kf::test {

// Writes one 8-byte navigation command into the place it is given.
using TCommandWriter = std::function<void(uint8_t*)>;

// Commands of the title PGC (before and after its cells) and of the first-play
// PGC. No first-play commands: the video manager's default ones.
struct TMinimalVideoTsCommands {
    std::vector<TCommandWriter> pre;
    std::vector<TCommandWriter> post;
    std::vector<TCommandWriter> firstPlay;
};

// folder: the VIDEO_TS folder holding VTS_01_1.VOB... Fails on errors by throwing.
// Without commands the title ends with Exit.
void WriteMinimalVideoTs(const QString& folder, const tmux_titleset& record);
void WriteMinimalVideoTs(const QString& folder, const tmux_titleset& record,
                         const TMinimalVideoTsCommands& commands);

}  // namespace kf::test
