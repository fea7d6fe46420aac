// Direct3D 11 backend: the textures and views of graph sources, uploads of images into them,
// read-back of render targets, the colour formats of DXGI formats and the full-brightness
// lookup volume.
#include "RvGraphicsD3D11Internal.h"

#include "RvLog.h"
#include "RvMemory.h"

#include <cstring>

namespace Ruvio {

namespace {

// The growing buffer of uploads made on the main thread.
void *TransferBuffer = nullptr;
// Byte size of TransferBuffer. It drops to 0 whenever the buffer is freed for good or cannot be
// allocated, so a stale size never vouches for a missing buffer.
unsigned TransferBufferSize = 0;

// The staging texture behind the current screen lock. It stays mapped from D3D11LockDrawScreen to
// D3D11UnlockDrawScreen, and a second lock replaces it, which ends the pixel pointer handed out by
// the first.
D3D11_READBACK ScreenReadback = {};

// The volume and its view are made and released as a pair; when the view cannot be created, the
// volume is released too.
ID3D11Texture3D *BrightnessVolume = nullptr;
ID3D11ShaderResourceView *BrightnessVolumeView = nullptr;

struct FORMAT_DESCRIPTION {
    DXGI_FORMAT Format;
    COLOR_FORMAT Description;
};

// Filled on the first lookup. Block-compressed formats have no row here, so a lookup for them
// gives null, and the upload code relies on that null to refuse ordinary pixels for such textures.
FORMAT_DESCRIPTION FormatDescriptions[14];
int FormatDescriptionsBuilt = 0;

// Builds the descriptions once through InitColorFormat. A row describes its format in one of two
// ways: a bit count with channel masks, or a zero bit count with the number of channels, the bits
// per channel and a float flag.
void BuildFormatDescriptions() {
    struct ENTRY {
        DXGI_FORMAT Format;
        int Bits;
        uint32_t R, G, B, A;
        int Channels, ChannelBits, Float;
    };
    // Masks apply to the pixel read as one integer: 0xf800, 0x07e0 and 0x001f split 16 bits into 5
    // red, 6 green and 5 blue. A zero alpha mask marks a format without alpha. A new row also
    // needs the size of FormatDescriptions and the loop bound below raised.
    static const ENTRY entries[14] = {
        {DXGI_FORMAT_B5G6R5_UNORM, 16, 0xf800, 0x07e0, 0x001f, 0, 0, 0, 0},
        {DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000, 0, 0, 0},
        {DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0, 0, 0, 0},
        {DXGI_FORMAT_R16G16B16A16_UNORM, 0, 0, 0, 0, 0, 4, 16, 0},
        {DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 0, 0, 0, 0, 4, 16, 1},
        {DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, 0, 0, 0, 4, 32, 1},
        {DXGI_FORMAT_R8_UNORM, 0, 0, 0, 0, 0, 1, 8, 0},
        {DXGI_FORMAT_R16_UNORM, 0, 0, 0, 0, 0, 1, 16, 0},
        {DXGI_FORMAT_R16_FLOAT, 0, 0, 0, 0, 0, 1, 16, 1},
        {DXGI_FORMAT_R32_FLOAT, 0, 0, 0, 0, 0, 1, 32, 1},
        {DXGI_FORMAT_R8G8_UNORM, 0, 0, 0, 0, 0, 2, 8, 0},
        {DXGI_FORMAT_R16G16_UNORM, 0, 0, 0, 0, 0, 2, 16, 0},
        {DXGI_FORMAT_R16G16_FLOAT, 0, 0, 0, 0, 0, 2, 16, 1},
        {DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0, 0, 0, 2, 32, 1},
    };
    for (int i = 0; i < 14; ++i) {
        const ENTRY &e = entries[i];
        FormatDescriptions[i].Format = e.Format;
        InitColorFormat(&FormatDescriptions[i].Description, e.Bits, e.R, e.G, e.B, e.A,
                        e.Channels, e.ChannelBits, e.Float);
    }
    FormatDescriptionsBuilt = 1;
}

// Takes the pointer by reference so that the owner's own field becomes null. A second release of
// the same field then does nothing, which lets the cleanup paths run on half-built objects.
template <typename T> void ReleaseInto(T *&object, ULONG (*release)(T *)) {
    if (object != nullptr) release(object);
    object = nullptr;
}

// The raw requested count. It may be 0 or 1 for a texture without multisampling, so callers test
// for more than 1.
int SampleCountOf(const GRAPH_SOURCE *source) {
    return source->Request.Bytes[TFR_MULTISAMPLE_COUNT];
}

bool IsRenderTarget(const GRAPH_SOURCE *source) { return source->Request.Bytes[TFR_DRAWABLE] != 0; }

bool IsCube(const GRAPH_SOURCE *source) { return source->Request.Bytes[TFR_CUBE_MAP] != 0; }

// Treats an unset or negative count as a single level, so loops over the levels run at least once.
int MipLevelsOf(const GRAPH_SOURCE *source) { return source->MipLevels > 0 ? source->MipLevels : 1; }

// Logs and gives -1 in one step, so a creation function can report and leave in a single return
// statement.
int FailCreation(const wchar_t *text) {
    LogTextUtf16(text);
    return -1;
}

// The depth buffer a render-target tile gets when it cannot share the screen's.
int CreateTileDepth(D3D11_TEXTURE_OBJECT *object, const GRAPH_SOURCE *source,
                    const GRAPH_TEXTURE_TILE &tile, unsigned count, unsigned quality,
                    int asyncThread) {
    // The old depth objects go first, even when no new ones follow, so a repeated call neither
    // leaks them nor keeps a buffer with a different sample count.
    if (object->DepthView != nullptr) D3D11DepthStencilView_ReleaseASync(object->DepthView, asyncThread);
    if (object->DepthTexture != nullptr) D3D11Texture2D_ReleaseASync(object->DepthTexture, asyncThread);
    object->DepthView = nullptr;
    object->DepthTexture = nullptr;
    bool screenMulti = D3D11Dev.ScreenSampleCount > 1;
    // The screen's depth buffer can serve only if screen and tile are both multisampled or both
    // not, and the source did not ask for its own. With a 4-sample screen and a 1-sample tile the
    // comparison is true against false, so a private buffer is made.
    if (screenMulti == (count > 1) && !source->HasDepthBuffer) return 0;
    // A kind outside 0 to 2 falls back to entry 0. The same index picks the texture format and the
    // view format below, which must stay a matching pair.
    int index = source->DepthBufferKind >= 0 && source->DepthBufferKind <= 2 ? source->DepthBufferKind : 0;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = (UINT)tile.TextureWidth;
    desc.Height = (UINT)tile.TextureHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = D3D11Dev.DepthTextureFormats[index];
    // Direct3D 11 requires the depth buffer and the colour target bound with it to have the same
    // sample count and quality, so both values come from the caller that made the colour texture.
    desc.SampleDesc.Count = count;
    desc.SampleDesc.Quality = quality;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    if (FAILED(D3D11Device_CreateTexture2DASync(&desc, nullptr, &object->DepthTexture, asyncThread)))
        return FailCreation(L"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
    D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
    view.Format = D3D11Dev.DepthViewFormats[index];
    view.ViewDimension = count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
    if (FAILED(D3D11Device_CreateDepthStencilViewASync(object->DepthTexture, &view,
                                                       &object->DepthView, asyncThread)))
        return FailCreation(L"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
    return 0;
}

// Makes one target view per cube face, or a single one otherwise, and then settles the depth
// buffer. Views that already exist are kept, so the function can run again after a partial
// failure.
int CreateTileTargets(D3D11_TEXTURE_OBJECT *object, const GRAPH_SOURCE *source,
                      const GRAPH_TEXTURE_TILE &tile, DXGI_FORMAT format, unsigned count,
                      unsigned quality, int asyncThread) {
    int faces = IsCube(source) ? 6 : 1;
    // Drawing goes to the multisampled texture when there is one. The plain texture then receives
    // its pixels only through a resolve, as in D3D11LockDrawScreen.
    ID3D11Texture2D *target = object->MultisampleTexture != nullptr ? object->MultisampleTexture
                                                                    : object->Texture;
    for (int face = 0; face < faces; ++face) {
        if (object->TargetViews[face] != nullptr) continue;
        D3D11_RENDER_TARGET_VIEW_DESC view = {};
        view.Format = format;
        if (faces == 6) {
            view.ViewDimension = count > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY
                                           : D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
            // A cube is an array of six slices, so the view for face i covers just slice i; the
            // mip slice stays 0 from the zeroed description.
            view.Texture2DArray.FirstArraySlice = (UINT)face;
            view.Texture2DArray.ArraySize = 1;
        } else {
            view.ViewDimension = count > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS
                                           : D3D11_RTV_DIMENSION_TEXTURE2D;
        }
        if (FAILED(D3D11Device_CreateRenderTargetViewASync(target, &view,
                                                           &object->TargetViews[face], asyncThread))) {
            LogFormatUtf16(L"テクスチャ用レンダーターゲットビューの作成に失敗しました  "
                           L"Format:%d  SizeX:%d  SizeY:%d \n",
                           (int)format, tile.TextureWidth, tile.TextureHeight);
            return -1;
        }
    }
    return CreateTileDepth(object, source, tile, count, quality, asyncThread);
}

// Creates whatever the tile still lacks: multisampled texture, plain texture, target views with
// depth, then the shader view. Existing textures and views are kept. On failure the objects made
// so far stay in the tile, where D3D11ReleaseGraphTextures can free them.
int CreateTileObjects(const GRAPH_SOURCE *source, const GRAPH_TEXTURE_TILE &tile,
                      DXGI_FORMAT format, unsigned count, unsigned quality, int asyncThread) {
    D3D11_TEXTURE_OBJECT *object = TileObject(&tile);
    bool cube = IsCube(source), target = IsRenderTarget(source);
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = (UINT)tile.TextureWidth;
    desc.Height = (UINT)tile.TextureHeight;
    desc.MipLevels = (UINT)MipLevelsOf(source);
    desc.ArraySize = cube ? 6 : 1;
    desc.Format = format;
    desc.Usage = D3D11_USAGE_DEFAULT;
    // The render-target flag has to be set at creation; a target view cannot be made later on a
    // texture that lacks it.
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | (target ? D3D11_BIND_RENDER_TARGET : 0);
    desc.MiscFlags = cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
    if (count > 1 && object->MultisampleTexture == nullptr) {
        desc.SampleDesc.Count = count;
        desc.SampleDesc.Quality = quality;
        if (FAILED(D3D11Device_CreateTexture2DASync(&desc, nullptr, &object->MultisampleTexture,
                                                    asyncThread)))
            return FailCreation(L"マルチサンプルテクスチャの作成に失敗しました\n");
    }
    if (object->Texture == nullptr) {
        // The description is shared with the multisampled texture above, so the sample fields must
        // be set back to 1 and 0. This texture is the one shaders sample and the destination of
        // resolves.
        desc.SampleDesc.Count = 1;
        desc.SampleDesc.Quality = 0;
        if (FAILED(D3D11Device_CreateTexture2DASync(&desc, nullptr, &object->Texture, asyncThread)))
            return FailCreation(L"テクスチャの作成に失敗しました\n");
    }
    if (target && CreateTileTargets(object, source, tile, format, count, quality, asyncThread) != 0)
        return -1;
    if (object->View == nullptr) {
        D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
        view.Format = format;
        if (cube) {
            view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
            view.TextureCube.MipLevels = 1;
        } else {
            view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
            view.Texture2D.MipLevels = desc.MipLevels;
        }
        if (FAILED(D3D11Device_CreateShaderResourceViewASync(object->Texture, &view, &object->View,
                                                             asyncThread))) {
            LogFormatUtf16(L"テクスチャ用シェーダーリソースビューの作成に失敗しました  "
                           L"Format:%d  SizeX:%d  SizeY:%d \n",
                           (int)format, tile.TextureWidth, tile.TextureHeight);
            return -1;
        }
    }
    // New texture memory has undefined contents, so a render target starts as transparent black
    // with its depth at 1.0, the far end. This also runs when the objects existed before, so a
    // repeated call wipes what was drawn.
    if (target) {
        const float zero[4] = {0, 0, 0, 0};
        for (ID3D11RenderTargetView *view : object->TargetViews)
            if (view != nullptr) D3D11DeviceContext_ClearRenderTargetViewASync(view, zero, asyncThread);
        if (object->DepthView != nullptr)
            D3D11DeviceContext_ClearDepthStencilViewASync(object->DepthView, D3D11_CLEAR_DEPTH,
                                                          1.0f, 0, asyncThread);
    }
    return 0;
}

// The part of a source rectangle that lands in a window of a texture; a destination point p
// goes to texel p + offset.
int ClipToWindow(const RECT &src, int destX, int destY, int offsetX, int offsetY,
                 const RECT &window, RECT *outSrc, RECT *outDest) {
    // Moves the destination into texel space. For example, a 100-wide source at destX 200 with
    // offset -256 gives dest.left -56 and dest.right 44.
    RECT dest = {destX + offsetX, destY + offsetY, 0, 0};
    dest.right = dest.left + (src.right - src.left);
    dest.bottom = dest.top + (src.bottom - src.top);
    RECT clipped = {dest.left > window.left ? dest.left : window.left,
                    dest.top > window.top ? dest.top : window.top,
                    dest.right < window.right ? dest.right : window.right,
                    dest.bottom < window.bottom ? dest.bottom : window.bottom};
    // No overlap gives -1 and leaves both outputs untouched. Callers take this as a tile to skip,
    // not as an error.
    if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return -1;
    *outDest = clipped;
    // Whatever was cut from the left or top of the destination is cut from the source as well. In
    // the example with dest.left -56 and a window starting at 0, the source starts 56 pixels in
    // and runs to 100, matching the 44 texels from 0 to 44.
    outSrc->left = src.left + clipped.left - dest.left;
    outSrc->top = src.top + clipped.top - dest.top;
    outSrc->right = outSrc->left + (clipped.right - clipped.left);
    outSrc->bottom = outSrc->top + (clipped.bottom - clipped.top);
    return 0;
}

// Converts a rectangle of the image (alpha from the alpha image when it has pixels) into the
// texture's format. blendGraph takes the red channel as the value; useTransColor makes the
// source's transparent colour clear.
void ConvertInto(void *dest, int pitch, const COLOR_FORMAT *format, const uint8_t *pixels,
                 const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, const RECT &src,
                 const GRAPH_SOURCE *source, int blendGraph, int useTransColor) {
    // An alpha image without pixels counts as no alpha image, and its pitch and format are then
    // not read.
    bool hasAlpha = alpha != nullptr && alpha->Pixels != nullptr;
    ConvertColorFormatRect(dest, pitch, format, pixels, image->Pitch, &image->Format,
                           hasAlpha ? alpha->Pixels : nullptr, hasAlpha ? alpha->Pitch : 0,
                           hasAlpha ? &alpha->Format : nullptr, 0, 0, &src, 0, useTransColor,
                           source->TransColor, 0, blendGraph, blendGraph, 0, 0);
}

// Kinds 1, 3 and 5 are the ones D3D11CheckDxtConversion matches with BC1, BC2 and BC3, so their
// blocks can go to the texture as they are. Kinds 2 and 4 are not counted here, since that
// function always asks for their conversion.
bool IsBlockImage(const IMAGE_BUFFER *image) {
    return image->Format.Kind == 1 || image->Format.Kind == 3 || image->Format.Kind == 5;
}

// A buffer for one upload: the shared one on the main thread, an own one on a loader thread.
void *UploadBuffer(unsigned bytes, int asyncThread, const wchar_t *failure) {
    // A loader thread must not use the shared buffer, because an upload on the main thread could
    // overwrite or reallocate it in the middle of a conversion.
    if (asyncThread) {
        void *own = AllocTracked((int)bytes, RV_HERE);
        if (own == nullptr) LogTextUtf16(failure);
        return own;
    }
    // The shared buffer holds one upload at a time: the next call may overwrite it or move it, so
    // the pointer must not be kept beyond the upload.
    if (Graphics_D3D11_Texture_SetupCommonBuffer(bytes) != 0) return nullptr;
    return TransferBuffer;
}

// Pairs with UploadBuffer and must get the same asyncThread value, or the shared buffer would be
// freed while TransferBuffer still points to it.
void DoneWithBuffer(void *buffer, int asyncThread) {
    if (asyncThread) FreeTracked(buffer);
}

// Uploads into a texture with a single mip level, where the subresource index is simply the face
// number. Compressed images pass through unchanged; others are converted into a temporary buffer
// first.
int UploadPlainTile(const GRAPH_SOURCE *source, const GRAPH_TEXTURE_TILE &tile,
                    const COLOR_FORMAT *format, const RECT &src, const RECT &dest,
                    const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int flagA, int flagB,
                    int asyncThread) {
    D3D11_TEXTURE_OBJECT *object = TileObject(&tile);
    int faces = IsCube(source) ? 6 : 1;
    for (int face = 0; face < faces; ++face) {
        if (IsBlockImage(image)) {
            // Compressed data is sent only when it covers the whole tile, since no code here cuts
            // a rectangle out of blocks.
            if (dest.left == 0 && dest.top == 0 && dest.right == tile.TextureWidth &&
                dest.bottom == tile.TextureHeight) {
                int bits = image->Format.ColorBits;
                // Faces lie one after another in the image. ColorBits is the number of bits per
                // pixel, so a face takes width * height * bits / 8 bytes.
                const uint8_t *data = static_cast<const uint8_t *>(image->Pixels) +
                                      (size_t)face * image->Width * image->Height * bits / 8;
                D3D11_BOX box = {0, 0, 0, (UINT)tile.TextureWidth, (UINT)tile.TextureHeight, 1};
                // The row pitch of compressed data counts a row of blocks, which is four pixel
                // rows: width * 4 * bits / 8, or width * bits / 2. A 64-wide tile at 4 bits gives
                // 128 bytes, that is 16 blocks of 8 bytes.
                D3D11DeviceContext_UpdateSubresourceASync(object->Texture, (UINT)face, &box, data,
                                                          (UINT)(tile.TextureWidth * bits / 2), 0,
                                                          asyncThread);
            } else {
                LogTextUtf16(L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            }
            continue;
        }
        // A null format means the texture's DXGI format has no description, as with compressed
        // textures, so there is nothing to convert the pixels into. The refusal is logged but
        // still gives 0, and the caller goes on with the next tile.
        if (format == nullptr) {
            LogTextUtf16(L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            return 0;
        }
        int bpp = format->BytesPerPixel;
        int width = dest.right - dest.left, height = dest.bottom - dest.top;
        // The buffer holds just the clipped rectangle with no padding between rows, so this pitch
        // must be used both for the conversion and for the upload.
        int pitch = bpp * width;
        unsigned bytes = (unsigned)(pitch * height);
        void *buffer = UploadBuffer(bytes, asyncThread,
                                    L"テクスチャに画像を転送するためのメモリの確保に失敗しました"
                                    L"[Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n");
        if (buffer == nullptr) return -1;
        const uint8_t *pixels = static_cast<const uint8_t *>(image->Pixels) +
                                (size_t)face * image->Height * image->Pitch;
        ConvertInto(buffer, pitch, format, pixels, image, alpha, src, source, flagA, flagB);
        D3D11_BOX box = {(UINT)dest.left, (UINT)dest.top, 0, (UINT)dest.right, (UINT)dest.bottom, 1};
        D3D11DeviceContext_UpdateSubresourceASync(object->Texture, (UINT)face, &box, buffer,
                                                  (UINT)pitch, 0, asyncThread);
        // A loader thread's buffer is freed right after the upload call, so that call must be
        // finished with the data when it comes back.
        DoneWithBuffer(buffer, asyncThread);
    }
    return 0;
}

// The smallest power of two not below n: 100 gives 128, 128 stays 128, and anything up to 1 gives
// 1.
int NextPowerOfTwo(int n) {
    int p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Fills the whole mip chain of a tile in one of two ways. An image that brings enough levels of
// its own and covers the tile is copied level by level; otherwise level 0 is converted and the
// smaller levels are computed from it.
int UploadMipTile(const GRAPH_SOURCE *source, const GRAPH_TEXTURE_TILE &tile,
                  const COLOR_FORMAT *format, const RECT &src, const RECT &dest,
                  const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int flagA, int flagB,
                  int asyncThread) {
    D3D11_TEXTURE_OBJECT *object = TileObject(&tile);
    int levels = MipLevelsOf(source), faces = IsCube(source) ? 6 : 1;
    bool whole = dest.left == 0 && dest.top == 0 && dest.right == tile.TextureWidth &&
                 dest.bottom == tile.TextureHeight;
    // The image's own levels are used without conversion, so their pixels must already have the
    // layout of the texture. A partial update cannot take this path, because the stored levels
    // describe the full image.
    if (whole && image->MipCount >= levels) {
        const uint8_t *data = static_cast<const uint8_t *>(image->Pixels);
        bool block = IsBlockImage(image);
        int bits = image->Format.ColorBits, bpp = image->Format.BytesPerPixel;
        for (int face = 0; face < faces; ++face) {
            int w = image->Width, h = image->Height;
            for (int level = 0; level < levels; ++level) {
                // Blocks are 4 by 4 pixels, so sizes round up: a level 2 pixels wide still takes
                // one block, and 5 pixels take two.
                int bw = (w + 3) / 4, bh = (h + 3) / 4;
                // Direct3D wants the box of a compressed upload in whole blocks, so a 2 by 2 level
                // is sent as 4 by 4.
                D3D11_BOX box = {0, 0, 0, (UINT)(block ? bw * 4 : w), (UINT)(block ? bh * 4 : h), 1};
                // Bytes per row of blocks: blocks * 16 pixels * bits / 8. For 64 pixels at 4 bits,
                // 16 * 4 / 2 * 4 gives 128.
                int pitch = block ? bw * bits / 2 * 4 : w * bpp;
                // Bytes of the whole level. A 64 by 64 level at 4 bits has 16 by 16 blocks, so 4 *
                // 16 * 16 * 2 gives 2048. The data pointer moves on by this amount, so the levels
                // must be packed without gaps.
                int size = block ? bits * bw * bh * 2 : w * h * bpp;
                // Direct3D numbers subresources with the mip level running fastest, so level 2 of
                // face 1 in a 5-level cube is 1 * 5 + 2 = 7.
                D3D11DeviceContext_UpdateSubresourceASync(object->Texture, (UINT)(face * levels + level),
                                                          &box, data, (UINT)pitch, 0, asyncThread);
                data += size;
                // Each side halves on its own and stops at 1, so a 8 by 2 level is followed by 4
                // by 1, 2 by 1 and 1 by 1.
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
        }
        return 0;
    }
    if (IsBlockImage(image) || format == nullptr) {
        LogTextUtf16(L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
        return 0;
    }
    // The work area is rounded up to powers of two, and its pitch stays the same for the smaller
    // levels, which fill only its top left corner. A 100 by 60 rectangle gets a 128 by 64 area.
    int W = NextPowerOfTwo(dest.right - dest.left), H = NextPowerOfTwo(dest.bottom - dest.top);
    int pitch = W * format->BytesPerPixel;
    // Size of one work area. Two are allocated together, because a level cannot be computed in
    // place from the one before it.
    unsigned half = (unsigned)(pitch * H);
    uint8_t *buffer = static_cast<uint8_t *>(UploadBuffer(
        half * 2, asyncThread, L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n"));
    if (buffer == nullptr) return -1;
    for (int face = 0; face < faces; ++face) {
        const uint8_t *pixels = static_cast<const uint8_t *>(image->Pixels) +
                                (size_t)face * image->Height * image->Pitch;
        int w = dest.right - dest.left, h = dest.bottom - dest.top;
        uint8_t *level = buffer;
        for (int i = 0; i < levels; ++i) {
            if (i == 0) {
                ConvertInto(level, pitch, format, pixels, image, alpha, src, source, flagA, flagB);
            } else {
                // The two halves take turns: level 1 is written to the second, level 2 to the
                // first again, and so on. The level overwritten this way has already been uploaded
                // and is no longer needed.
                uint8_t *next = level == buffer ? buffer + half : buffer;
                // w and h are still the size of the larger level being read here; they are halved
                // only after the call.
                DownsampleRectHalf(format, next, pitch, level, pitch, 0, 0, 0, 0, w, h);
                level = next;
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
            // The rectangle shrinks with the level by shifting its edges: 64 to 128 becomes 32 to
            // 64 on level 1 and 16 to 32 on level 2.
            D3D11_BOX box = {(UINT)(dest.left >> i), (UINT)(dest.top >> i), 0,
                             (UINT)(dest.right >> i), (UINT)(dest.bottom >> i), 1};
            // Shifting can make a narrow box empty, and Direct3D skips an empty box. Edges 4 and 5
            // both become 2 on level 1, so the box is widened to 2 to 3 and the texel still gets
            // updated.
            if (box.right <= box.left) box.right = box.left + 1;
            if (box.bottom <= box.top) box.bottom = box.top + 1;
            D3D11DeviceContext_UpdateSubresourceASync(object->Texture, (UINT)(face * levels + i),
                                                      &box, level, (UINT)pitch, 0, asyncThread);
        }
    }
    DoneWithBuffer(buffer, asyncThread);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- formats

const COLOR_FORMAT *D3D11GetColorFormatFromDXGIFormat(DXGI_FORMAT format) {
    // The result points into the static table, so it stays valid and must not be freed. Null
    // stands for a format the table does not list, which callers have to check.
    if (!FormatDescriptionsBuilt) BuildFormatDescriptions();
    for (const FORMAT_DESCRIPTION &d : FormatDescriptions)
        if (d.Format == format) return &d.Description;
    return nullptr;
}

// Makes sure the shared buffer holds at least the given number of bytes. It only grows: after a
// request for 2000 bytes, one for 500 keeps the same memory.
int Graphics_D3D11_Texture_SetupCommonBuffer(unsigned bytes) {
    if (TransferBufferSize >= bytes && TransferBuffer != nullptr) return 0;
    // The old buffer is freed before the new one is allocated, so both never take up memory
    // together. Its contents are lost, which is fine because each upload fills the buffer anew.
    FreeTracked(TransferBuffer);
    TransferBuffer = AllocTracked((int)bytes, RV_HERE);
    if (TransferBuffer == nullptr) {
        // With the size at 0 and the pointer null, the next upload tries the allocation again.
        TransferBufferSize = 0;
        LogFormatUtf16(L"テクスチャに画像を転送するためのメモリの確保に失敗しました"
                       L"[Graphics_D3D11_Texture_SetupCommonBuffer]\n");
        return -1;
    }
    TransferBufferSize = bytes;
    return 0;
}

// Puts the buffer back into its starting state; a later upload on the main thread simply allocates
// it again.
int D3D11FreeTransferBuffer() {
    FreeTracked(TransferBuffer);
    TransferBuffer = nullptr;
    TransferBufferSize = 0;
    return 0;
}

// ---------------------------------------------------------------- graph textures

int D3D11CreateGraphTextures(GRAPH_SOURCE *source, int asyncThread) {
    if (!D3D11IsDeviceValid()) return -1;
    // A source that is not kept in hardware has no textures to make, which counts as success.
    if (source == nullptr || !source->Request.Bytes[TFR_HARDWARE]) return 0;
    // The index selects a format from the device's table. An index outside the table and an entry
    // the device left as unknown end in the same failure.
    int index = source->TextureFormat;
    DXGI_FORMAT format = index >= 0 && index < D3D11_TEXTURE_FORMAT_COUNT ? D3D11Dev.Formats[index]
                                                                          : DXGI_FORMAT_UNKNOWN;
    if (format == DXGI_FORMAT_UNKNOWN)
        return FailCreation(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    unsigned count = 1, quality = 0;
    // Multisampling needs a request for more than one sample, a texture that is not a cube and at
    // least feature level 10.0. Otherwise the source quietly gets a single sample.
    if (SampleCountOf(source) > 1 && !IsCube(source) && D3D11FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
        count = (unsigned)SampleCountOf(source);
        quality = source->Request.Bytes[TFR_MULTISAMPLE_QUALITY];
        // Both values are passed by address and may come back changed. They are settled once here
        // so that the colour and depth textures of the tiles all use the same pair.
        D3D11FindSupportedMultisampleASync(format, &count, &quality, 0, asyncThread);
    }
    // The first failing tile stops the loop. Tiles already made keep their objects until
    // D3D11ReleaseGraphTextures frees them or another call completes the rest.
    for (int i = 0; i < source->TileCount; ++i)
        if (CreateTileObjects(source, source->Tiles[i], format, count, quality, asyncThread) != 0)
            return -1;
    return 0;
}

// Removes a view from the shader slots and from the current draw settings, then releases it. The
// caller's reference is used up, so the caller has to clear its own pointer afterwards.
int D3D11UnbindShaderResource(ID3D11ShaderResourceView *view) {
    if (view == nullptr) return 0;
    bool bound = false;
    for (int i = 0; i < D3D11_PS_RESOURCE_SLOTS; ++i) {
        if (D3D11State.PSResources[i] != view) continue;
        // Drawing still waiting in the batch may sample this view, so it is sent before the first
        // slot is emptied. Once is enough, even if the view sits in several slots.
        if (!bound) D3D11FlushPending();
        bound = true;
        ID3D11ShaderResourceView *none = nullptr;
        D3D11SetPSShaderResources(i, 1, &none);
    }
    if ((bound || D3D11Draw.TextureView == view) && D3D11IsDeviceValid()) D3D11ClearDrawTexture();
    // The blend texture is remembered apart from the slots, so it is cleared separately.
    // ChoiceDirty is raised because the remembered draw settings have changed.
    if (D3D11Draw.BlendTextureView == view) {
        D3D11Draw.BlendTexture = nullptr;
        D3D11Draw.BlendTextureView = nullptr;
        D3D11Draw.ChoiceDirty = 1;
    }
    D3D11ShaderResourceView_Release(view);
    return 0;
}

// Takes a source's tiles apart: target views, shader view, recorded targets, then textures and
// depth. The fields end up null, so a second call is harmless and D3D11CreateGraphTextures can
// fill them again.
int D3D11ReleaseGraphTextures(GRAPH_SOURCE *source) {
    if (source == nullptr || !source->Request.Bytes[TFR_HARDWARE]) return 0;
    for (int i = 0; i < source->TileCount; ++i) {
        D3D11_TEXTURE_OBJECT *object = TileObject(&source->Tiles[i]);
        for (ID3D11RenderTargetView *&view : object->TargetViews)
            ReleaseInto(view, D3D11RenderTargetView_Release);
        // The view must be unbound while the field still holds it, since the slots are searched by
        // pointer. That call also releases it, so only the clearing is left to do here.
        D3D11UnbindShaderResource(object->View);
        object->View = nullptr;
        // Forgets the target slots that refer to this texture, before the texture is released and
        // its pointer cleared. The null test keeps a tile without a texture from matching the
        // empty slots.
        for (int t = 0; t < RENDER_TARGET_SLOTS; ++t)
            if (D3D11State.Targets[t].Texture == object->Texture && object->Texture != nullptr)
                D3D11State.Targets[t] = {};
        ReleaseInto(object->MultisampleTexture, D3D11Texture2D_Release);
        ReleaseInto(object->Texture, D3D11Texture2D_Release);
        ReleaseInto(object->DepthView, D3D11DepthStencilView_Release);
        ReleaseInto(object->DepthTexture, D3D11Texture2D_Release);
    }
    return 0;
}

// Tells for the image and the alpha image whether they must be decoded before an upload. The
// answers go to the two pointers, either of which may be null; the function itself gives 0.
int D3D11CheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *imageMustConvert,
                            int alphaKind, int *alphaMustConvert) {
    auto mustConvert = [&](int kind) -> int {
        // Kinds outside 1 to 5 are not compressed, so there is nothing to decode.
        if (kind < 1 || kind > 5) return 0;
        if (source == nullptr || !source->Request.Bytes[TFR_HARDWARE]) return 1;
        DXGI_FORMAT entry = source->TextureFormat >= 0 && source->TextureFormat < D3D11_TEXTURE_FORMAT_COUNT
                                ? D3D11Dev.Formats[source->TextureFormat] : DXGI_FORMAT_UNKNOWN;
        // Blocks can be copied only into a texture of exactly the same compression. Kind 3 needs
        // no conversion for a BC2 texture but does for BC3, while kinds 2 and 4 are always
        // converted.
        switch (kind) {
        case 1: return entry != DXGI_FORMAT_BC1_UNORM;
        case 3: return entry != DXGI_FORMAT_BC2_UNORM;
        case 5: return entry != DXGI_FORMAT_BC3_UNORM;
        default: return 1;
        }
    };
    if (imageMustConvert != nullptr) *imageMustConvert = mustConvert(imageKind);
    if (alphaMustConvert != nullptr) *alphaMustConvert = alphaKind < 0 ? 0 : mustConvert(alphaKind);
    return 0;
}

int D3D11TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graphHandle,
                              const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int flagA,
                              int flagB, int byTextureTiles, int asyncThread) {
    if (!D3D11IsDeviceValid()) return -1;
    // Vertices already queued were meant to be drawn with the old contents of the texture, so they
    // go out before the upload changes it.
    D3D11FlushVertexBatch(0, asyncThread);
    if (srcRect == nullptr || image == nullptr) return -1;
    // An empty rectangle is a success with nothing to copy, unlike a missing rectangle or image,
    // which is an error.
    if (srcRect->right <= srcRect->left || srcRect->bottom <= srcRect->top) return 0;
    GRAPH_RECORD *graph = GetGraphRecord(graphHandle, asyncThread ? 1 : 0);
    if (graph == nullptr || graph->Source == nullptr) return -1;
    GRAPH_SOURCE *source = graph->Source;
    int index = source->TextureFormat;
    DXGI_FORMAT entry = index >= 0 && index < D3D11_TEXTURE_FORMAT_COUNT ? D3D11Dev.Formats[index]
                                                                         : DXGI_FORMAT_UNKNOWN;
    // May be null for compressed textures. That is not an error yet, as the tile functions can
    // still copy matching blocks without it.
    const COLOR_FORMAT *format = D3D11GetColorFormatFromDXGIFormat(entry);
    // Chooses the tile function by the number of mip levels, so that a texture with several levels
    // has the smaller ones refreshed together with level 0.
    auto upload = [&](const GRAPH_TEXTURE_TILE &tile, const RECT &src, const RECT &dest) {
        if (MipLevelsOf(source) >= 2)
            return UploadMipTile(source, tile, format, src, dest, image, alpha, flagA, flagB, asyncThread);
        return UploadPlainTile(source, tile, format, src, dest, image, alpha, flagA, flagB, asyncThread);
    };
    RECT src, dest;
    // There are two ways to place the image. By texture tiles, positions count over the whole
    // source; otherwise they count within the graph, whose draw tiles may show only a part of the
    // source.
    if (byTextureTiles) {
        for (int i = 0; i < source->TileCount; ++i) {
            const GRAPH_TEXTURE_TILE &t = source->Tiles[i];
            RECT window = {0, 0, t.UsedWidth, t.UsedHeight};
            // A tile at X 256 takes position 300 to its texel 44, hence the negative offset. An
            // image that crosses a tile border is split, each tile receiving its own clipped
            // piece.
            if (ClipToWindow(*srcRect, destX, destY, -t.X, -t.Y, window, &src, &dest) == 0 &&
                upload(t, src, dest) != 0)
                return -1;
        }
        return 0;
    }
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_DRAW_TILE &d = graph->DrawTiles[i];
        // The window limits the upload to the graph's own texels, so neighbours in the same
        // texture stay untouched. With TexelX 32, DestX 0 and Width 64, position 10 goes to texel
        // 42 and the window runs from 32 to 96.
        RECT window = {d.TexelX, d.TexelY, d.TexelX + d.Width, d.TexelY + d.Height};
        if (ClipToWindow(*srcRect, destX, destY, d.TexelX - d.DestX, d.TexelY - d.DestY, window,
                         &src, &dest) == 0 &&
            upload(*d.Tile, src, dest) != 0)
            return -1;
    }
    return 0;
}

int D3D11FillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a, int asyncThread) {
    if (!D3D11IsDeviceValid()) return -1;
    // The value 2 tells a graph that cannot be cleared this way apart from a missing device, which
    // gives -1.
    if (graph == nullptr || graph->Source == nullptr || !IsRenderTarget(graph->Source)) return 2;
    // Direct3D takes clear colours as floats from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
    const float colour[4] = {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        ID3D11RenderTargetView *view = TileObject(graph->DrawTiles[i].Tile)->TargetViews[0];
        if (view != nullptr) D3D11DeviceContext_ClearRenderTargetViewASync(view, colour, asyncThread);
    }
    return 0;
}

// ---------------------------------------------------------------- read-back

int D3D11ReleaseReadback(D3D11_READBACK *readback) {
    // A non-null Staging always means a mapped texture, because D3D11ReadRenderTarget clears the
    // field when mapping fails. That is why it can be unmapped here without a further test.
    if (readback->Staging != nullptr) {
        D3D11DeviceContext_UnmapASync(readback->Staging, 0, 0);
        D3D11Texture2D_Release(readback->Staging);
    }
    readback->Staging = nullptr;
    return 0;
}

// Copies a texture into a staging texture, maps it and describes the wanted part in out. No pixels
// are copied to the caller: out->Pixels points into the mapped memory and is valid until
// D3D11ReleaseReadback.
int D3D11ReadRenderTarget(ID3D11Texture2D *texture, ID3D11ShaderResourceView *,
                          const RECT *rect, IMAGE_BUFFER *out, D3D11_READBACK *readback) {
    if (!D3D11IsDeviceValid() || texture == nullptr || out == nullptr) return -1;
    // Drawing that is still queued has to reach the texture before it is copied, or the caller
    // would read an older picture.
    D3D11FlushPending();
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Texture2D_GetDesc(texture, &desc);
    const COLOR_FORMAT *format = D3D11GetColorFormatFromDXGIFormat(desc.Format);
    if (format == nullptr) return -1;
    RECT area = {0, 0, (LONG)desc.Width, (LONG)desc.Height};
    if (rect != nullptr) area = *rect;
    // A rectangle that is empty or reaches beyond the texture is refused, not clipped, so the
    // caller always gets the size it asked for.
    if (area.left < 0 || area.top < 0 || area.right > (LONG)desc.Width ||
        area.bottom > (LONG)desc.Height || area.right <= area.left || area.bottom <= area.top)
        return -1;
    D3D11ReleaseReadback(readback);
    ID3D11Texture2D *intermediate = nullptr;
    // Starts from the description of the texture so that size and format agree, as CopyResource
    // demands, and then drops samples, mip levels and bindings.
    D3D11_TEXTURE2D_DESC plain = desc;
    plain.MipLevels = 1;
    plain.ArraySize = 1;
    plain.SampleDesc.Count = 1;
    plain.SampleDesc.Quality = 0;
    plain.BindFlags = 0;
    plain.CPUAccessFlags = 0;
    plain.MiscFlags = 0;
    // A staging texture cannot be multisampled, and CopyResource needs equal mip counts, so such
    // textures go through a plain intermediate copy first.
    if (desc.SampleDesc.Count > 1 || desc.MipLevels > 1) {
        plain.Usage = D3D11_USAGE_DEFAULT;
        if (FAILED(D3D11Device_CreateTexture2D(&plain, nullptr, &intermediate))) {
            LogTextUtf16(L"ダウンサンプリング用テクスチャの作成に失敗しました\n");
            return -1;
        }
        // A multisampled texture is resolved; level 0 of a mip-mapped one is copied.
        if (desc.SampleDesc.Count > 1)
            D3D11DeviceContext_ResolveSubresource(intermediate, 0, texture, 0, desc.Format);
        else
            D3D11DeviceContext_CopySubresourceRegion(intermediate, 0, 0, 0, 0, texture, 0, nullptr);
    }
    // The CPU can map only a staging texture for this kind of reading. It must have no bind flags,
    // which were cleared above.
    plain.Usage = D3D11_USAGE_STAGING;
    plain.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(D3D11Device_CreateTexture2D(&plain, nullptr, &readback->Staging))) {
        readback->Staging = nullptr;
        if (intermediate != nullptr) D3D11Texture2D_Release(intermediate);
        LogTextUtf16(L"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
        return -1;
    }
    D3D11DeviceContext_CopyResource(readback->Staging,
                                    intermediate != nullptr ? intermediate : texture);
    if (intermediate != nullptr) D3D11Texture2D_Release(intermediate);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Mapping waits until the GPU has finished the copy, so a read-back can stall the caller. On
    // failure the texture is released directly, without an unmap, since it was never mapped.
    if (FAILED(D3D11DeviceContext_Map(readback->Staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        D3D11Texture2D_Release(readback->Staging);
        readback->Staging = nullptr;
        LogTextUtf16(L"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
        return -1;
    }
    out->Format = *format;
    out->Width = area.right - area.left;
    out->Height = area.bottom - area.top;
    // The driver chooses the row pitch, which can be larger than width times pixel size. Readers
    // must step by Pitch from row to row.
    out->Pitch = (int32_t)mapped.RowPitch;
    // Points at the top left pixel of the area. With a row pitch of 512, top 2, left 3 and 4 bytes
    // per pixel, the offset is 1024 + 12 = 1036.
    out->Pixels = static_cast<uint8_t *>(mapped.pData) + mapped.RowPitch * area.top +
                  format->BytesPerPixel * area.left;
    out->MipCount = 0;
    out->ImageCount = 0;
    return 0;
}

int D3D11LockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int, GRAPH_RECORD *graph, int, int,
                        int textureIndex) {
    if (!D3D11IsDeviceValid()) return -1;
    D3D11FlushPending();
    ID3D11Texture2D *texture = nullptr;
    ID3D11RenderTargetView *target = nullptr;
    ID3D11ShaderResourceView *view = nullptr;
    // A valid graph and tile index select that tile's texture; anything else, a null graph
    // included, reads the current screen target.
    if (graph != nullptr && graph->Source != nullptr && textureIndex >= 0 &&
        textureIndex < graph->Source->TileCount) {
        D3D11_TEXTURE_OBJECT *object = TileObject(&graph->Source->Tiles[textureIndex]);
        // Drawing went to the multisampled texture, so the plain one is out of date until this
        // resolve. The read-back then works on the plain one.
        if (object->MultisampleTexture != nullptr)
            D3D11DeviceContext_ResolveSubresource(object->Texture, 0, object->MultisampleTexture, 0,
                                                  D3D11Dev.Formats[graph->Source->TextureFormat]);
        texture = object->Texture;
        view = object->View;
    } else {
        D3D11GetScreenTarget(&texture, &target, &view);
    }
    if (D3D11ReadRenderTarget(texture, view, rect, out, &ScreenReadback) != 0) {
        LogTextUtf16(L"描画対象バッファのロックに失敗しました\n");
        return -1;
    }
    return 0;
}

// Ends the lock and with it the pixels handed out by D3D11LockDrawScreen. Without a lock it does
// nothing.
int D3D11UnlockDrawScreen() { return D3D11ReleaseReadback(&ScreenReadback); }

int D3D11ReadScreenPixel(int x, int y) {
    if (!D3D11IsDeviceValid()) return -1;
    D3D11FlushPending();
    RECT rect = {x, y, x + 1, y + 1};
    IMAGE_BUFFER image = {};
    // Locks a rectangle of a single pixel, so a position outside the target makes the lock fail.
    if (LockDrawScreenImage(&rect, &image, -1, 0, 0, 0) != 0) return -1;
    int r = 0, g = 0, b = 0, a = 0;
    // A two-byte format is read as 16 bits, so the bytes of the next pixel do not get into the
    // value.
    uint32_t pixel = image.Format.BytesPerPixel == 2 ? *static_cast<uint16_t *>(image.Pixels)
                                                     : *static_cast<uint32_t *>(image.Pixels);
    UnpackColorFormatPixel(&image.Format, pixel, &r, &g, &b, &a);
    UnlockDrawScreenImage();
    // The result is packed as 0xAARRGGBB with alpha forced to 255, whatever the target holds: 255,
    // 128, 0 gives 0xFFFF8000.
    return (int)(0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b);
}

// ---------------------------------------------------------------- restore

int D3D11RecreateHandleResources() {
    // Without a device there is nothing to restore yet, which is not treated as an error.
    if (!D3D11IsDeviceValid()) return 0;
    for (int i = 0; i < GRAPH_MAX_COUNT; ++i) {
        int handle = GetGraphHandleAtIndex(i);
        if (handle == -1) continue;
        GRAPH_RECORD *graph = GetGraphRecord(handle, 1);
        // The result is not looked at, so one graph that fails does not keep the remaining ones
        // from being restored.
        if (graph != nullptr && graph->Source != nullptr) HwCreateGraphTextures(graph->Source, 0);
    }
    D3D11RecreateUserHandleObjects();
    return 0;
}

// ---------------------------------------------------------------- full-brightness volume

int D3D11CreateFullBrightnessVolumeTexture() {
    // Builds a table of 128 steps per axis that gives a colour's full-brightness version. A
    // failure at any step releases what was made, so the view is either ready for use or null.
    if (!D3D11IsDeviceValid()) return -1;
    D3D11ReleaseFullBrightnessVolumeTexture();
    D3D11_TEXTURE3D_DESC desc = {128, 128, 128, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE, 0, 0};
    if (FAILED(D3D11Device_CreateTexture3DASync(&desc, nullptr, &BrightnessVolume, 0))) {
        BrightnessVolume = nullptr;
        return FailCreation(L"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    view.Texture3D.MipLevels = 1;
    if (FAILED(D3D11Device_CreateShaderResourceView(BrightnessVolume, &view, &BrightnessVolumeView))) {
        BrightnessVolumeView = nullptr;
        D3D11ReleaseFullBrightnessVolumeTexture();
        return FailCreation(L"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に失敗しました");
    }
    // 128 * 128 * 128 texels of 4 bytes are 8388608 bytes, needed only until the upload, so the
    // memory comes from the heap and not from the stack.
    uint8_t *texels = static_cast<uint8_t *>(AllocTracked(128 * 128 * 128 * 4, RV_HERE));
    if (texels == nullptr) {
        D3D11ReleaseFullBrightnessVolumeTexture();
        return FailCreation(L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n");
    }
    uint8_t *p = texels;
    // x must run fastest, then y, then z, because this is the order in which the upload below
    // reads the memory.
    for (int z = 0; z < 128; ++z)
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x, p += 4) {
                uint8_t r = 255, g = 255, b = 255;
                // A step stands for two colour values, so x 100 is colour 200. Colours with all
                // three parts below 16, steps 0 to 7, skip the computation and stay white.
                if (x >= 8 || y >= 8 || z >= 8) ComputeFullBrightnessRgb(2 * x, 2 * y, 2 * z, &r, &g, &b);
                p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
            }
    D3D11_BOX box = {0, 0, 0, 128, 128, 128};
    // The pitches follow from the size: 128 texels * 4 bytes are 512 per row, and 128 rows of 512
    // are 65536 per slice.
    D3D11DeviceContext_UpdateSubresource(BrightnessVolume, 0, &box, texels, 512, 65536);
    FreeTracked(texels);
    return 0;
}

// Gives out the view without adding a reference, so callers must not release it. It is null before
// creation and after release.
ID3D11ShaderResourceView *D3D11GetFullBrightnessVolumeView() { return BrightnessVolumeView; }

// Also called at the start of creation and on its failure paths, so it has to cope with either
// object missing.
int D3D11ReleaseFullBrightnessVolumeTexture() {
    ReleaseInto(BrightnessVolumeView, D3D11ShaderResourceView_Release);
    ReleaseInto(BrightnessVolume, D3D11Texture3D_Release);
    return 0;
}

}  // namespace Ruvio
