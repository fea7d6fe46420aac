// Graph sources: creation parameters, the texture format request, power-of-two tiling and the
// pixel store of a new graph (device textures or one MEMIMG).
#include "RvGraphics.h"

#include "RvASyncLoad.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <climits>
#include <cstring>

namespace Ruvio {

// Starting values of the limits that decide how images are cut into textures and whether 4-bit
// palettes are used. The object is not constant, so a layout follows the values in force when its
// graph is created.
TEXTURE_DEVICE_CAPS TextureDeviceCaps = {2048, 1, 0, 0, 0};

namespace {

// Counts levels down to 1x1, holding the shorter side at 1: 8x2, 4x1, 2x1, 1x1 makes 4.
int FullMipChain(int width, int height) {
    int levels = 1;
    while (width > 1 || height > 1) {
        width = width / 2 > 1 ? width / 2 : 1;
        height = height / 2 > 1 ? height / 2 : 1;
        ++levels;
    }
    return levels;
}

// An unset depth of 0 counts as 16 bits.
int ScreenColorDepth() { return CurrentDrawState.ColorBits == 0 ? 16 : CurrentDrawState.ColorBits; }

// A fixed-size layout on the stack lets CreateGraphSource find out whether an image fits before it
// allocates the source.
struct TILE_LAYOUT {
    int Count;
    GRAPH_TEXTURE_TILE Tiles[GRAPH_MAX_TEXTURE_TILES];
};

// Cuts non-square tiles into squares of their shorter side, appending the extra squares.
int SplitIntoSquares(TILE_LAYOUT *layout) {
    // The count is taken before the loop, since squares appended below need no further cutting. A
    // 256x64 tile shrinks to 64x64 and gains three squares at X + 64, + 128 and + 192.
    int baseCount = layout->Count;
    for (int i = 0; i < baseCount; ++i) {
        GRAPH_TEXTURE_TILE &t = layout->Tiles[i];
        if (t.TextureWidth == t.TextureHeight) continue;
        int side = t.TextureWidth < t.TextureHeight ? t.TextureWidth : t.TextureHeight;
        int along = (t.TextureWidth > t.TextureHeight ? t.TextureWidth : t.TextureHeight) / side;
        for (int k = 1; k < along; ++k) {
            if (layout->Count >= GRAPH_MAX_TEXTURE_TILES) return -1;
            GRAPH_TEXTURE_TILE square = t;
            square.TextureWidth = square.TextureHeight = side;
            if (t.TextureWidth > t.TextureHeight) square.X = t.X + k * side;
            else square.Y = t.Y + k * side;
            layout->Tiles[layout->Count++] = square;
        }
        // The tile itself shrinks last, because the loop above still reads its original width and
        // height.
        t.TextureWidth = t.TextureHeight = side;
    }
    return 0;
}

// Cuts width and height separately and makes a tile for each pair, row by row. Three columns and
// two rows give six tiles.
int BuildTileLayout(TILE_LAYOUT *layout, int width, int height, int maxSize) {
    int16_t columns[GRAPH_MAX_SEGMENTS + 1], rows[GRAPH_MAX_SEGMENTS + 1];
    int n = SplitTextureLength(width, columns, 1, 0, maxSize);
    int m = SplitTextureLength(height, rows, 1, 0, maxSize);
    // The product is tested before the table is filled, so the loops below cannot run past its
    // end. A failed split, reported as -1, ends here too.
    if (n <= 0 || m <= 0 || n * m > GRAPH_MAX_TEXTURE_TILES) return -1;
    layout->Count = 0;
    int y = 0;
    for (int r = 0; r < m; ++r) {
        int x = 0;
        for (int c = 0; c < n; ++c) {
            GRAPH_TEXTURE_TILE &t = layout->Tiles[layout->Count++];
            // Clears the used sizes and the object pointer, which FillUsedSizes and
            // CreateGraphSource supply later.
            std::memset(&t, 0, sizeof(t));
            t.X = x;
            t.Y = y;
            t.TextureWidth = columns[c];
            t.TextureHeight = rows[r];
            x += columns[c];
        }
        y += rows[r];
    }
    if (TextureDeviceCaps.SquareOnly) return SplitIntoSquares(layout);
    return 0;
}

// Textures may be larger than the picture part they hold. A 316 wide image in textures of 256 and
// 64 uses 256 of the first and 316 - 256 = 60 of the second.
void FillUsedSizes(GRAPH_SOURCE *source) {
    for (int i = 0; i < source->TileCount; ++i) {
        GRAPH_TEXTURE_TILE &t = source->Tiles[i];
        int w = source->Width - t.X, h = source->Height - t.Y;
        t.UsedWidth = t.TextureWidth < w ? t.TextureWidth : w;
        t.UsedHeight = t.TextureHeight < h ? t.TextureHeight : h;
    }
}

// Depths other than 24 and 32, 16 among them, give kind 0.
int DepthBufferKind(int bits) { return bits == 24 ? 1 : bits == 32 ? 2 : 0; }

// Source, tiles and texture objects share one zeroed block, in that order, so a single free
// releases them. With no tiles, as for software graphs, Tiles stays null.
GRAPH_SOURCE *AllocateSource(int tileCount) {
    size_t bytes = sizeof(GRAPH_SOURCE) +
                   (size_t)tileCount * (sizeof(GRAPH_TEXTURE_TILE) + sizeof(GRAPH_TEXTURE_OBJECT));
    GRAPH_SOURCE *source = static_cast<GRAPH_SOURCE *>(AllocTrackedZeroed((int)bytes, RV_HERE));
    if (source == nullptr) {
        LogText(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return nullptr;
    }
    if (tileCount > 0) {
        source->Tiles = reinterpret_cast<GRAPH_TEXTURE_TILE *>(source + 1);
        GRAPH_TEXTURE_OBJECT *objects =
            reinterpret_cast<GRAPH_TEXTURE_OBJECT *>(source->Tiles + tileCount);
        // Ties each tile to its object. These pointers must survive when CreateGraphSource later
        // copies the layout over the tiles.
        for (int i = 0; i < tileCount; ++i) source->Tiles[i].Object = &objects[i];
    }
    return source;
}

// Makes the single image of a software graph. A failure leaves the source allocated, already
// attached to its record.
int CreateSoftwareImage(GRAPH_SOURCE *source, int width, int height, int palette) {
    const TEXTURE_FORMAT_REQUEST &req = source->Request;
    // Blend graphs store one 8-bit channel and need neither alpha nor a transparent colour, so
    // they finish before the format is chosen.
    if (req.Bytes[TFR_BLEND_GRAPH]) {
        if (CreateMemImg(&source->SoftImage, width, height, -1, 0, MEMIMG_FORMAT_8BIT_CHANNEL, 0,
                         0, 1, nullptr) != 0) {
            LogText(L"ブレンド画像用メモリイメージの作成に失敗しました\n");
            return -1;
        }
        return 0;
    }
    int alpha = req.Bytes[TFR_ALPHA] ? 1 : 0;
    // Depths other than 16 are stored as 32 bits.
    int wide = req.Bytes[TFR_COLOR_BITS] != 16;
    int formatIndex = wide ? MEMIMG_FORMAT_32BIT : MEMIMG_FORMAT_16BIT;
    // Adding alpha relies on each alpha format number directly following its plain one.
    source->TextureFormat = (wide ? SOFTWARE_FORMAT_32BIT : SOFTWARE_FORMAT_16BIT) + alpha;
    // Paletted images keep this value, as their pixels are indexes, not packed colours.
    uint32_t key = 0xFFFF;
    if (!palette) {
        uint32_t c = CurrentDrawState.CreateSettings.TransColor;
        // The key is packed in the image's own format, so it can be compared with stored pixels
        // directly. In a 5:6:5 format 0xFF00FF becomes 0xF81F.
        const COLOR_FORMAT *format = GetMemImgColorFormat(formatIndex, alpha, 0);
        // Stored pixels keep the unused bits clear, so the key does too.
        key = PackColorFormatPixel(format, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255) &
              ~format->SpareMask;
    }
    if (CreateMemImg(&source->SoftImage, width, height, -1, key, formatIndex, palette, alpha, 1,
                     nullptr) != 0) {
        LogText(L"メモリイメージの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

}  // namespace

void InitGraphCreateParams(GRAPH_CREATE_PARAMS *out) {
    *out = CurrentDrawState.CreateSettings;
    // Set after the struct copy, which would otherwise bring the current settings' values back.
    out->ManagedTexture = 1;
    out->DepthBuffer = 1;
}

// Ignores the current create settings, so the result depends on the arguments alone. Fields not
// named here are zero.
void InitGraphCreateParamsFixed(GRAPH_CREATE_PARAMS *out, int colorBits, int alphaChannel,
                                int alphaTest) {
    std::memset(out, 0, sizeof(*out));
    out->TransColor = 0xFF00FF;
    out->ColorBits = colorBits;
    out->AlphaChannel = alphaChannel;
    out->AlphaTest = alphaTest;
    out->ManagedTexture = 1;
    out->MipLevels = 1;
    out->Reserved = 1;
    out->NoAlphaFile = 1;
}

// Alpha is stored twice because drawable graphs take it from DrawableAlphaChannel in
// BuildTextureFormatRequest. ManagedTexture stays 0, which that method enforces for drawables
// anyway.
void InitDrawableGraphCreateParams(GRAPH_CREATE_PARAMS *out, int colorBits, int alphaChannel) {
    std::memset(out, 0, sizeof(*out));
    out->TransColor = 0xFF00FF;
    out->ColorBits = colorBits;
    out->AlphaChannel = alphaChannel;
    out->DrawableAlphaChannel = alphaChannel;
    out->Drawable = 1;
    out->MipLevels = 1;
    out->Reserved = 1;
    out->NoAlphaFile = 1;
}

// Turns the parameters into one byte per property in several passes, where later ones override
// earlier ones: general values first, then drawable or plain, then the software or hardware rules.
// Moving a block changes which rule wins.
int BuildTextureFormatRequest(TEXTURE_FORMAT_REQUEST *out, const GRAPH_CREATE_PARAMS *params,
                              int width, int height, int alphaChannel, int palette,
                              int paletteBits, int compressionKind, int mipLevels) {
    uint8_t *b = out->Bytes;
    std::memset(b, 0, TEXTURE_FORMAT_REQUEST_SIZE);
    b[TFR_HARDWARE] = CurrentDrawState.Hardware ? 1 : 0;
    b[TFR_MANAGED] = (uint8_t)params->ManagedTexture;
    b[TFR_CUBE_MAP] = (uint8_t)params->CubeMap;
    b[TFR_EXTRA] = (uint8_t)params->ExtraFlag;
    b[TFR_BACKEND_FORMAT] = (uint8_t)params->BackendFormat;
    b[TFR_COMPRESSION] = (uint8_t)compressionKind;
    // An explicit level count wins, -1 in the parameters asks for the full chain, and 0 counts as
    // one level. A full chain for 256x256 is 9 levels.
    if (mipLevels != -1) b[TFR_MIP_LEVELS] = (uint8_t)mipLevels;
    else if (params->MipLevels == -1) b[TFR_MIP_LEVELS] = (uint8_t)FullMipChain(width, height);
    else b[TFR_MIP_LEVELS] = (uint8_t)(params->MipLevels == 0 ? 1 : params->MipLevels);
    // Render targets get one level and no managed storage, whatever was set above. Their alpha
    // comes from the parameters and not from the alphaChannel argument.
    if (params->Drawable) {
        b[TFR_DRAWABLE] = 1;
        b[TFR_ALPHA] = (uint8_t)params->DrawableAlphaChannel;
        b[TFR_MIP_LEVELS] = 1;
        b[TFR_MANAGED] = 0;
        b[TFR_MULTISAMPLE_COUNT] = (uint8_t)params->MultiSampleCount;
        b[TFR_MULTISAMPLE_QUALITY] = (uint8_t)params->MultiSampleQuality;
    } else {
        b[TFR_ALPHA] = (uint8_t)alphaChannel;
        b[TFR_ALPHA_TEST] = (uint8_t)params->AlphaTest;
        b[TFR_BLEND_GRAPH] = (uint8_t)params->BlendGraph;
    }
    // Software graphs finish here. Compression, cube map, channel and float settings are cleared,
    // and each graph except a blend graph becomes drawable, even if the parameters did not ask for
    // it.
    if (!b[TFR_HARDWARE]) {
        b[TFR_COMPRESSION] = 0;
        b[TFR_COLOR_BITS] = (uint8_t)(params->ColorBits ? params->ColorBits : ScreenColorDepth());
        b[TFR_PALETTE] = (uint8_t)palette;
        b[TFR_CHANNELS] = b[TFR_CHANNEL_BITS] = b[TFR_ALPHA_TEST] = b[TFR_FLOAT] = 0;
        b[TFR_SOFTWARE] = 1;
        b[TFR_MANAGED] = 0;
        b[TFR_CUBE_MAP] = 0;
        b[TFR_DRAWABLE] = b[TFR_BLEND_GRAPH] ? 0 : 1;
        b[TFR_MIP_LEVELS] = 0;
        return 0;
    }
    // An explicit depth wins. Otherwise an image with alpha gets 32 bits even on a 16-bit screen,
    // and the rest follow the screen.
    int bits = params->ColorBits ? params->ColorBits : (alphaChannel == 1 ? 32 : ScreenColorDepth());
    b[TFR_COLOR_BITS] = (uint8_t)bits;
    b[TFR_CHANNELS] = (uint8_t)params->ChannelCount;
    b[TFR_CHANNEL_BITS] = (uint8_t)(params->ChannelCount > 0 ? params->ChannelBits : 0);
    b[TFR_FLOAT] = (uint8_t)params->FloatChannels;
    // Full alpha makes the alpha test redundant; GetTextureFormatIndex gives alpha the same
    // precedence.
    if (b[TFR_ALPHA]) b[TFR_ALPHA_TEST] = 0;
    // Blend graphs use 32 bits with alpha whatever depth was chosen above. Drawables cannot get
    // here, because their branch leaves this byte at zero.
    if (b[TFR_BLEND_GRAPH]) {
        b[TFR_COLOR_BITS] = 32;
        b[TFR_ALPHA_TEST] = 0;
        b[TFR_ALPHA] = 1;
        b[TFR_DRAWABLE] = 0;
    } else if (params->Drawable) {
        b[TFR_CHANNELS] = (uint8_t)params->DrawableChannelCount;
        b[TFR_CHANNEL_BITS] = (uint8_t)params->ChannelBits;
        b[TFR_FLOAT] = (uint8_t)params->DrawableFloatChannels;
    } else if (palette) {
        b[TFR_COLOR_BITS] = (uint8_t)(paletteBits == 4 ? 4 : 8);
    }
    return 0;
}

// Cuts one side of an image into texture lengths and returns their number, or -1 if they do not
// fit. A maxSize of 0 means the device limit. The lengths may add up to more than the side, never
// to less.
int SplitTextureLength(int length, int16_t *segmentsOut, int allowSingle, int forcePowerOfTwo,
                       int maxSize) {
    int limit = maxSize != 0 ? maxSize : TextureDeviceCaps.MaxTextureSize;
    if (limit < 1) limit = 1;
    if (length > limit * GRAPH_MAX_SEGMENTS || length > INT16_MAX * GRAPH_MAX_SEGMENTS) return -1;
    int anySize = !TextureDeviceCaps.PowerOfTwoOnly || TextureDeviceCaps.NonPowerOfTwoConditional;
    // Without a power-of-two rule one texture of the exact length is enough.
    if (!forcePowerOfTwo && anySize && length <= limit) {
        segmentsOut[0] = (int16_t)length;
        return 1;
    }
    if (length < 2) {
        segmentsOut[0] = 1;
        return 1;
    }
    // Halves the limit until it fits into the length: with a limit of 2048 and a length of 300, p
    // becomes 256.
    int p = limit;
    while (p > 1 && p > length) p /= 2;
    // Lengths up to the screen width are rounded up instead of cut when no maximum was given: 300
    // becomes one texture of 512, while 256 stays 256. If doubling would exceed the limit, the
    // loop below cuts the length.
    int fitsScreen = maxSize == 0 && length <= CurrentDrawState.ScreenWidth;
    if ((allowSingle || fitsScreen) && 2 * p <= limit) {
        segmentsOut[0] = (int16_t)(p == length ? p : 2 * p);
        return 1;
    }
    // Takes the largest fitting power of two each time. A length of 300 without rounding up gives
    // 256, 32, 8 and 4, which cover it exactly.
    int i = 0;
    for (;;) {
        if (i >= GRAPH_MAX_SEGMENTS) return -1;
        segmentsOut[i] = (int16_t)p;
        length -= p;
        if (length < 1) break;
        // If the rest would fill more than three quarters of another p, one texture of twice the
        // size replaces the tail. For 316, after 256 the next p is 32 with 28 left; 28 is above
        // 24, so it becomes 64 and the loop ends.
        if (length > (3 * p) / 4 && p < limit) {
            segmentsOut[i] = (int16_t)(2 * p);
            break;
        }
        while (p > length && p > 1) p /= 2;
        ++i;
    }
    if (i > 0 && segmentsOut[i - 1] == segmentsOut[i] && 2 * segmentsOut[i - 1] <= limit) {
        segmentsOut[i - 1] = (int16_t)(segmentsOut[i - 1] * 2);
        return i;
    }
    return i + 1;
}

// Maps a request to an index of the table built by TEXTURE_FORMAT_TABLE. The tests run from
// special to general: compressed, one or two channels, palette, drawable, then plain colour.
// Numbers here and there must change together.
int GetTextureFormatIndex(const TEXTURE_FORMAT_REQUEST *request) {
    const uint8_t *b = request->Bytes;
    int kind = b[TFR_COMPRESSION], bits = b[TFR_CHANNEL_BITS], colour = b[TFR_COLOR_BITS];
    int drawable = b[TFR_DRAWABLE], isFloat = b[TFR_FLOAT];
    // 2 stands for full alpha, 1 for the alpha test and 0 for opaque; alpha wins if both are set.
    int keyed = b[TFR_ALPHA] ? 2 : b[TFR_ALPHA_TEST] ? 1 : 0;
    // Compressed kinds 1 to 9 take the indexes 12 to 20, ahead of the remaining properties.
    if (kind >= 1 && kind <= 9) return 11 + kind;
    // Without a channel width, the colour depth decides between the narrow and the wide form. Two
    // float channels of 16 bits are below 32 and give 31; drawable adds 14, so 45.
    if (b[TFR_CHANNELS] == 1 || b[TFR_CHANNELS] == 2) {
        int two = b[TFR_CHANNELS] == 2;
        int limitBits = isFloat ? 32 : 16;
        int limitColour = (isFloat ? 32 : 16) * (two ? 2 : 1);
        int low = bits != 0 ? bits < limitBits : colour < limitColour;
        int base = two ? (isFloat ? 31 : 29) : (isFloat ? 27 : 25);
        if (drawable) base += 14;
        return low ? base : base + 1;
    }
    if (colour == 4) return keyed == 2 ? 2 : keyed == 1 ? 4 : 0;
    if (colour == 8) return keyed == 2 ? 3 : keyed == 1 ? 5 : 1;
    if (drawable) {
        // Without a channel width the shift separates the depths: 64 >> 7 is 0 and gives 37, 128
        // >> 7 is 1 and gives 38. The plain float case below does the same from 23.
        if (isFloat) return bits == 0 ? 37 + (colour >> 7) : bits < 32 ? 37 : 38;
        if (bits > 8) return 36;
        if (keyed) return 35;
        return colour == 16 ? 33 : 34;
    }
    if (isFloat) return bits == 0 ? 23 + (colour >> 7) : bits < 32 ? 23 : 24;
    if (bits > 8) return 22;
    // The 16-bit form comes first and the 32-bit form right after it, so alpha test at 32 bits
    // gives 10 + 1 = 11.
    int base = keyed == 2 ? 8 : keyed == 1 ? 10 : 6;
    return colour == 16 ? base : base + 1;
}

namespace {

// One more than the highest index, 46. Extending the channel list moves this bound as well.
const int TEXTURE_FORMAT_COUNT = 47;

// One channel format: count, bits per channel, float flag.
struct CHANNEL_LAYOUT {
    int Count, Bits, Float;
};

// Indexes 22 to 32; the drawable forms 36 to 46 repeat them.
const CHANNEL_LAYOUT CHANNEL_FORMATS[11] = {
    {4, 16, 0}, {4, 16, 1}, {4, 32, 1}, {1, 8, 0},  {1, 16, 0}, {1, 16, 1},
    {1, 32, 1}, {2, 8, 0},  {2, 16, 0}, {2, 16, 1}, {2, 32, 1},
};

// Describes a format by its colour masks; the zeros at the end leave out the channel form that the
// rows of CHANNEL_FORMATS use.
void InitMaskedFormat(COLOR_FORMAT *f, int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    InitColorFormat(f, bits, r, g, b, a, 0, 0, 0);
}

struct TEXTURE_FORMAT_TABLE {
    COLOR_FORMAT Formats[TEXTURE_FORMAT_COUNT];

    TEXTURE_FORMAT_TABLE() {
        // Entries not filled below stay zero: 0 to 5, which are the palette indexes, and 21.
        std::memset(Formats, 0, sizeof(Formats));
        const uint32_t R8 = 0xFF0000, G8 = 0xFF00, B8 = 0xFF, A8 = 0xFF000000u;
        InitMaskedFormat(&Formats[6], 16, 0xF800, 0x07E0, 0x001F, 0);
        InitMaskedFormat(&Formats[7], 32, R8, G8, B8, 0);
        InitMaskedFormat(&Formats[8], 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
        InitMaskedFormat(&Formats[9], 32, R8, G8, B8, A8);
        InitMaskedFormat(&Formats[10], 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
        // Gives the compressed entries 12 to 20 the 32-bit masks as a base; the next loop then
        // sets their kind and real depth. Entry 11 keeps the values from here.
        for (int i = 11; i <= 20; ++i) InitMaskedFormat(&Formats[i], 32, R8, G8, B8, A8);
        // Block-compressed kinds 1 to 9: kind 1 at 4 bits per pixel, the others at 8.
        for (int kind = 1; kind <= 9; ++kind) {
            Formats[11 + kind].Kind = (uint8_t)kind;
            Formats[11 + kind].ColorBits = (uint8_t)(kind == 1 ? 4 : 8);
        }
        // One row fills both the plain and the drawable entry. Their distance, 36 - 22 = 14, is
        // the same 14 that GetTextureFormatIndex adds for drawables.
        for (int i = 0; i < 11; ++i) {
            const CHANNEL_LAYOUT &c = CHANNEL_FORMATS[i];
            InitColorFormat(&Formats[22 + i], 0, 0, 0, 0, 0, c.Count, c.Bits, c.Float);
            InitColorFormat(&Formats[36 + i], 0, 0, 0, 0, 0, c.Count, c.Bits, c.Float);
        }
        InitMaskedFormat(&Formats[33], 16, 0xF800, 0x07E0, 0x001F, 0);
        InitMaskedFormat(&Formats[34], 32, R8, G8, B8, 0);
        InitMaskedFormat(&Formats[35], 32, R8, G8, B8, A8);
    }
};

}  // namespace

const COLOR_FORMAT *GetTextureFormatColorData(int index) {
    // Built on the first call and never changed, so the returned pointers stay valid until the
    // program ends. Indexes outside the table give null.
    static const TEXTURE_FORMAT_TABLE table;
    if (index < 0 || index >= TEXTURE_FORMAT_COUNT) return nullptr;
    return &table.Formats[index];
}

// Builds a minimal request, so the result follows the same index rules as a real graph. Alpha at
// 32 bits gives entry 9; a drawable with alpha gives 35 even at 16 bits.
const COLOR_FORMAT *GetGraphFormatColorData(int alphaChannel, int alphaTest, int is32Bit,
                                            int drawable) {
    TEXTURE_FORMAT_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.Bytes[TFR_ALPHA] = alphaChannel ? 1 : 0;
    request.Bytes[TFR_ALPHA_TEST] = alphaTest ? 1 : 0;
    request.Bytes[TFR_COLOR_BITS] = is32Bit ? 32 : 16;
    request.Bytes[TFR_DRAWABLE] = drawable ? 1 : 0;
    return GetTextureFormatColorData(GetTextureFormatIndex(&request));
}

int ArePixelCentersAtHalf() { return CurrentDrawState.PixelCentresAtHalf; }

// At 8-bit colour it fails and leaves the outputs unchanged. Null outputs are skipped.
int QueryTransparentColor(int *r, int *g, int *b) {
    if (CurrentDrawState.ColorBits == 8) return -1;
    uint32_t colour = CurrentDrawState.CreateSettings.TransColor;
    if (r != nullptr) *r = (colour >> 16) & 0xFF;
    if (g != nullptr) *g = (colour >> 8) & 0xFF;
    if (b != nullptr) *b = colour & 0xFF;
    return 0;
}

// Attaches a new source to an existing graph record, then makes its pixel store and draw tiles.
// Callers create the handle beforehand and delete it if this fails.
int CreateGraphSource(const GRAPH_CREATE_PARAMS *params, int graph, int width, int height,
                      int reserved, int alphaChannel, int palette, int paletteBits,
                      int compressionKind, int mipLevels, int asyncThread) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 1);
    if (record == nullptr || width <= 0 || height <= 0) return -1;
    TEXTURE_FORMAT_REQUEST request;
    BuildTextureFormatRequest(&request, params, width, height, alphaChannel, palette, paletteBits,
                              compressionKind, mipLevels);
    TILE_LAYOUT layout;
    layout.Count = 0;
    int hardware = request.Bytes[TFR_HARDWARE] != 0;
    // The layout is settled before allocation, because the number of tiles determines the size of
    // the source block. Software graphs are not cut and have no tiles.
    if (hardware && BuildTileLayout(&layout, width, height, params->MaxTextureSize) != 0) {
        LogFormat(L"画像が大きすぎます %d x %d", width, height);
        return -1;
    }
    GRAPH_SOURCE *source = AllocateSource(hardware ? layout.Count : 0);
    if (source == nullptr) return -1;
    source->Request = request;
    source->TransColor = params->TransColor;
    source->Width = width;
    source->Height = height;
    // The record attached below is the one user of the source so far.
    source->ReferenceCount = 1;
    // From here a failure no longer frees the source itself; it stays attached to the record.
    record->Source = source;
    record->KeepOnGraphicsEnd = params->KeepOnGraphicsEnd;
    record->SourceX = record->SourceY = 0;
    record->SourceXF = record->SourceYF = 0.0f;
    record->Width = width;
    record->Height = height;
    record->WidthF = (float)width;
    record->HeightF = (float)height;
    if (hardware) {
        source->TextureFormat = GetTextureFormatIndex(&request);
        source->TileCount = layout.Count;
        source->MipLevels = request.Bytes[TFR_MIP_LEVELS];
        for (int i = 0; i < layout.Count; ++i) {
            // The copied layout tile has a null object, so the pointer set by AllocateSource is
            // saved and put back; otherwise the texture object would be lost.
            GRAPH_TEXTURE_OBJECT *object = source->Tiles[i].Object;
            source->Tiles[i] = layout.Tiles[i];
            source->Tiles[i].Object = object;
        }
        FillUsedSizes(source);
        // A depth buffer is noted just for hardware render targets, and before the textures are
        // created, as the backend receives the whole source.
        if (params->Drawable && params->DepthBuffer) {
            source->HasDepthBuffer = 1;
            source->DepthBufferKind = DepthBufferKind(params->DepthBits);
        }
        if (HwCreateGraphTextures(source, asyncThread) != 0) return -1;
    } else if (CreateSoftwareImage(source, width, height, palette) != 0) {
        return -1;
    }
    // The draw tiles come last, after the source has its tiles and pixel store; their result
    // becomes the result of the whole creation.
    return BuildGraphDrawTiles(graph, 0, asyncThread);
}

namespace {

// The packed arguments of a queued blank graph.
struct BLANK_GRAPH_ARGS {
    // Held by value, since the caller's parameters may be gone when the queued job runs.
    GRAPH_CREATE_PARAMS Params;
    int Graph, Width, Height, Reserved, Palette, PaletteBits, AlphaChannel;
};

// Shared by the direct and the queued path, so both make the same graph. Passing -1 for the levels
// leaves the choice to the parameters.
int CreateBlankGraphSource(const BLANK_GRAPH_ARGS &a, int asyncThread) {
    return CreateGraphSource(&a.Params, a.Graph, a.Width, a.Height, a.Reserved, a.AlphaChannel,
                             a.Palette, a.PaletteBits, 0, -1, asyncThread);
}

// The arguments are copied out of the job before use. One of the two end calls must follow, or the
// handle would stay pending.
void CreateBlankGraphASyncCallback(ASYNC_LOAD_JOB *job) {
    BLANK_GRAPH_ARGS args;
    int offset = 0;
    std::memcpy(&args, UnpackAsyncLoadStruct(GetAsyncLoadJobParams(job), &offset), sizeof(args));
    int result = CreateBlankGraphSource(args, 1);
    if (result != 0) EndFailedHandleAsyncLoad(args.Graph);
    else EndHandleAsyncLoad(args.Graph);
}

}  // namespace

// The queued form answers the handle at once; a loader thread makes the source, and a handle
// whose source could not be made is deleted there.
int CreateBlankGraph(const GRAPH_CREATE_PARAMS *params, int width, int height, int reserved,
                     int palette, int paletteBits, int queueAsync, int asyncThread) {
    if (!CurrentDrawState.GraphicsInitialised) return -1;
    if (!asyncThread) WaitWhileInactiveIfNeeded();
    // The handle comes first because the source is attached to its record, and because the queued
    // form has to return it before the source exists.
    int graph = CreateHandle(HANDLE_KIND_GRAPH, asyncThread, -1);
    if (graph == -1) return -1;
    // Initialised by position, so the order must match the fields of BLANK_GRAPH_ARGS. Most are
    // int, and a swap would compile without complaint.
    BLANK_GRAPH_ARGS args = {*params, graph, width, height, reserved, palette, paletteBits,
                             params->AlphaChannel};
    // A call from a loader thread creates the graph on the spot instead of queueing another job.
    if (queueAsync && !asyncThread) {
        ASYNC_LOAD_JOB *job = MakeAsyncLoadJobOf(args, nullptr, CreateBlankGraphASyncCallback);
        if (job != nullptr && QueueHandleLoadJob(job, graph) == 0) return graph;
        DeleteHandle(graph);
        return -1;
    }
    int result = CreateBlankGraphSource(args, asyncThread);
    // The pending load ends before a failed handle is deleted, as in CreateShaderHandle.
    if (asyncThread) EndHandleAsyncLoad(graph);
    if (result != 0) {
        DeleteHandle(graph);
        return -1;
    }
    return graph;
}

// Derives palette, channels, levels and alpha from a decoded image and creates a matching source;
// the pixels themselves are not transferred here.
int CreateGraphSourceForImage(GRAPH_CREATE_PARAMS *params, int graph, const IMAGE_BUFFER *image,
                              const IMAGE_BUFFER *alpha, int reserved, int asyncThread) {
    if (!CurrentDrawState.GraphicsInitialised) return -1;
    if (!asyncThread) WaitWhileInactiveIfNeeded();
    // Alpha is combined pixel by pixel, so its size has to equal that of the picture.
    if (alpha != nullptr && (alpha->Width != image->Width || alpha->Height != image->Height))
        return -1;
    if (!ImageSizeFits(image->Width, image->Height)) {
        LogFormat(L"画像が大きすぎます %d x %d", image->Width, image->Height);
        return -1;
    }
    // This changes the caller's parameters. The channel values further down go into a local copy
    // instead.
    params->CubeMap = image->ImageCount == 6 ? 1 : 0;
    const COLOR_FORMAT &f = image->Format;
    // One byte per pixel is treated as a palette image just as long as no alpha is involved; an
    // alpha image turns it into a colour graph.
    int palette = f.BytesPerPixel == 1 && f.AlphaWidth == 0 && alpha == nullptr ? 1 : 0;
    int paletteBits = palette ? 8 : 0;
    // Four bits hold the indexes 0 to 15, so a highest index of 15 qualifies and 16 needs eight
    // bits. A highest index of 0 stays at eight bits too.
    if (palette && TextureDeviceCaps.Palette4Bit && f.ColorBits == 8 && f.MaxPaletteIndex > 0 &&
        f.MaxPaletteIndex < 16)
        paletteBits = 4;
    GRAPH_CREATE_PARAMS channelParams;
    const GRAPH_CREATE_PARAMS *used = params;
    // Images described by channels override the parameters. Drawables read their own pair of
    // fields in BuildTextureFormatRequest, while the channel width is shared.
    if (f.ChannelCount != 0 && f.ChannelBits != 0) {
        channelParams = *params;
        channelParams.ChannelBits = f.ChannelBits;
        if (params->Drawable) {
            channelParams.DrawableFloatChannels = f.FloatFlag;
            channelParams.DrawableChannelCount = f.ChannelCount;
        } else {
            channelParams.FloatChannels = f.FloatFlag;
            channelParams.ChannelCount = f.ChannelCount;
        }
        used = &channelParams;
    }
    // An image without level information passes -1, which hands the decision to the MipLevels
    // parameter.
    int mipLevels = image->MipCount != 0 ? image->MipCount : -1;
    int alphaChannel = f.AlphaWidth != 0 || alpha != nullptr ? 1 : 0;
    // Nonzero results become -1, so callers see just 0 or -1.
    return CreateGraphSource(used, graph, image->Width, image->Height, reserved, alphaChannel,
                             palette, paletteBits, f.Kind, mipLevels, asyncThread) == 0
               ? 0
               : -1;
}

}  // namespace Ruvio
