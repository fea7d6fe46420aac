// Direct3D 9 backend: the device-state cache. Every device state goes through a setter here that
// skips values the device already holds and draws the pending vertex batch before a change, so
// that queued vertices are drawn with the state they were queued under.
#include "RvGraphicsD3D9Internal.h"

#include "RvLog.h"
#include "RvModel.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

// Mirrors the device's state in D3D9State so that a setter can compare a new value with the stored
// one and skip the device call when nothing changes. A typical setter tests for a change, draws
// what is queued, stores the value, sends it and raises D3D9Draw.StateChanged so that draw set-up
// runs again. Fog, light, material and matrix setters also write the same data as shader
// constants, so that shader and fixed-function draws agree. D3D9Draw.Force turns the comparison
// off; the whole-state passes at the end set it to push the cache to a device whose real state is
// unknown.
D3D9_STATE_CACHE D3D9State;

namespace {

IDirect3DDevice9 *Dev() { return D3D9Api.Device; }

// The value to compare with, or a reason to send anyway.
int Unchanged(int same) { return !D3D9Draw.Force && same; }

// Under Force the cache is being sent again wholesale, and queued vertices are not to be drawn in
// the middle of that.
void FlushUnlessForced() {
    if (!D3D9Draw.Force) D3D9FlushBeforeStateChange();
}

// StateChanged is raised even when the call failed, so the next draw set-up does not rely on its
// earlier result. D3D9SetupShaderDrawState, for one, tests it before skipping D3D9SetupDrawState.
int Sent(HRESULT hr) {
    D3D9Draw.StateChanged = 1;
    return FAILED(hr) ? -1 : 0;
}

// Render states are passed as DWORDs, and the fog values are expected as raw float bits: 1.0f must
// go out as 0x3F800000, where a plain cast would send 1.
DWORD FloatBits(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Prepares linear fog as end * inv - distance * inv, so the shader needs no division. Start 100
// and end 300 give 1.5 and -0.005, which at distance 200 makes 0.5. An empty range gives zeros
// instead of a division by zero. The last component is e, the base of the exponential modes.
void FogConstants() {
    float range = D3D9State.FogEnd - D3D9State.FogStart;
    float inv = range != 0.0f ? 1.0f / range : 0.0f;
    D3D9SetEngineFloat4(D3D9_VS_FLOAT, 10, D3D9State.FogEnd * inv, -inv, D3D9State.FogDensity,
                        2.71828183f);
}

// Reads both flags from the cache, so a setter must store its new flag before calling this.
void MaterialSourceConstants() {
    D3D9SetEngineFloat4(D3D9_VS_FLOAT, 43, D3D9State.DiffuseFromVertex ? 1.0f : 0.0f,
                        D3D9State.SpecularFromVertex ? 1.0f : 0.0f, 0.0f, 0.0f);
}

// Light ambient x material ambient for the enabled lights, then the global ambient term.
void UpdateLightMaterialConstants() {
    const D3DCOLORVALUE &ma = D3D9State.Material.Ambient;
    // HighestLight bounds the walk, but lights below it may be off, and it stays at 0 when no
    // light is on; hence the enable test.
    for (int n = 0; n <= D3D9State.HighestLight && n < 256; ++n) {
        if (!D3D9State.LightEnable[n]) continue;
        const D3DCOLORVALUE &la = D3D9State.Lights[n].Ambient;
        float r = la.r * ma.r, g = la.g * ma.g, b = la.b * ma.b, a = la.a * ma.a;
        if (n < 4) {
            // These rows lie inside the blocks D3D9SetLight writes: the fifth row of the seven at
            // 14 + 7n, and the third of the three at 9 + 3n. For light 2 they are vertex register
            // 32 and pixel register 17. If one layout moves, both places must change.
            D3D9SetEngineFloat4(D3D9_VS_FLOAT, 18 + 7 * n, r, g, b, a);
            D3D9SetEngineFloat4(D3D9_PS_FLOAT, 11 + 3 * n, r, g, b, a);
        }
        // The fifth row of the pixel-shader block at 32 + 7n, which covers six lights instead of
        // four.
        if (n < 6) D3D9SetEngineFloat4(D3D9_PS_FLOAT, 36 + 7 * n, r, g, b, a);
    }
    const float *amb = D3D9State.Ambient;
    const D3DCOLORVALUE &me = D3D9State.Material.Emissive;
    // With ambient 0.5, material ambient 0.8 and emissive 0.1 the result is 0.5.
    float r = amb[0] * ma.r + me.r, g = amb[1] * ma.g + me.g, b = amb[2] * ma.b + me.b,
          a = amb[3] * ma.a + me.a;
    D3D9SetEngineFloat4(D3D9_VS_FLOAT, 1, r, g, b, a);
    D3D9SetEngineFloat4(D3D9_PS_FLOAT, 1, r, g, b, a);
}

// Each register receives one matrix column, so a shader gets one output component from a single
// dot product with a row vector. The translation, m[3][col], ends up in the fourth component.
void TransposedMatrixConstants(int start, const MAT4_F *m) {
    for (int col = 0; col < 4; ++col)
        D3D9SetEngineFloat4(D3D9_VS_FLOAT, start + col, m->m[0][col], m->m[1][col], m->m[2][col],
                            m->m[3][col]);
}

// Compares each filter separately, so a mode change that alters one filter costs one device call
// per sampler. A failed HRESULT has its top bit set, so OR-ing the results keeps any failure
// visible in the sign.
int SendSamplerFilters(int sampler, DWORD mag, DWORD min, DWORD mip) {
    HRESULT hr = S_OK;
    if (D3D9Draw.Force || D3D9State.MagFilter[sampler] != (int)mag)
        hr |= Direct3DDevice9_SetSamplerState(sampler, D3DSAMP_MAGFILTER, mag);
    if (D3D9Draw.Force || D3D9State.MinFilter[sampler] != (int)min)
        hr |= Direct3DDevice9_SetSamplerState(sampler, D3DSAMP_MINFILTER, min);
    if (D3D9Draw.Force || D3D9State.MipFilter[sampler] != (int)mip)
        hr |= Direct3DDevice9_SetSamplerState(sampler, D3DSAMP_MIPFILTER, mip);
    D3D9State.MagFilter[sampler] = (int)mag;
    D3D9State.MinFilter[sampler] = (int)min;
    D3D9State.MipFilter[sampler] = (int)mip;
    return FAILED(hr) ? -1 : 0;
}

int SetAddressAxis(int *cache, D3DSAMPLERSTATETYPE type, int mode, int sampler) {
    if (Dev() == nullptr) return 0;
    if (sampler > 15) return -1;
    // A negative sampler means all sixteen; one above 15 was rejected before this.
    int first = sampler < 0 ? 0 : sampler, last = sampler < 0 ? 15 : sampler;
    int same = 1;
    for (int s = first; s <= last; ++s) same &= cache[s] == mode;
    if (Unchanged(same)) return 0;
    D3D9FlushBeforeStateChange();
    HRESULT result = S_OK;
    for (int s = first; s <= last; ++s) {
        // Samplers in the range that already hold the mode are left alone, since one differing
        // sampler is enough to get here.
        if (!D3D9Draw.Force && cache[s] == mode) continue;
        HRESULT hr = Direct3DDevice9_SetSamplerState(s, type, mode);
        // The first sampler of the range supplies the return value.
        if (s == first) result = hr;
        cache[s] = mode;
    }
    return Sent(result);
}

}  // namespace

// Setters call this before they touch the device, because both the vertex batch and the pending
// model draw were queued under the old state.
void D3D9FlushBeforeStateChange() {
    D3D9FlushVertexBatch(0);
    FlushPendingModelDraw();
}

// Clears the cached bindings without calling the device. With null stored, the next non-null
// object compares as different and is sent, even if it sits at the address of an earlier one.
void D3D9ForgetObjectBindings() {
    D3D9State.PixelShader = nullptr;
    D3D9State.VertexShader = nullptr;
    D3D9State.VertexDeclaration = nullptr;
    D3D9State.StreamBuffer = nullptr;
    D3D9State.IndexBuffer = nullptr;
    D3D9State.BasePixelShader = 0;
    D3D9State.VertexShaderFlag = 0;
    for (auto &target : D3D9State.RenderTargets) target = nullptr;
    for (auto &stage : D3D9State.Blend.Stages) stage.Texture = 0;
}

// ---------------------------------------------------------------- render states

int D3D9SetCullMode(int mode) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.CullMode == mode)) return 0;
    FlushUnlessForced();
    // Any mode other than 0 and 2 culls counter-clockwise. The cache keeps the caller's number,
    // not the Direct3D value.
    DWORD value = mode == 0 ? D3DCULL_NONE : mode == 2 ? D3DCULL_CW : D3DCULL_CCW;
    D3D9State.CullMode = mode;
    Sent(Direct3DDevice9_SetRenderState(D3DRS_CULLMODE, value));
    return 0;
}

int D3D9SetDepthBias(int bias) {
    if (Dev() == nullptr) return -1;
    if (Unchanged(D3D9State.DepthBias == bias)) return 0;
    FlushUnlessForced();
    D3D9State.DepthBias = bias;
    Sent(Direct3DDevice9_SetRenderState(D3DRS_DEPTHBIAS, (DWORD)bias));
    return 0;
}

// The mode goes to the device as it is, so callers pass D3DFILLMODE values. The same holds for the
// shade mode and the depth function with their own enumerations.
int D3D9SetFillMode(int mode) {
    if (Dev() == nullptr) return -1;
    if (Unchanged(D3D9State.FillMode == mode)) return 0;
    FlushUnlessForced();
    D3D9State.FillMode = mode;
    Sent(Direct3DDevice9_SetRenderState(D3DRS_FILLMODE, (DWORD)mode));
    return 0;
}

int D3D9SetShadeMode(int mode) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.ShadeMode == mode)) return 0;
    FlushUnlessForced();
    D3D9State.ShadeMode = mode;
    return Sent(Direct3DDevice9_SetRenderState(D3DRS_SHADEMODE, (DWORD)mode));
}

int D3D9SetSpecularEnable(int enable) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.SpecularEnable == enable)) return 0;
    FlushUnlessForced();
    D3D9State.SpecularEnable = enable;
    return Sent(Direct3DDevice9_SetRenderState(D3DRS_SPECULARENABLE, (DWORD)enable));
}

int D3D9SetZEnable(int enable) {
    if (Dev() == nullptr) return -1;
    if (Unchanged(D3D9State.ZEnable == enable)) return 0;
    FlushUnlessForced();
    D3D9State.ZEnable = enable;
    // Only the value 1 turns the depth test on; any other number is cached but sent as FALSE.
    // D3D9ApplyInitialDeviceState applies the same test.
    Sent(Direct3DDevice9_SetRenderState(D3DRS_ZENABLE, enable == 1 ? TRUE : FALSE));
    return 0;
}

int D3D9SetZWriteEnable(int enable) {
    if (Dev() == nullptr) return -1;
    if (Unchanged(D3D9State.ZWriteEnable == enable)) return 0;
    FlushUnlessForced();
    D3D9State.ZWriteEnable = enable;
    Sent(Direct3DDevice9_SetRenderState(D3DRS_ZWRITEENABLE, (DWORD)enable));
    return 0;
}

int D3D9SetZFunc(int func) {
    if (Dev() == nullptr) return -1;
    if (Unchanged(D3D9State.ZFunc == func)) return 0;
    FlushUnlessForced();
    D3D9State.ZFunc = func;
    Sent(Direct3DDevice9_SetRenderState(D3DRS_ZFUNC, (DWORD)func));
    return 0;
}

// Keeps two consumers in step: the render state serves the fixed-function pipeline, and vertex
// constant 43 tells shaders the same thing. The flag is cached first because
// MaterialSourceConstants reads it from there.
int D3D9SetDiffuseMaterialSource(int fromVertex) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.DiffuseFromVertex == fromVertex)) return 0;
    FlushUnlessForced();
    D3D9State.DiffuseFromVertex = fromVertex;
    MaterialSourceConstants();
    return Sent(Direct3DDevice9_SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE,
                                               fromVertex ? D3DMCS_COLOR1 : D3DMCS_MATERIAL));
}

// The counterpart for specular, which takes the vertex's second colour and fills the second
// component of the same constant.
int D3D9SetSpecularMaterialSource(int fromVertex) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.SpecularFromVertex == fromVertex)) return 0;
    FlushUnlessForced();
    D3D9State.SpecularFromVertex = fromVertex;
    MaterialSourceConstants();
    return Sent(Direct3DDevice9_SetRenderState(D3DRS_SPECULARMATERIALSOURCE,
                                               fromVertex ? D3DMCS_COLOR2 : D3DMCS_MATERIAL));
}

// ---------------------------------------------------------------- fog

int D3D9SetFogEnable(int enable) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.FogEnable == enable)) return 0;
    D3D9FlushBeforeStateChange();
    D3D9State.FogEnable = enable;
    D3D9UpdateShaderSelectors();
    BOOL b3 = enable ? TRUE : FALSE;
    // Vertex-shader boolean 3 is also written by D3D9SetFogVertexMode, so the later of the two
    // calls decides its value.
    D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_BOOL, 0, 3, &b3, 1, 1);
    return Sent(Direct3DDevice9_SetRenderState(D3DRS_FOGENABLE, (DWORD)enable));
}

int D3D9SetFogVertexMode(int mode) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.FogVertexMode == mode)) return 0;
    D3D9FlushBeforeStateChange();
    D3D9State.FogVertexMode = mode;
    if (CurrentDrawState.ShadersAvailable) {
        // Booleans 0 to 2 select linear, exp and exp2, at most one of them true; boolean 3 says
        // that some mode is active. D3DFOG_EXP gives 0, 1, 0, 1.
        BOOL bools[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2,
                         mode != D3DFOG_NONE};
        D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_BOOL, 0, 0, bools, 4, 1);
    }
    D3D9UpdateShaderSelectors();
    return Sent(Direct3DDevice9_SetRenderState(D3DRS_FOGVERTEXMODE, (DWORD)mode));
}

int D3D9SetFogColor(uint32_t colour) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.FogColor == colour)) return 0;
    D3D9FlushBeforeStateChange();
    D3D9State.FogColor = colour;
    // The colour's top byte is ignored and alpha is fixed at 1. 0xFF8000 becomes 1.0, about 0.502
    // and 0.0.
    D3D9SetEngineFloat4(D3D9_PS_FLOAT, 8, ((colour >> 16) & 0xFF) / 255.0f,
                        ((colour >> 8) & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f, 1.0f);
    return FAILED(Direct3DDevice9_SetRenderState(D3DRS_FOGCOLOR, colour)) ? -1 : 0;
}

int D3D9SetFogDensity(float density) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.FogDensity == density)) return 0;
    D3D9FlushBeforeStateChange();
    D3D9State.FogDensity = density;
    // The density must be in the cache by now, since FogConstants builds the whole register from
    // cached values.
    FogConstants();
    return FAILED(Direct3DDevice9_SetRenderState(D3DRS_FOGDENSITY, FloatBits(density))) ? -1 : 0;
}

int D3D9SetFogStartEnd(float start, float end) {
    if (Dev() == nullptr) return 0;
    D3D9FlushBeforeStateChange();
    // Start and end are handled one after the other, so the first FogConstants call can see a new
    // start with an old end. Going from 0..100 to 100..200 makes that range zero for a moment; the
    // second call puts the final values in place.
    if (D3D9Draw.Force || D3D9State.FogStart != start) {
        Direct3DDevice9_SetRenderState(D3DRS_FOGSTART, FloatBits(start));
        D3D9State.FogStart = start;
        FogConstants();
    }
    if (D3D9Draw.Force || D3D9State.FogEnd != end) {
        Direct3DDevice9_SetRenderState(D3DRS_FOGEND, FloatBits(end));
        D3D9State.FogEnd = end;
        FogConstants();
    }
    return 0;
}

// ---------------------------------------------------------------- lights and material

int D3D9SetAmbientColor(uint32_t argb) {
    if (Dev() == nullptr) return 0;
    D3D9FlushBeforeStateChange();
    // Stored as red, green, blue, alpha, although the packed colour has alpha in its top byte.
    D3D9State.Ambient[0] = ((argb >> 16) & 0xFF) / 255.0f;
    D3D9State.Ambient[1] = ((argb >> 8) & 0xFF) / 255.0f;
    D3D9State.Ambient[2] = (argb & 0xFF) / 255.0f;
    D3D9State.Ambient[3] = (argb >> 24) / 255.0f;
    UpdateLightMaterialConstants();
    return Sent(Direct3DDevice9_SetRenderState(D3DRS_AMBIENT, argb));
}

int D3D9SetLightEnable(int index, int enable) {
    if (Dev() == nullptr) return 0;
    D3D9FlushBeforeStateChange();
    if (index >= 0 && index < 256) {
        D3D9State.LightEnable[index] = enable;
        // HighestLight limits the loop in UpdateLightMaterialConstants, so it has to rise with
        // each newly enabled higher index.
        if (enable && index > D3D9State.HighestLight) D3D9State.HighestLight = index;
        if (!enable && index == D3D9State.HighestLight) {
            // Finds the next enabled light below. With lights 0, 2 and 5 on, turning 5 off moves
            // the mark to 2; the search stops at 0 whether or not light 0 is on.
            int n = index;
            while (n > 0 && !D3D9State.LightEnable[n]) --n;
            D3D9State.HighestLight = n;
        }
        if (CurrentDrawState.ShadersAvailable && index < 4) {
            BOOL b = enable ? TRUE : FALSE;
            // Three booleans belong to each light: this one switches it on, and the next two,
            // written by D3D9SetLight, give its kind. Light 1 uses 7, 8 and 9.
            D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_BOOL, 0, 4 + 3 * index, &b, 1, 1);
        }
    }
    D3D9UpdateShaderSelectors();
    // An index outside the cache's 256 entries still reaches the device, but is not remembered.
    return Sent(Direct3DDevice9_LightEnable((DWORD)index, enable ? TRUE : FALSE));
}

int D3D9SetLight(int index, const D3DLIGHT9 *light) {
    if (Dev() == nullptr) return 0;
    D3D9FlushBeforeStateChange();
    // The cache and the device receive the light as given; only the shader constants below are
    // moved into view space.
    if (index >= 0 && index < 256) D3D9State.Lights[index] = *light;
    if (index >= 0 && index < 6) {
        // The view matrix is read at the time of the call. After a view change these rows keep the
        // old view space until the light is set again.
        const MAT4_F &v = CurrentDrawState.Settings.ViewF;
        const D3DVECTOR &p = light->Position, &d = light->Direction;
        // A position takes the matrix's translation row, a direction does not. With no rotation
        // and a translation of (0, 0, 10), the position (1, 2, 3) becomes (1, 2, 13), while the
        // direction stays the same.
        float px = p.x * v.m[0][0] + p.y * v.m[1][0] + p.z * v.m[2][0] + v.m[3][0];
        float py = p.x * v.m[0][1] + p.y * v.m[1][1] + p.z * v.m[2][1] + v.m[3][1];
        float pz = p.x * v.m[0][2] + p.y * v.m[1][2] + p.z * v.m[2][2] + v.m[3][2];
        float dx = d.x * v.m[0][0] + d.y * v.m[1][0] + d.z * v.m[2][0];
        float dy = d.x * v.m[0][1] + d.y * v.m[1][1] + d.z * v.m[2][1];
        float dz = d.x * v.m[0][2] + d.y * v.m[1][2] + d.z * v.m[2][2];
        // The ambient row holds light ambient x material ambient, as the material setter keeps it.
        const D3DCOLORVALUE &ma = D3D9State.Material.Ambient;
        // Phi and Theta are full cone angles, and the angle from the axis is what counts, hence
        // the halves.
        float cosPhi = std::cos(light->Phi / 2.0f), cosTheta = std::cos(light->Theta / 2.0f);
        // A cone without a soft edge: a scale that takes any angle inside it to full light.
        float spot = cosTheta - cosPhi != 0.0f ? 1.0f / (cosTheta - cosPhi) : 1e30f;
        // The row order is shared by the vertex and pixel constants, and
        // UpdateLightMaterialConstants overwrites the fifth row by number, so rows cannot be moved
        // here alone. The range is squared so that it can be compared with a squared distance.
        float regs[7][4] = {
            {px, py, pz, 1.0f},
            {dx, dy, dz, 0.0f},
            {light->Diffuse.r, light->Diffuse.g, light->Diffuse.b, light->Diffuse.a},
            {light->Specular.r, light->Specular.g, light->Specular.b, light->Specular.a},
            {light->Ambient.r * ma.r, light->Ambient.g * ma.g, light->Ambient.b * ma.b,
             light->Ambient.a * ma.a},
            {light->Range * light->Range, light->Falloff, light->Attenuation0,
             light->Attenuation1},
            {light->Attenuation2, cosPhi, spot, 0.0f},
        };
        if (index < 4) {
            // Four lights of seven registers fill vertex registers 14 to 41. The pixel shader's
            // short block takes rows 2 to 4 only: diffuse, specular and ambient.
            D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_FLOAT, 0, 14 + 7 * index, regs, 7, 1);
            D3D9SetShaderConstants(&D3D9Constants, D3D9_PS_FLOAT, 0, 9 + 3 * index, regs[2], 3,
                                   1);
            // A point light gives true, false; a spot light true, true; a directional light false,
            // false.
            BOOL kinds[2] = {light->Type == D3DLIGHT_POINT || light->Type == D3DLIGHT_SPOT,
                             light->Type == D3DLIGHT_SPOT};
            D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_BOOL, 0, 5 + 3 * index, kinds, 2, 1);
        }
        // The full rows for six lights occupy pixel registers 32 to 73.
        D3D9SetShaderConstants(&D3D9Constants, D3D9_PS_FLOAT, 0, 32 + 7 * index, regs, 7, 1);
    }
    D3D9UpdateShaderSelectors();
    return Sent(Direct3DDevice9_SetLight((DWORD)index, light));
}

int D3D9SetMaterial(const D3DMATERIAL9 *material) {
    if (Dev() == nullptr) return 0;
    // Compares the bytes of the structure, so it asks for identical bits rather than equal
    // numbers.
    if (Unchanged(std::memcmp(&D3D9State.Material, material, sizeof(*material)) == 0)) return 0;
    FlushUnlessForced();
    // Stored before UpdateLightMaterialConstants, which takes ambient and emissive from the cache.
    // Those two have no row of their own in the constants below; they reach the shaders as
    // products with the lights' and the global ambient.
    D3D9State.Material = *material;
    const D3DCOLORVALUE &d = material->Diffuse, &s = material->Specular;
    float regs[3][4] = {{d.r, d.g, d.b, d.a}, {s.r, s.g, s.b, s.a}, {material->Power, 0, 0, 0}};
    D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_FLOAT, 0, 11, regs, 3, 1);
    D3D9SetShaderConstants(&D3D9Constants, D3D9_PS_FLOAT, 0, 2, regs, 3, 1);
    UpdateLightMaterialConstants();
    return FAILED(Direct3DDevice9_SetMaterial(material)) ? -1 : 0;
}

int D3D9SetLightingEnable(int enable) {
    if (Dev() == nullptr) return 0;
    if (Unchanged(D3D9State.LightingEnable == enable)) return 0;
    D3D9State.LightingEnable = enable;
    D3D9Draw.StateChanged = 1;
    D3D9UpdateShaderSelectors();
    return FAILED(Direct3DDevice9_SetRenderState(D3DRS_LIGHTING, (DWORD)enable)) ? -1 : 0;
}

// ---------------------------------------------------------------- samplers

int D3D9SetSampleMode(int mode) {
    if (Dev() == nullptr) return -1;
    // Columns are magnification, minification and mip filter. Mode 2 keeps linear magnification
    // and uses anisotropic filtering for minification alone.
    static const DWORD Filters[3][3] = {
        {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
        {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
        {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
    };
    if (mode < 0 || mode > 2) return -1;
    if (Unchanged(D3D9State.SampleMode == mode)) return 0;
    FlushUnlessForced();
    int result = 0;
    for (int s = 0; s < 16; ++s)
        result |= SendSamplerFilters(s, Filters[mode][0], Filters[mode][1], Filters[mode][2]);
    D3D9State.SampleMode = mode;
    D3D9Draw.StateChanged = 1;
    return result;
}

int D3D9SetSamplerFilter(int sampler, int which, int filter) {
    if (Dev() == nullptr || sampler < 0 || sampler > 15) return 0;
    // The numbers 16, 17 and 18 choose the magnification, minification and mip filter; any other
    // value is ignored and returns 0.
    int *cache = which == 16 ? D3D9State.MagFilter
                 : which == 17 ? D3D9State.MinFilter
                 : which == 18 ? D3D9State.MipFilter
                               : nullptr;
    if (cache == nullptr) return 0;
    // 3 is not a mode D3D9SetSampleMode accepts. It marks the filters as individually set, so a
    // later call with 0, 1 or 2 is not skipped as unchanged.
    D3D9State.SampleMode = 3;
    D3D9Draw.StateChanged = 1;
    if (cache[sampler] == filter) return 0;
    D3DSAMPLERSTATETYPE type =
        which == 16 ? D3DSAMP_MAGFILTER : which == 17 ? D3DSAMP_MINFILTER : D3DSAMP_MIPFILTER;
    cache[sampler] = filter;
    return FAILED(Direct3DDevice9_SetSamplerState(sampler, type, filter)) ? -1 : 0;
}

int D3D9SetMaxAnisotropy(int value, int sampler) {
    if (Dev() == nullptr || sampler > 15) return 0;
    if (sampler >= 0) {
        if (Unchanged(D3D9State.Anisotropy[sampler] == value)) return 0;
        D3D9State.Anisotropy[sampler] = value;
        // The samplers may now differ, and -1 makes sure the next call for all of them is not
        // taken as unchanged, since that path never stores less than 1.
        D3D9State.AllAnisotropy = -1;
        return FAILED(Direct3DDevice9_SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, value))
                   ? -1
                   : 0;
    }
    if (value < 1) value = 1;
    if (Unchanged(D3D9State.AllAnisotropy == value)) return 0;
    D3D9FlushBeforeStateChange();
    // Covers at least four samplers and at most sixteen: 2 stages in use still update four, 6
    // update six.
    int count = D3D9State.StagesInUse > 4 ? D3D9State.StagesInUse : 4;
    for (int s = 0; s < count && s < 16; ++s) {
        if (!D3D9Draw.Force && D3D9State.Anisotropy[s] == value) continue;
        Direct3DDevice9_SetSamplerState(s, D3DSAMP_MAXANISOTROPY, value);
        D3D9State.Anisotropy[s] = value;
    }
    D3D9State.AllAnisotropy = value;
    return 0;
}

int D3D9SetTextureAddressU(int mode, int sampler) {
    return SetAddressAxis(D3D9State.AddressU, D3DSAMP_ADDRESSU, mode, sampler);
}

int D3D9SetTextureAddressV(int mode, int sampler) {
    return SetAddressAxis(D3D9State.AddressV, D3DSAMP_ADDRESSV, mode, sampler);
}

int D3D9SetTextureAddressW(int mode, int sampler) {
    return SetAddressAxis(D3D9State.AddressW, D3DSAMP_ADDRESSW, mode, sampler);
}

// All three axes are set whatever happens to the first, and the result reported is that of U.
int D3D9SetTextureAddress(int mode, int sampler) {
    int result = D3D9SetTextureAddressU(mode, sampler);
    D3D9SetTextureAddressV(mode, sampler);
    D3D9SetTextureAddressW(mode, sampler);
    return result;
}

// A negative stage addresses stages 0 to 3 together. For a single stage, switching off a transform
// that is already off returns before anything queued is drawn.
int D3D9SetTextureTransform(int use, const MAT4_F *matrix, int stage) {
    if (Dev() == nullptr) return 0;
    int first = stage < 0 ? 0 : stage, last = stage < 0 ? 3 : stage;
    if (stage >= 0 && (stage >= D3D9Device.TextureStageCount ||
                       (!D3D9State.TextureTransformUse[stage] && !use)))
        return 0;
    D3D9FlushBeforeStateChange();
    for (int s = first; s <= last; ++s) {
        if (use == 1) {
            // The flag is sent again only when the stage was off or all stages are addressed; a
            // new matrix on an active stage needs just the transform call.
            if (stage < 0 || !D3D9State.TextureTransformUse[s])
                Direct3DDevice9_SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                     D3DTTFF_COUNT3);
            // A null matrix enables the transform with whatever matrix the stage already has.
            if (matrix != nullptr) {
                Direct3DDevice9_SetTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + s),
                                             reinterpret_cast<const D3DMATRIX *>(matrix));
                D3D9State.TextureTransform[s] = *matrix;
            }
        } else {
            Direct3DDevice9_SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                 D3DTTFF_DISABLE);
        }
        D3D9State.TextureTransformUse[s] = use == 1;
    }
    return 0;
}

// ---------------------------------------------------------------- targets and viewport

int D3D9SetRenderTarget(IDirect3DSurface9 *surface, int index) {
    if (Dev() == nullptr || index < 0 || index > 7) return -1;
    if (Unchanged(D3D9State.RenderTargets[index] == surface)) return 0;
    D3D9FlushBeforeStateChange();
    // The scene is closed before the target is switched, after the queued draws have gone to the
    // old target.
    D3D9EndScene();
    HRESULT hr = Direct3DDevice9_SetRenderTarget(index, surface);
    D3D9State.RenderTargets[index] = surface;
    // Direct3D resets the viewport to the whole surface when target 0 changes. Setting the same
    // rectangle here keeps the cached viewport in line with the device.
    if (index == 0 && surface != nullptr) {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(Direct3DSurface9_GetDesc(surface, &desc)))
            D3D9SetViewportRect(0, 0, (int)desc.Width, (int)desc.Height);
    }
    return FAILED(hr) ? -1 : 0;
}

int D3D9SetViewport(const D3DVIEWPORT9 *viewport) {
    if (Dev() == nullptr) return -1;
    const D3DVIEWPORT9 &c = D3D9State.Viewport;
    // Only the rectangle is compared, so a viewport that differs just in MinZ or MaxZ is treated
    // as unchanged.
    int same = c.X == viewport->X && c.Y == viewport->Y && c.Width == viewport->Width &&
               c.Height == viewport->Height;
    if (Unchanged(same)) return 0;
    FlushUnlessForced();
    D3D9EndScene();
    HRESULT hr = Direct3DDevice9_SetViewport(viewport);
    if (FAILED(hr)) {
        LogFormatUtf16(L"ビューポートのセットに失敗しました ErrorCode %x\n", (unsigned)hr);
        return -1;
    }
    // Stored only after success, so a rejected viewport is tried again at the next call.
    D3D9State.Viewport = *viewport;
    return 0;
}

int D3D9SetViewportRect(int left, int top, int right, int bottom) {
    // Right and bottom are exclusive edges: left 10 and right 110 make a width of 100. The depth
    // range is always 0 to 1.
    D3DVIEWPORT9 v = {(DWORD)left, (DWORD)top, (DWORD)(right - left), (DWORD)(bottom - top), 0.0f,
                      1.0f};
    return D3D9SetViewport(&v);
}

int D3D9SetScissorRect(const RECT *rect) {
    if (Dev() == nullptr) return -1;
    if (Unchanged(std::memcmp(&D3D9State.Scissor, rect, sizeof(RECT)) == 0)) return 0;
    FlushUnlessForced();
    D3D9State.Scissor = *rect;
    return FAILED(Direct3DDevice9_SetScissorRect(rect)) ? -1 : 0;
}

// ---------------------------------------------------------------- vertex input and shaders

int D3D9SetFVF(DWORD fvf) {
    if (Dev() == nullptr) return -1;
    // A vertex declaration and an FVF code replace each other on the device. The declaration is
    // dropped first and the cached code zeroed, so that the comparison below does not skip a code
    // the device no longer uses.
    if (D3D9State.VertexDeclaration != nullptr || D3D9Draw.Force) {
        Direct3DDevice9_SetVertexDeclaration(nullptr);
        D3D9State.VertexDeclaration = nullptr;
        D3D9State.Fvf = 0;
        D3D9Draw.StateChanged = 1;
    }
    if (fvf == D3D9State.Fvf && !D3D9Draw.Force) return 0;
    // A code of 0 is sent only under Force; otherwise the call ends with the cache as it is.
    if (fvf != 0 || D3D9Draw.Force) {
        if (FAILED(Direct3DDevice9_SetFVF(fvf))) return -1;
        D3D9State.Fvf = fvf;
    }
    return 0;
}

// Queued vertices are not drawn here, so a caller with a pending batch flushes first, as
// D3D9SetupShaderDrawState does. The flag is stored only together with a new shader; it lets
// D3D9ClearVertexShader(1) leave this shader bound.
int D3D9SetVertexShader(IDirect3DVertexShader9 *shader, int flag) {
    if (Unchanged(D3D9State.VertexShader == shader)) return 0;
    if (Dev() == nullptr) return -1;
    D3D9State.VertexShader = shader;
    D3D9State.VertexShaderFlag = flag;
    D3D9Draw.StateChanged = 1;
    return FAILED(Direct3DDevice9_SetVertexShader(shader)) ? -1 : 0;
}

int D3D9SetPixelShader(IDirect3DPixelShader9 *shader, int isBase) {
    if (Unchanged(D3D9State.PixelShader == shader)) return 0;
    if (Dev() == nullptr) return -1;
    D3D9State.PixelShader = shader;
    D3D9State.BasePixelShader = isBase;
    // Switching between base shaders does not ask for a new draw set-up; binding any other shader
    // does.
    if (!isBase) D3D9Draw.StateChanged = 1;
    return FAILED(Direct3DDevice9_SetPixelShader(shader)) ? -1 : 0;
}

// With keepFlagged 0 the shader goes in any case; with 1 a flagged shader stays. The declaration
// goes along with the shader, and the cached FVF is zeroed so that the next D3D9SetFVF sends its
// code.
int D3D9ClearVertexShader(int keepFlagged) {
    if (Dev() == nullptr) return -1;
    if (!D3D9Draw.Force && D3D9State.VertexShaderFlag && keepFlagged) return 0;
    if (!D3D9Draw.Force && D3D9State.VertexShader == nullptr &&
        D3D9State.VertexDeclaration == nullptr)
        return 0;
    if (D3D9State.VertexShader != nullptr || D3D9Draw.Force)
        Direct3DDevice9_SetVertexShader(nullptr);
    if (D3D9State.VertexDeclaration != nullptr || D3D9Draw.Force)
        Direct3DDevice9_SetVertexDeclaration(nullptr);
    D3D9State.VertexShader = nullptr;
    D3D9State.VertexDeclaration = nullptr;
    D3D9State.VertexShaderFlag = 0;
    D3D9State.Fvf = 0;
    D3D9Draw.StateChanged = 1;
    return 0;
}

// The same scheme as for vertex shaders: a non-zero argument spares a bound base shader, and 0
// removes whatever is bound.
int D3D9ClearPixelShader(int keepBaseShader) {
    if (Dev() == nullptr) return -1;
    if (!D3D9Draw.Force && D3D9State.BasePixelShader && keepBaseShader) return 0;
    if (!D3D9Draw.Force && D3D9State.PixelShader == nullptr) return 0;
    Direct3DDevice9_SetPixelShader(nullptr);
    D3D9State.PixelShader = nullptr;
    D3D9State.BasePixelShader = 0;
    D3D9Draw.StateChanged = 1;
    return 0;
}

int D3D9SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride) {
    if (Unchanged(D3D9State.StreamBuffer == buffer && D3D9State.StreamStride == stride)) return 0;
    if (Dev() == nullptr) return -1;
    D3D9State.StreamBuffer = buffer;
    D3D9State.StreamStride = stride;
    // A null buffer is only noted in the cache. The device keeps its old stream, and the next real
    // buffer compares as different and is sent.
    if (buffer == nullptr) return 0;
    return FAILED(Direct3DDevice9_SetStreamSource(0, buffer, 0, stride)) ? -1 : 0;
}

int D3D9SetIndexBuffer(IDirect3DIndexBuffer9 *buffer) {
    if (Unchanged(D3D9State.IndexBuffer == buffer)) return 0;
    if (Dev() == nullptr) return -1;
    D3D9State.IndexBuffer = buffer;
    if (buffer == nullptr) return 0;
    return FAILED(Direct3DDevice9_SetIndices(buffer)) ? -1 : 0;
}

int D3D9SetDefaultTexCoordIndices() {
    if (Dev() == nullptr) return 0;
    for (int i = 0; i < D3D9Device.TextureStageCount && i < 16; ++i) {
        // Gives each stage its own coordinate set, up to the device's stage count and the sixteen
        // entries of the cache.
        if (!D3D9Draw.Force && D3D9State.TexCoordIndex[i] == i) continue;
        Direct3DDevice9_SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i);
        D3D9State.TexCoordIndex[i] = i;
    }
    return 0;
}

// ---------------------------------------------------------------- matrices

int D3D9SetViewMatrix(const MAT4_F *matrix) {
    if (Dev() == nullptr) return 0;
    Direct3DDevice9_SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX *>(matrix));
    TransposedMatrixConstants(6, matrix);
    return 0;
}

int D3D9ApplyWorldMatrix(const MAT4_F *world) {
    if (Dev() == nullptr) return 0;
    Direct3DDevice9_SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX *>(world));
    // The world matrix takes vertex registers 94 to 97.
    TransposedMatrixConstants(94, world);
    return 0;
}

// ---------------------------------------------------------------- whole-state passes

int D3D9ResetBaseState() {
    if (Dev() == nullptr) return -1;
    FlushUnlessForced();
    for (int s = 0; s < 4; ++s) {
        Direct3DDevice9_SetSamplerState(s, D3DSAMP_ADDRESSU, D3D9State.AddressU[s]);
        Direct3DDevice9_SetSamplerState(s, D3DSAMP_ADDRESSV, D3D9State.AddressV[s]);
    }
    static const int CoordIndex[4] = {0, 1, 1, 0};
    for (int s = 0; s < 4; ++s) {
        Direct3DDevice9_SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, CoordIndex[s]);
        // Both caches record the index, because the sampler stage and the blend description each
        // keep a copy that is compared later.
        D3D9State.TexCoordIndex[s] = CoordIndex[s];
        D3D9State.Blend.Stages[s].TexCoordIndex = CoordIndex[s];
    }
    // The result argument of a stage may be set only on devices that report this capability.
    if (D3D9Device.Caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) {
        for (int s = 0; s < 4; ++s) {
            Direct3DDevice9_SetTextureStageState(s, D3DTSS_RESULTARG, D3DTA_CURRENT);
            D3D9State.Blend.Stages[s].ResultTemp = 0;
        }
    }
    Direct3DDevice9_SetRenderState(D3DRS_SHADEMODE, D3D9State.ShadeMode);
    Direct3DDevice9_SetRenderState(D3DRS_LIGHTING, D3D9State.LightingEnable);
    // Sent past the cache, which keeps its own cull mode; D3D9ResendCachedState sends that one
    // afterwards.
    Direct3DDevice9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Direct3DDevice9_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    Direct3DDevice9_SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    D3D9SetEngineFloat4(D3D9_VS_FLOAT, 0, 0.0f, 1.0f, 0.0f, 0.0f);
    D3D9SetEngineFloat4(D3D9_PS_FLOAT, 0, 0.0f, 0.5f, 1.0f, 2.0f);
    D3D9ClearVertexShader(0);
    D3D9ClearPixelShader(0);
    // Null entries make the next vertex and index buffers go to the device, whatever was bound
    // before.
    D3D9State.StreamBuffer = nullptr;
    D3D9State.StreamStride = 0;
    D3D9State.IndexBuffer = nullptr;
    return 0;
}

int D3D9ResendCachedState() {
    // The old value is restored at the end, because D3D9ApplyInitialDeviceState calls this with
    // Force already set and must not lose it.
    int force = D3D9Draw.Force;
    D3D9Draw.Force = 1;
    D3D9Draw.StateChanged = 1;
    if (Dev() != nullptr) {
        int fog = D3D9State.FogEnable;
        D3D9SetFogEnable(fog);
        // A copy is passed because the setter writes to the cache entry its argument would
        // otherwise point to.
        D3DVIEWPORT9 viewport = D3D9State.Viewport;
        D3D9SetViewport(&viewport);
        RECT scissor = D3D9State.Scissor;
        D3D9SetScissorRect(&scissor);
        D3D9SetDrawTexture(D3D9Draw.DrawTexture);
        // Comes before the blend, cull and shade calls: it overwrites texture-coordinate indices
        // and the cull mode, which those calls then settle.
        D3D9ResetBaseState();
        D3D9SetSampleMode(D3D9State.SampleMode);
        D3D9BuildBlendState(nullptr, 0, 1, 0);
        D3D9BuildBlendState(nullptr, 0, 1, 1);
        D3D9SetZEnable(D3D9State.ZEnable);
        D3D9SetZWriteEnable(D3D9State.ZWriteEnable);
        D3D9SetZFunc(D3D9State.ZFunc);
        D3D9SetDepthBias(D3D9State.DepthBias);
        D3D9SetFillMode(D3D9State.FillMode);
        D3D9SetCullMode(D3D9State.CullMode);
        D3D9SetShadeMode(D3D9State.ShadeMode);
        D3DMATERIAL9 material = D3D9State.Material;
        D3D9SetMaterial(&material);
        D3D9SetSpecularEnable(D3D9State.SpecularEnable);
        D3D9SetDiffuseMaterialSource(D3D9State.DiffuseFromVertex);
        D3D9SetSpecularMaterialSource(D3D9State.SpecularFromVertex);
        D3D9ResendShaderConstants();
    }
    D3D9Draw.Force = force;
    return 0;
}

int D3D9ApplyInitialDeviceState() {
    if (Dev() == nullptr) return -1;
    Direct3DDevice9_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    // Stays set until the end of the function, so that the setters send values equal to the cached
    // ones; a new device does not hold them yet.
    D3D9Draw.Force = 1;
    D3D9Draw.StateChanged = 1;
    D3D9Draw.DrawTexture = nullptr;
    // Drops vertices queued earlier instead of drawing them with a half-built state.
    D3D9Batch.Count = 0;
    D3D9SetDrawBlendMode(D3D9Draw.BlendMode, D3D9Draw.TextureAlphaTested,
                         D3D9Draw.TextureAlphaBlended);
    D3D9SetDrawAlphaTest(D3D9Draw.AlphaTestFunc, D3D9Draw.AlphaTestRef);
    D3D9SetCullMode(D3D9State.CullMode);
    int sampleMode = D3D9State.SampleMode;
    D3D9SetSampleMode(sampleMode);
    D3D9SetShadeMode(D3D9State.ShadeMode);
    D3D9SetMaxAnisotropy(D3D9State.AllAnisotropy, -1);
    for (int s = 0; s < 8; ++s) {
        Direct3DDevice9_SetSamplerState(s, D3DSAMP_ADDRESSU, D3D9State.AddressU[s]);
        Direct3DDevice9_SetSamplerState(s, D3DSAMP_ADDRESSV, D3D9State.AddressV[s]);
        Direct3DDevice9_SetSamplerState(s, D3DSAMP_ADDRESSW, D3D9State.AddressW[s]);
    }
    D3D9SetFogEnable(D3D9State.FogEnable);
    D3D9SetFogVertexMode(D3D9State.FogVertexMode);
    D3D9SetFogColor(D3D9State.FogColor);
    D3D9SetFogStartEnd(D3D9State.FogStart, D3D9State.FogEnd);
    D3D9SetFogDensity(D3D9State.FogDensity);
    // These states are sent directly because their cached values are already right; the later
    // D3D9ResendCachedState sends them once more through the setters.
    Direct3DDevice9_SetRenderState(D3DRS_ZENABLE, D3D9State.ZEnable == 1);
    Direct3DDevice9_SetRenderState(D3DRS_ZWRITEENABLE, D3D9State.ZWriteEnable);
    Direct3DDevice9_SetRenderState(D3DRS_ZFUNC, D3D9State.ZFunc);
    Direct3DDevice9_SetRenderState(D3DRS_DEPTHBIAS, D3D9State.DepthBias);
    Direct3DDevice9_SetRenderState(D3DRS_FILLMODE, D3D9State.FillMode);
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // All four matrices are copied before the first setter runs, so no setter can alter one that
    // is still to be sent.
    MAT4_D world = s.World, view = s.View, projection = s.Projection, viewport = s.CameraViewport;
    SetWorldMatrixD(&world);
    SetViewMatrixD(&view);
    SetProjectionMatrixD(&projection);
    SetViewportMatrixD(&viewport);
    D3DMATERIAL9 material = D3D9State.Material;
    // The material goes before the lights, because D3D9SetLight multiplies each light's ambient by
    // the cached material ambient.
    D3D9SetMaterial(&material);
    Direct3DDevice9_SetRenderState(D3DRS_SPECULARENABLE, D3D9State.SpecularEnable);
    D3D9SetDiffuseMaterialSource(D3D9State.DiffuseFromVertex);
    D3D9SetSpecularMaterialSource(D3D9State.SpecularFromVertex);
    const float *a = D3D9State.Ambient;
    // Packs the cached red, green, blue and alpha floats back into the ARGB order that
    // D3D9SetAmbientColor takes apart again.
    D3D9SetAmbientColor(((uint32_t)(a[3] * 255) << 24) | ((uint32_t)(a[0] * 255) << 16) |
                        ((uint32_t)(a[1] * 255) << 8) | (uint32_t)(a[2] * 255));
    D3D9UpdateShaderSelectors();
    Direct3DDevice9_SetRenderState(D3DRS_LIGHTING, D3D9State.LightingEnable);
    for (int n = 0; n < 256; ++n) {
        // Direct3D light types start at 1, so 0 marks a slot that was never filled.
        if (D3D9State.Lights[n].Type == 0) continue;
        D3DLIGHT9 light = D3D9State.Lights[n];
        D3D9SetLight(n, &light);
        // Sent for disabled lights too, so that the device and the shader booleans learn that they
        // are off.
        D3D9SetLightEnable(n, D3D9State.LightEnable[n]);
    }
    const RECT &area = s.DrawArea;
    D3D9SetViewportRect(area.left, area.top, area.right, area.bottom);
    D3D9SetScissorRect(&area);
    // Covers all stages; D3D9ResendCachedState below then rewrites the first four as 0, 1, 1, 0
    // through D3D9ResetBaseState.
    for (int i = 0; i < D3D9Device.TextureStageCount && i < 16; ++i) {
        Direct3DDevice9_SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i);
        D3D9State.TexCoordIndex[i] = i;
    }
    D3D9BuildBlendState(nullptr, 0, 1, 0);
    D3D9BuildBlendState(nullptr, 0, 1, 1);
    D3D9ResendCachedState();
    // From here on the cache matches what was sent, and setters may skip unchanged values again.
    D3D9Draw.Force = 0;
    return 0;
}

}  // namespace Ruvio
