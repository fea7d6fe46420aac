// Image filters on the Direct3D 11 device: the work render textures, the filter pixel shaders of
// the filter archive, the pass draw through the stretch copy and the per-type constants.
#include "RvArchive_.h"
#include "RvChar.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvHandle.h"
#include "RvLog.h"

#include <cstring>

namespace Ruvio {

namespace {

const int WORK_SLOTS = 2 * 32;
const int MAX_FILTER_SHADERS = 32;

struct NAMED_FILTER_SHADER {
    char Name[40];
    ID3D11PixelShader *Shader;
};

struct D3D11_FILTER_STATE {
    int WorkGraphs[WORK_SLOTS];
    NAMED_FILTER_SHADER Shaders[MAX_FILTER_SHADERS];
    int ShaderCount;
    int RunDest;  // the destination of the current run, for filters that keep its pixels
    D3D11_FILTER_STATE() {
        for (int &graph : WorkGraphs) graph = -1;
        ShaderCount = 0;
        RunDest = -1;
    }
} State;

struct FILTER_TARGET {
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *View;
    ID3D11RenderTargetView *Target;
    int OffsetX, OffsetY;
    int TextureWidth, TextureHeight;
};

// The texture of a graph that lies in one texture tile; a tiled or missing graph gives false.
bool TargetOf(int graph, FILTER_TARGET *out) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr || record->DrawTileCount != 1) return false;
    const GRAPH_DRAW_TILE &tile = record->DrawTiles[0];
    if (tile.Tile == nullptr || tile.Tile->Object == nullptr) return false;
    D3D11_TEXTURE_OBJECT *object = TileObject(tile.Tile);
    if (object->Texture == nullptr || object->View == nullptr) return false;
    out->Texture = object->Texture;
    out->View = object->View;
    out->Target = record->Source->Request.Bytes[TFR_DRAWABLE] ? object->TargetViews[0] : nullptr;
    out->OffsetX = tile.TexelX;
    out->OffsetY = tile.TexelY;
    out->TextureWidth = tile.Tile->TextureWidth;
    out->TextureHeight = tile.Tile->TextureHeight;
    return true;
}

RECT DestRectOf(const GRAPH_FILTER_INFO *info, const FILTER_TARGET &dest) {
    int divisor = info->Divisor > 0 ? info->Divisor : 1;
    int x = info->DestX + dest.OffsetX, y = info->DestY + dest.OffsetY;
    return {x, y, x + (info->Right - info->Left) / divisor, y + (info->Bottom - info->Top) / divisor};
}

int SizeExponent(int size) {
    int i = 0;
    while (i < 15 && (1 << i) < size) ++i;
    return i;
}

D3D11_CONST_BUFFER *FilterConstants() { return D3D11State.ConstBuffers[D3D11_CB_PIXEL_EXTRA]; }

// Filter constants go to the start of pixel constant buffer b3.
void WriteFilterConstants(const float *values, int count) {
    D3D11_CONST_BUFFER *buffer = FilterConstants();
    if (buffer == nullptr) return;
    if (count > 0) std::memcpy(buffer->Data, values, (size_t)count * sizeof(float));
    buffer->Dirty = 1;
    D3D11UploadConstantBuffer(buffer);
    D3D11SetPSConstantBuffers(3, 1, &buffer->Buffer);
}

}  // namespace

int D3D11GetFilterWorkTexture(int floatFlag, int width, int height, int variant) {
    int exponent = SizeExponent(width > height ? width : height);
    int &slot = State.WorkGraphs[(floatFlag ? 32 : 0) + exponent * 2 + (variant ? 1 : 0)];
    GRAPH_RECORD *record = slot != -1 ? GetGraphRecord(slot, 0) : nullptr;
    if (record != nullptr && record->Source != nullptr) return slot;
    GRAPH_CREATE_PARAMS params;
    InitDrawableGraphCreateParams(&params, 32, 1);
    int size = 1 << exponent;
    slot = CreateBlankGraph(&params, size, size, 0, 0, 0, 0, 0);
    if (slot == -1) {
        LogFormat(L"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", size, size);
        return -1;
    }
    WatchHandleDeletion(slot, &slot);
    return slot;
}

ID3D11PixelShader *D3D11LoadFilterShader(const char *name) {
    for (int i = 0; i < State.ShaderCount; ++i)
        if (std::strcmp(State.Shaders[i].Name, name) == 0) return State.Shaders[i].Shader;
    ARCHIVE *archive = D3D11GetFilterArchive();
    int offset = 0, size = 0;
    ID3D11PixelShader *shader = nullptr;
    if (archive != nullptr && State.ShaderCount < MAX_FILTER_SHADERS &&
        std::strlen(name) < sizeof(State.Shaders[0].Name) &&
        LocateArchiveFile(archive, TEXT_ENCODING_ASCII, name, &offset, &size) == 0) {
        const char *code = static_cast<const char *>(GetArchiveMemoryImage(archive)) + offset;
        if (FAILED(D3D11Device_CreatePixelShader(code, (SIZE_T)size, &shader))) shader = nullptr;
    }
    if (shader == nullptr) {
        wchar_t wide[64] = {};
        for (int i = 0; i < 63 && name[i] != 0; ++i) wide[i] = (wchar_t)(unsigned char)name[i];
        LogFormat(L"フィルター用シェーダーの作成に失敗しました %s", wide);
        return nullptr;
    }
    NAMED_FILTER_SHADER &entry = State.Shaders[State.ShaderCount++];
    std::strcpy(entry.Name, name);
    entry.Shader = shader;
    return shader;
}

void D3D11ReleaseFilterShaders() {
    for (int i = 0; i < State.ShaderCount; ++i)
        D3D11PixelShader_Release(State.Shaders[i].Shader);
    State.ShaderCount = 0;
}

int D3D11FilterGraphUsable(int graph) {
    FILTER_TARGET target;
    return TargetOf(graph, &target) ? 1 : 0;
}

int D3D11GraphFilterBegin(GRAPH_FILTER_INFO *info) {
    info->PassCount = 1;
    info->UseWorkTarget = 0;
    // Reading and writing one texture in a draw is not possible, so an in-place run goes
    // through a work texture as well.
    if (info->Left != info->DestX || info->Top != info->DestY || info->SrcGraph == info->DestGraph)
        info->UseWorkTarget = 1;
    State.RunDest = info->DestGraph;
    return 0;
}

int D3D11GraphFilterPreparePass(GRAPH_FILTER_INFO *info, int *passSource, int *passDest) {
    FILTER_TARGET source, dest;
    if (!TargetOf(*passSource, &source) || !TargetOf(*passDest, &dest)) return -1;
    bool direct = dest.Target != nullptr && !(info->UseWorkTarget && *passDest == *passSource);
    bool even = info->UseWorkTarget && (info->PassIndex & 1) == (info->PassCount & 1);
    if (direct && !even) return 0;
    RECT area = DestRectOf(info, FILTER_TARGET{});
    int width = source.TextureWidth > area.right ? source.TextureWidth : area.right;
    int height = source.TextureHeight > area.bottom ? source.TextureHeight : area.bottom;
    int work = D3D11GetFilterWorkTexture(0, width, height, even ? 0 : 1);
    if (work == -1) return -1;
    *passDest = work;
    return 0;
}

int D3D11GraphFilterFinish(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult) {
    State.RunDest = -1;
    if (lastKernelResult < 0 || lastPassDest == info->DestGraph) return 0;
    FILTER_TARGET work, dest;
    if (!TargetOf(lastPassDest, &work) || !TargetOf(info->DestGraph, &dest)) return -1;
    RECT from = DestRectOf(info, FILTER_TARGET{});
    RECT to = DestRectOf(info, dest);
    if (dest.Target != nullptr)
        return D3D11StretchTexture(work.Texture, work.View, &from, dest.Texture, dest.Target, &to, 0,
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    D3D11_BOX box = {(UINT)from.left, (UINT)from.top, 0, (UINT)from.right, (UINT)from.bottom, 1};
    D3D11DeviceContext_CopySubresourceRegion(reinterpret_cast<ID3D11Resource *>(dest.Texture), 0,
                                             (UINT)to.left, (UINT)to.top, 0,
                                             reinterpret_cast<ID3D11Resource *>(work.Texture), 0,
                                             &box);
    return 0;
}

int D3D11GraphFilterDraw(ID3D11PixelShader *shader, const GRAPH_FILTER_INFO *info, int bilinear,
                         int secondGraph) {
    FILTER_TARGET source, dest, second = {};
    if (shader == nullptr || !TargetOf(info->SrcGraph, &source) || !TargetOf(info->DestGraph, &dest) ||
        dest.Target == nullptr)
        return -1;
    RECT from = {info->Left + source.OffsetX, info->Top + source.OffsetY,
                 info->Right + source.OffsetX, info->Bottom + source.OffsetY};
    RECT to = DestRectOf(info, dest);
    int secondHandle = info->BlendFlag ? info->BlendGraph : secondGraph;
    RECT secondRect = {};
    if (secondHandle >= 0) {
        if (!TargetOf(secondHandle, &second)) return -1;
        // The blend picture is read where the software filter reads it: the run's rectangle, or
        // the blend position when one is given.
        int x = info->UseBlendPosition ? info->BlendX : info->Left;
        int y = info->UseBlendPosition ? info->BlendY : info->Top;
        secondRect = {x + second.OffsetX, y + second.OffsetY,
                      x + second.OffsetX + (info->Right - info->Left),
                      y + second.OffsetY + (info->Bottom - info->Top)};
        // The shaders map the source coordinates onto the second picture themselves: its
        // rectangle has the source rectangle's size, so a scale and an offset do it.
        D3D11_CONST_BUFFER *constants = FilterConstants();
        if (constants == nullptr) return -1;
        float *map = static_cast<float *>(constants->Data) + 60;
        map[0] = (float)source.TextureWidth / (float)second.TextureWidth;
        map[1] = (float)source.TextureHeight / (float)second.TextureHeight;
        map[2] = (float)(secondRect.left - from.left) / (float)second.TextureWidth;
        map[3] = (float)(secondRect.top - from.top) / (float)second.TextureHeight;
        constants->Dirty = 1;
        D3D11UploadConstantBuffer(constants);
    }
    return D3D11StretchTexture(source.Texture, source.View, &from, dest.Texture, dest.Target, &to,
                               bilinear, 0, nullptr, shader, second.Texture, second.View,
                               secondHandle >= 0 ? &secondRect : nullptr, nullptr);
}

namespace {

// Loads the shader, writes the constants and draws the pass.
int RunFilterShader(GRAPH_FILTER_INFO *info, const char *name, const float *constants, int count,
                    int bilinear, int secondGraph) {
    ID3D11PixelShader *shader = D3D11LoadFilterShader(name);
    if (shader == nullptr) return -1;
    WriteFilterConstants(constants, count);
    return D3D11GraphFilterDraw(shader, info, bilinear, secondGraph);
}

const float LUMA[4] = {0.299f, 0.587f, 0.114f, 0.0f};

}  // namespace

int D3D11GraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr) {
    const float c[8] = {LUMA[0], LUMA[1], LUMA[2], 0.0f,
                        cr * 1.402f, cb * 0.34414f - cr * 0.71414f, cb * 1.772f, 0.0f};
    return RunFilterShader(info, "Mono.pso", c, 8, 0, -1);
}

int D3D11GraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold01, int fill,
                               const COLOR4_F *fillColor) {
    static const char *const names[4] = {"BrightClipLess.pso", "BrightClipFillLess.pso",
                                         "BrightClipGreater.pso", "BrightClipFillGreater.pso"};
    int index = (fill == 1) + 2 * (compare == GRAPH_FILTER_COMPARE_GREATER);
    float c[12] = {threshold01, threshold01, threshold01, threshold01,
                   LUMA[0], LUMA[1], LUMA[2], LUMA[3]};
    if (fillColor != nullptr) {
        c[8] = fillColor->r;
        c[9] = fillColor->g;
        c[10] = fillColor->b;
        c[11] = fillColor->a;
    }
    // Without a fill the pixels that match keep the destination's; a work texture gets those
    // first.
    if (fill != 1 && info->DestGraph != State.RunDest) {
        FILTER_TARGET runDest, work;
        if (!TargetOf(State.RunDest, &runDest) || !TargetOf(info->DestGraph, &work)) return -1;
        RECT inWork = DestRectOf(info, FILTER_TARGET{}), inDest = DestRectOf(info, runDest);
        D3D11StretchTexture(runDest.Texture, runDest.View, &inDest, work.Texture, work.Target,
                            &inWork, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return RunFilterShader(info, names[index], c, 12, 0, -1);
}

int D3D11GraphFilterInvert(GRAPH_FILTER_INFO *info) {
    return RunFilterShader(info, "Invert.pso", nullptr, 0, 0, -1);
}

int D3D11GraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                             const COLOR4_F *high) {
    const float c[12] = {LUMA[0], LUMA[1], LUMA[2], threshold / 255.0f,
                         low->r, low->g, low->b, low->a, high->r, high->g, high->b, high->a};
    return RunFilterShader(info, "TwoColor.pso", c, 12, 0, -1);
}

int D3D11GraphFilterPremulAlpha(GRAPH_FILTER_INFO *info) {
    return RunFilterShader(info, "PremultipliedAlpha.pso", nullptr, 0, 0, -1);
}

int D3D11GraphFilterInterpAlpha(GRAPH_FILTER_INFO *info) {
    return RunFilterShader(info, "InterpolatedAlpha.pso", nullptr, 0, 0, -1);
}

int D3D11GraphFilterGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse) {
    FILTER_TARGET gradient;
    GRAPH_RECORD *record = GetGraphRecord(gradientGraph, 0);
    if (record == nullptr || !TargetOf(gradientGraph, &gradient)) return -1;
    float c[60] = {LUMA[0], LUMA[1], LUMA[2], LUMA[3]};
    c[52] = 1.0f / (float)gradient.TextureWidth;
    c[53] = 1.0f / (float)gradient.TextureHeight;
    c[56] = (float)record->Width;
    c[57] = (float)gradient.OffsetX;
    c[58] = (float)gradient.OffsetY;
    return RunFilterShader(info, reverse ? "GradientMapRev.pso" : "GradientMap.pso", c, 60, 0,
                           gradientGraph);
}

const char *D3D11BlendFilterShaderName(int type) {
    switch (type) {
    case GRAPH_BLEND_NORMAL: return "BasBF_Normal.pso";
    case GRAPH_BLEND_MULTIPLY: return "BasBF_Multiple.pso";
    case GRAPH_BLEND_DIFFERENCE: return "BasBF_Difference.pso";
    case GRAPH_BLEND_ADD: return "BasBF_Add.pso";
    case GRAPH_BLEND_SCREEN: return "BasBF_Screen.pso";
    case GRAPH_BLEND_DARKEN: return "BasBF_Darken.pso";
    case GRAPH_BLEND_LIGHTEN: return "BasBF_Lighten.pso";
    case GRAPH_BLEND_EXCLUSION: return "BasBF_Exclusion.pso";
    default: return nullptr;
    }
}

int D3D11GraphBlendFilter(GRAPH_FILTER_INFO *info) {
    const char *name = D3D11BlendFilterShaderName(info->Type);
    if (name == nullptr) return -1;
    float r = info->BlendRatio;
    const float c[4] = {r, r, r, r};
    return RunFilterShader(info, name, c, 4, 1, -1);
}

}  // namespace Ruvio
