// Ogg Theora fixtures encoded with libtheora's encoder: 64 x 48 pictures at 30 frames per second.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace MovieFixture {

using Bytes = std::vector<uint8_t>;

const int kWidth = 64;
const int kHeight = 48;

// Frame i (up to 108 frames) is a flat grey whose luma identifies it.
inline int LumaOfFrame(int i) { return 20 + i * 2; }

struct Picture {
    Bytes Y, Cb, Cr;
};

inline Picture FlatPicture(int y, int cb, int cr) {
    Picture p;
    p.Y.assign(kWidth * kHeight, (uint8_t)y);
    p.Cb.assign(kWidth / 2 * kHeight / 2, (uint8_t)cb);
    p.Cr.assign(kWidth / 2 * kHeight / 2, (uint8_t)cr);
    return p;
}

inline void AppendPages(ogg_stream_state *os, Bytes *out, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(os, &page) > 0 : ogg_stream_pageout(os, &page) > 0) {
        out->insert(out->end(), page.header, page.header + page.header_len);
        out->insert(out->end(), page.body, page.body + page.body_len);
    }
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

inline Bytes EncodeMovie(const std::vector<Picture> &frames, int keyInterval, bool otherStreamFirst) {
    th_info info;
    th_info_init(&info);
    info.frame_width = kWidth;
    info.frame_height = kHeight;
    info.pic_width = kWidth;
    info.pic_height = kHeight;
    info.fps_numerator = 30;
    info.fps_denominator = 1;
    info.aspect_numerator = info.aspect_denominator = 1;
    info.pixel_fmt = TH_PF_420;
    info.quality = 63;
    info.keyframe_granule_shift = 6;
    th_enc_ctx *encoder = th_encode_alloc(&info);
    th_info_clear(&info);
    ogg_uint32_t interval = keyInterval;
    th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof(interval));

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
            buffer[p].width = p == 0 ? kWidth : kWidth / 2;
            buffer[p].height = p == 0 ? kHeight : kHeight / 2;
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

}  // namespace MovieFixture
