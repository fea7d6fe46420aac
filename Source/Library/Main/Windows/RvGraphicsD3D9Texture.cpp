// Direct3D 9 backend: graph textures and the transfer of pixels into them. Textures that cannot
// be locked get their pixels through system-memory staging objects that two pools keep for reuse.
#include "RvGraphicsD3D9Internal.h"

#include "RvLog.h"
#include "RvMemory.h"
#include "RvModel.h"
#include "RvSystemWin.h"

#include <cstring>

namespace Ruvio {

// Both pools are fixed arrays of slots. A slot is empty while Used is 0, lent out while InUse is
// 1, and free for reuse when Used is 1 and InUse is 0. Callers hold a slot's index rather than a
// pointer, take Object from it while it is lent, and must give the index back on success and
// failure alike.
D3D9_STAGING_POOL D3D9SurfacePool, D3D9TexturePool;

namespace {

IDirect3DDevice9 *Dev() { return D3D9Api.Device; }

// The cap on objects of one key that exist at once. TakeEntry makes a new one only when all
// existing ones of that key are busy and fewer than 16, so finding 16 busy means there is no free
// one further on in the array.
const int MAX_ENTRIES_PER_KEY = 16;

// Compares just the five fields that describe the object, so the use flags and counters of a live
// entry never affect a match. Surface keys leave Cube and MipCount at 0, which makes those two
// tests pass for the surface pool.
int SameKey(const D3D9_STAGING_POOL_ENTRY &e, const D3D9_STAGING_POOL_ENTRY &key) {
    return e.Cube == key.Cube && e.Width == key.Width && e.Height == key.Height &&
           e.MipCount == key.MipCount && e.Format == key.Format;
}

// Must be called only on a Used entry, since Count is lowered without a check. Size and format
// stay behind in the slot, but with Used at 0 the searches treat it as empty.
void ReleaseEntry(D3D9_STAGING_POOL *pool, D3D9_STAGING_POOL_ENTRY *e) {
    D3D9ReleaseObject(e->Object);
    e->Used = e->InUse = 0;
    e->UseCount = 0;
    --pool->Count;
}

void DumpSurfacePool() {
    D3D9_STAGING_POOL &pool = D3D9SurfacePool;
    LogFormatUtf16(L"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d", pool.Count);
    for (int i = 0; i < D3D9_STAGING_POOL_SIZE; ++i) {
        const D3D9_STAGING_POOL_ENTRY &e = pool.Entries[i];
        if (!e.Used) continue;
        LogFormatUtf16(L"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", i, e.InUse,
                       e.UseCount, e.Width, e.Height, (int)e.Format);
    }
}

void DumpTexturePool() {
    D3D9_STAGING_POOL &pool = D3D9TexturePool;
    LogFormatUtf16(L"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d", pool.Count);
    for (int i = 0; i < D3D9_STAGING_POOL_SIZE; ++i) {
        const D3D9_STAGING_POOL_ENTRY &e = pool.Entries[i];
        if (!e.Used) continue;
        LogFormatUtf16(L"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d",
                       i, e.InUse, e.UseCount, e.Cube, e.Width, e.Height, e.MipCount,
                       (int)e.Format);
    }
}

void LogCreationFailure(const wchar_t *format, HRESULT hr, const D3D9_STAGING_POOL_ENTRY &e) {
    unsigned total = GetAllocTotalSize();
    LogFormatUtf16(format, (unsigned)hr, e.Width, e.Height, (int)e.Format, GetAllocCount(),
                   (int)total, (int)(total / 1024));
}

// Takes an entry of the key: a free one of the same key, else a new one.
int TakeEntry(D3D9_STAGING_POOL *pool, const D3D9_STAGING_POOL_ENTRY &key, int isTexture) {
    int busy = 0, empty = -1;
    for (int i = 0; i < D3D9_STAGING_POOL_SIZE; ++i) {
        D3D9_STAGING_POOL_ENTRY &e = pool->Entries[i];
        if (!e.Used) {
            if (empty < 0) empty = i;
            continue;
        }
        if (!SameKey(e, key)) continue;
        if (!e.InUse) {
            e.InUse = 1;
            ++e.UseCount;
            return i;
        }
        // With 15 busy entries of the key the search goes on and may add a sixteenth; on meeting
        // the sixteenth busy one it gives up, even if there are empty slots.
        if (++busy >= MAX_ENTRIES_PER_KEY) return -1;
    }
    if (empty < 0) {
        int victim = -1;
        for (int i = 0; i < D3D9_STAGING_POOL_SIZE; ++i) {
            const D3D9_STAGING_POOL_ENTRY &e = pool->Entries[i];
            // Evicts by the lowest UseCount, not by age. The <= lets a later slot win a tie: free
            // entries with counts 5, 2 and 2 give up the third. Lent entries are never candidates,
            // because a transfer still holds their object.
            if (e.Used && !e.InUse &&
                (victim < 0 || e.UseCount <= pool->Entries[victim].UseCount))
                victim = i;
        }
        if (victim < 0) return -1;
        ReleaseEntry(pool, &pool->Entries[victim]);
        empty = victim;
    }
    D3D9_STAGING_POOL_ENTRY &e = pool->Entries[empty];
    // The key comes from a zeroed struct, so this also sets Used and InUse to 0. The purge below
    // relies on that: it passes over this half-made slot.
    e = key;
    e.UseCount = 1;
    e.Object = nullptr;
    int made = isTexture ? D3D9CreatePoolTextureObject(&e, 0) : D3D9CreatePoolSurfaceObject(&e, 0);
    // A failed creation is tried once more after the free entries of the same pool have been
    // released, which may return enough memory. Lent entries are kept, as their holders are still
    // using them.
    if (made != 0) {
        if (isTexture) D3D9PurgePoolTextures(1);
        else D3D9PurgePoolSurfaces(1);
        made = isTexture ? D3D9CreatePoolTextureObject(&e, 0) : D3D9CreatePoolSurfaceObject(&e, 0);
        if (made != 0) {
            // Wipes the key so that the slot reads as empty again. Count needs no correction,
            // because it is raised only after the object exists.
            std::memset(&e, 0, sizeof(e));
            return -1;
        }
    }
    e.Used = 1;
    e.InUse = 1;
    ++pool->Count;
    return empty;
}

// Accepts any index: one outside the array, or an entry that is not lent out, is ignored, so the
// -1 of a failed take does no harm here. The object stays alive for the next taker, and the time
// noted here starts the idle period that ReleaseIdle measures.
int GiveBack(D3D9_STAGING_POOL *pool, int index) {
    if (index < 0 || index >= D3D9_STAGING_POOL_SIZE) return 0;
    D3D9_STAGING_POOL_ENTRY &e = pool->Entries[index];
    if (e.Used && e.InUse) {
        e.InUse = 0;
        e.ReleaseTime = (uint32_t)GetMillisecondCount();
    }
    return 0;
}

// With freeOnly set, lent entries survive. With 0 everything goes, including objects whose index a
// transfer still holds, so that form must not run while a transfer is in progress.
int Purge(D3D9_STAGING_POOL *pool, int freeOnly) {
    for (auto &e : pool->Entries)
        if (e.Used && (!freeOnly || !e.InUse)) ReleaseEntry(pool, &e);
    return 0;
}

// Releases free entries that were given back at least 2000 ms ago. The unsigned subtraction stays
// right when the millisecond counter wraps: given back at 0xFFFFFF00 and checked at 0x00000700,
// the difference is 0x800, or 2048, and the entry goes.
int ReleaseIdle(D3D9_STAGING_POOL *pool, uint32_t now) {
    for (auto &e : pool->Entries)
        if (e.Used && !e.InUse && now - e.ReleaseTime > 1999) ReleaseEntry(pool, &e);
    return 0;
}

// A pool entry, waiting with the message pump while every entry of the key is busy.
template <class TAKE> int TakeWaiting(int asyncThread, TAKE take) {
    for (;;) {
        int index = take();
        if (index >= 0) return index;
        if (asyncThread == 0 && PumpMessagesInner() != 0) return -1;
        Sleep(1);
    }
}

// TextureFormat is an index into the device's format table. An index outside the table gives
// D3DFMT_UNKNOWN, which D3D9CreateGraphTextures reports as having no usable format.
D3DFORMAT TileFormat(const GRAPH_SOURCE *source) {
    int index = source->TextureFormat;
    return index >= 0 && index < D3D9_FORMAT_COUNT ? D3D9Device.Formats[index] : D3DFMT_UNKNOWN;
}

int IsDxtFormat(D3DFORMAT f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 ||
           f == D3DFMT_DXT5;
}

// The tile keeps the pointer itself as raw bytes in Words, so the address of the pointer is what
// gets copied. Storing nullptr detaches the object from the tile.
void StoreTileObject(GRAPH_TEXTURE_TILE *tile, D3D9_GRAPH_TEXTURE_OBJECT *object) {
    std::memcpy(tile->Object->Words, &object, sizeof(object));
}

// Released tile objects wait here for the next texture, so that graphs made and deleted every
// frame (a font made again each frame) do not allocate every frame. The first field links them.
D3D9_GRAPH_TEXTURE_OBJECT *SpareTileObjects = nullptr;

// Returns the tile's present object if it has one, so creating textures again keeps what is
// already there. Otherwise it takes the head of the spare list, and allocates only when that list
// is empty.
D3D9_GRAPH_TEXTURE_OBJECT *TileObjectForCreation(GRAPH_TEXTURE_TILE *tile) {
    D3D9_GRAPH_TEXTURE_OBJECT *object = D3D9GetTileObject(tile);
    if (object != nullptr) return object;
    if (SpareTileObjects != nullptr) {
        object = SpareTileObjects;
        SpareTileObjects = reinterpret_cast<D3D9_GRAPH_TEXTURE_OBJECT *>(object->Texture);
        // The Texture field of a spare holds the link to the next spare. Without this clearing,
        // CreateTileObjects would take the link for an existing texture and skip making one.
        std::memset(object, 0, sizeof(*object));
    } else {
        object = static_cast<D3D9_GRAPH_TEXTURE_OBJECT *>(
            AllocTrackedZeroed(sizeof(D3D9_GRAPH_TEXTURE_OBJECT), RV_HERE));
    }
    if (object != nullptr) StoreTileObject(tile, object);
    return object;
}

// Overwrites Texture with the list link, so the real texture must have been released before the
// object comes here.
void KeepSpareTileObject(D3D9_GRAPH_TEXTURE_OBJECT *object) {
    object->Texture = reinterpret_cast<IDirect3DBaseTexture9 *>(SpareTileObjects);
    SpareTileObjects = object;
}

// Fills in whatever the tile's object lacks: an existing texture and existing face surfaces are
// kept, while the depth surface is made anew on each call. After a failure the parts already made
// stay attached to the tile, where D3D9ReleaseGraphTextures finds them.
int CreateTileObjects(GRAPH_SOURCE *source, GRAPH_TEXTURE_TILE *tile, D3DFORMAT format,
                      int asyncThread) {
    D3D9_GRAPH_TEXTURE_OBJECT *o = TileObjectForCreation(tile);
    if (o == nullptr) return LogText(L"メモリの確保に失敗しました");
    const TEXTURE_FORMAT_REQUEST &r = source->Request;
    int drawable = r.Bytes[TFR_DRAWABLE] != 0, cube = r.Bytes[TFR_CUBE_MAP] != 0;
    // Direct3D 9Ex devices do not accept the managed pool, and render targets have to live in the
    // default pool. The transfer code repeats this test to decide whether it may lock the texture,
    // so the two must stay in step.
    int managed = r.Bytes[TFR_MANAGED] != 0 && D3D9Api.Direct3DEx == nullptr && !drawable;
    DWORD usage = drawable ? D3DUSAGE_RENDERTARGET : 0;
    D3DPOOL pool = managed ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    int levels = source->MipLevels > 0 ? source->MipLevels : 1;
    if (drawable && !cube && source->HasDepthBuffer) {
        D3D9ReleaseObject(o->DepthSurface, asyncThread);
        // A kind outside 0 to 2 falls back to entry 0 of the depth format table instead of reading
        // past it.
        int kind = source->DepthBufferKind >= 0 && source->DepthBufferKind <= 2
                       ? source->DepthBufferKind
                       : 0;
        if (FAILED(Direct3DDevice9_CreateDepthStencilSurfaceASync(
                tile->TextureWidth, tile->TextureHeight, D3D9Device.DepthFormats[kind],
                D3DMULTISAMPLE_NONE, 0, FALSE, &o->DepthSurface, asyncThread)))
            return LogText(L"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
    }
    if (o->Texture == nullptr) {
        // Cube faces are square, so only the width is passed on and the tile's height plays no
        // part.
        if (cube) {
            IDirect3DCubeTexture9 *texture = nullptr;
            if (FAILED(Direct3DDevice9_CreateCubeTextureASync(tile->TextureWidth, levels, usage,
                                                              format, pool, &texture, asyncThread)))
                return LogText(L"キューブマップテクスチャの作成に失敗しました\n");
            o->Texture = texture;
        } else {
            IDirect3DTexture9 *texture = nullptr;
            if (FAILED(Direct3DDevice9_CreateTextureASync(tile->TextureWidth, tile->TextureHeight,
                                                          levels, usage, format, pool, &texture,
                                                          asyncThread)))
                return LogText(L"テクスチャの作成に失敗しました\n");
            o->Texture = texture;
        }
    }
    // Holds the level-0 surface of each face, six for a cube and one otherwise. Transfers into
    // render targets and partial updates write through these surfaces, and each is a COM reference
    // that must be released along with the texture.
    int faces = cube ? 6 : 1;
    for (int f = 0; f < faces; ++f) {
        if (o->Surfaces[f] != nullptr) continue;
        HRESULT hr =
            cube ? Direct3DCubeTexture9_GetCubeMapSurfaceASync(
                       static_cast<IDirect3DCubeTexture9 *>(o->Texture), (D3DCUBEMAP_FACES)f, 0,
                       &o->Surfaces[f], asyncThread)
                 : Direct3DTexture9_GetSurfaceLevelASync(
                       static_cast<IDirect3DTexture9 *>(o->Texture), 0, &o->Surfaces[f],
                       asyncThread);
        if (FAILED(hr))
            return LogText(cube ? L"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n"
                                : L"テクスチャのサーフェスアドレスの取得に失敗しました\n");
    }
    // The contents of a new render target are undefined, so every face is cleared to transparent
    // black. An existing drawable texture is cleared as well when this runs on it again.
    if (drawable)
        for (int f = 0; f < faces; ++f)
            Direct3DDevice9_ColorFillASync(o->Surfaces[f], nullptr, 0, asyncThread);
    return 0;
}

// The transfer of one rectangle of an image into one tile.
struct TILE_TRANSFER {
    const GRAPH_SOURCE *Source;
    const GRAPH_TEXTURE_TILE *Tile;
    const IMAGE_BUFFER *Image;
    const IMAGE_BUFFER *Alpha;
    // Has the same width and height as TileRect, since both come from one intersection in
    // D3D9TransferImageToGraph. Pixels are never scaled on the way.
    RECT ImageRect;   // the part of the image
    RECT TileRect;    // where it goes in the tile's texture
    D3DFORMAT Format;
    const COLOR_FORMAT *TextureColorFormat;
    int UseTransColor;
    // Handed on to every device call of the transfer. Zero also lets TakeWaiting pump messages
    // while it waits.
    int AsyncThread;
};

// Grows the rectangle by the column and row that repeat the edge of the used area.
RECT GrownRect(const TILE_TRANSFER &t) {
    RECT r = t.TileRect;
    if (t.Tile->UsedWidth < t.Tile->TextureWidth && r.right == t.Tile->UsedWidth) ++r.right;
    if (t.Tile->UsedHeight < t.Tile->TextureHeight && r.bottom == t.Tile->UsedHeight) ++r.bottom;
    return r;
}

// Converts the image rectangle into locked bits whose top-left is the grown rectangle's.
int FillLockedBits(const TILE_TRANSFER &t, const RECT &grown, void *bits, int pitch) {
    const IMAGE_BUFFER *image = t.Image;
    const COLOR_FORMAT *df = t.TextureColorFormat;
    if (df == nullptr) return -1;
    if (IsDxtFormat(t.Format)) {
        if (image->Format.Kind == 0) {
            LogText(L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            return 0;
        }
        // ColorBits is bits per pixel here, so the division by 8 gives the bytes of the whole
        // texture: 4 bits at 256 x 256 make 32768 bytes. Compressed blocks are copied as they are,
        // without conversion.
        int bytes = image->Format.ColorBits * t.Tile->TextureWidth * t.Tile->TextureHeight / 8;
        std::memcpy(bits, image->Pixels, bytes);
        return 0;
    }
    const IMAGE_BUFFER *alpha = t.Alpha != nullptr && t.Alpha->Pixels != nullptr ? t.Alpha : nullptr;
    ConvertColorFormatRect(bits, pitch, df, image->Pixels, image->Pitch, &image->Format,
                           alpha != nullptr ? alpha->Pixels : nullptr,
                           alpha != nullptr ? alpha->Pitch : 0,
                           alpha != nullptr ? &alpha->Format : nullptr, 0, 0, &t.ImageRect, 0,
                           t.UseTransColor, t.Source->TransColor, 0, 0, 0, 0, 0);
    int bpp = df->BytesPerPixel;
    // The edge is repeated only for texels of 2 or 4 bytes; in other formats the pixels are
    // converted but the extra column and row are not written.
    if (bpp != 2 && bpp != 4) return 0;
    int w = t.TileRect.right - t.TileRect.left, h = t.TileRect.bottom - t.TileRect.top;
    uint8_t *base = static_cast<uint8_t *>(bits);
    // Copies the last real texel of each row one place to the right. With w at 200 and 4 bytes per
    // texel, bytes 796 to 799 go to 800 to 803.
    if (grown.right > t.TileRect.right)
        for (int y = 0; y < h; ++y)
            std::memcpy(base + y * pitch + w * bpp, base + y * pitch + (w - 1) * bpp, bpp);
    // Has to follow the column step: the copied row is as wide as the grown rectangle, so it takes
    // the repeated column with it and fills the corner texel too.
    if (grown.bottom > t.TileRect.bottom) {
        int rowBytes = (grown.right - grown.left) * bpp;
        std::memcpy(base + h * pitch, base + (h - 1) * pitch, rowBytes);
    }
    return 0;
}

// Serves both managed textures, which are locked directly, and the system-memory textures of the
// pool. Only level 0 is written, so textures with several levels take the path through
// TransferFacesAndLevels.
int TransferToLockedTexture(const TILE_TRANSFER &t, IDirect3DTexture9 *texture) {
    RECT grown = GrownRect(t);
    D3DLOCKED_RECT locked;
    if (FAILED(Direct3DTexture9_LockRectASync(texture, 0, &locked, &grown, 0, t.AsyncThread)))
        return LogText(L"テクスチャのロックに失敗しました\n");
    FillLockedBits(t, grown, locked.pBits, locked.Pitch);
    Direct3DTexture9_UnlockRectASync(texture, 0, t.AsyncThread);
    return 0;
}

// The whole tile through a pool texture of its key and UpdateTexture.
int TransferThroughPoolTexture(const TILE_TRANSFER &t, IDirect3DTexture9 *target) {
    int levels = t.Source->MipLevels > 0 ? t.Source->MipLevels : 1;
    int index = TakeWaiting(t.AsyncThread, [&] {
        return D3D9GetPoolTexture(0, t.Tile->TextureWidth, t.Tile->TextureHeight, levels,
                                  t.Format, t.AsyncThread);
    });
    if (index < 0) return -1;
    IDirect3DTexture9 *staging =
        reinterpret_cast<IDirect3DTexture9 *>(D3D9TexturePool.Entries[index].Object);
    int result = TransferToLockedTexture(t, staging);
    if (result == 0 &&
        FAILED(Direct3DDevice9_UpdateTextureASync(staging, target, t.AsyncThread)))
        result = -1;
    // Given back only after UpdateTexture has been issued. Until then InUse keeps the entry from
    // being lent to another transfer or released as idle.
    D3D9ReleasePoolTexture(index, t.AsyncThread);
    return result;
}

// A part of the tile through a pool surface of the texture's size and UpdateSurface.
int TransferThroughPoolSurface(const TILE_TRANSFER &t, IDirect3DSurface9 *target) {
    int index = TakeWaiting(t.AsyncThread, [&] {
        return D3D9GetPoolSurface(t.Tile->TextureWidth, t.Tile->TextureHeight, t.Format,
                                  t.AsyncThread);
    });
    if (index < 0) return -1;
    IDirect3DSurface9 *staging =
        reinterpret_cast<IDirect3DSurface9 *>(D3D9SurfacePool.Entries[index].Object);
    RECT grown = GrownRect(t);
    D3DLOCKED_RECT locked;
    int result = 0;
    if (FAILED(Direct3DSurface9_LockRectASync(staging, &locked, &grown, D3DLOCK_DISCARD,
                                              t.AsyncThread))) {
        result = LogText(L"テクスチャのロックに失敗しました\n");
    } else {
        FillLockedBits(t, grown, locked.pBits, locked.Pitch);
        Direct3DSurface9_UnlockRectASync(staging, t.AsyncThread);
        POINT at = {grown.left, grown.top};
        if (FAILED(Direct3DDevice9_UpdateSurfaceASync(staging, &grown, target, &at,
                                                      t.AsyncThread)))
            result = -1;
    }
    D3D9ReleasePoolSurface(index, t.AsyncThread);
    return result;
}

// A drawable tile: a system-memory surface of the rectangle, then UpdateSurface into the level-0
// surface of the face.
int TransferToDrawableFace(const TILE_TRANSFER &t, IDirect3DSurface9 *face) {
    int w = t.TileRect.right - t.TileRect.left, h = t.TileRect.bottom - t.TileRect.top;
    IDirect3DSurface9 *staging = nullptr;
    if (FAILED(Direct3DDevice9_CreateOffscreenPlainSurfaceASync(w, h, t.Format, D3DPOOL_SYSTEMMEM,
                                                                &staging, t.AsyncThread)))
        return LogText(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    D3DLOCKED_RECT locked;
    int result = 0;
    if (SUCCEEDED(Direct3DSurface9_LockRectASync(staging, &locked, nullptr, 0, t.AsyncThread))) {
        const COLOR_FORMAT *df = t.TextureColorFormat;
        if (df != nullptr) {
            const IMAGE_BUFFER *alpha =
                t.Alpha != nullptr && t.Alpha->Pixels != nullptr ? t.Alpha : nullptr;
            ConvertColorFormatRect(locked.pBits, locked.Pitch, df, t.Image->Pixels,
                                   t.Image->Pitch, &t.Image->Format,
                                   alpha != nullptr ? alpha->Pixels : nullptr,
                                   alpha != nullptr ? alpha->Pitch : 0,
                                   alpha != nullptr ? &alpha->Format : nullptr, 0, 0,
                                   &t.ImageRect, 0, t.UseTransColor, t.Source->TransColor, 0, 0,
                                   0, 0, 0);
        }
        Direct3DSurface9_UnlockRectASync(staging, t.AsyncThread);
        POINT at = {t.TileRect.left, t.TileRect.top};
        if (FAILED(Direct3DDevice9_UpdateSurfaceASync(staging, nullptr, face, &at,
                                                      t.AsyncThread)))
            result = LogText(L"描画可能テクスチャへの画像の転送に失敗しました\n");
    } else {
        result = LogText(L"テクスチャのロックに失敗しました\n");
    }
    D3D9ReleaseObject(staging, t.AsyncThread);
    return result;
}

// ---------------------------------------------------------------- mip levels and cube faces

// Where the face levels of one tile go: straight into a lockable texture (the tile's own when it
// is managed, or a pool texture copied over whole afterwards), or through pool surfaces into the
// levels of the tile's texture.
struct LEVEL_TARGET {
    IDirect3DBaseTexture9 *Texture;
    int Cube;
    // 0 when Texture can be locked directly, 1 when each write has to pass through a pool surface
    // and UpdateSurface.
    int Staged;
    const TILE_TRANSFER *Transfer;
};

HRESULT LockLevel(const LEVEL_TARGET &target, int face, int level, const RECT *rect,
                  D3DLOCKED_RECT *locked) {
    int async = target.Transfer->AsyncThread;
    if (target.Cube)
        return Direct3DCubeTexture9_LockRectASync(static_cast<IDirect3DCubeTexture9 *>(target.Texture),
                                                  (D3DCUBEMAP_FACES)face, level, locked, rect, 0,
                                                  async);
    return Direct3DTexture9_LockRectASync(static_cast<IDirect3DTexture9 *>(target.Texture), level,
                                          locked, rect, 0, async);
}

void UnlockLevel(const LEVEL_TARGET &target, int face, int level) {
    int async = target.Transfer->AsyncThread;
    if (target.Cube)
        Direct3DCubeTexture9_UnlockRectASync(static_cast<IDirect3DCubeTexture9 *>(target.Texture),
                                             (D3DCUBEMAP_FACES)face, level, async);
    else
        Direct3DTexture9_UnlockRectASync(static_cast<IDirect3DTexture9 *>(target.Texture), level,
                                         async);
}

// Copies row by row because the pitch of a locked level is chosen by the driver and may be wider
// than the data. For block-compressed levels one row here is a row of 4 x 4 blocks.
void CopyRows(void *to, int toPitch, const uint8_t *from, int fromPitch, int rowBytes, int rows) {
    for (int y = 0; y < rows; ++y)
        std::memcpy(static_cast<uint8_t *>(to) + y * toPitch, from + y * fromPitch, (size_t)rowBytes);
}

// Writes rows of one face level into the rectangle of that level.
int WriteLevel(const LEVEL_TARGET &target, int face, int level, const RECT &rect,
               const uint8_t *data, int pitch, int rowBytes, int rows) {
    const TILE_TRANSFER &t = *target.Transfer;
    D3DLOCKED_RECT locked;
    if (!target.Staged) {
        if (FAILED(LockLevel(target, face, level, &rect, &locked)))
            return LogText(target.Cube ? L"キューブマップミップマップテクスチャのロックに失敗しました\n"
                                       : L"ミップマップテクスチャのロックに失敗しました\n");
        CopyRows(locked.pBits, locked.Pitch, data, pitch, rowBytes, rows);
        UnlockLevel(target, face, level);
        return 0;
    }
    // The pool surface has the size of the level, so the rectangle fits both sides unchanged.
    // Small levels are held at 1: a width of 256 shifted by 9 gives 0, and 1 is used.
    int w = t.Tile->TextureWidth >> level, h = t.Tile->TextureHeight >> level;
    int index = TakeWaiting(t.AsyncThread, [&] {
        return D3D9GetPoolSurface(w > 0 ? w : 1, h > 0 ? h : 1, t.Format, t.AsyncThread);
    });
    if (index < 0) return LogText(L"ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n");
    IDirect3DSurface9 *staging =
        reinterpret_cast<IDirect3DSurface9 *>(D3D9SurfacePool.Entries[index].Object);
    int result = -1;
    if (SUCCEEDED(Direct3DSurface9_LockRectASync(staging, &locked, &rect, D3DLOCK_DISCARD,
                                                 t.AsyncThread))) {
        CopyRows(locked.pBits, locked.Pitch, data, pitch, rowBytes, rows);
        Direct3DSurface9_UnlockRectASync(staging, t.AsyncThread);
        IDirect3DSurface9 *levelSurface = nullptr;
        HRESULT hr = target.Cube ? Direct3DCubeTexture9_GetCubeMapSurfaceASync(
                                       static_cast<IDirect3DCubeTexture9 *>(target.Texture),
                                       (D3DCUBEMAP_FACES)face, level, &levelSurface, t.AsyncThread)
                                 : Direct3DTexture9_GetSurfaceLevelASync(
                                       static_cast<IDirect3DTexture9 *>(target.Texture), level,
                                       &levelSurface, t.AsyncThread);
        POINT at = {rect.left, rect.top};
        if (SUCCEEDED(hr) && SUCCEEDED(Direct3DDevice9_UpdateSurfaceASync(
                                 staging, &rect, levelSurface, &at, t.AsyncThread)))
            result = 0;
        // Getting a level surface adds a reference, which would keep the texture alive if it were
        // not dropped here.
        D3D9ReleaseObject(levelSurface, t.AsyncThread);
    } else {
        LogText(target.Cube ? L"キューブマップミップマップテクスチャのロックに失敗しました\n"
                            : L"ミップマップテクスチャのロックに失敗しました\n");
    }
    D3D9ReleasePoolSurface(index, t.AsyncThread);
    return result;
}

// Rounds up: 200 gives 256, 256 stays 256, and values of 1 or less give 1.
int NextPowerOfTwo(int value) {
    int p = 1;
    while (p < value) p <<= 1;
    return p;
}

int HalvedSize(int size, int level) { return (size >> level) > 0 ? size >> level : 1; }

// Bytes of one level of an image: 4 x 4 blocks for block-compressed images.
int LevelBytes(const IMAGE_BUFFER *image, int w, int h) {
    if (image->Format.Kind != 0) return image->Format.ColorBits * 2 * ((w + 3) / 4) * ((h + 3) / 4);
    return w * h * image->Format.BytesPerPixel;
}

// The image's own levels, every face, into the whole tile: block-compressed data as it is,
// other pixels converted into the texture format.
int WriteImageLevels(const LEVEL_TARGET &target, int faces, int levels, uint8_t *work) {
    const TILE_TRANSFER &t = *target.Transfer;
    const IMAGE_BUFFER *image = t.Image;
    const uint8_t *data = static_cast<const uint8_t *>(image->Pixels);
    int dxt = image->Format.Kind != 0;
    for (int face = 0; face < faces; ++face) {
        for (int level = 0; level < image->MipCount; ++level) {
            int w = HalvedSize(image->Width, level), h = HalvedSize(image->Height, level);
            // Levels the texture does not have are not written, but the pointer below still moves
            // past them. For an image with 9 levels and a texture with 4, leaving levels 4 to 8
            // uncounted would make the next face start at the wrong place.
            if (level < levels) {
                RECT rect = {0, 0, w, h};
                int result;
                if (dxt) {
                    int rowBytes = image->Format.ColorBits * 2 * ((w + 3) / 4);
                    result = WriteLevel(target, face, level, rect, data, rowBytes, rowBytes, (h + 3) / 4);
                } else {
                    int pitch = w * t.TextureColorFormat->BytesPerPixel;
                    RECT whole = {0, 0, w, h};
                    ConvertColorFormatRect(work, pitch, t.TextureColorFormat, data,
                                           w * image->Format.BytesPerPixel, &image->Format,
                                           nullptr, 0, nullptr, 0, 0, &whole, 0, t.UseTransColor,
                                           t.Source->TransColor, 0, 0, 0, 0, 0);
                    result = WriteLevel(target, face, level, rect, work, pitch, pitch, h);
                }
                if (result != 0) return -1;
            }
            data += LevelBytes(image, w, h);
        }
    }
    return 0;
}

// Level 0 from the image rectangle of each face, every further level halved from the one
// before it; the level rectangles are the tile rectangle shifted down by the level.
int WriteGeneratedLevels(const LEVEL_TARGET &target, int faces, int levels, uint8_t *work,
                         int half) {
    const TILE_TRANSFER &t = *target.Transfer;
    const COLOR_FORMAT *format = t.TextureColorFormat;
    int w0 = t.TileRect.right - t.TileRect.left, h0 = t.TileRect.bottom - t.TileRect.top;
    int pitch = NextPowerOfTwo(w0) * format->BytesPerPixel;
    const IMAGE_BUFFER *alpha = t.Alpha != nullptr && t.Alpha->Pixels != nullptr ? t.Alpha : nullptr;
    for (int face = 0; face < faces; ++face) {
        // Faces are stacked in the image, with Height being the height of one face. At 64 rows and
        // a pitch of 256, face 2 starts 32768 bytes in.
        const uint8_t *pixels = static_cast<const uint8_t *>(t.Image->Pixels) +
                                (size_t)face * t.Image->Height * t.Image->Pitch;
        uint8_t *level = work;
        int w = w0, h = h0;
        for (int i = 0; i < levels; ++i) {
            if (i == 0) {
                ConvertColorFormatRect(level, pitch, format, pixels, t.Image->Pitch, &t.Image->Format,
                                       alpha != nullptr ? alpha->Pixels : nullptr,
                                       alpha != nullptr ? alpha->Pitch : 0,
                                       alpha != nullptr ? &alpha->Format : nullptr, 0, 0,
                                       &t.ImageRect, 0, t.UseTransColor, t.Source->TransColor, 0,
                                       0, 0, 0, 0);
            } else {
                uint8_t *next = level == work ? work + half : work;
                DownsampleRectHalf(format, next, pitch, level, pitch, 0, 0, 0, 0, w, h);
                level = next;
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
            // Shifting can collapse a narrow rectangle, so it is held at one texel at least: 10 to
            // 11 at level 4 becomes 0 to 0 and is widened to 0 to 1.
            RECT rect = {t.TileRect.left >> i, t.TileRect.top >> i, t.TileRect.right >> i,
                         t.TileRect.bottom >> i};
            if (rect.right <= rect.left) rect.right = rect.left + 1;
            if (rect.bottom <= rect.top) rect.bottom = rect.top + 1;
            int rows = rect.bottom - rect.top, rowBytes = (rect.right - rect.left) * format->BytesPerPixel;
            if (WriteLevel(target, face, i, rect, level, pitch, rowBytes, rows) != 0) return -1;
        }
    }
    return 0;
}

// A tile with mip levels or cube faces.
int TransferFacesAndLevels(const TILE_TRANSFER &t, D3D9_GRAPH_TEXTURE_OBJECT *o) {
    const GRAPH_SOURCE *source = t.Source;
    const TEXTURE_FORMAT_REQUEST &r = source->Request;
    int cube = r.Bytes[TFR_CUBE_MAP] != 0, faces = cube ? 6 : 1;
    int levels = source->MipLevels > 0 ? source->MipLevels : 1;
    const IMAGE_BUFFER *image = t.Image;
    // Measured against the full texture size, not the used area as in TransferTile, because a pool
    // texture or the image's own levels replace every texel.
    int whole = t.TileRect.left == 0 && t.TileRect.top == 0 &&
                t.TileRect.right == t.Tile->TextureWidth && t.TileRect.bottom == t.Tile->TextureHeight;
    int ownLevels = whole && image->MipCount >= levels &&
                    (image->Format.Kind == 0 || IsDxtFormat(t.Format));
    // Generating levels means averaging single pixels, which cannot be done on compressed blocks.
    // Without usable levels of its own, a compressed image or texture is logged and skipped, and
    // the 0 lets the remaining tiles go on.
    if (!ownLevels && (IsDxtFormat(t.Format) || image->Format.Kind != 0)) {
        LogText(L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
        return 0;
    }
    if (t.TextureColorFormat == nullptr) return -1;
    int bpp = t.TextureColorFormat->BytesPerPixel;
    int half = NextPowerOfTwo(t.TileRect.right - t.TileRect.left) * bpp *
               NextPowerOfTwo(t.TileRect.bottom - t.TileRect.top);
    // The image's own levels are converted one at a time, so the size of its level 0 is enough for
    // each of them.
    if (ownLevels) half = image->Width * image->Height * bpp;
    uint8_t *work = static_cast<uint8_t *>(AllocTracked((size_t)half * 2, RV_HERE));
    if (work == nullptr)
        return LogText(L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    LEVEL_TARGET target = {o->Texture, cube, 0, &t};
    int managed = r.Bytes[TFR_MANAGED] != 0 && D3D9Api.Direct3DEx == nullptr;
    int pool = -1;
    // One UpdateTexture call can move all faces and levels together, which is worth it only when
    // the whole tile is rewritten. If no pool texture is obtained, the levels go one by one
    // through pool surfaces.
    if (!managed && whole) {
        pool = TakeWaiting(t.AsyncThread, [&] {
            return D3D9GetPoolTexture(cube, t.Tile->TextureWidth, t.Tile->TextureHeight, levels,
                                      t.Format, t.AsyncThread);
        });
        if (pool >= 0)
            target.Texture = reinterpret_cast<IDirect3DBaseTexture9 *>(D3D9TexturePool.Entries[pool].Object);
        else
            target.Staged = 1;
    } else if (!managed) {
        target.Staged = 1;
    }
    int result = ownLevels ? WriteImageLevels(target, faces, levels, work)
                           : WriteGeneratedLevels(target, faces, levels, work, half);
    // The copy into the tile waits until every level of the staging texture is filled, and is left
    // out if any of them failed. The pool entry is returned in both cases, so no path between the
    // take and this point may return early.
    if (pool >= 0) {
        if (result == 0 &&
            FAILED(Direct3DDevice9_UpdateTextureASync(target.Texture, o->Texture, t.AsyncThread)))
            result = -1;
        D3D9ReleasePoolTexture(pool, t.AsyncThread);
    }
    FreeTracked(work);
    return result;
}

// The order of the tests matters. Drawable tiles come first, since render targets in the default
// pool cannot be locked and need UpdateSurface. Cube maps and textures with two or more levels
// follow, and what remains has one face and one level, as the last three routes require.
int TransferTile(const TILE_TRANSFER &t) {
    D3D9_GRAPH_TEXTURE_OBJECT *o = D3D9GetTileObject(t.Tile);
    if (o == nullptr || o->Texture == nullptr) return -1;
    const TEXTURE_FORMAT_REQUEST &r = t.Source->Request;
    if (r.Bytes[TFR_DRAWABLE]) {
        // The faces of a cube image follow one another, each a whole image.
        int faces = r.Bytes[TFR_CUBE_MAP] ? 6 : 1;
        for (int face = 0; face < faces; ++face) {
            // A copy of the image header with its pixel pointer moved to the face; the pixels
            // themselves are shared and the caller's image stays unchanged.
            IMAGE_BUFFER faceImage = *t.Image;
            faceImage.Pixels = static_cast<uint8_t *>(t.Image->Pixels) +
                               (size_t)face * t.Image->Height * t.Image->Pitch;
            TILE_TRANSFER faceTransfer = t;
            faceTransfer.Image = &faceImage;
            if (TransferToDrawableFace(faceTransfer, o->Surfaces[face]) != 0) return -1;
        }
        return 0;
    }
    if (r.Bytes[TFR_CUBE_MAP] || t.Source->MipLevels >= 2) return TransferFacesAndLevels(t, o);
    IDirect3DTexture9 *texture = static_cast<IDirect3DTexture9 *>(o->Texture);
    int managed = r.Bytes[TFR_MANAGED] != 0 && D3D9Api.Direct3DEx == nullptr;
    if (managed) return TransferToLockedTexture(t, texture);
    // Compared with the used area, because only that part of the tile holds image pixels. A
    // smaller rectangle goes through UpdateSurface, which can be limited to a rectangle and leaves
    // the rest of the texture alone.
    int whole = t.TileRect.left == 0 && t.TileRect.top == 0 &&
                t.TileRect.right == t.Tile->UsedWidth && t.TileRect.bottom == t.Tile->UsedHeight;
    if (whole) return TransferThroughPoolTexture(t, texture);
    return TransferThroughPoolSurface(t, o->Surfaces[0]);
}

}  // namespace

// The link is read before its object is freed, since it is stored inside that object. Objects
// still attached to tiles are not on this list and are not touched.
int D3D9FreeSpareTileObjects() {
    while (SpareTileObjects != nullptr) {
        D3D9_GRAPH_TEXTURE_OBJECT *next =
            reinterpret_cast<D3D9_GRAPH_TEXTURE_OBJECT *>(SpareTileObjects->Texture);
        FreeTracked(SpareTileObjects);
        SpareTileObjects = next;
    }
    return 0;
}

// ---------------------------------------------------------------- pools

int D3D9CreatePoolSurfaceObject(D3D9_STAGING_POOL_ENTRY *e, int asyncThread) {
    IDirect3DSurface9 *surface = nullptr;
    HRESULT hr = Direct3DDevice9_CreateOffscreenPlainSurfaceASync(
        e->Width, e->Height, e->Format, D3DPOOL_SYSTEMMEM, &surface, asyncThread);
    if (FAILED(hr)) {
        LogCreationFailure(L"メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
                           hr, *e);
        if (!D3D9SurfacePool.Dumped) {
            D3D9SurfacePool.Dumped = 1;
            LogCreationFailure(L"メモリサーフェスの作成に失敗しました PosNo.2  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
                               hr, *e);
            DumpSurfacePool();
        }
        return -1;
    }
    e->Object = surface;
    return 0;
}

// Makes a cube or a plain texture according to the key, with as many levels as MipCount says. The
// callers in this backend pass at least 1, which matters because Direct3D reads 0 as a request for
// the full chain of levels.
int D3D9CreatePoolTextureObject(D3D9_STAGING_POOL_ENTRY *e, int asyncThread) {
    HRESULT hr;
    if (e->Cube) {
        IDirect3DCubeTexture9 *texture = nullptr;
        hr = Direct3DDevice9_CreateCubeTextureASync(e->Width, e->MipCount, D3DUSAGE_DYNAMIC,
                                                    e->Format, D3DPOOL_SYSTEMMEM, &texture,
                                                    asyncThread);
        e->Object = texture;
    } else {
        IDirect3DTexture9 *texture = nullptr;
        hr = Direct3DDevice9_CreateTextureASync(e->Width, e->Height, e->MipCount,
                                                D3DUSAGE_DYNAMIC, e->Format, D3DPOOL_SYSTEMMEM,
                                                &texture, asyncThread);
        e->Object = texture;
    }
    if (SUCCEEDED(hr)) return 0;
    e->Object = nullptr;
    const wchar_t *line =
        e->Cube ? L"メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)"
                : L"メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
    LogCreationFailure(line, hr, *e);
    if (!e->Cube && !D3D9TexturePool.Dumped) {
        D3D9TexturePool.Dumped = 1;
        LogCreationFailure(line, hr, *e);
        DumpTexturePool();
    }
    return -1;
}

// Zeroing the whole key gives Cube and MipCount the same value in every surface entry, so SameKey
// can match them, and leaves the new slot marked unused until its object exists. The slot search
// and any creation run inside D3D9RunOnMainThread.
int D3D9GetPoolSurface(int width, int height, D3DFORMAT format, int asyncThread) {
    return D3D9RunOnMainThread(asyncThread, [&] {
        D3D9_STAGING_POOL_ENTRY key;
        std::memset(&key, 0, sizeof(key));
        key.Width = width, key.Height = height, key.Format = format;
        return TakeEntry(&D3D9SurfacePool, key, 0);
    });
}

// The last argument of TakeEntry selects texture creation and must go with the texture pool; a
// mismatch would put objects of the wrong type into the slots. The result is an index into
// D3D9TexturePool, or -1.
int D3D9GetPoolTexture(int cube, int width, int height, int mipCount, D3DFORMAT format,
                       int asyncThread) {
    return D3D9RunOnMainThread(asyncThread, [&] {
        D3D9_STAGING_POOL_ENTRY key;
        std::memset(&key, 0, sizeof(key));
        key.Cube = (uint8_t)cube, key.Width = width, key.Height = height;
        key.MipCount = (uint8_t)mipCount, key.Format = format;
        return TakeEntry(&D3D9TexturePool, key, 1);
    });
}

int D3D9ReleasePoolSurface(int index, int asyncThread) {
    return D3D9RunOnMainThread(asyncThread, [&] { return GiveBack(&D3D9SurfacePool, index); });
}

int D3D9ReleasePoolTexture(int index, int asyncThread) {
    return D3D9RunOnMainThread(asyncThread, [&] { return GiveBack(&D3D9TexturePool, index); });
}

int D3D9PurgePoolSurfaces(int freeOnly) { return Purge(&D3D9SurfacePool, freeOnly); }
int D3D9PurgePoolTextures(int freeOnly) { return Purge(&D3D9TexturePool, freeOnly); }

// Takes the time from the caller, so both pools are judged against the same moment. Unlike the two
// functions below, it does not check which thread it runs on.
int D3D9ReleaseIdlePoolsAt(uint32_t now) {
    ReleaseIdle(&D3D9TexturePool, now);
    return ReleaseIdle(&D3D9SurfacePool, now);
}

// Refuses with -1 off the main thread, because the pool has no lock of its own: takes and returns
// go through D3D9RunOnMainThread instead.
int D3D9ReleaseIdlePoolTextures() {
    if (!IsMainThread()) return -1;
    return ReleaseIdle(&D3D9TexturePool, (uint32_t)GetMillisecondCount());
}

int D3D9ReleaseIdlePoolSurfaces() {
    if (!IsMainThread()) return -1;
    return ReleaseIdle(&D3D9SurfacePool, (uint32_t)GetMillisecondCount());
}

// Releases lent entries as well as free ones, so indices still held by a transfer become
// meaningless.
int D3D9ReleaseStagingPools() {
    D3D9PurgePoolTextures(0);
    D3D9PurgePoolSurfaces(0);
    return 0;
}

// ---------------------------------------------------------------- graph textures

int D3D9CreateGraphTextures(GRAPH_SOURCE *source, int asyncThread) {
    if (Dev() == nullptr) return -1;
    if (source == nullptr || !source->Request.Bytes[TFR_HARDWARE]) return 0;
    D3DFORMAT format = TileFormat(source);
    if (format == D3DFMT_UNKNOWN)
        return LogText(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    for (int i = 0; i < source->TileCount; ++i)
        if (CreateTileObjects(source, &source->Tiles[i], format, asyncThread) != 0) return -1;
    return 0;
}

int D3D9ReleaseGraphTextures(GRAPH_SOURCE *source) {
    if (source == nullptr || !source->Request.Bytes[TFR_HARDWARE]) return 0;
    for (int i = 0; i < source->TileCount; ++i) {
        D3D9_GRAPH_TEXTURE_OBJECT *o = D3D9GetTileObject(&source->Tiles[i]);
        if (o == nullptr) continue;
        // The surfaces belong to the texture and each holds a reference to it, so they are let go
        // before the texture itself.
        for (auto &surface : o->Surfaces) D3D9ReleaseObject(surface);
        D3D9ReleaseObject(o->MultiSampleSurface);
        D3D9ReleaseObject(o->DepthSurface);
        // Has to come before the release, while the pointer still names the live texture.
        D3D9ForgetTexture(o->Texture);
        D3D9ReleaseObject(o->Texture);
        // Comes after the releases because it reuses the Texture field as a list link. The tile's
        // pointer is then cleared, so that the tile and the spare list never share one object.
        KeepSpareTileObject(o);
        StoreTileObject(&source->Tiles[i], nullptr);
    }
    return 0;
}

// Cuts the image rectangle along the tile borders and transfers each piece. Without sourceCoords
// the destination is relative to the graph and is moved to its place in the source. A failing tile
// ends the call with -1, and tiles written before it keep their new pixels.
int D3D9TransferImageToGraph(const RECT *rect, int destX, int destY, int graphHandle,
                             const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int,
                             int useTransColor, int sourceCoords, int asyncThread) {
    if (Dev() == nullptr) return -1;
    // Draws already queued may use this texture, so they are sent out before its pixels change.
    // This happens even when the rectangle turns out to be empty.
    D3D9FlushVertexBatch(asyncThread);
    if (asyncThread == 0) FlushPendingModelDraw();
    if (rect->right <= rect->left || rect->bottom <= rect->top) return 0;
    GRAPH_RECORD *graph = GetGraphRecord(graphHandle, asyncThread);
    if (graph == nullptr || graph->Source == nullptr || image == nullptr) return -1;
    GRAPH_SOURCE *source = graph->Source;
    if (!sourceCoords) {
        destX += graph->SourceX;
        destY += graph->SourceY;
    }
    TILE_TRANSFER t;
    std::memset(&t, 0, sizeof(t));
    t.Source = source;
    t.Image = image;
    t.Alpha = alpha;
    t.Format = TileFormat(source);
    t.TextureColorFormat = D3D9GetColorFormatFromD3DFormat(t.Format);
    t.UseTransColor = useTransColor;
    t.AsyncThread = asyncThread;
    int w = rect->right - rect->left, h = rect->bottom - rect->top;
    for (int i = 0; i < source->TileCount; ++i) {
        const GRAPH_TEXTURE_TILE &tile = source->Tiles[i];
        // Intersects the destination with the tile's used area. For 100 columns placed at 200 and
        // tiles starting at 0 and 256, the first with 256 used columns, the first tile gets 200 to
        // 256 and the second 256 to 300.
        int left = destX > tile.X ? destX : tile.X;
        int top = destY > tile.Y ? destY : tile.Y;
        int right = destX + w < tile.X + tile.UsedWidth ? destX + w : tile.X + tile.UsedWidth;
        int bottom = destY + h < tile.Y + tile.UsedHeight ? destY + h : tile.Y + tile.UsedHeight;
        if (left >= right || top >= bottom) continue;
        t.Tile = &tile;
        // Both rectangles describe the same piece, one from the tile's corner and one from the
        // image's. In the example above, the second tile receives its columns 0 to 44 from image
        // columns 56 to 100, counted from rect->left.
        t.TileRect = {left - tile.X, top - tile.Y, right - tile.X, bottom - tile.Y};
        t.ImageRect = {rect->left + left - destX, rect->top + top - destY,
                       rect->left + right - destX, rect->top + bottom - destY};
        if (TransferTile(t) != 0) return -1;
    }
    return 0;
}

// Kinds 1 to 5 stand for DXT1 to DXT5. Compressed data can be used unconverted only if the source
// has a hardware texture of exactly that format, so kind 3 needs no conversion for a DXT3 texture
// but does for DXT1 or for a source without one. Kinds outside 1 to 5 never need it. Either output
// pointer may be null.
int D3D9CheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
                           int alphaKind, int *alphaNeedsConversion) {
    int hardware = source != nullptr && source->Request.Bytes[TFR_HARDWARE];
    D3DFORMAT format = hardware ? TileFormat(source) : D3DFMT_UNKNOWN;
    auto needs = [&](int kind) {
        if (kind < 1 || kind > 5) return 0;
        if (!hardware) return 1;
        return format != (D3DFORMAT)MAKEFOURCC('D', 'X', 'T', '0' + kind) ? 1 : 0;
    };
    if (needsConversion != nullptr) *needsConversion = needs(imageKind);
    if (alphaNeedsConversion != nullptr) *alphaNeedsConversion = alphaKind < 0 ? 0 : needs(alphaKind);
    return 0;
}

// Returns 2 for a graph that is not drawable, apart from the -1 for a missing device or graph,
// because ColorFill works on render targets here and not on ordinary textures.
int D3D9FillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a, int asyncThread) {
    if (Dev() == nullptr) return -1;
    if (graph == nullptr || graph->Source == nullptr) return -1;
    if (!graph->Source->Request.Bytes[TFR_DRAWABLE]) return 2;
    // Packs the channels as ARGB and keeps the low 8 bits of each, so values wrap and are not
    // clamped: 300 becomes 44. Alpha 255 with red 255, green 128 and blue 0 gives 0xFFFF8000.
    D3DCOLOR colour = ((uint32_t)(a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) |
                      (b & 0xFF);
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_DRAW_TILE &d = graph->DrawTiles[i];
        D3D9_GRAPH_TEXTURE_OBJECT *o = D3D9GetTileObject(d.Tile);
        if (o == nullptr || o->Surfaces[0] == nullptr) continue;
        // Only the texels of the graph's own draw tiles are filled, so other parts of a shared
        // texture keep their pixels. Tiles without a surface are passed over and do not count as a
        // failure.
        RECT rect = {d.TexelX, d.TexelY, d.TexelX + d.Width, d.TexelY + d.Height};
        Direct3DDevice9_ColorFillASync(o->Surfaces[0], &rect, colour, asyncThread);
    }
    return 0;
}

}  // namespace Ruvio
