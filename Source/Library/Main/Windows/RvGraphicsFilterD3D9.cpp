// Image filters on the Direct3D 9 device: the work render textures, the filter pixel shaders of
// the base archive and the code table, the pass draw with its save and restore of the device
// state, and the per-type constants.
#include "RvArchive_.h"
#include "RvChar.h"
#include "RvGraphicsD3D9Internal.h"
#include "RvGraphicsFilterD3D9.h"
#include "RvGraphicsFilterD3D9Blend.h"
#include "RvGraphicsFilterPass.h"
#include "RvHandle.h"
#include "RvLog.h"
#include "RvModel.h"

#include <cstring>

namespace Ruvio {

namespace {

const int WORK_SLOTS = 2 * 32;
const int MAX_FILTER_SHADERS = 96;
const int COPY_MIX = 0 * 64 + 1 * 16 + 2 * 4 + 3;  // the channel mix that keeps every channel

struct NAMED_FILTER_SHADER {
    char Name[40];
    IDirect3DPixelShader9 *Shader;
    int Model3;  // a shader model 3.0 shader, drawn with the pass vertex shader
};

struct D3D9_FILTER_STATE {
    int WorkGraphs[WORK_SLOTS];
    // Work graphs of the second HSB pass for when the one it would draw into holds the source
    // whose alpha it reads.
    int SpareWorkGraphs[WORK_SLOTS];
    NAMED_FILTER_SHADER Shaders[MAX_FILTER_SHADERS];
    int ShaderCount;
    IDirect3DPixelShader9 *MixShaders[256];
    // The vertex shader and declaration of the shader model 3.0 passes, made on first use.
    IDirect3DVertexShader9 *PassVertexShader;
    IDirect3DVertexDeclaration9 *PassDeclaration;
    int RunDest;  // the destination of the current run, for filters that keep its pixels
    int RunSource;  // the source of the current run, which the YUV passes measure
    // The source's pixels as the passes read them, whose alpha the second HSB pass reads: the
    // source, or its copy in a work graph when it is spread over several textures.
    int AlphaSource;
    int HsbTwoPass;  // the run is HSB with a relative hue: to HSB, then back to RGB
    // The scalers' output size within the destination; 0 while the run writes the size of its
    // rectangle (divided by the down-scale divisor).
    int OutWidth, OutHeight;
    D3D9_FILTER_STATE() {
        for (int &graph : WorkGraphs) graph = -1;
        for (int &graph : SpareWorkGraphs) graph = -1;
        ShaderCount = 0;
        for (IDirect3DPixelShader9 *&shader : MixShaders) shader = nullptr;
        PassVertexShader = nullptr;
        PassDeclaration = nullptr;
        RunDest = -1;
        RunSource = -1;
        AlphaSource = -1;
        HsbTwoPass = 0;
        OutWidth = OutHeight = 0;
    }
} State;

struct FILTER_TARGET : FILTER_TEXTURE_PLACE {
    IDirect3DBaseTexture9 *Texture;
    IDirect3DSurface9 *Surface;  // null when the graph cannot be drawn into
    // A multisampled graph is drawn into its multisample surface, which is then resolved into
    // the texture's own surface.
    IDirect3DSurface9 *ResolveTo;
};

// The texture of a graph that lies in one texture tile; a tiled or missing graph gives false.
bool TargetOf(int graph, FILTER_TARGET *out) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr || record->DrawTileCount != 1) return false;
    const GRAPH_DRAW_TILE &tile = record->DrawTiles[0];
    if (tile.Tile == nullptr || tile.Tile->Object == nullptr) return false;
    D3D9_GRAPH_TEXTURE_OBJECT *object = D3D9GetTileObject(tile.Tile);
    if (object == nullptr || object->Texture == nullptr) return false;
    out->Texture = object->Texture;
    out->Surface = nullptr;
    out->ResolveTo = nullptr;
    if (record->Source->Request.Bytes[TFR_DRAWABLE]) {
        out->Surface = object->MultiSampleSurface != nullptr ? object->MultiSampleSurface
                                                             : object->Surfaces[0];
        if (object->MultiSampleSurface != nullptr) out->ResolveTo = object->Surfaces[0];
    }
    out->OffsetX = tile.TexelX;
    out->OffsetY = tile.TexelY;
    out->TextureWidth = tile.Tile->TextureWidth;
    out->TextureHeight = tile.Tile->TextureHeight;
    return out->TextureWidth > 0 && out->TextureHeight > 0;
}

RECT DestRectOf(const GRAPH_FILTER_INFO *info, int offsetX, int offsetY) {
    return FilterPassDestRect(info, State.OutWidth, State.OutHeight, offsetX, offsetY);
}

const uint32_t PIXEL_SHADER_3_0 = 0xFFFF0300;  // the version token of a ps_3_0 shader

// The byte code of a file of the filter archive, of at least one version token; null when the
// archive or the file is missing.
const DWORD *FilterArchiveCode(const char *name) {
    ARCHIVE *archive = D3D9GetFilterArchive();
    int offset = 0, size = 0;
    if (archive == nullptr ||
        LocateArchiveFile(archive, TEXT_ENCODING_ASCII, name, &offset, &size) != 0 || size < 4)
        return nullptr;
    const char *code = static_cast<const char *>(GetArchiveMemoryImage(archive)) + offset;
    return reinterpret_cast<const DWORD *>(code);
}

IDirect3DPixelShader9 *LoadFilterShader(const char *name) {
    for (int i = 0; i < State.ShaderCount; ++i)
        if (std::strcmp(State.Shaders[i].Name, name) == 0) return State.Shaders[i].Shader;
    const DWORD *code = nullptr;
    IDirect3DPixelShader9 *shader = nullptr;
    if (State.ShaderCount < MAX_FILTER_SHADERS && std::strlen(name) < sizeof(State.Shaders[0].Name))
        code = FilterArchiveCode(name);
    if (code != nullptr && FAILED(Direct3DDevice9_CreatePixelShader(code, &shader)))
        shader = nullptr;
    if (shader == nullptr) {
        LogFilterShaderFailure(name);
        return nullptr;
    }
    NAMED_FILTER_SHADER &entry = State.Shaders[State.ShaderCount++];
    std::strcpy(entry.Name, name);
    entry.Shader = shader;
    entry.Model3 = code[0] == PIXEL_SHADER_3_0;
    return shader;
}

bool IsModel3Shader(const IDirect3DPixelShader9 *shader) {
    for (int i = 0; i < State.ShaderCount; ++i)
        if (State.Shaders[i].Shader == shader) return State.Shaders[i].Model3 != 0;
    return false;
}

const char PASS_VERTEX_SHADER_NAME[] = "FilterPass.vso";

// The pass vertex shader and the declaration of FILTER_VERTEX it reads; false (logged) when
// either cannot be made.
bool MakePassVertexStage() {
    if (State.PassVertexShader != nullptr && State.PassDeclaration != nullptr) return true;
    const DWORD *code = FilterArchiveCode(PASS_VERTEX_SHADER_NAME);
    if (State.PassVertexShader == nullptr && code != nullptr &&
        FAILED(Direct3DDevice9_CreateVertexShader(code, &State.PassVertexShader)))
        State.PassVertexShader = nullptr;
    if (State.PassVertexShader == nullptr) {
        LogFilterShaderFailure(PASS_VERTEX_SHADER_NAME);
        return false;
    }
    static const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
        D3DDECL_END()};
    if (FAILED(Direct3DDevice9_CreateVertexDeclaration(elements, &State.PassDeclaration))) {
        State.PassDeclaration = nullptr;
        LogText(L"頂点宣言の作成に失敗しました\n");
        return false;
    }
    return true;
}

// One of the code table's single-picture channel mixes.
IDirect3DPixelShader9 *MixShader(int index) {
    IDirect3DPixelShader9 *&shader = State.MixShaders[index];
    if (shader != nullptr) return shader;
    const void *code = D3D9GetFilterCode(index);
    if (code == nullptr ||
        FAILED(Direct3DDevice9_CreatePixelShader(static_cast<const DWORD *>(code), &shader))) {
        shader = nullptr;
        LogText(L"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
    }
    return shader;
}

// ---------------------------------------------------------------- the pass draw

struct PASS_DRAW {
    IDirect3DPixelShader9 *Shader;
    FILTER_TARGET Source, Dest, Second;
    RECT From, To, SecondFrom;
    int HasSecond;
    int Bilinear;
    const float *Constants;  // float4 registers from c0
    int ConstantCount;
};

struct FILTER_VERTEX {
    float X, Y, Z, Rhw;
    float U0, V0, U1, V1;
};

// The device state a pass changes, put back after it so the next ordinary draw finds what the
// draw settings left.
struct SAVED_DEVICE_STATE {
    IDirect3DSurface9 *Targets[4];
    IDirect3DSurface9 *Depth;
    D3DVIEWPORT9 Viewport;
    int SampleMode, FogEnable, ZEnable;
    uint32_t LayerMask;
    IDirect3DVertexShader9 *VertexShader;
    int VertexShaderFlag;
    IDirect3DVertexDeclaration9 *VertexDeclaration;
    DWORD Fvf;
};

void SendCachedState(int *cache, D3DRENDERSTATETYPE state, int value) {
    if (*cache == value) return;
    Direct3DDevice9_SetRenderState(state, (DWORD)value);
    *cache = value;
}

void SendStageTexture(int stage, IDirect3DBaseTexture9 *texture) {
    D3D9_CUSTOM_BLEND_STAGE &cached = D3D9State.Blend.Stages[stage];
    if (cached.Texture == (intptr_t)texture) return;
    Direct3DDevice9_SetTexture(stage, texture);
    cached.Texture = (intptr_t)texture;
}

void SaveDeviceState(SAVED_DEVICE_STATE *saved) {
    for (int i = 0; i < 4; ++i) saved->Targets[i] = D3D9State.RenderTargets[i];
    saved->Viewport = D3D9State.Viewport;
    saved->SampleMode = D3D9State.SampleMode;
    saved->FogEnable = D3D9State.FogEnable;
    saved->ZEnable = D3D9State.ZEnable;
    saved->LayerMask = D3D9Constants.LayerMask;
    saved->VertexShader = D3D9State.VertexShader;
    saved->VertexShaderFlag = D3D9State.VertexShaderFlag;
    saved->VertexDeclaration = D3D9State.VertexDeclaration;
    saved->Fvf = D3D9State.Fvf;
    // A render target larger than the depth buffer cannot be drawn with it bound.
    saved->Depth = nullptr;
    if (FAILED(D3D9Api.Device->GetDepthStencilSurface(&saved->Depth))) saved->Depth = nullptr;
    if (saved->Depth != nullptr) Direct3DDevice9_SetDepthStencilSurface(nullptr);
}

void SendVertexDeclaration(IDirect3DVertexDeclaration9 *declaration) {
    if (D3D9State.VertexDeclaration == declaration) return;
    Direct3DDevice9_SetVertexDeclaration(declaration);
    D3D9State.VertexDeclaration = declaration;
    D3D9State.Fvf = 0;
}

// Puts back the vertex shader and the vertex declaration or FVF that were set before the pass.
void RestoreVertexStage(const SAVED_DEVICE_STATE &saved) {
    if (saved.VertexDeclaration != nullptr)
        SendVertexDeclaration(saved.VertexDeclaration);
    else
        D3D9SetFVF(saved.Fvf);
    if (saved.VertexShader != nullptr)
        D3D9SetVertexShader(saved.VertexShader, saved.VertexShaderFlag);
    else if (D3D9State.VertexShader != nullptr) {
        Direct3DDevice9_SetVertexShader(nullptr);
        D3D9State.VertexShader = nullptr;
    }
    D3D9State.VertexShaderFlag = saved.VertexShaderFlag;
}

void RestoreDeviceState(const SAVED_DEVICE_STATE &saved) {
    if (saved.Depth != nullptr) {
        Direct3DDevice9_SetDepthStencilSurface(saved.Depth);
        saved.Depth->Release();
    }
    if (saved.Targets[0] != nullptr) D3D9SetRenderTarget(saved.Targets[0], 0);
    for (int i = 1; i < 4; ++i) D3D9SetRenderTarget(saved.Targets[i], i);
    D3D9SetViewport(&saved.Viewport);
    // Setting a render target resets the device's scissor rectangle; the cache still holds the
    // draw area's.
    const RECT &scissor = D3D9State.Scissor;
    if (scissor.right > scissor.left && scissor.bottom > scissor.top)
        Direct3DDevice9_SetScissorRect(&scissor);
    if (saved.SampleMode >= 0 && saved.SampleMode <= 2) D3D9SetSampleMode(saved.SampleMode);
    D3D9SetFogEnable(saved.FogEnable);
    D3D9SetZEnable(saved.ZEnable);
    D3D9SelectShaderConstantLayers(&D3D9Constants, saved.LayerMask);
    RestoreVertexStage(saved);
    // The next ordinary draw builds its blend state and binds its textures again.
    D3D9Draw.BlendDirty = 1;
    D3D9Draw.TextureDirty = 1;
    D3D9Draw.StateChanged = 1;
    D3D9Draw.LastDrawFlags = 0;
}

void FillQuad(const PASS_DRAW &p, FILTER_VERTEX quad[4]) {
    for (int corner = 0; corner < 4; ++corner) {
        int right = corner & 1, bottom = corner >> 1;
        FILTER_VERTEX &v = quad[corner];
        v.X = (float)(right ? p.To.right : p.To.left) - 0.5f;
        v.Y = (float)(bottom ? p.To.bottom : p.To.top) - 0.5f;
        v.Z = 0.0f;
        v.Rhw = 1.0f;
        v.U0 = (float)(right ? p.From.right : p.From.left) / (float)p.Source.TextureWidth;
        v.V0 = (float)(bottom ? p.From.bottom : p.From.top) / (float)p.Source.TextureHeight;
        v.U1 = v.V1 = 0.0f;
        if (p.HasSecond) {
            v.U1 = (float)(right ? p.SecondFrom.right : p.SecondFrom.left) /
                   (float)p.Second.TextureWidth;
            v.V1 = (float)(bottom ? p.SecondFrom.bottom : p.SecondFrom.top) /
                   (float)p.Second.TextureHeight;
        }
    }
}

// The vertex stage of a pass: shader model 3.0 pixel shaders take the pass vertex shader, whose
// constant maps the corners' screen positions to clip space; the others take them
// pre-transformed. -1 when the vertex shader cannot be made.
int SetPassVertexStage(const PASS_DRAW &p, int model3) {
    if (!model3) {
        D3D9ClearVertexShader(0);
        D3D9SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
        return 0;
    }
    if (!MakePassVertexStage()) return -1;
    SendVertexDeclaration(State.PassDeclaration);
    D3D9SetVertexShader(State.PassVertexShader, 0);
    // Clip-space -1 is the centre of the first pixel, where screen position 0 lies.
    const float transform[4] = {2.0f / (float)p.Dest.TextureWidth,
                                -2.0f / (float)p.Dest.TextureHeight, -1.0f, 1.0f};
    D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_FLOAT, 1, 0, transform, 1, 1);
    return 0;
}

// Draws one pass: the source rectangle through the shader into the destination rectangle, with
// blending, alpha test, depth and fog off.
int DrawPass(const PASS_DRAW &p) {
    if (D3D9Api.Device == nullptr || p.Shader == nullptr || p.Dest.Surface == nullptr) return -1;
    HwFlushVertexBatch(0);
    FlushPendingModelDraw();
    D3D9FlushBeforeStateChange();
    SAVED_DEVICE_STATE saved;
    SaveDeviceState(&saved);
    for (int i = 1; i < 4; ++i) D3D9SetRenderTarget(nullptr, i);
    int result = D3D9SetRenderTarget(p.Dest.Surface, 0);
    D3D9SetViewportRect(0, 0, p.Dest.TextureWidth, p.Dest.TextureHeight);
    D3D9SetZEnable(0);
    D3D9SetFogEnable(0);
    if (D3D9State.CullMode != 0) {
        Direct3DDevice9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        D3D9State.CullMode = 0;
    }
    SendCachedState(&D3D9State.Blend.AlphaBlendEnable, D3DRS_ALPHABLENDENABLE, FALSE);
    SendCachedState(&D3D9State.Blend.AlphaTestEnable, D3DRS_ALPHATESTENABLE, FALSE);
    D3D9SetSampleMode(p.Bilinear ? 1 : 0);
    for (int stage = 0; stage < 2; ++stage) {
        D3D9SetTextureAddressU(D3DTADDRESS_CLAMP, stage);
        D3D9SetTextureAddressV(D3DTADDRESS_CLAMP, stage);
    }
    int model3 = IsModel3Shader(p.Shader);
    if (SetPassVertexStage(p, model3) != 0) result = -1;
    D3D9SetPixelShader(p.Shader, 0);
    SendStageTexture(0, p.Source.Texture);
    SendStageTexture(1, p.HasSecond ? p.Second.Texture : nullptr);
    D3D9SelectShaderConstantLayers(&D3D9Constants, 3);
    if (p.ConstantCount > 0)
        D3D9SetShaderConstants(&D3D9Constants, D3D9_PS_FLOAT, 1, 0, p.Constants, p.ConstantCount,
                               1);
    FILTER_VERTEX quad[4];
    FillQuad(p, quad);
    D3D9BeginScene();
    if (result == 0 &&
        FAILED(Direct3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]))))
        result = -1;
    if (p.ConstantCount > 0)
        D3D9ClearShaderConstants(&D3D9Constants, D3D9_PS_FLOAT, 1, 0, p.ConstantCount);
    if (model3) D3D9ClearShaderConstants(&D3D9Constants, D3D9_VS_FLOAT, 1, 0, 1);
    D3D9ClearPixelShader(0);
    // A work texture is not left bound where the next pass may draw into it.
    SendStageTexture(0, nullptr);
    SendStageTexture(1, nullptr);
    if (result == 0 && p.Dest.ResolveTo != nullptr) {
        D3D9EndScene();
        if (FAILED(Direct3DDevice9_StretchRect(p.Dest.Surface, &p.To, p.Dest.ResolveTo, &p.To,
                                               D3DTEXF_NONE)))
            result = -1;
    }
    RestoreDeviceState(saved);
    return result;
}

// A pass of the run's graphs: the source rectangle to the destination point, and the blend
// graph read at the blend position (or under the source rectangle) or a second graph on stage 1.
int DrawFilterPass(const GRAPH_FILTER_INFO *info, IDirect3DPixelShader9 *shader, int bilinear,
                   const float *constants, int count, int secondGraph = -1) {
    PASS_DRAW p = {};
    if (shader == nullptr || !TargetOf(info->SrcGraph, &p.Source) ||
        !TargetOf(info->DestGraph, &p.Dest))
        return -1;
    p.Shader = shader;
    p.From = FilterSourceRect(info, p.Source);
    p.To = DestRectOf(info, p.Dest.OffsetX, p.Dest.OffsetY);
    if (info->BlendFlag) {
        if (!TargetOf(info->BlendGraph, &p.Second)) return -1;
        p.SecondFrom = FilterSecondRect(info, p.Second);
        p.HasSecond = 1;
    } else if (secondGraph >= 0) {
        // A table the shader addresses itself.
        if (!TargetOf(secondGraph, &p.Second)) return -1;
        p.HasSecond = 1;
    }
    p.Bilinear = bilinear;
    p.Constants = constants;
    p.ConstantCount = count;
    return DrawPass(p);
}

// A pass that reads a second graph pixel for pixel beside the source rectangle, at secondRect.
int DrawFilterPassBeside(const GRAPH_FILTER_INFO *info, IDirect3DPixelShader9 *shader,
                         const float *constants, int count, int secondGraph,
                         const RECT &secondRect) {
    PASS_DRAW p = {};
    if (shader == nullptr || !TargetOf(info->SrcGraph, &p.Source) ||
        !TargetOf(info->DestGraph, &p.Dest) || !TargetOf(secondGraph, &p.Second))
        return -1;
    p.Shader = shader;
    p.From = FilterSourceRect(info, p.Source);
    p.To = DestRectOf(info, p.Dest.OffsetX, p.Dest.OffsetY);
    p.SecondFrom = {secondRect.left + p.Second.OffsetX, secondRect.top + p.Second.OffsetY,
                    secondRect.right + p.Second.OffsetX, secondRect.bottom + p.Second.OffsetY};
    p.HasSecond = 1;
    p.Constants = constants;
    p.ConstantCount = count;
    return DrawPass(p);
}

// Copies a rectangle of one graph's texture into a drawable graph, pixel for pixel.
int CopyGraphRect(int fromGraph, const RECT &from, int toGraph, int toX, int toY) {
    PASS_DRAW p = {};
    if (!TargetOf(fromGraph, &p.Source) || !TargetOf(toGraph, &p.Dest)) return -1;
    p.Shader = MixShader(COPY_MIX);
    p.From = {from.left + p.Source.OffsetX, from.top + p.Source.OffsetY,
              from.right + p.Source.OffsetX, from.bottom + p.Source.OffsetY};
    int x = toX + p.Dest.OffsetX, y = toY + p.Dest.OffsetY;
    p.To = {x, y, x + (from.right - from.left), y + (from.bottom - from.top)};
    return DrawPass(p);
}

// A graph spread over several texture tiles, every one of which the device can read.
bool IsTiledGraph(int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr || record->DrawTileCount < 2) return false;
    for (int i = 0; i < record->DrawTileCount; ++i) {
        const GRAPH_TEXTURE_TILE *tile = record->DrawTiles[i].Tile;
        D3D9_GRAPH_TEXTURE_OBJECT *object = tile != nullptr ? D3D9GetTileObject(tile) : nullptr;
        if (object == nullptr || object->Texture == nullptr) return false;
    }
    return true;
}

// Draws the part of a graph within area into a work graph at the same place, tile by tile,
// pixel for pixel.
int CopyGraphAreaToWorkGraph(int graph, const RECT &area, int work) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    PASS_DRAW p = {};
    if (record == nullptr || !TargetOf(work, &p.Dest)) return -1;
    p.Shader = MixShader(COPY_MIX);
    return ForEachCoveredDrawTile(record, area, area.left, area.top,
                                  [&](const GRAPH_DRAW_TILE &tile, const RECT &inTile,
                                      const RECT &inWork) {
        D3D9_GRAPH_TEXTURE_OBJECT *object =
            tile.Tile != nullptr ? D3D9GetTileObject(tile.Tile) : nullptr;
        if (object == nullptr || object->Texture == nullptr) return -1;
        p.Source.Texture = object->Texture;
        p.Source.TextureWidth = tile.Tile->TextureWidth;
        p.Source.TextureHeight = tile.Tile->TextureHeight;
        p.From = inTile;
        p.To = inWork;
        return DrawPass(p) != 0 ? -1 : 0;
    });
}

bool IsDeviceFilter(const GRAPH_FILTER_INFO *info) {
    if (info->BlendFlag) return BlendFilterShaderName(info->Type) != nullptr;
    switch (info->Type) {
    case GRAPH_FILTER_MONO:
    case GRAPH_FILTER_BRIGHT_CLIP:
    case GRAPH_FILTER_INVERT:
    case GRAPH_FILTER_TWO_COLOR:
    case GRAPH_FILTER_PREMUL_ALPHA:
    case GRAPH_FILTER_INTERP_ALPHA:
    case GRAPH_FILTER_GRADIENT_MAP:
    case GRAPH_FILTER_LEVEL: return true;
    default: return false;
    }
}

// The channel mixes the device draws: those that read one picture only.
bool IsOnePictureMix(const int sel[4]) {
    bool allSource = sel[0] < 4 && sel[1] < 4 && sel[2] < 4 && sel[3] < 4;
    bool allBlend = sel[0] >= 4 && sel[1] >= 4 && sel[2] >= 4 && sel[3] >= 4;
    return (allSource || allBlend) && sel[0] >= 0 && sel[1] >= 0 && sel[2] >= 0 && sel[3] >= 0 &&
           sel[0] < 8 && sel[1] < 8 && sel[2] < 8 && sel[3] < 8;
}

}  // namespace

namespace {
// The filters of the second shader file (blur, down-scale, scalers, HSL, YUV), below.
bool KernelFilterFits(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
void BeginKernelFilter(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
}  // namespace

int D3D9FilterRunFits(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    if (GRAPHICS_API != GRAPHICS_API_D3D9 || CurrentDrawState.ShadersAvailable != 1 ||
        D3D9Api.Device == nullptr || D3D9GetFilterArchive() == nullptr)
        return 0;
    bool mix = info->BlendFlag && info->Type == GRAPH_BLEND_RGBA_MIX;
    const int sel[4] = {params->MixSelR, params->MixSelG, params->MixSelB, params->MixSelA};
    if (mix && !D3D9MixSelectorsValid(sel)) return 0;
    if (!mix && !IsDeviceFilter(info) && !KernelFilterFits(info, params)) return 0;
    FILTER_TARGET target;
    // A gradient graph the device cannot read is refused by the software form with its message.
    if (!info->BlendFlag && info->Type == GRAPH_FILTER_GRADIENT_MAP &&
        !TargetOf(params->GradientGraph, &target))
        return 0;
    // A source spread over several textures is copied into a work graph first; a destination
    // spread over several is written through one and copied into it at the end.
    if (!TargetOf(info->DestGraph, &target) && !IsTiledGraph(info->DestGraph)) return 0;
    if (!TargetOf(info->SrcGraph, &target) && !IsTiledGraph(info->SrcGraph)) return 0;
    return !info->BlendFlag || TargetOf(info->BlendGraph, &target) ? 1 : 0;
}

namespace {

// The first pass of a tiled source: the pass writes the destination or a work graph of the
// source's size, and reads a copy of the source in a work graph of the other variant. Without
// copySource the work graphs are only taken.
int PrepareSourceCopy(GRAPH_FILTER_INFO *info, int destDrawable, const RECT &workArea,
                      int copySource, int *passSource, int *passDest) {
    int width = 0, height = 0;
    if (QueryGraphSize(*passSource, &width, &height) != 0) return -1;
    FILTER_TEXTURE_PLACE sourcePlace = {0, 0, width, height};
    if (ChooseFilterPassDest(info, State.WorkGraphs, destDrawable, sourcePlace, workArea,
                             *passSource, passDest) != 0)
        return -1;
    bool even = info->UseWorkTarget && (info->PassIndex & 1) == (info->PassCount & 1);
    int copy = GetFilterWorkGraph(State.WorkGraphs, 0, width, height, even ? 1 : 0);
    RECT whole = {0, 0, width, height};
    if (copy == -1 || (copySource && CopyGraphAreaToWorkGraph(*passSource, whole, copy) != 0))
        return -1;
    *passSource = copy;
    State.AlphaSource = copy;
    return 0;
}

// The graphs a pass reads and writes; a tiled source is copied in the first pass when
// copySource is set.
int PreparePassGraphs(GRAPH_FILTER_INFO *info, int copySource, int *passSource, int *passDest) {
    FILTER_TARGET source, dest;
    // A destination over several textures is written through a work graph, which the finish
    // copies into each of them.
    bool destTiled = IsTiledGraph(*passDest);
    if (!destTiled && !TargetOf(*passDest, &dest)) return -1;
    int destDrawable = !destTiled && dest.Surface != nullptr;
    RECT workArea = DestRectOf(info, 0, 0);
    if (info->PassIndex == 0 && IsTiledGraph(*passSource))
        return PrepareSourceCopy(info, destDrawable, workArea, copySource, passSource, passDest);
    if (!TargetOf(*passSource, &source)) return -1;
    if (ChooseFilterPassDest(info, State.WorkGraphs, destDrawable, source, workArea, *passSource,
                             passDest) != 0)
        return -1;
    // The second HSB pass reads the source's alpha, so it never draws into the graph that holds
    // it: not into the run's source, nor into the work graph with its copy.
    if (State.HsbTwoPass && info->PassIndex == 1 && *passDest == State.AlphaSource) {
        int width = source.TextureWidth > workArea.right ? source.TextureWidth : workArea.right;
        int height = source.TextureHeight > workArea.bottom ? source.TextureHeight : workArea.bottom;
        *passDest = GetFilterWorkGraph(State.SpareWorkGraphs, 0, width, height, 0);
        if (*passDest == -1) return -1;
    }
    return 0;
}

}  // namespace

int D3D9GetFilterWorkTexture(int floatFlag, int width, int height, int variant) {
    return GetFilterWorkGraph(State.WorkGraphs, floatFlag, width, height, variant);
}

void D3D9ReleaseFilterWorkTextures() {
    ReleaseFilterWorkGraphs(State.WorkGraphs);
    ReleaseFilterWorkGraphs(State.SpareWorkGraphs);
}

int D3D9LargestFilterWorkTexture() {
    int work = LargestFilterWorkGraph(State.WorkGraphs);
    int spare = LargestFilterWorkGraph(State.SpareWorkGraphs);
    return work > spare ? work : spare;
}

void D3D9ReleaseFilterShaders() {
    if (D3D9State.PixelShader != nullptr && !D3D9State.BasePixelShader && D3D9Api.Device != nullptr)
        D3D9ClearPixelShader(0);
    for (int i = 0; i < State.ShaderCount; ++i) D3D9ReleaseObject(State.Shaders[i].Shader);
    State.ShaderCount = 0;
    for (IDirect3DPixelShader9 *&shader : State.MixShaders) D3D9ReleaseObject(shader);
    bool passStageBound =
        (State.PassVertexShader != nullptr && D3D9State.VertexShader == State.PassVertexShader) ||
        (State.PassDeclaration != nullptr && D3D9State.VertexDeclaration == State.PassDeclaration);
    if (D3D9Api.Device != nullptr && passStageBound) D3D9ClearVertexShader(0);
    D3D9ReleaseObject(State.PassVertexShader);
    D3D9ReleaseObject(State.PassDeclaration);
}

int D3D9FilterShaderLoaded(const char *name) {
    if (std::strcmp(name, PASS_VERTEX_SHADER_NAME) == 0) return State.PassVertexShader != nullptr;
    for (int i = 0; i < State.ShaderCount; ++i)
        if (std::strcmp(State.Shaders[i].Name, name) == 0) return 1;
    return 0;
}

int D3D9FilterMixShaderLoaded(int index) {
    return index >= 0 && index < 256 && State.MixShaders[index] != nullptr ? 1 : 0;
}

int D3D9RunNamedFilterShader(GRAPH_FILTER_INFO *info, const char *name, const float *constants,
                             int count, int bilinear) {
    IDirect3DPixelShader9 *shader = LoadFilterShader(name);
    if (shader == nullptr) return -1;
    return DrawFilterPass(info, shader, bilinear, constants, count);
}

int D3D9GraphFilterBegin(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    info->PassCount = 1;
    info->UseWorkTarget = 1;
    State.RunDest = info->DestGraph;
    State.RunSource = info->SrcGraph;
    State.AlphaSource = info->SrcGraph;
    BeginKernelFilter(info, params);
    return 0;
}

int D3D9GraphFilterTakeWorkTextures(GRAPH_FILTER_INFO *info) {
    int result = TakeFilterPassWorkGraphs(info, PreparePassGraphs);
    // The source whose alpha the second HSB pass reads is the one the run's first pass sets again.
    State.AlphaSource = info->SrcGraph;
    return result;
}

int D3D9GraphFilterPreparePass(GRAPH_FILTER_INFO *info, int *passSource, int *passDest) {
    return PreparePassGraphs(info, 1, passSource, passDest);
}

namespace {
int CopyResultToDest(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult);
}  // namespace

int D3D9GraphFilterFinish(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult) {
    State.RunDest = -1;
    State.RunSource = -1;
    State.AlphaSource = -1;
    State.HsbTwoPass = 0;
    int result = CopyResultToDest(info, lastPassDest, lastKernelResult);
    State.OutWidth = State.OutHeight = 0;
    return result;
}

namespace {

int CopyResultToDest(const GRAPH_FILTER_INFO *info, int lastPassDest, int lastKernelResult) {
    if (lastKernelResult < 0 || lastPassDest == info->DestGraph) return 0;
    FILTER_TARGET dest;
    RECT area = DestRectOf(info, 0, 0);
    if (TargetOf(info->DestGraph, &dest) && dest.Surface != nullptr)
        return CopyGraphRect(lastPassDest, area, info->DestGraph, area.left, area.top);
    // A graph the device cannot draw into, or one spread over several textures, takes the
    // screen copy, which writes each of its textures.
    return CopyDrawScreenToGraph(lastPassDest, 0, area.left, area.top, area.right, area.bottom,
                                 area.left, area.top, info->DestGraph) == 0
               ? 0
               : -1;
}

}  // namespace

namespace {

int RunFilterShader(GRAPH_FILTER_INFO *info, const char *name, const float *constants, int count,
                    int bilinear) {
    IDirect3DPixelShader9 *shader = LoadFilterShader(name);
    if (shader == nullptr) return -1;
    return DrawFilterPass(info, shader, bilinear, constants, count);
}

}  // namespace

int D3D9GraphFilterMono(GRAPH_FILTER_INFO *info, float cb, float cr) {
    float c[8];
    FilterMonoConstants(cb, cr, c);
    return RunFilterShader(info, "Mono.pso", c, 2, 0);
}

int D3D9GraphFilterBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold01, int fill,
                              const COLOR4_F *fillColor) {
    float c[12];
    FilterBrightClipConstants(threshold01, fillColor, c);
    // Without a fill the pixels that match keep the destination's; a work texture gets those
    // first.
    if (fill != 1 && info->DestGraph != State.RunDest &&
        CopyGraphAreaToWorkGraph(State.RunDest, DestRectOf(info, 0, 0), info->DestGraph) != 0)
        return -1;
    return RunFilterShader(info, FilterBrightClipShaderName(compare, fill), c,
                           fillColor != nullptr ? 3 : 2, 0);
}

int D3D9GraphFilterInvert(GRAPH_FILTER_INFO *info) {
    return RunFilterShader(info, "Invert.pso", nullptr, 0, 0);
}

int D3D9GraphFilterTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4_F *low,
                            const COLOR4_F *high) {
    float c[12];
    FilterTwoColorConstants(threshold, low, high, c);
    return RunFilterShader(info, "TwoColor.pso", c, 3, 0);
}

int D3D9GraphFilterPremulAlpha(GRAPH_FILTER_INFO *info) {
    return RunFilterShader(info, "PremultipliedAlpha.pso", nullptr, 0, 0);
}

int D3D9GraphFilterInterpAlpha(GRAPH_FILTER_INFO *info) {
    return RunFilterShader(info, "InterpolatedAlpha.pso", nullptr, 0, 0);
}

int D3D9GraphFilterGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse) {
    FILTER_TARGET gradient;
    GRAPH_RECORD *record = GetGraphRecord(gradientGraph, 0);
    if (record == nullptr || !TargetOf(gradientGraph, &gradient)) return -1;
    float c[12];
    FilterGradientMapConstants(record->Width, gradient, c);
    IDirect3DPixelShader9 *shader =
        LoadFilterShader(reverse ? "GradientMapRev.pso" : "GradientMap.pso");
    if (shader == nullptr) return -1;
    return DrawFilterPass(info, shader, 0, c, 3, gradientGraph);
}

int D3D9GraphFilterLevel(GRAPH_FILTER_INFO *info, float min, float max, float outMin,
                         float outMax) {
    int tableGraph = *GetFilterLevelTableGraph();
    FILTER_TARGET table;
    if (!TargetOf(tableGraph, &table)) return -1;
    // The table's texel size completes the third register.
    float c[12];
    FilterLevelConstants(min, max, outMin, outMax, table.OffsetX, table.OffsetY, c);
    c[10] = 1.0f / (float)table.TextureWidth;
    c[11] = 1.0f / (float)table.TextureHeight;
    IDirect3DPixelShader9 *shader = LoadFilterShader("Level.pso");
    if (shader == nullptr) return -1;
    return DrawFilterPass(info, shader, 0, c, 3, tableGraph);
}

int D3D9GraphBlendFilter(GRAPH_FILTER_INFO *info) {
    const char *name = BlendFilterShaderName(info->Type);
    if (name == nullptr) return -1;
    float r = info->BlendRatio;
    const float c[8] = {r, r, r, r, 1.0f, 1.0f, 1.0f, 1.0f};
    return RunFilterShader(info, name, c, 2, 1);
}

int D3D9GraphBlendFilterRgbaMix(GRAPH_FILTER_INFO *info, int selR, int selG, int selB, int selA) {
    int sel[4] = {selR, selG, selB, selA};
    if (!IsOnePictureMix(sel)) return D3D9GraphBlendFilterTwoPictureMix(info, sel);
    GRAPH_FILTER_INFO pass = *info;
    pass.BlendFlag = 0;  // one picture: the pass reads no second texture
    if (sel[0] >= 4) {
        // The blend picture is read where the run reads it.
        for (int &s : sel) s -= 4;
        pass.SrcGraph = info->BlendGraph;
        if (info->UseBlendPosition) {
            pass.Left = info->BlendX;
            pass.Top = info->BlendY;
            pass.Right = info->BlendX + (info->Right - info->Left);
            pass.Bottom = info->BlendY + (info->Bottom - info->Top);
        }
    }
    IDirect3DPixelShader9 *shader = MixShader(sel[0] * 64 + sel[1] * 16 + sel[2] * 4 + sel[3]);
    if (shader == nullptr) return -1;
    return DrawFilterPass(&pass, shader, 0, nullptr, 0);
}

// ---------------------------------------------------------------- blur, scaling, HSL and YUV

namespace {

int GraphChannels(int graph) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    return record != nullptr && record->Source != nullptr
               ? record->Source->Request.Bytes[TFR_CHANNELS]
               : 0;
}

// The texture components that hold a YUV graph's first and second value: colour graphs hold Y,
// U and V in blue, blue and green; the movie's plane graphs of one and two channels hold them in
// their first and second channel, which a luminance texture reads as red and a
// luminance-alpha texture as red and alpha.
void YuvComponents(int graph, float first[4], float second[4]) {
    for (int i = 0; i < 4; ++i) first[i] = second[i] = 0.0f;
    int channels = GraphChannels(graph);
    if (channels != 1 && channels != 2) {
        first[2] = 1.0f;
        second[1] = 1.0f;
        return;
    }
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    IDirect3DTexture9 *texture = record != nullptr && record->DrawTileCount == 1
                                     ? D3D9GetTileTexture(record->DrawTiles[0].Tile)
                                     : nullptr;
    D3DSURFACE_DESC desc = {};
    bool luminance = texture != nullptr && SUCCEEDED(texture->GetLevelDesc(0, &desc)) &&
                     (desc.Format == D3DFMT_L8 || desc.Format == D3DFMT_A8L8);
    first[0] = 1.0f;
    second[luminance ? 3 : 1] = 1.0f;
}

// The chroma block of a luma and a UV graph in the layouts the software form knows.
bool YuvChromaBlock(int lumaGraph, int uvGraph, int *blockW, int *blockH) {
    static const int layouts[5][2] = {{1, 1}, {2, 2}, {2, 1}, {1, 2}, {4, 1}};
    int yW = 0, yH = 0, uvW = 0, uvH = 0;
    if (QueryGraphSize(lumaGraph, &yW, &yH) != 0 || QueryGraphSize(uvGraph, &uvW, &uvH) != 0)
        return false;
    for (const int *l : layouts)
        if (uvW == yW / l[0] && uvH == yH / l[1]) {
            *blockW = l[0];
            *blockH = l[1];
            return true;
        }
    return false;
}

// The YUV runs the device converts: a readable UV graph in a known layout when the type has
// one, and for the alpha types the left half of the luma graph. The others take the software form, which reports what
// is wrong.
bool YuvRunFits(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    FILTER_TARGET uv;
    int blockW = 0, blockH = 0, w = 0, h = 0;
    int hasUv = info->Type == GRAPH_FILTER_YUV_TO_RGB_UV ||
                info->Type == GRAPH_FILTER_YUV_TO_RGB_UV_RRA;
    if (hasUv && (params->UvGraph < 0 || !TargetOf(params->UvGraph, &uv) ||
                  !YuvChromaBlock(info->SrcGraph, params->UvGraph, &blockW, &blockH)))
        return false;
    if (QueryGraphSize(info->SrcGraph, &w, &h) != 0) return false;
    if (info->Type == GRAPH_FILTER_YUV_TO_RGB_UV_RRA || info->Type == GRAPH_FILTER_YUV_TO_RGB_RRA)
        return info->Left == 0 && info->Top == 0 && info->Right == w / 2 && info->Bottom == h;
    return true;
}

bool IsScalerRun(const GRAPH_FILTER_INFO *info) {
    return !info->BlendFlag &&
           (info->Type == GRAPH_FILTER_BICUBIC || info->Type == GRAPH_FILTER_LANCZOS3);
}

// Everything but the down-scale needs shader model 3.0: without it these runs stay in software.
bool KernelFilterFits(const GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    if (info->BlendFlag) return false;
    int w = 0, h = 0;
    if (info->Type == GRAPH_FILTER_DOWN_SCALE)
        return (info->Right - info->Left) / info->Divisor >= 1 &&
               (info->Bottom - info->Top) / info->Divisor >= 1;
    if (!D3D9Device.PixelShader30) return false;
    switch (info->Type) {
    case GRAPH_FILTER_GAUSS:
    case GRAPH_FILTER_BRIGHT_SCALE:
    case GRAPH_FILTER_HSB: return true;
    case GRAPH_FILTER_YUV_TO_RGB:
    case GRAPH_FILTER_YUV_TO_RGB_RRA:
    case GRAPH_FILTER_YUV_TO_RGB_UV:
    case GRAPH_FILTER_YUV_TO_RGB_UV_RRA: return YuvRunFits(info, params);
    case GRAPH_FILTER_BICUBIC:
    case GRAPH_FILTER_LANCZOS3: return FilterScaledSize(info, params, &w, &h) != 0;
    default: return false;
    }
}

void BeginKernelFilter(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params) {
    State.OutWidth = State.OutHeight = 0;
    // The blur runs across into a work texture, then down; HSB with a relative hue goes to HSB
    // in a work texture, then back to RGB.
    if (!info->BlendFlag && info->Type == GRAPH_FILTER_GAUSS) info->PassCount = 2;
    State.HsbTwoPass = !info->BlendFlag && info->Type == GRAPH_FILTER_HSB && params->HsbMode != 1;
    if (State.HsbTwoPass) info->PassCount = 2;
    if (IsScalerRun(info) && !FilterScaledSize(info, params, &State.OutWidth, &State.OutHeight))
        State.OutWidth = State.OutHeight = 0;
}

}  // namespace

int D3D9GraphFilterGauss(GRAPH_FILTER_INFO *info, int pixelWidth, const float *weights16) {
    GRAPH_FILTER_INFO pass;
    int width = 8;
    const char *name = FilterGaussPass(info, pixelWidth, DestRectOf(info, 0, 0), &pass, &width);
    FILTER_TARGET source;
    if (!TargetOf(pass.SrcGraph, &source)) return -1;
    GAUSS_PASS_CONSTANTS gauss;
    FilterGaussConstants(width, weights16, &pass, source, &gauss);
    // The texture size, the weights four a register, one tap offset a register, the bounds.
    float c[22 * 4] = {(float)source.TextureWidth, (float)source.TextureHeight};
    std::memcpy(c + 4, gauss.Weights, sizeof(gauss.Weights));
    for (int k = 0; k < 16; ++k) {
        c[20 + 4 * k] = gauss.Offsets[k][0];
        c[21 + 4 * k] = gauss.Offsets[k][1];
    }
    std::memcpy(c + 84, gauss.Bounds, sizeof(gauss.Bounds));
    return RunFilterShader(&pass, name, c, 22, 1);
}

int D3D9GraphFilterDownScale(GRAPH_FILTER_INFO *info, int divisor) {
    GRAPH_FILTER_INFO pass;
    int d = FilterDownScalePass(info, divisor, &pass);
    FILTER_TARGET source;
    if (pass.Right <= pass.Left || pass.Bottom <= pass.Top || !TargetOf(pass.SrcGraph, &source))
        return -1;
    // One tap a register.
    float offsets[16][2], c[16 * 4] = {};
    int taps = FilterDownScaleOffsets(d, source.TextureWidth, source.TextureHeight, offsets);
    for (int k = 0; k < taps; ++k) {
        c[4 * k] = offsets[k][0];
        c[4 * k + 1] = offsets[k][1];
    }
    const char *name = d == 2 ? "DownScaleX2.pso" : d == 4 ? "DownScaleX4.pso" : "DownScaleX8.pso";
    return RunFilterShader(&pass, name, c, taps, 1);
}

int D3D9GraphFilterBrightScale(GRAPH_FILTER_INFO *info, int min, int max) {
    // The 4.12 gain in a whole part and twelve fraction bits: each product with a lightness
    // difference stays exact in a float.
    float c[8];
    FilterBrightScaleConstants(min, max, c);
    int gain = (int)c[5];
    int whole = gain >= 0 ? gain / 4096 : -((-gain + 4095) / 4096);
    c[5] = (float)whole;
    c[6] = (float)(gain - whole * 4096);
    return RunFilterShader(info, "BrightnessScale.pso", c, 2, 0);
}

int D3D9GraphFilterHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation,
                       float bright) {
    float c[16];
    FilterHsbConstants(hue, saturation, bright, c);
    if (mode == 1) return RunFilterShader(info, "Hsb_HSB_HLOCK.pso", c, 4, 0);
    if (info->PassIndex == 0) return RunFilterShader(info, "Hsb_RGB_TO_HSB.pso", c, 4, 0);
    // The second pass reads what the first wrote at the work area, and the alpha of the run's
    // source rectangle.
    GRAPH_FILTER_INFO pass = *info;
    RECT work = DestRectOf(info, 0, 0);
    pass.Left = work.left;
    pass.Top = work.top;
    pass.Right = work.right;
    pass.Bottom = work.bottom;
    RECT sourceRect = {info->Left, info->Top, info->Right, info->Bottom};
    return DrawFilterPassBeside(&pass, LoadFilterShader("Hsb_HSB_TO_RGB.pso"), nullptr, 0,
                                State.AlphaSource, sourceRect);
}

namespace {

// Without a chroma graph the chroma is neutral (U = V = 128): the luma's grey, with alpha from
// the right half of the luma graph for the alpha type.
int YuvGreyOnD3D9(GRAPH_FILTER_INFO *info, int alpha) {
    FILTER_TARGET luma, target;
    int yW = 0, yH = 0;
    if (!TargetOf(info->SrcGraph, &luma) || !TargetOf(info->DestGraph, &target) ||
        QueryGraphSize(State.RunSource, &yW, &yH) != 0)
        return -1;
    float sx = (float)yW / (float)luma.TextureWidth;
    float c[24] = {0.0f, 0.0f, sx / 2.0f, 0.0f,
                   0.0f, 0.0f, 0.0f, 0.0f,
                   0.0f, 0.0f, (float)(yW / 2), 0.0f,
                   (float)(info->DestX + target.OffsetX), (float)(info->DestY + target.OffsetY),
                   (float)(info->Left + luma.OffsetX), (float)(info->Top + luma.OffsetY),
                   1.0f / (float)luma.TextureWidth, 1.0f / (float)luma.TextureHeight, 0.0f, 0.0f};
    float lumaSecond[4];  // the luma graph's second value is not read
    YuvComponents(State.RunSource, c + 20, lumaSecond);
    IDirect3DPixelShader9 *shader = LoadFilterShader(alpha ? "Y2uv2ToRgb_RRA.pso" : "Y2uv2ToRgb.pso");
    if (shader == nullptr) return -1;
    return DrawFilterPass(info, shader, 0, c, 6);
}

}  // namespace

// The luma graph's size and channels are those of the run's source: a source over several
// textures is read from a copy in a work graph of another size.
int D3D9GraphFilterYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph) {
    int alpha = info->Type == GRAPH_FILTER_YUV_TO_RGB_RRA ||
                info->Type == GRAPH_FILTER_YUV_TO_RGB_UV_RRA;
    if (uvGraph < 0) return YuvGreyOnD3D9(info, alpha);
    FILTER_TARGET luma, uv, target;
    int blockW = 1, blockH = 1, yW = 0, yH = 0, uvW = 0, uvH = 0;
    if (!TargetOf(info->SrcGraph, &luma) || !TargetOf(uvGraph, &uv) ||
        !TargetOf(info->DestGraph, &target) ||
        !YuvChromaBlock(State.RunSource, uvGraph, &blockW, &blockH) ||
        QueryGraphSize(State.RunSource, &yW, &yH) != 0 || QueryGraphSize(uvGraph, &uvW, &uvH) != 0)
        return -1;
    float sx = (float)yW / (float)luma.TextureWidth, sy = (float)yH / (float)luma.TextureHeight;
    float ux = (float)uvW / (float)uv.TextureWidth, uy = (float)uvH / (float)uv.TextureHeight;
    float c[32] = {ux / sx, uy / sy, sx / 2.0f, ux / 2.0f,
                         (float)blockW, (float)blockH, (float)uvW, (float)uvH,
                         (float)uv.OffsetX, (float)uv.OffsetY, (float)(yW / 2), (float)(uvW / 2),
                         (float)(info->DestX + target.OffsetX), (float)(info->DestY + target.OffsetY),
                         (float)(info->Left + luma.OffsetX), (float)(info->Top + luma.OffsetY),
                         1.0f / (float)luma.TextureWidth, 1.0f / (float)luma.TextureHeight,
                         1.0f / (float)uv.TextureWidth, 1.0f / (float)uv.TextureHeight};
    float lumaSecond[4];  // the luma graph's second value is not read
    YuvComponents(State.RunSource, c + 20, lumaSecond);
    YuvComponents(uvGraph, c + 24, c + 28);
    IDirect3DPixelShader9 *shader = LoadFilterShader(alpha ? "Y2uv1ToRgb_RRA.pso" : "Y2uv1ToRgb.pso");
    if (shader == nullptr) return -1;
    return DrawFilterPass(info, shader, 0, c, 8, uvGraph);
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
    float values[12];
    FilterScalerConstants(info, tapStep, destWidth, destHeight, source, target, values);
    // The texture size, the tap step, the source rectangle, the output and the texel size, a
    // register each.
    float c[20] = {values[0], values[1], 0.0f, 0.0f, values[2]};
    std::memcpy(c + 8, values + 8, 4 * sizeof(float));
    std::memcpy(c + 12, values + 4, 4 * sizeof(float));
    c[16] = 1.0f / values[0];
    c[17] = 1.0f / values[1];
    return RunFilterShader(info, name, c, 5, 0);
}

}  // namespace

int D3D9GraphFilterBicubic(GRAPH_FILTER_INFO *info, int destWidth, int destHeight) {
    return RunScaler(info, "Bicubic.pso", 2.0f, destWidth, destHeight);
}

int D3D9GraphFilterLanczos3(GRAPH_FILTER_INFO *info, int destWidth, int destHeight) {
    return RunScaler(info, "Lanczos3.pso", 1.0f, destWidth, destHeight);
}

}  // namespace Ruvio
