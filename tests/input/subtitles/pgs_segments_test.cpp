// Blu-ray subtitle packets as a damaged or hostile file may hold them: each
// display set that would make the decoder read past its packet or allocate
// beyond a Blu-ray canvas is refused before it gets there.
#include <gtest/gtest.h>

#include <QByteArray>
#include <functional>
#include <ostream>

#include "input/subtitles/pgs_segments.h"
#include "support/pgs_captions.h"

namespace kf::test {
namespace {

// The rectangle ends at x 1360 and y 1000, inside the 1920x1080 canvas, so a refusal of an edited
// copy comes from the edit and not from the caption itself.
const PgsCaption kCaption{1.0, 2.0, QRect(560, 880, 800, 120)};
const QSize kCanvas(1920, 1080);

// An empty string means the packet was accepted; otherwise it holds the reason for refusal.
// `canvas` is passed by reference, so what one packet sets is still there when the next is checked
// with the same object.
QString Check(const QByteArray& packet, TPgsCanvas& canvas)
{
    return CheckPgsPacket(reinterpret_cast<const uint8_t*>(packet.constData()), int(packet.size()),
                          canvas);
}

// The caption's display set with the segment of `type` changed by `edit`
// (its payload; the segment's length follows the payload).
QByteArray Edited(uint8_t type, const std::function<void(QByteArray&)>& edit)
{
    const QByteArray set = PgsShowDisplaySet(kCaption, kCanvas, 0);
    QByteArray out;
    for (qsizetype at = 0; at + 3 <= set.size();) {
        // The length is big-endian. The casts to uint8_t matter because a plain char may be
        // signed, and a byte of 0x80 or more would then turn negative and spoil the sum.
        const int length = (uint8_t(set[at + 1]) << 8) | uint8_t(set[at + 2]);
        QByteArray payload = set.mid(at + 3, length);
        if (uint8_t(set[at]) == type)
            edit(payload);
        // The segment is built anew around the edited payload, so its length matches again. A
        // shortened payload thus reaches the checks on its own fields instead of failing as a
        // segment that runs past the packet.
        out += PgsSegment(uint8_t(set[at]), payload);
        at += 3 + length;
    }
    return out;
}

// Overwrites two bytes in place, high byte first: 1080 is 0x0438 and becomes 04 38. The payload
// must already reach past `at + 1`.
void PutBe16(QByteArray& p, int at, int v)
{
    p[at] = char(v >> 8);
    p[at + 1] = char(v);
}

struct Whole {
    const char* name;
    PgsCaption caption;
    QSize canvas;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of `Whole`.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const Whole& w, std::ostream* os)
{
    *os << w.name;
}

const Whole kWhole[] = {
    {"CaptionInsideItsCanvas", kCaption, kCanvas},
    // An object may fill its canvas to the edge either way.
    {"StripAsWideAsItsCanvas", {1.0, 2.0, QRect(0, 960, 1920, 120)}, kCanvas},
    {"ColumnAsHighAsItsCanvas", {1.0, 2.0, QRect(1720, 0, 200, 1080)}, kCanvas},
    {"WholeSdCanvas", {1.0, 2.0, QRect(0, 0, 720, 480)}, QSize(720, 480)},
};

class PgsWholeDisplaySets : public ::testing::TestWithParam<Whole> {};

TEST_P(PgsWholeDisplaySets, PassAndSetTheCanvas)
{
    const Whole& w = GetParam();
    TPgsCanvas canvas;
    EXPECT_EQ(Check(PgsShowDisplaySet(w.caption, w.canvas, 0), canvas), QString());
    EXPECT_EQ(canvas.width, w.canvas.width());
    EXPECT_EQ(canvas.height, w.canvas.height());
    // Reuses the canvas left by the show set, as a stream would deliver the two in order.
    EXPECT_EQ(Check(PgsClearDisplaySet(w.caption, w.canvas, 1), canvas), QString());
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(PgsSegments, PgsWholeDisplaySets, ::testing::ValuesIn(kWhole),
                         [](const auto& info) { return std::string(info.param.name); });

struct Damaged {
    const char* name;
    // A function, so the packet is built only when its test runs.
    std::function<QByteArray()> packet;
    const char* why;  // a part of the reason given
};

void PrintTo(const Damaged& d, std::ostream* os)
{
    *os << d.name;
}

// Edits use byte offsets into the payload. In a composition, 0 and 2 hold the canvas width and
// height, 10 the object count, 14 the first object's crop flag, 15 and 17 its x and y. In an
// object, 4 to 6 hold the data length, 7 the width and 9 the height.
const Damaged kDamaged[] = {
    {"EmptyPacket", [] { return QByteArray(); }, "empty"},
    {"HeaderCutOff", [] { return PgsShowDisplaySet(kCaption, kCanvas, 0) + QByteArray(2, 0x16); },
     "header cut off"},
    {"SegmentPastThePacket", [] { return PgsShowDisplaySet(kCaption, kCanvas, 0).chopped(4); },
     "where"},
    {"CanvasOf64k",
     [] {
         return Edited(PGS_COMPOSITION, [](QByteArray& p) {
             PutBe16(p, 0, 65535);
             PutBe16(p, 2, 65535);
         });
     },
     "canvas of 65535x65535"},
    {"CanvasOfNothing",
     [] { return Edited(PGS_COMPOSITION, [](QByteArray& p) { PutBe16(p, 0, 0); }); },
     "canvas of 0x1080"},
    {"CompositionShorterThanItsObjects",
     [] { return Edited(PGS_COMPOSITION, [](QByteArray& p) { p[10] = char(200); }); },
     "200 objects"},
    {"CroppedObjectWithoutItsCrop",
     [] { return Edited(PGS_COMPOSITION, [](QByteArray& p) { p[14] = char(0x80); }); },
     "1 objects"},
    {"ObjectPlacedPastTheCanvas",
     [] {
         return Edited(PGS_COMPOSITION, [](QByteArray& p) {
             PutBe16(p, 15, 65535);
             PutBe16(p, 17, 65535);
         });
     },
     "object at 65535,65535 outside a canvas of 1920x1080"},
    {"ObjectPlacedBelowTheCanvas",
     [] { return Edited(PGS_COMPOSITION, [](QByteArray& p) { PutBe16(p, 17, 1080); }); },
     "object at 560,1080"},
    {"ObjectWiderThanTheCanvas",
     [] { return Edited(PGS_OBJECT, [](QByteArray& p) { PutBe16(p, 7, 4000); }); },
     "object of 4000x120"},
    {"ObjectOfNoHeight", [] { return Edited(PGS_OBJECT, [](QByteArray& p) { PutBe16(p, 9, 0); }); },
     "object of 800x0"},
    {"ObjectDataOf16Megabytes",
     [] {
         return Edited(PGS_OBJECT, [](QByteArray& p) {
             PutBe16(p, 7, 2);  // 2x2 pixels, 16 MB of data announced
             PutBe16(p, 9, 2);
             // The length takes three bytes, so PutBe16 can't write it whole; FF FF FF gives
             // 16777215.
             p[4] = char(0xFF);
             p[5] = char(0xFF);
             p[6] = char(0xFF);
         });
     },
     "16777215 bytes of data"},
    {"ObjectCutBeforeItsSize",
     [] { return Edited(PGS_OBJECT, [](QByteArray& p) { p.truncate(6); }); }, "object of 6 bytes"},
    {"PaletteEntryCutOff", [] { return Edited(PGS_PALETTE, [](QByteArray& p) { p.chop(1); }); },
     "palette of 26 bytes"},
    {"WindowsPastTheirSegment",
     [] { return Edited(PGS_WINDOWS, [](QByteArray& p) { p[0] = char(3); }); },
     "window segment of 10 bytes"},
};

class PgsDamagedDisplaySets : public ::testing::TestWithParam<Damaged> {};

TEST_P(PgsDamagedDisplaySets, AreRefusedWithTheReason)
{
    TPgsCanvas canvas;
    const QString why = Check(GetParam().packet(), canvas);
    // An accepted packet fails here too, since an empty string contains none of the expected
    // texts.
    EXPECT_TRUE(why.contains(QString::fromLatin1(GetParam().why))) << why.toStdString();
}

INSTANTIATE_TEST_SUITE_P(PgsSegments, PgsDamagedDisplaySets, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

// An object is held to the canvas of the stream's last composition, even
// when the composition came in a packet of its own.
TEST(PgsSegments, ObjectsAreHeldToTheCanvasOfTheLastComposition)
{
    TPgsCanvas canvas;
    // Placed inside the small canvas, wider than it.
    const PgsCaption wide{1.0, 2.0, QRect(0, 300, 800, 120)};
    const QByteArray set = PgsShowDisplaySet(wide, QSize(720, 480), 0);
    // Three header bytes plus the payload; 19 bytes of payload would put the cut at 22. This
    // relies on the composition being the set's first segment.
    const int compositionLength = 3 + ((uint8_t(set[1]) << 8) | uint8_t(set[2]));
    EXPECT_EQ(Check(set.left(compositionLength), canvas), QString());
    EXPECT_EQ(canvas.width, 720);
    // The same `canvas` carries 720x480 over from the first packet. With a fresh one the 800-pixel
    // object would have no such width to be measured against.
    const QString why = Check(set.mid(compositionLength), canvas);
    EXPECT_TRUE(why.contains(QStringLiteral("object of 800x120 on a canvas of 720x480")))
        << why.toStdString();
}

}  // namespace
}  // namespace kf::test
