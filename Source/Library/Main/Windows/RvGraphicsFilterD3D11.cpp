// Image filters on the Direct3D 11 device: the work render textures, the filter pixel shaders of
// the filter archive, the pass draw through the stretch copy and the per-type constants.
#include "RvArchive_.h"
#include "RvChar.h"
#include "RvGraphicsD3D11Internal.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvGraphicsFilterPass.h"
#include "RvHandle.h"
#include "RvLog.h"

#include <cstring>

namespace Ruvio {

namespace {

const int WORK_SLOTS = 2 * 32;
const int MAX_FILTER_SHADERS = 128;

struct NAMED_FILTER_SHADER {
    char Name[40];
    ID3D11PixelShader *Shader;
};

struct D3D11_FILTER_STATE {
    int WorkGraphs[WORK_SLOTS];
    NAMED_FILTER_SHADER Shaders[MAX_FILTER_SHADERS];
    int ShaderCount;
    ID3D11PixelShader *MixShaders[256];  // the filter package's single-picture channel mixes
    int RunDest;  // the destination of the current run, for filters that keep its pixels
    // The source of the current run: a first pass that reads a copy of it still measures it.
    int RunSource;
    // The scalers' output size within the destination; 0 while the run writes the size of its
    // rectangle (divided by the down-scale divisor).
    int OutWidth, OutHeight;
    D3D11_FILTER_STATE() {
        for (int &graph : WorkGraphs) graph = -1;
        ShaderCount = 0;
        for (ID3D11PixelShader *&shader : MixShaders) shader = nullptr;
        RunDest = -1;
        RunSource = -1;
        OutWidth = OutHeight = 0;
    }
} State;

struct FILTER_TARGET : FILTER_TEXTURE_PLACE {
    ID3D11Texture2D *Texture;  // what the shaders read
    ID3D11ShaderResourceView *View;
    ID3D11RenderTargetView *Target;
    // What the target view draws into: a multisampled graph's samples, resolved into the texture
    // after each draw.
    ID3D11Texture2D *DrawnInto;
    D3D11_TEXTURE_OBJECT *Object;
    const GRAPH_SOURCE *Source;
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
    out->DrawnInto = object->MultisampleTexture != nullptr ? object->MultisampleTexture
                                                           : object->Texture;
    out->Object = object;
    out->Source = record->Source;
    out->OffsetX = tile.TexelX;
    out->OffsetY = tile.TexelY;
    out->TextureWidth = tile.Tile->TextureWidth;
    out->TextureHeight = tile.Tile->TextureHeight;
    return true;
}

RECT DestRectOf(const GRAPH_FILTER_INFO *info, const FILTER_TARGET &dest) {
    return FilterPassDestRect(info, State.OutWidth, State.OutHeight, dest.OffsetX, dest.OffsetY);
}

bool IsScalerRun(const GRAPH_FILTER_INFO *info) {
    return !info->BlendFlag &&
           (info->Type == GRAPH_FILTER_BICUBIC || info->Type == GRAPH_FILTER_LANCZOS3);
}

// Makes what a draw left in a multisampled target readable; nothing for other targets.
int ResolveDrawnTarget(const FILTER_TARGET &target, int drawResult) {
    if (drawResult == 0) D3D11ResolveGraphTexture(target.Object, target.Source, 0);
    return drawResult;
}

// Resolves every texture tile of a multisampled graph, so that a run reads what was last drawn
// into it.
void ResolveGraphForReading(int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr || !IsGraphMultiSample(graph)) return;
    for (int i = 0; i < record->Source->TileCount; ++i) {
        const GRAPH_TEXTURE_TILE &tile = record->Source->Tiles[i];
        if (tile.Object != nullptr && TileObject(&tile)->Texture != nullptr)
            D3D11ResolveGraphTexture(TileObject(&tile), record->Source, 0);
    }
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
    return GetFilterWorkGraph(State.WorkGraphs, floatFlag, width, height, variant);
}

void D3D11ReleaseFilterWorkTextures() { ReleaseFilterWorkGraphs(State.WorkGraphs); }

int D3D11LargestFilterWorkTexture() { return LargestFilterWorkGraph(State.WorkGraphs); }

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
        LogFilterShaderFailure(name);
        return nullptr;
    }
    NAMED_FILTER_SHADER &entry = State.Shaders[State.ShaderCount++];
    std::strcpy(entry.Name, name);
    entry.Shader = shader;
    return shader;
}

int D3D11FilterMixShaderLoaded(int index) {
    return index >= 0 && index < 256 && State.MixShaders[index] != nullptr ? 1 : 0;
}

int D3D11FilterShaderLoaded(const char *name) {
    for (int i = 0; i < State.ShaderCount; ++i)
        if (std::strcmp(State.Shaders[i].Name, name) == 0) return 1;
    return 0;
}

void D3D11ReleaseFilterShaders() {
    for (int i = 0; i < State.ShaderCount; ++i)
        D3D11PixelShader_Release(State.Shaders[i].Shader);
    State.ShaderCount = 0;
    for (ID3D11PixelShader *&shader : State.MixShaders) {
        if (shader != nullptr) D3D11PixelShader_Release(shader);
        shader = nullptr;
    }
}

int D3D11FilterGraphUsable(int graph) {
    FILTER_TARGET target;
    return TargetOf(graph, &target) ? 1 : 0;
}

int D3D11FilterTiledGraph(int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr || record->DrawTileCount < 2) return 0;
    for (int i = 0; i < record->DrawTileCount; ++i) {
        const GRAPH_TEXTURE_TILE *tile = record->DrawTiles[i].Tile;
        if (tile == nullptr || tile->Object == nullptr || TileObject(tile)->Texture == nullptr ||
            TileObject(tile)->View == nullptr)
            return 0;
    }
    return 1;
}

namespace {

// Stretches the part of a graph within area into a work graph at the same place, tile by tile,
// point sampled.
int CopyGraphAreaToWorkGraph(int graph, const RECT &area, int work) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    FILTER_TARGET dest;
    if (record == nullptr || !TargetOf(work, &dest) || dest.Target == nullptr) return -1;
    int result = ForEachCoveredDrawTile(record, area, area.left, area.top,
                                        [&](const GRAPH_DRAW_TILE &tile, const RECT &inTile,
                                            const RECT &inWork) {
        D3D11_TEXTURE_OBJECT *object = TileObject(tile.Tile);
        return D3D11StretchTexture(object->Texture, object->View, &inTile, dest.DrawnInto,
                                   dest.Target, &inWork, 0, 0, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    });
    return ResolveDrawnTarget(dest, result != 0 ? -1 : 0);
}

// The first pass of a tiled source: the pass writes the destination or a work graph of the
// source's size, and reads a copy of the source in a work graph of the other variant. Without
// copySource the work graphs are only taken.
int PrepareSourceCopy(GRAPH_FILTER_INFO *info, int destDrawable, int copySource, int *passSource,
                      int *passDest) {
    int width = 0, height = 0;
    if (QueryGraphSize(*passSource, &width, &height) != 0) return -1;
    FILTER_TEXTURE_PLACE sourcePlace = {0, 0, width, height};
    if (ChooseFilterPassDest(info, State.WorkGraphs, destDrawable, sourcePlace,
                             DestRectOf(info, FILTER_TARGET{}), *passSource, passDest) != 0)
        return -1;
    bool even = info->UseWorkTarget && (info->PassIndex & 1) == (info->PassCount & 1);
    int copy = GetFilterWorkGraph(State.WorkGraphs, 0, width, height, even ? 1 : 0);
    RECT whole = {0, 0, width, height};
    if (copy == -1 || (copySource && CopyGraphAreaToWorkGraph(*passSource, whole, copy) != 0))
        return -1;
    *passSource = copy;
    return 0;
}

// The graphs a pass reads and writes; a tiled source is copied in the first pass when
// copySource is set.
int PreparePassGraphs(GRAPH_FILTER_INFO *info, int copySource, int *passSource, int *passDest) {
    FILTER_TARGET source, dest;
    // A destination over several textures is written through a work graph, which the finish
    // copies into each of them.
    bool destTiled = D3D11FilterTiledGraph(*passDest) != 0;
    if (!destTiled && !TargetOf(*passDest, &dest)) return -1;
    int destDrawable = !destTiled && dest.Target != nullptr;
    if (info->PassIndex == 0 && D3D11FilterTiledGraph(*passSource))
        return PrepareSourceCopy(info, destDrawable, copySource, passSource, passDest);
    if (!TargetOf(*passSource, &source)) return -1;
    return ChooseFilterPassDest(info, State.WorkGraphs, destDrawable, source,
                                DestRectOf(info, FILTER_TARGET{}), *passSource, passDest);
}

}  // namespace

int D3D11GraphFilterLayout(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    info->PassCount = 1;
    info->UseWorkTarget = 0;
    State.OutWidth = State.OutHeight = 0;
    // The blur runs across, into a work texture, then down.
    if (!info->BlendFlag && info->Type == GRAPH_FILTER_GAUSS) {
        info->PassCount = 2;
        info->UseWorkTarget = 1;
    }
    if (IsScalerRun(info) && !FilterScaledSize(info, params, &State.OutWidth, &State.OutHeight))
        State.OutWidth = State.OutHeight = 0;
    // Reading and writing one texture in a draw is not possible, so an in-place run goes
    // through a work texture as well.
    if (info->Left != info->DestX || info->Top != info->DestY || info->SrcGraph == info->DestGraph)
        info->UseWorkTarget = 1;
    State.RunDest = info->DestGraph;
    State.RunSource = info->SrcGraph;
    return 0;
}

int D3D11GraphFilterTakeWorkTextures(GRAPH_FILTER_INFO *info) {
    return TakeFilterPassWorkGraphs(info, PreparePassGraphs);
}

int D3D11GraphFilterBegin(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    // The passes read textures; multisampled graphs hold their last drawing in their samples.
    D3D11FlushPending();
    ResolveGraphForReading(info->SrcGraph);
    ResolveGraphForReading(info->DestGraph);
    if (info->BlendFlag) ResolveGraphForReading(info->BlendGraph);
    if (!info->BlendFlag && info->Type == GRAPH_FILTER_GRADIENT_MAP)
        ResolveGraphForReading(params->GradientGraph);
    if (!info->BlendFlag && (info->Type == GRAPH_FILTER_YUV_TO_RGB_UV ||
                             info->Type == GRAPH_FILTER_YUV_TO_RGB_UV_RRA))
        ResolveGraphForReading(params->UvGraph);
    return 0;
}

int D3D11GraphFilterPreparePass(GRAPH_FILTER_INFO *info, int *passSource, int *passDest) {
    return PreparePassGraphs(info, 1, passSource, passDest);
}

namespace {
int CopyResultToDest(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult);
}  // namespace

int D3D11GraphFilterFinish(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult) {
    int result = CopyResultToDest(info, lastPassDest, lastKernelResult);
    State.RunDest = -1;
    State.RunSource = -1;
    State.OutWidth = State.OutHeight = 0;
    return result;
}

namespace {

int CopyResultToDest(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult) {
    if (lastKernelResult < 0 || lastPassDest == info->DestGraph) return 0;
    FILTER_TARGET work, dest;
    RECT from = DestRectOf(info, FILTER_TARGET{});
    if (!TargetOf(lastPassDest, &work)) return -1;
    // The screen copy writes every texture of a destination spread over several.
    if (D3D11FilterTiledGraph(info->DestGraph))
        return CopyDrawScreenToGraph(lastPassDest, 0, from.left, from.top, from.right,
                                     from.bottom, from.left, from.top, info->DestGraph) == 0
                   ? 0
                   : -1;
    if (!TargetOf(info->DestGraph, &dest)) return -1;
    RECT to = DestRectOf(info, dest);
    if (dest.Target != nullptr)
        return ResolveDrawnTarget(
            dest, D3D11StretchTexture(work.Texture, work.View, &from, dest.DrawnInto, dest.Target,
                                      &to, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr));
    D3D11_BOX box = {(UINT)from.left, (UINT)from.top, 0, (UINT)from.right, (UINT)from.bottom, 1};
    D3D11DeviceContext_CopySubresourceRegion(reinterpret_cast<ID3D11Resource *>(dest.Texture), 0,
                                             (UINT)to.left, (UINT)to.top, 0,
                                             reinterpret_cast<ID3D11Resource *>(work.Texture), 0,
                                             &box);
    return 0;
}

}  // namespace

int D3D11GraphFilterDraw(ID3D11PixelShader *shader, const GRAPH_FILTER_INFO *info, int bilinear,
                         int secondGraph) {
    FILTER_TARGET source, dest, second = {};
    if (shader == nullptr || !TargetOf(info->SrcGraph, &source) || !TargetOf(info->DestGraph, &dest) ||
        dest.Target == nullptr)
        return -1;
    RECT from = FilterSourceRect(info, source);
    RECT to = DestRectOf(info, dest);
    int secondHandle = info->BlendFlag ? info->BlendGraph : secondGraph;
    RECT secondRect = {};
    if (secondHandle >= 0) {
        if (!TargetOf(secondHandle, &second)) return -1;
        // The blend picture is read where the software filter reads it: the run's rectangle, or
        // the blend position when one is given.
        secondRect = FilterSecondRect(info, second);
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
    return ResolveDrawnTarget(
        dest, D3D11StretchTexture(source.Texture, source.View, &from, dest.DrawnInto, dest.Target,
                                  &to, bilinear, 0, nullptr, shader, second.Texture, second.View,
                                  secondHandle >= 0 ? &secondRect : nullptr, nullptr));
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

}  // namespace

int D3D11GraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr) {
    float c[8];
    FilterMonoConstants(cb, cr, c);
    return RunFilterShader(info, "Mono.pso", c, 8, 0, -1);
}

int D3D11GraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold01, int fill,
                               const COLOR4_F *fillColor) {
    float c[12];
    FilterBrightClipConstants(threshold01, fillColor, c);
    // Without a fill the pixels that match keep the destination's; a work texture gets those
    // first.
    if (fill != 1 && info->DestGraph != State.RunDest &&
        CopyGraphAreaToWorkGraph(State.RunDest, DestRectOf(info, FILTER_TARGET{}),
                                 info->DestGraph) != 0)
        return -1;
    return RunFilterShader(info, FilterBrightClipShaderName(compare, fill), c, 12, 0, -1);
}

int D3D11GraphFilterInvert(GRAPH_FILTER_INFO *info) {
    return RunFilterShader(info, "Invert.pso", nullptr, 0, 0, -1);
}

int D3D11GraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                             const COLOR4_F *high) {
    float c[12];
    FilterTwoColorConstants(threshold, low, high, c);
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
    // The texel size and the gradient's placing go to registers 13 and 14.
    float values[12], c[60] = {};
    FilterGradientMapConstants(record->Width, gradient, values);
    std::memcpy(c, values, 4 * sizeof(float));
    std::memcpy(c + 52, values + 4, 8 * sizeof(float));
    return RunFilterShader(info, reverse ? "GradientMapRev.pso" : "GradientMap.pso", c, 60, 0,
                           gradientGraph);
}


int D3D11GraphBlendFilter(GRAPH_FILTER_INFO *info) {
    const char *name = BlendFilterShaderName(info->Type);
    if (name == nullptr) return -1;
    float r = info->BlendRatio;
    // The modes counted in integers take the ratio on 256 as the software blend does.
    const float c[5] = {r, r, r, r, (float)(int)(r * 256.0f)};
    return RunFilterShader(info, name, c, 5, 1, -1);
}

namespace {

// The filter package's channel mix of one picture (selectors 0-3 each).
ID3D11PixelShader *MixSetShader(int index) {
    ID3D11PixelShader *&shader = State.MixShaders[index];
    if (shader != nullptr) return shader;
    const D3D11_SHADER_CODE_ENTRY *code = D3D11GetFilterPackageCode(index);
    if (code == nullptr ||
        FAILED(D3D11Device_CreatePixelShader(code->ByteCode, (SIZE_T)code->Size, &shader))) {
        shader = nullptr;
        LogText(L"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
    }
    return shader;
}

// The mix's shader: one of the package's when every selector reads one picture, a named one for
// the source's colour (or one colour channel three times) with the blend picture's alpha, the
// general one otherwise. When the picture read most is the blend graph, the two graphs trade
// places and the selectors follow (exchanged is set).
ID3D11PixelShader *ChooseMixShader(int sel[4], int *exchanged) {
    *exchanged = 0;
    bool allSource = sel[0] < 4 && sel[1] < 4 && sel[2] < 4 && sel[3] < 4;
    bool allBlend = sel[0] >= 4 && sel[1] >= 4 && sel[2] >= 4 && sel[3] >= 4;
    if (allSource || allBlend) {
        if (allBlend) {
            *exchanged = 1;
            for (int i = 0; i < 4; ++i) sel[i] -= 4;
        }
        return MixSetShader(sel[0] * 64 + sel[1] * 16 + sel[2] * 4 + sel[3]);
    }
    char name[32];
    ChooseFilterMixShaderName(sel, exchanged, name, sizeof(name));
    return D3D11LoadFilterShader(name);
}

}  // namespace

int D3D11GraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *info, int selR, int selG, int selB,
                                 int selA) {
    int sel[4] = {selR, selG, selB, selA}, exchanged = 0;
    ID3D11PixelShader *shader = ChooseMixShader(sel, &exchanged);
    if (shader == nullptr) return -1;
    GRAPH_FILTER_INFO pass = *info;
    if (exchanged) ExchangeFilterPictures(info, &pass);
    const float c[4] = {sel[0] + 0.5f, sel[1] + 0.5f, sel[2] + 0.5f, sel[3] + 0.5f};
    WriteFilterConstants(c, 4);
    return D3D11GraphFilterDraw(shader, &pass, 0, -1);
}

int D3D11GraphFilterGauss(GRAPH_FILTER_INFO *info, int pixelWidth, const float *weights16) {
    GRAPH_FILTER_INFO pass;
    int width = 8;
    const char *name =
        FilterGaussPass(info, pixelWidth, DestRectOf(info, FILTER_TARGET{}), &pass, &width);
    FILTER_TARGET source;
    if (!TargetOf(pass.SrcGraph, &source)) return -1;
    // The weights, the offsets and the bounds follow each other from register 0.
    GAUSS_PASS_CONSTANTS gauss;
    FilterGaussConstants(width, weights16, &pass, source, &gauss);
    float c[52];
    static_assert(sizeof(gauss) == sizeof(c), "the Gaussian constants are packed");
    std::memcpy(c, &gauss, sizeof(c));
    return RunFilterShader(&pass, name, c, 52, 1, -1);
}

int D3D11GraphFilterDownScale(GRAPH_FILTER_INFO *info, int divisor) {
    GRAPH_FILTER_INFO pass;
    int d = FilterDownScalePass(info, divisor, &pass);
    FILTER_TARGET source;
    if (pass.Right <= pass.Left || pass.Bottom <= pass.Top || !TargetOf(pass.SrcGraph, &source))
        return -1;
    // Two taps a register.
    float offsets[16][2], c[32];
    int taps = FilterDownScaleOffsets(d, source.TextureWidth, source.TextureHeight, offsets);
    std::memcpy(c, offsets, sizeof(c));
    const char *name = d == 2 ? "DownScaleX2.pso" : d == 4 ? "DownScaleX4.pso" : "DownScaleX8.pso";
    return RunFilterShader(&pass, name, c, 2 * taps, 1, -1);
}

int D3D11GraphFilterLevel(GRAPH_FILTER_INFO *info, float min, float max, float gamma,
                          float outMin, float outMax) {
    (void)gamma;  // the level table graph carries the curve
    int tableGraph = *GetFilterLevelTableGraph();
    FILTER_TARGET table;
    if (!TargetOf(tableGraph, &table)) return -1;
    float c[12] = {};
    FilterLevelConstants(min, max, outMin, outMax, table.OffsetX, table.OffsetY, c);
    return RunFilterShader(info, "Level.pso", c, 12, 0, tableGraph);
}

int D3D11GraphFilterBrightScale(GRAPH_FILTER_INFO *info, int min, int max) {
    float c[8];
    FilterBrightScaleConstants(min, max, c);
    return RunFilterShader(info, "BrightnessScale.pso", c, 8, 0, -1);
}

int D3D11GraphFilterHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation,
                        float bright) {
    float c[16];
    FilterHsbConstants(hue, saturation, bright, c);
    return RunFilterShader(info, mode == 1 ? "Hsb_HSB_HLOCK.pso" : "Hsb_HSB_BASE.pso", c, 16, 0, -1);
}

namespace {

int ChannelCountOf(int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    return record != nullptr && record->Source != nullptr ? record->Source->Request.Bytes[TFR_CHANNELS]
                                                          : 0;
}

// Without a chroma graph the chroma is neutral (U = V = 128): the luma's grey, with alpha from
// the right half of the luma graph for the alpha type.
int YuvGreyOnD3D11(GRAPH_FILTER_INFO *info, int alpha) {
    FILTER_TARGET luma, target;
    int yW = 0, yH = 0;
    if (!TargetOf(info->SrcGraph, &luma) || !TargetOf(info->DestGraph, &target) ||
        QueryGraphSize(State.RunSource, &yW, &yH) != 0)
        return -1;
    float sx = (float)yW / (float)luma.TextureWidth;
    int lumaPlane = ChannelCountOf(State.RunSource) == 1;
    const float c[20] = {0.0f, 0.0f, sx / 2.0f, 0.0f,
                         0.0f, 0.0f, 0.0f, 0.0f,
                         0.0f, 0.0f, (float)(yW / 2), 0.0f,
                         (float)(info->DestX + target.OffsetX), (float)(info->DestY + target.OffsetY),
                         (float)(info->Left + luma.OffsetX), (float)(info->Top + luma.OffsetY),
                         lumaPlane ? 1.0f : 0.0f, 0.0f, lumaPlane ? 0.0f : 1.0f, 0.0f};
    return RunFilterShader(info, alpha ? "Y2uv2ToRgb_RRA.pso" : "Y2uv2ToRgb.pso", c, 20, 0, -1);
}

}  // namespace

int D3D11YuvChromaBlock(int lumaGraph, int uvGraph, int *blockW, int *blockH) {
    static const int layouts[5][2] = {{1, 1}, {2, 2}, {2, 1}, {1, 2}, {4, 1}};
    int yW = 0, yH = 0, uvW = 0, uvH = 0;
    if (QueryGraphSize(lumaGraph, &yW, &yH) != 0 || QueryGraphSize(uvGraph, &uvW, &uvH) != 0)
        return 0;
    for (const int *l : layouts)
        if (uvW == yW / l[0] && uvH == yH / l[1]) {
            *blockW = l[0];
            *blockH = l[1];
            return 1;
        }
    return 0;
}

// The luma graph's size and channels are those of the run's source: a source over several
// textures is read from a copy in a work graph of another size.
int D3D11GraphFilterYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph) {
    int alpha = info->Type == GRAPH_FILTER_YUV_TO_RGB_RRA ||
                info->Type == GRAPH_FILTER_YUV_TO_RGB_UV_RRA;
    if (uvGraph < 0) return YuvGreyOnD3D11(info, alpha);
    FILTER_TARGET luma, uv, target;
    int blockW = 1, blockH = 1, yW = 0, yH = 0, uvW = 0, uvH = 0;
    if (!TargetOf(info->SrcGraph, &luma) || !TargetOf(uvGraph, &uv) ||
        !TargetOf(info->DestGraph, &target) ||
        !D3D11YuvChromaBlock(State.RunSource, uvGraph, &blockW, &blockH) ||
        QueryGraphSize(State.RunSource, &yW, &yH) != 0 || QueryGraphSize(uvGraph, &uvW, &uvH) != 0)
        return -1;
    float sx = (float)yW / (float)luma.TextureWidth, sy = (float)yH / (float)luma.TextureHeight;
    float ux = (float)uvW / (float)uv.TextureWidth, uy = (float)uvH / (float)uv.TextureHeight;
    // Colour graphs hold Y, U and V in blue, blue and green; the movie's plane graphs of one and
    // two channels in red, and red and green.
    int lumaPlane = ChannelCountOf(State.RunSource) == 1;
    int chromaPlane = ChannelCountOf(uvGraph) == 2;
    const float c[28] = {ux / sx, uy / sy, sx / 2.0f, ux / 2.0f,
                         (float)blockW, (float)blockH, (float)uvW, (float)uvH,
                         (float)uv.OffsetX, (float)uv.OffsetY, (float)(yW / 2), (float)(uvW / 2),
                         (float)(info->DestX + target.OffsetX), (float)(info->DestY + target.OffsetY),
                         (float)(info->Left + luma.OffsetX), (float)(info->Top + luma.OffsetY),
                         lumaPlane ? 1.0f : 0.0f, 0.0f, lumaPlane ? 0.0f : 1.0f, 0.0f,
                         chromaPlane ? 1.0f : 0.0f, 0.0f, chromaPlane ? 0.0f : 1.0f, 0.0f,
                         0.0f, 1.0f, 0.0f, 0.0f};
    return RunFilterShader(info, alpha ? "Y2uv1ToRgb_RRA.pso" : "Y2uv1ToRgb.pso", c, 28, 0, uvGraph);
}

namespace {

// The scalers take the run's rectangle to the full output size; the pass draws the part that
// lies in the destination.
int RunScaler(GRAPH_FILTER_INFO *info, const char *name, float tapStep, int destWidth,
              int destHeight) {
    FILTER_TARGET source, target;
    if (State.OutWidth < 1 || !TargetOf(info->SrcGraph, &source) ||
        !TargetOf(info->DestGraph, &target))
        return -1;
    float c[12];
    FilterScalerConstants(info, tapStep, destWidth, destHeight, source, target, c);
    return RunFilterShader(info, name, c, 12, 0, -1);
}

}  // namespace

int D3D11GraphFilterBicubic(GRAPH_FILTER_INFO *info, int destWidth, int destHeight) {
    return RunScaler(info, "Bicubic.pso", 2.0f, destWidth, destHeight);
}

int D3D11GraphFilterLanczos3(GRAPH_FILTER_INFO *info, int destWidth, int destHeight) {
    return RunScaler(info, "Lanczos3.pso", 1.0f, destWidth, destHeight);
}

}  // namespace Ruvio
