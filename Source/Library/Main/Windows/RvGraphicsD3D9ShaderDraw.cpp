// Direct3D 9 backend: the device set-up for a draw with the user's shaders. The blend comes from
// the draw state's blend mode, the textures from its sixteen shader texture handles (graphs or
// shadow maps), the vertex input from the fixed formats or a basic vertex declaration, and the
// shaders from the user vertex and pixel shader handles.
#include "RvGraphicsD3D9Internal.h"

namespace Ruvio {

namespace {

// Fixed vertex formats of shader draws: screen positions, or 3D positions with a normal; both
// with two colours and two texture-coordinate sets.
const DWORD SHADER_DRAW_FVF_2D = 0x2C4;
const DWORD SHADER_DRAW_FVF_3D = 0x2D2;
// The draw-flag bits every shader draw carries: shaders kept, the core's texture addressing,
// specular and the 3D path, which leaves the 2D blend parameters alone.
const uint32_t SHADER_DRAW_FLAGS = 0x3500;

void ClearDrawTexture() {
    D3D9_DRAW_PARAMS &p = D3D9Draw;
    if (p.DrawTexture == nullptr) return;
    D3D9FlushBeforeStateChange();
    p.DrawTexture = nullptr;
    p.TextureDirty = 1;
    p.BlendDirty = 1;
    p.StateChanged = 1;
}

void BuildShaderBlend(D3D9_CUSTOM_BLEND_DESC *d) {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    std::memset(d, 0, sizeof(*d));
    d->AlphaTestEnable = 1;
    if (s.AlphaTestMode <= 0) {
        d->AlphaFunc = D3DCMP_GREATER;
        d->AlphaRef = 0;
    } else {
        d->AlphaFunc = s.AlphaTestMode;
        d->AlphaRef = s.AlphaTestRef;
    }
    d->AlphaBlendEnable = s.BlendMode != BLEND_MODE_NONE && s.BlendMode != BLEND_MODE_OPAQUE_6;
    D3D9GetBlendModeFactors(s.BlendMode, &d->SrcBlend, &d->DestBlend, &d->BlendOp);
    d->TextureFactor = 0xFFFFFFFF;
    d->SeparateAlphaBlendEnable = 0;
    d->SrcBlendAlpha = d->DestBlendAlpha = d->BlendOpAlpha = -1;
    int highest = -1;
    for (int stage = 0; stage < 16; ++stage) {
        D3D9_CUSTOM_BLEND_STAGE &st = d->Stages[stage];
        st.Texture = s.UserTextures[stage] > 0 ? s.UserTextures[stage] : 0;
        st.TexCoordIndex = stage;
        st.ResultTemp = -1;
        st.AlphaArg1 = st.AlphaArg2 = st.AlphaOp = -1;
        st.ColorArg1 = st.ColorArg2 = st.ColorOp = -1;
        if (st.Texture != 0) highest = stage;
    }
    d->StageCount = highest + 1;
}

int SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration) {
    if (!D3D9Draw.Force && D3D9State.VertexDeclaration == declaration) return 0;
    D3D9FlushBeforeStateChange();
    if (FAILED(Direct3DDevice9_SetVertexDeclaration(declaration))) return -1;
    D3D9State.VertexDeclaration = declaration;
    D3D9State.Fvf = 0;
    D3D9Draw.StateChanged = 1;
    return 0;
}

template <class T> T *UserShader(int handle, int wantVertex) {
    SHADER_RECORD *record = GetShaderRecord(handle, 0);
    if (record == nullptr || (record->IsVertexShader != 0) != (wantVertex != 0)) return nullptr;
    return static_cast<T *>(D3D9GetUserShaderObject(record));
}

}  // namespace

void D3D9SetupShaderDrawState(uint32_t drawFlags, int declIndex, int is2D, int filterConstants) {
    if (D3D9Api.Device == nullptr) return;
    D3D9_DRAW_PARAMS &p = D3D9Draw;
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    ClearDrawTexture();
    uint32_t flags = drawFlags | SHADER_DRAW_FLAGS | (is2D ? 0u : (uint32_t)HW_DRAW_CULL);
    if (p.LastDrawFlags != flags || p.StateChanged || s.SettingsChanged) D3D9SetupDrawState(flags);
    // Layer 0 holds the engine's constants; layer 1 the filters', layer 3 the user's.
    D3D9SelectShaderConstantLayers(&D3D9Constants, filterConstants ? 0x3 : 0x9);
    D3D9_CUSTOM_BLEND_DESC desc;
    BuildShaderBlend(&desc);
    D3D9FlushBeforeStateChange();
    D3D9BuildBlendState(&desc, 1, 1, 1);
    p.BlendDirty = 1;
    p.TextureDirty = 1;
    p.StateChanged = 1;
    for (int stage = 0; stage < D3D9Device.TextureStageCount && stage < 16; ++stage) {
        if (!p.Force && D3D9State.TexCoordIndex[stage] == stage) continue;
        Direct3DDevice9_SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        D3D9State.TexCoordIndex[stage] = stage;
    }
    if (declIndex < 0 || declIndex >= D3D9_BASIC_DECLARATIONS) {
        D3D9ClearVertexShader(1);
        D3D9SetFVF(is2D ? SHADER_DRAW_FVF_2D : SHADER_DRAW_FVF_3D);
    } else {
        SetVertexDeclaration(D3D9Declarations.Basic[declIndex]);
        IDirect3DVertexShader9 *vs = UserShader<IDirect3DVertexShader9>(s.UserVertexShader, 1);
        D3D9SetVertexShader(vs, 0);
    }
    IDirect3DPixelShader9 *ps = UserShader<IDirect3DPixelShader9>(s.UserPixelShader, 0);
    if (ps != nullptr) D3D9SetPixelShader(ps, 0);
}

}  // namespace Ruvio
