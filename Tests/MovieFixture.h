// Ogg Theora fixtures encoded with libtheora's encoder: 64 x 48 pictures at 30 frames per second,
// or flat pictures of any size and chroma layout; edits of Ogg files of any kind, their pages sealed
// again afterwards; and AVI files of uncompressed frames, which the platform's player reads.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace MovieFixture {

using Bytes = std::vector<uint8_t>;

const int kWidth = 64;
const int kHeight = 48;

// Frame i (up to 108 frames) is a flat grey whose luma identifies it.
inline int LumaOfFrame(int i) { return 20 + i * 2; }

// The picture size and chroma layout of a movie (sides multiples of 16).
struct Geometry {
    int Width = kWidth, Height = kHeight;
    th_pixel_fmt Format = TH_PF_420;
    int ChromaWidth() const { return Format == TH_PF_444 ? Width : Width / 2; }
    int ChromaHeight() const { return Format == TH_PF_420 ? Height / 2 : Height; }
};

struct Picture {
    Bytes Y, Cb, Cr;
};

inline Picture FlatPicture(int y, int cb, int cr, const Geometry &g = Geometry()) {
    Picture p;
    p.Y.assign((size_t)g.Width * g.Height, (uint8_t)y);
    p.Cb.assign((size_t)g.ChromaWidth() * g.ChromaHeight(), (uint8_t)cb);
    p.Cr.assign((size_t)g.ChromaWidth() * g.ChromaHeight(), (uint8_t)cr);
    return p;
}

inline void AppendPages(ogg_stream_state *os, Bytes *out, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(os, &page) > 0 : ogg_stream_pageout(os, &page) > 0) {
        out->insert(out->end(), page.header, page.header + page.header_len);
        out->insert(out->end(), page.body, page.body + page.body_len);
    }
}

inline void PutU32(Bytes *out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(v >> (8 * i)));
}
inline void PutU16(Bytes *out, uint16_t v) {
    out->push_back((uint8_t)v);
    out->push_back((uint8_t)(v >> 8));
}

// A logical stream that is not Theora: one beginning page and one data page.
inline void AppendOtherStream(Bytes *out, bool beginning) {
    static ogg_stream_state other;
    ogg_packet op;
    std::memset(&op, 0, sizeof(op));
    unsigned char data[32] = {1, 'o', 't', 'h', 'e', 'r'};
    op.packet = data;
    op.bytes = sizeof(data);
    if (beginning) {
        ogg_stream_init(&other, 777);
        op.b_o_s = 1;
    } else {
        op.packetno = 1;
        op.granulepos = 100;
        op.e_o_s = 1;
    }
    ogg_stream_packetin(&other, &op);
    AppendPages(&other, out, true);
    if (!beginning) ogg_stream_clear(&other);
}

inline Bytes EncodeMovie(const std::vector<Picture> &frames, int keyInterval, bool otherStreamFirst,
                         const Geometry &g = Geometry()) {
    th_info info;
    th_info_init(&info);
    info.frame_width = g.Width;
    info.frame_height = g.Height;
    info.pic_width = g.Width;
    info.pic_height = g.Height;
    info.fps_numerator = 30;
    info.fps_denominator = 1;
    info.aspect_numerator = info.aspect_denominator = 1;
    info.pixel_fmt = g.Format;
    info.quality = 63;
    info.keyframe_granule_shift = 6;
    th_enc_ctx *encoder = th_encode_alloc(&info);
    th_info_clear(&info);
    ogg_uint32_t interval = keyInterval;
    th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof(interval));
    // Pictures larger than the usual ones get the fastest search, so that making them stays cheap.
    int speed = 0;
    if (g.Width * g.Height > kWidth * kHeight &&
        th_encode_ctl(encoder, TH_ENCCTL_GET_SPLEVEL_MAX, &speed, sizeof(speed)) == 0)
        th_encode_ctl(encoder, TH_ENCCTL_SET_SPLEVEL, &speed, sizeof(speed));

    Bytes out;
    if (otherStreamFirst) AppendOtherStream(&out, true);
    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet op;
    bool first = true;
    while (th_encode_flushheader(encoder, &comment, &op) > 0) {
        ogg_stream_packetin(&os, &op);
        if (first) AppendPages(&os, &out, true);
        first = false;
    }
    AppendPages(&os, &out, true);
    if (otherStreamFirst) AppendOtherStream(&out, false);
    for (size_t i = 0; i < frames.size(); ++i) {
        th_ycbcr_buffer buffer;
        const Bytes *planes[3] = {&frames[i].Y, &frames[i].Cb, &frames[i].Cr};
        for (int p = 0; p < 3; ++p) {
            buffer[p].width = p == 0 ? g.Width : g.ChromaWidth();
            buffer[p].height = p == 0 ? g.Height : g.ChromaHeight();
            buffer[p].stride = buffer[p].width;
            buffer[p].data = const_cast<unsigned char *>(planes[p]->data());
        }
        th_encode_ycbcr_in(encoder, buffer);
        bool last = i + 1 == frames.size();
        while (th_encode_packetout(encoder, last ? 1 : 0, &op) > 0) ogg_stream_packetin(&os, &op);
        AppendPages(&os, &out, false);
    }
    AppendPages(&os, &out, true);
    ogg_stream_clear(&os);
    th_comment_clear(&comment);
    th_encode_free(encoder);
    return out;
}

inline Bytes GreyMovie(int frameCount, int keyInterval = 8, bool otherStreamFirst = false) {
    std::vector<Picture> frames;
    for (int i = 0; i < frameCount; ++i) frames.push_back(FlatPicture(LumaOfFrame(i), 128, 128));
    return EncodeMovie(frames, keyInterval, otherStreamFirst);
}

// A movie of flat grey frames of any size and chroma layout, frame i with the luma of LumaOfFrame.
inline Bytes GreyMovieOf(const Geometry &g, int frameCount) {
    std::vector<Picture> frames;
    for (int i = 0; i < frameCount; ++i) frames.push_back(FlatPicture(LumaOfFrame(i), 128, 128, g));
    return EncodeMovie(frames, frameCount, false, g);
}

// A packet of an Ogg logical stream.
struct Packet {
    Bytes Data;
    int64_t Granule = -1;
};

// The packets of an Ogg file's first logical stream, in order, and its serial number when asked.
inline std::vector<Packet> PacketsOf(const Bytes &file, long *serial = nullptr) {
    std::vector<Packet> packets;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state stream;
    bool streamReady = false;
    ogg_page page;
    ogg_packet op;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!streamReady) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            if (serial != nullptr) *serial = ogg_page_serialno(&page);
            streamReady = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0) continue;
        while (ogg_stream_packetout(&stream, &op) == 1)
            packets.push_back({Bytes(op.packet, op.packet + op.bytes), op.granulepos});
    }
    if (streamReady) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

// An Ogg logical stream of the packets: the first in a page of its own, the other headers in the
// next, then pages as libogg fills them.
inline Bytes OggOf(const std::vector<Packet> &packets, int serial = 1234, size_t headerPackets = 3) {
    Bytes out;
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op;
        std::memset(&op, 0, sizeof(op));
        op.packet = const_cast<unsigned char *>(packets[i].Data.data());
        op.bytes = static_cast<long>(packets[i].Data.size());
        op.b_o_s = i == 0;
        op.e_o_s = i + 1 == packets.size();
        op.granulepos = packets[i].Granule;
        op.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&os, &op);
        AppendPages(&os, &out, i == 0 || i + 1 == headerPackets);
    }
    AppendPages(&os, &out, true);
    ogg_stream_clear(&os);
    return out;
}

// The movie after the beginning pages of `count` logical streams that are not Theora.
inline Bytes AfterOtherStreams(const Bytes &file, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        ogg_stream_state other;
        ogg_stream_init(&other, 5000 + i);
        unsigned char data[8] = {1, 'o', 't', 'h', 'e', 'r'};
        ogg_packet op;
        std::memset(&op, 0, sizeof(op));
        op.packet = data;
        op.bytes = sizeof(data);
        op.b_o_s = 1;
        ogg_stream_packetin(&other, &op);
        AppendPages(&other, &out, true);
        ogg_stream_clear(&other);
    }
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

// The movie with its comment header replaced by one of `count` empty comments and no vendor text.
inline Bytes WithEmptyComments(const Bytes &file, uint32_t count) {
    std::vector<Packet> packets = PacketsOf(file);
    Bytes header = {0x81, 't', 'h', 'e', 'o', 'r', 'a', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(count >> (8 * i)));
    header.resize(header.size() + 4ull * count, 0);
    packets[1].Data = header;
    return OggOf(packets);
}

// The movie with a packet of `bytes` bytes after its first frame, which the library takes for an
// inter frame and refuses.
inline Bytes WithLargePacket(const Bytes &file, size_t bytes) {
    std::vector<Packet> packets = PacketsOf(file);
    Packet large;
    large.Data.assign(bytes, 0x55);
    large.Data[0] = 0x40;
    packets.insert(packets.begin() + 4, large);
    return OggOf(packets);
}

// Sets every Ogg page's checksum again after an edit, so that the edited bytes reach the decoder
// instead of being dropped with their page.
inline void ResealOggPages(Bytes &bytes) {
    for (size_t at = 0; at + 27 <= bytes.size(); at++) {
        if (std::memcmp(&bytes[at], "OggS", 4) != 0) continue;
        size_t segments = bytes[at + 26], header = 27 + segments;
        if (at + header > bytes.size()) return;
        size_t body = 0;
        for (size_t i = 0; i < segments; i++) body += bytes[at + 27 + i];
        if (at + header + body > bytes.size()) return;
        ogg_page page = {&bytes[at], static_cast<long>(header), &bytes[at + header], static_cast<long>(body)};
        ogg_page_checksum_set(&page);
        at += header + body - 1;
    }
}

// Sets the serial number of every page from `at` on (their checksums are left to be sealed again).
inline void SetSerialFrom(Bytes &file, size_t at, uint32_t serial) {
    for (size_t page = at; page + 27 <= file.size();) {
        std::memcpy(&file[page + 14], &serial, 4);
        size_t length = 27 + file[page + 26];
        for (size_t k = 0; k < file[page + 26]; k++) length += file[page + 27 + k];
        page += length;
    }
}

// A chain of `links` copies of a link, each with a serial number of its own (from 7000 on).
inline Bytes ChainOf(const Bytes &link, int links) {
    Bytes file;
    file.reserve(link.size() * links);
    for (int i = 0; i < links; i++) {
        size_t at = file.size();
        file.insert(file.end(), link.begin(), link.end());
        SetSerialFrom(file, at, 7000 + i);
    }
    ResealOggPages(file);
    return file;
}

// A link of one Opus stream of one channel: its head, its comments (one of `commentBytes` bytes, or
// none) and a page of `packets` packets of 20 ms that hold no data, which ends the stream and has
// the granule position `granule`.
struct TINY_OPUS_LINK {
    uint32_t Serial;
    int PreSkip = 0;
    int Packets = 1;
    int64_t Granule = 960;
    size_t CommentBytes = 0;
};

inline Bytes TinyOpusLink(const TINY_OPUS_LINK &link) {
    ogg_stream_state os;
    ogg_stream_init(&os, static_cast<int>(link.Serial));
    Bytes file;
    auto packetIn = [&](Bytes data, int bos, int eos, int64_t granule, int64_t number, bool flush) {
        ogg_packet packet = {data.data(), static_cast<long>(data.size()), bos, eos, granule, number};
        ogg_stream_packetin(&os, &packet);
        if (flush) AppendPages(&os, &file, true);
    };
    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
    PutU16(&head, static_cast<uint16_t>(link.PreSkip));
    PutU32(&head, 48000);
    PutU16(&head, 0);
    head.push_back(0);
    packetIn(head, 1, 0, 0, 0, true);
    Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0};
    PutU32(&tags, link.CommentBytes ? 1 : 0);
    if (link.CommentBytes) {
        PutU32(&tags, static_cast<uint32_t>(link.CommentBytes));
        tags.insert(tags.end(), link.CommentBytes, 'c');
    }
    packetIn(tags, 0, link.Packets == 0, 0, 1, true);
    for (int i = 0; i < link.Packets; i++) packetIn({0xF8}, 0, i + 1 == link.Packets, link.Granule, i + 2, i + 1 == link.Packets);
    ogg_stream_clear(&os);
    return file;
}

// `links` tiny Opus links one after the other, each with a serial number of its own (from 7000 on).
inline Bytes TinyOpusChain(int links) {
    Bytes chain;
    for (int link = 0; link < links; link++) {
        Bytes next = TinyOpusLink({static_cast<uint32_t>(7000 + link)});
        chain.insert(chain.end(), next.begin(), next.end());
    }
    return chain;
}

// The file behind the identification page of a Theora stream: its first link begins a Theora
// stream, which has nothing more, before the file's own.
inline Bytes BehindTheoraPage(const Bytes &file) {
    Bytes out = GreyMovie(1);
    size_t firstPage = 27 + out[26];
    for (size_t i = 0; i < out[26]; i++) firstPage += out[27 + i];
    out.resize(firstPage);
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

// The movie with other frame and picture sizes in its identification header (which lies alone in
// the first page), its packets unchanged; the picture's vertical offset is written as the header
// holds it, counted from the bottom edge. A pixel format of -1 keeps the stream's own.
inline Bytes WithGeometry(Bytes file, int frameWidth, int frameHeight, int pictureWidth, int pictureHeight,
                          int pictureX = 0, int pictureYFromBottom = 0, int pixelFormat = -1) {
    uint8_t *id = &file[27 + file[26]];
    const int fields[6][3] = {{10, 2, frameWidth / 16}, {12, 2, frameHeight / 16}, {14, 3, pictureWidth},
                              {17, 3, pictureHeight},     {20, 1, pictureX},          {21, 1, pictureYFromBottom}};
    for (const auto &f : fields)
        for (int b = 0; b < f[1]; ++b) id[f[0] + b] = (uint8_t)(f[2] >> (8 * (f[1] - 1 - b)));
    if (pixelFormat >= 0) id[41] = (uint8_t)((id[41] & ~0x18) | (pixelFormat << 3));
    ResealOggPages(file);
    return file;
}

// A movie whose frame and picture are both width x height in the given pixel format.
inline Bytes WithFrameSize(const Bytes &file, int width, int height, th_pixel_fmt format) {
    return WithGeometry(file, width, height, width, height, 0, 0, format);
}

// The length fields of a comment header, whose layout Vorbis, Opus and Theora share: the vendor
// text's length, the number of comments, and the first comment's length.
enum COMMENT_FIELD { kVendorLength, kCommentCount, kFirstCommentLength };

// Sets one field of the comment header that starts with `signature` in an Ogg file whose header
// lies in one page, and seals the pages again; false where the file has no such field.
inline bool SetCommentField(Bytes &file, const Bytes &signature, COMMENT_FIELD field, uint32_t value) {
    auto le32 = [&file](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
    };
    auto found = std::search(file.begin(), file.end(), signature.begin(), signature.end());
    size_t at = static_cast<size_t>(found - file.begin()) + signature.size();
    if (found == file.end() || at + 4 > file.size()) return false;
    if (field != kVendorLength) {
        at += 4 + le32(at);
        if (at + 4 > file.size()) return false;
        if (field == kFirstCommentLength) {
            if (le32(at) == 0) return false;
            at += 4;
        }
    }
    for (int k = 0; k < 4; k++) file[at + k] = static_cast<uint8_t>(value >> (8 * k));
    ResealOggPages(file);
    return true;
}

inline void PutTag(Bytes *out, const char *tag) { out->insert(out->end(), tag, tag + 4); }
inline uint32_t Fourcc(const char *tag) {
    return (uint32_t)(uint8_t)tag[0] | (uint32_t)(uint8_t)tag[1] << 8 | (uint32_t)(uint8_t)tag[2] << 16 |
           (uint32_t)(uint8_t)tag[3] << 24;
}

// A chunk (or, with a list type, a list) whose size is filled in when it is closed.
inline size_t OpenChunk(Bytes *out, const char *tag, const char *listType = nullptr) {
    PutTag(out, tag);
    size_t at = out->size();
    PutU32(out, 0);
    if (listType != nullptr) PutTag(out, listType);
    return at;
}
inline void CloseChunk(Bytes *out, size_t at) {
    uint32_t size = (uint32_t)(out->size() - at - 4);
    std::memcpy(out->data() + at, &size, 4);
    if (out->size() & 1) out->push_back(0);
}

// An AVI file of one uncompressed video stream, every frame a key frame.
inline Bytes AviOfFrames(const char *fourcc, int bitsPerPixel, int width, int height, int framesPerSecond,
                         const std::vector<Bytes> &frames) {
    uint32_t frameBytes = (uint32_t)frames[0].size();
    Bytes out;
    size_t riff = OpenChunk(&out, "RIFF", "AVI ");
    size_t hdrl = OpenChunk(&out, "LIST", "hdrl");
    size_t avih = OpenChunk(&out, "avih");
    PutU32(&out, 1000000 / framesPerSecond);
    PutU32(&out, frameBytes * framesPerSecond);
    PutU32(&out, 0);
    PutU32(&out, 0x10);  // has an index
    PutU32(&out, (uint32_t)frames.size());
    PutU32(&out, 0);
    PutU32(&out, 1);
    PutU32(&out, frameBytes);
    PutU32(&out, width);
    PutU32(&out, height);
    for (int i = 0; i < 4; ++i) PutU32(&out, 0);
    CloseChunk(&out, avih);
    size_t strl = OpenChunk(&out, "LIST", "strl");
    size_t strh = OpenChunk(&out, "strh");
    PutTag(&out, "vids");
    PutTag(&out, fourcc);
    PutU32(&out, 0);  // flags
    PutU32(&out, 0);  // priority and language
    PutU32(&out, 0);  // initial frames
    PutU32(&out, 1);  // scale
    PutU32(&out, framesPerSecond);
    PutU32(&out, 0);  // start
    PutU32(&out, (uint32_t)frames.size());
    PutU32(&out, frameBytes);
    PutU32(&out, 0xFFFFFFFFu);  // quality
    PutU32(&out, 0);            // sample size
    PutU16(&out, 0);
    PutU16(&out, 0);
    PutU16(&out, width);
    PutU16(&out, height);
    CloseChunk(&out, strh);
    size_t strf = OpenChunk(&out, "strf");
    PutU32(&out, 40);
    PutU32(&out, width);
    PutU32(&out, height);
    PutU16(&out, 1);
    PutU16(&out, (uint16_t)bitsPerPixel);
    PutU32(&out, Fourcc(fourcc));
    PutU32(&out, frameBytes);
    for (int i = 0; i < 4; ++i) PutU32(&out, 0);
    CloseChunk(&out, strf);
    CloseChunk(&out, strl);
    CloseChunk(&out, hdrl);
    size_t movi = OpenChunk(&out, "LIST", "movi");
    std::vector<uint32_t> offsets;
    for (const Bytes &frame : frames) {
        offsets.push_back((uint32_t)(out.size() - (movi + 4)));
        size_t chunk = OpenChunk(&out, "00dc");
        out.insert(out.end(), frame.begin(), frame.end());
        CloseChunk(&out, chunk);
    }
    CloseChunk(&out, movi);
    size_t idx1 = OpenChunk(&out, "idx1");
    for (uint32_t offset : offsets) {
        PutTag(&out, "00dc");
        PutU32(&out, 0x10);  // key frame
        PutU32(&out, offset);
        PutU32(&out, frameBytes);
    }
    CloseChunk(&out, idx1);
    CloseChunk(&out, riff);
    return out;
}

}  // namespace MovieFixture
