/*
 * Builds the IFO and BUP files that turn a muxed record into a small disc with one title set. The
 * title set comes first, since the video manager takes its attributes and chapter count from it.
 * The sector fields follow the order of the files on a disc: IFO, VOBs if there are any, BUP.
 */
#include "minimal_video_ts.h"

#include <cstring>

#include "engine/mux/mux_titleset.h"
#include "model/U_IFO.h"

namespace kf::test {

void WriteMinimalVideoTs(const QString& folder, const tmux_titleset& record)
{
    TMinimalVideoTsCommands commands;
    commands.post.push_back([](uint8_t* d) {
        static const uint8_t kExit[8] = {0x30, 0x01, 0, 0, 0, 0, 0, 0};
        std::memcpy(d, kExit, 8);
    });
    WriteMinimalVideoTs(folder, record, commands);
}

void WriteMinimalVideoTs(const QString& folder, const tmux_titleset& record,
                         const TMinimalVideoTsCommands& commands)
{
    const auto& pre = commands.pre;
    const auto& post = commands.post;
    const auto& firstPlay = commands.firstPlay;
    TVTS_PTT_SRPT_Table chapters;
    TTitle_Program_Chain_Table pgcs;
    // The number of commands is passed in when the PGC is built, and both counts are set before
    // the writers are given their places.
    TPGC_Table* pgc = record.BuildTitlePgc(pgcs, &chapters, int(pre.size() + post.size()), {});
    pgc->SetPreCommandCount(int(pre.size()));
    pgc->SetPostCommandCount(int(post.size()));
    for (size_t i = 0; i < pre.size(); ++i)
        pre[i](pgc->PreCommand(int(i)));
    for (size_t i = 0; i < post.size(); ++i)
        post[i](pgc->PostCommand(int(i)));
    TCell_Address_Table cells;
    record.BuildCellAddressTable(cells);
    TVOBU_Address_Map vobus;
    record.BuildVobuAddressMap(vobus);
    TTime_Map tmap;
    record.BuildTimeMap(tmap, 1);

    TIfo vts;
    vts.BuildVtsHeader(&chapters, &pgcs, nullptr, &tmap, nullptr, nullptr, &cells, &vobus);
    vts.SetFrameRate(record.GetFrameRate());
    const uint32_t ifoSectors = vts.GetLastSectorOfIfo() + 1;
    // The VOBs start right behind the IFO, so their first sector equals the IFO's size.
    vts.SetSectorC4(ifoSectors);
    // IFO and BUP are the same size. With 10 sectors each and 1200 sectors of VOBs, the last
    // sector is 1219.
    vts.SetLastSectorOfSet(uint32_t(2 * ifoSectors + record.ending_lba - 1));
    record.FillAttributes(vts.TitleAttributes(), false, false);
    vts.SaveToFile(folder + QStringLiteral("/VTS_01_0.IFO"));
    vts.SaveToFile(folder + QStringLiteral("/VTS_01_0.BUP"));

    TVMG_PTT_SRPT_Table titles;
    titles.Build(1);
    titles.SetChapterCount(0, chapters.GetChapterCount(0));
    TVMG_VTS_ATRT_Table atrt;
    atrt.Build({&vts});
    TIfo vmg;
    // 4: the default first-play commands the header writes.
    vmg.BuildVmgHeader(firstPlay.empty() ? 4 : int(firstPlay.size()), &titles, &atrt, nullptr,
                       nullptr, nullptr);
    for (size_t i = 0; i < firstPlay.size(); ++i)
        firstPlay[i](vmg.FirstPlayPgc().PreCommand(int(i)));
    const uint32_t vmgSectors = vmg.GetLastSectorOfIfo() + 1;
    // The manager has no VOB here, just IFO and BUP: at 3 sectors each it ends at sector 5 and the
    // title set starts at 6.
    vmg.SetLastSectorOfSet(2 * vmgSectors - 1);
    vmg.TitleSearchPointers().SetTitleSetSector(0, 2 * vmgSectors);
    vmg.SaveToFile(folder + QStringLiteral("/VIDEO_TS.IFO"));
    vmg.SaveToFile(folder + QStringLiteral("/VIDEO_TS.BUP"));
}

}  // namespace kf::test
