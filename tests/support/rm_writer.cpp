#include "support/rm_writer.h"

namespace kf::test {

namespace {

void Be16(QByteArray& b, uint32_t v) {
    b.append(char(v >> 8)).append(char(v));
}
void Be32(QByteArray& b, uint32_t v) {
    Be16(b, v >> 16);
    Be16(b, v & 0xFFFF);
}
void Str8(QByteArray& b, const QByteArray& s) {
    b.append(char(s.size())).append(s);
}
void Chunk(QByteArray& out, const char* tag, const QByteArray& body) {
    out.append(tag, 4);
    Be32(out, uint32_t(body.size() + 10));
    Be16(out, 0);
    out.append(body);
}

}  // namespace

QByteArray RmAudioTypeSpecific(const RmAudioHeader& h) {
    QByteArray b(".ra\xFD", 4);
    Be16(b, h.version);
    Be16(b, 0);
    b.append(h.version == 5 ? ".ra5" : ".ra4");
    Be32(b, 0);  // data size
    Be16(b, h.version);
    Be32(b, h.version == 5 ? 0x4E : 0x49);
    Be16(b, h.flavour);
    Be32(b, h.codedFrameSize);
    Be32(b, 0);
    Be32(b, 0);
    Be32(b, 0);
    Be16(b, h.subPacketHeight);
    Be16(b, h.audioFrameSize);
    Be16(b, h.subPacketSize);
    Be16(b, 0);
    if (h.version == 5) b.append(QByteArray(6, '\0'));
    Be16(b, h.sampleRate);
    Be16(b, 0);
    Be16(b, h.sampleSize);
    Be16(b, h.channels);
    if (h.version == 5) {
        b.append(h.interleaver.left(4)).append(h.codec.left(4));
    } else {
        Str8(b, h.interleaver);
        Str8(b, h.codec);
    }
    const bool cook = h.codec == "cook" || h.codec == "atrc" || h.codec == "sipr";
    const bool aac = h.codec == "raac" || h.codec == "racp";
    if ((cook || aac) && h.writeCodecData) {
        b.append(QByteArray(h.version == 5 ? 4 : 3, '\0'));
        if (aac) {
            Be32(b, uint32_t(h.codecData.size() + 1));
            b.append('\x02');
        } else {
            Be32(b, uint32_t(h.codecData.size()));
        }
        b.append(h.codecData);
    }
    return b;
}

QByteArray RmVideoTypeSpecific(const QByteArray& tag, int width, int height, int fps, const QByteArray& extradata) {
    QByteArray b;
    Be32(b, uint32_t(26 + extradata.size()));
    b.append("VIDO").append(tag.left(4));
    Be16(b, width);
    Be16(b, height);
    Be16(b, fps);
    Be32(b, 0);
    Be16(b, fps);
    Be16(b, 0);
    b.append(extradata);
    return b;
}

QByteArray RmFile::Build() const {
    QByteArray head;
    QByteArray prop;
    Be32(prop, 100000);
    Be32(prop, 50000);
    Be32(prop, 2000);
    Be32(prop, 1000);
    Be32(prop, uint32_t(packets.size()));
    Be32(prop, duration);
    Be32(prop, 0);
    const int indexFieldAt = prop.size();
    Be32(prop, 0);  // index offset, patched below
    Be32(prop, 0);  // data offset
    Be16(prop, uint16_t(tracks.size()));
    Be16(prop, 0);

    QByteArray mdprs;
    for (const RmTrack& t : tracks) {
        QByteArray m;
        Be16(m, t.number);
        Be32(m, 100000);
        Be32(m, 50000);
        Be32(m, 2000);
        Be32(m, 1000);
        Be32(m, 0);
        Be32(m, 0);
        Be32(m, duration);
        Str8(m, "track");
        Str8(m, t.mime);
        Be32(m, uint32_t(t.typeSpecific.size()));
        m.append(t.typeSpecific);
        Chunk(mdprs, "MDPR", m);
    }
    const int count = headerCount >= 0 ? headerCount : int(tracks.size()) + 2;

    QByteArray out(".RMF", 4);
    Be32(out, 18);
    Be16(out, 0);
    Be32(out, 0);
    Be32(out, uint32_t(count));
    int propAt;
    if (propFirst) {
        propAt = out.size();
        Chunk(out, "PROP", prop);
        out.append(mdprs);
    } else {
        out.append(mdprs);
        propAt = out.size();
        Chunk(out, "PROP", prop);
    }
    const int dataAt = out.size();
    QByteArray data;
    Be32(data, uint32_t(packets.size()));
    Be32(data, 0);
    QByteArray dataChunk;
    packetOffsets.clear();
    for (const RmPacket& p : packets) {
        packetOffsets.push_back(uint32_t(dataAt + 10 + data.size()));
        if (!p.raw.isEmpty()) {
            data.append(p.raw);
            continue;
        }
        Be16(data, p.version);
        Be16(data, uint32_t(p.payload.size() + 12 + (p.version == 1 ? 1 : 0)));
        Be16(data, p.number);
        Be32(data, p.timestamp);
        data.append('\0');
        data.append(char(p.key ? 2 : 0));
        if (p.version == 1) data.append('\0');
        data.append(p.payload);
    }
    Chunk(out, "DATA", data);
    // Patch the data offset.
    const int dataField = propAt + 10 + indexFieldAt + 4;
    for (int i = 0; i < 4; ++i) out[dataField + i] = char(uint32_t(dataAt) >> (24 - 8 * i));

    if (!indexTracks.empty()) {
        const uint32_t indexAt = uint32_t(out.size());
        const int field = propAt + 10 + indexFieldAt;
        for (int i = 0; i < 4; ++i) out[field + i] = char(indexAt >> (24 - 8 * i));
        for (size_t t = 0; t < indexTracks.size(); ++t) {
            QByteArray entries;
            uint32_t n = 0;
            for (size_t i = 0; i < packets.size(); ++i) {
                const RmPacket& p = packets[i];
                if (p.number != indexTracks[t] || !p.key) continue;
                Be16(entries, 0);
                Be32(entries, p.timestamp);
                Be32(entries, packetOffsets[i]);
                Be32(entries, uint32_t(i));
                ++n;
            }
            const uint32_t size = uint32_t(20 + entries.size());
            const uint32_t next = t + 1 < indexTracks.size() ? uint32_t(out.size()) + size : 0;
            out.append("INDX");
            Be32(out, size);
            Be16(out, 0);
            Be32(out, n);
            Be16(out, indexTracks[t]);
            Be32(out, next);
            out.append(entries);
        }
    }
    return out;
}

}  // namespace kf::test
