#include <gtest/gtest.h>

#include "platform/stream.h"

using namespace kf;

TEST(MemoryStream, ReadWriteSeekAndErrors)
{
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.Size(), 6);
    s.SetPosition(4);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 2);  // short read at the end
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(s.Read(buf, 8), 0);
    EXPECT_THROW(s.Seek(-7, SeekOrigin::End), EStreamError);
    s.SetPosition(3);
    EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);  // only 3 left
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Data(), QByteArray("ab"));
    // Writing past the end fills the gap with zero bytes.
    s.SetPosition(4);
    s.WriteBuffer("z", 1);
    EXPECT_EQ(s.Data(), QByteArray("ab\0\0z", 5));
}
