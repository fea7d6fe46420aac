// 3D models on Direct3D 9 without shaders: software toon lighting, the fixed-function texture
// stages of a model draw and the fixed-function outline.
#include "RvModelD3D9Toon.h"

#include "RvCLib.h"
#include "RvMemory.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

namespace {

// Lights the vertices of a triangle list on the CPU and describes the texture stages that turn the
// result into a toon-shaded draw without shaders. GetD3D9ToonLighting snapshots the lights,
// material and view; ComputeD3D9ToonVertexLighting reads that snapshot for each vertex and writes
// two colours plus lookup coordinates into the list's vertex copy. The stage builder then samples
// the gradation and sphere textures at those coordinates, so the set numbers used on both sides
// must agree. The outline code reads positions and normals from the same copy, which therefore has
// to exist before lighting or outlining can do anything.
const int KEEP = -1;
const char *const SourceFile = "RvModelD3D9";

// ---------------------------------------------------------------- small vector helpers

VEC3_F Times(const VEC3_F &v, const MAT4_F &m, bool translate) {
    // Row vector times matrix, with the translation in row 3. Pass translate as false for normals
    // and directions, which must turn with the matrix but not move.
    VEC3_F out;
    out.x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + (translate ? m.m[3][0] : 0.0f);
    out.y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + (translate ? m.m[3][1] : 0.0f);
    out.z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + (translate ? m.m[3][2] : 0.0f);
    return out;
}

float Dot(const VEC3_F &a, const VEC3_F &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

VEC3_F Scaled(const VEC3_F &v, float s) { return {v.x * s, v.y * s, v.z * s}; }

float Largest(const float *c) { return c[0] > c[1] ? (c[0] > c[2] ? c[0] : c[2]) : (c[1] > c[2] ? c[1] : c[2]); }

// Truncates rather than rounds, so 0.5 becomes 127. Results below 0 or above 255 are clamped
// instead of wrapping around in the byte.
unsigned char ColourByte(float value) {
    int byte = (int)(value * 255.0f);
    return (unsigned char)(byte < 0 ? 0 : byte > 255 ? 255 : byte);
}

// Takes a value already on the 0 to 255 scale. The range is tested before the conversion to int,
// and the negated comparison also turns NaN into 0.
unsigned char TruncatedByte(float value) {
    if (!(value > 0.0f)) return 0;
    return (unsigned char)(value >= 255.0f ? 255 : (int)value);
}

// ---------------------------------------------------------------- the lighting of one vertex

struct TOON_SUMS {
    // Unclamped sums over the lights. Toon type 1 fills total and leaves ambient at zero, type 2
    // does the reverse; specular and intensity are filled for both.
    float diffuse[3], ambient[3], specular[3], total[3];
    float intensity;
};

// Direction from the light towards the vertex, attenuation and spot factor of one light.
void LightGeometry(const D3D9_TOON_LIGHT &light, const VEC3_F &p, VEC3_F *l, float *attenuation, float *spot) {
    *attenuation = *spot = 1.0f;
    // A directional light has no position, so attenuation and spot stay at 1. Its direction is
    // used as given, without normalizing, so its length scales the diffuse factor.
    if (light.type == 3) {
        *l = light.direction;
        return;
    }
    VEC3_F v = {light.position.x - p.x, light.position.y - p.y, light.position.z - p.z};
    // A vertex exactly at the light gets a zero direction instead of a division by zero, and so
    // receives no diffuse light from it.
    float distance = GetVec3FLength(v);
    *l = distance > 0.0f ? Scaled(v, -1.0f / distance) : VEC3_F{0, 0, 0};
    // With coefficients 1, 0 and 0.01 at distance 10 the divisor is 2 and the light arrives at
    // half strength. A divisor of zero or less means no attenuation.
    float divisor = light.attenuation[0] + light.attenuation[1] * distance + light.attenuation[2] * distance * distance;
    *attenuation = divisor > 0.0f ? 1.0f / divisor : 1.0f;
    if (light.type != 2) return;
    // The cosine of the angle between the ray and the spot axis, so a larger value is nearer the
    // axis. Outside the outer cone the factor is 0, inside the inner cone 1, and linear between:
    // with cosHalfPhi 0.5, cosHalfTheta 0.9 and rho 0.7 it is 0.2 / 0.4 = 0.5. The middle test
    // also takes cones of equal or inverted size, which keeps the last division away from a zero
    // divisor.
    float rho = Dot(*l, light.direction);
    if (rho < light.cosHalfPhi) *spot = 0.0f;
    else if (rho > light.cosHalfTheta || light.cosHalfTheta <= light.cosHalfPhi) *spot = 1.0f;
    else *spot = (rho - light.cosHalfPhi) / (light.cosHalfTheta - light.cosHalfPhi);
}

// The specular factor of a light in view space (half vector between the eye and the light). A
// surface facing away from the half vector gets none, whatever the power.
float SpecularFactor(const VEC3_F &p, const VEC3_F &n, const VEC3_F &l, const D3D9_TOON_LIGHTING &in) {
    VEC3_F pv = Times(p, in.view, true), nv = Times(n, in.view, false), lv = Times(l, in.view, false);
    // The eye sits at the origin of view space, so the negated position points from the vertex to
    // the eye.
    VEC3_F eye = NormalizeVec3F(Scaled(pv, -1.0f));
    // lv runs from the light to the vertex; subtracting it therefore adds the direction towards
    // the light.
    VEC3_F half = NormalizeVec3F({eye.x - lv.x, eye.y - lv.y, eye.z - lv.z});
    float cosine = Dot(half, nv);
    if (!(cosine > 0.0f)) return 0.0f;
    float k = PowF(cosine, in.power);
    return k > 0.0f ? k : 0.0f;
}

// Adds up all lights for one vertex, with p, n and the light data in world space. The two toon
// types split the work differently: type 1 bakes angle and distance into its colour sums, while
// type 2 keeps plain light colours and carries the shading in intensity alone.
TOON_SUMS SumLights(const VEC3_F &p, const VEC3_F &n, const D3D9_TOON_LIGHTING &in) {
    TOON_SUMS sums = {};
    for (int i = 0; i < in.lightCount; i++) {
        const D3D9_TOON_LIGHT &light = in.lights[i];
        VEC3_F l;
        float a, s;
        LightGeometry(light, p, &l, &a, &s);
        // l points away from the light, so the sign is flipped to make a surface facing the light
        // positive. Surfaces facing away are cut to 0 below; otherwise they would take light away
        // from the other lights' sums.
        float d = -Dot(l, n);
        if (d < 0.0f) d = 0.0f;
        float k = SpecularFactor(p, n, l, in);
        for (int c = 0; c < 3; c++) {
            if (in.toonType == 1) {
                sums.diffuse[c] += light.diffuse[c] * d * a * s;
                sums.total[c] += (light.diffuse[c] * d + light.ambient[c]) * a * s;
            } else {
                // No angle, attenuation or spot factor here: these reach a type 2 vertex through
                // intensity, which picks the shade from the gradation texture. Applying them here
                // as well would darken the vertex twice.
                sums.diffuse[c] += light.diffuse[c];
                sums.ambient[c] += light.ambient[c];
            }
            sums.specular[c] += light.specular[c] * k * a * s;
        }
        sums.intensity += d * a * s;
    }
    return sums;
}

// Colour bytes in memory order blue, green, red, alpha.
struct COLOUR_BYTES {
    // Four bytes without padding, so the struct can be copied whole into one float-sized slot of
    // the vertex record. Read as a little-endian 32-bit value it is ARGB.
    unsigned char b, g, r, a;
};

// In floats, a record holds the position at 0, the normal at 3, the diffuse colour at 6, the
// specular colour at 7, and then four floats per coordinate set. Set 1 therefore starts at 12 and
// set 2 at 16; only the first two floats of a set are written.
void WriteCoordinates(float *record, int set, float u, float v) {
    record[8 + set * 4] = u;
    record[8 + set * 4 + 1] = v;
}

void WriteToonType1(float *record, const TOON_SUMS &sums, const float *global, COLOUR_BYTES diffuse, COLOUR_BYTES specular) {
    float total[3], hue[3], specularHue[3];
    for (int c = 0; c < 3; c++) total[c] = sums.total[c] + global[c];
    // An unlit vertex has zero sums, for which the hue is white. It keeps its material colour, and
    // its darkness comes from the low coordinate.
    NormalizeColorToMaxOne(sums.diffuse[0], sums.diffuse[1], sums.diffuse[2], &hue[0], &hue[1], &hue[2]);
    NormalizeColorToMaxOne(sums.specular[0], sums.specular[1], sums.specular[2], &specularHue[0], &specularHue[1], &specularHue[2]);
    COLOUR_BYTES out = {(unsigned char)(diffuse.b * hue[2]), (unsigned char)(diffuse.g * hue[1]), (unsigned char)(diffuse.r * hue[0]), diffuse.a};
    COLOUR_BYTES spec = {(unsigned char)(specular.b * specularHue[2]), (unsigned char)(specular.g * specularHue[1]),
                         (unsigned char)(specular.r * specularHue[0]), specular.a};
    std::memcpy(record + 6, &out, 4);
    std::memcpy(record + 7, &spec, 4);
    // The brightest channel decides the position on the ramp. It may exceed 1 with several lights,
    // which the clamped samplers of the toon stages hold at the ramp's last texel.
    float lit = Largest(total), shine = Largest(sums.specular);
    WriteCoordinates(record, 1, lit, lit);
    WriteCoordinates(record, 2, shine, shine);
}

// Here the light colour goes straight into the vertex colours and the shade comes from intensity
// in set 1. For a material byte of 200, a diffuse sum of 0.5 and ambient terms adding up to 0.25,
// the channel is 100 + 63.75, stored as 163.
void WriteToonType2(float *record, const TOON_SUMS &sums, const float *global, COLOUR_BYTES diffuse, COLOUR_BYTES specular,
                    const VEC3_F *sphereNormal) {
    // Held in red, green, blue order so that one index serves these bytes and the light sums. The
    // order is reversed again when the colours are packed below.
    const unsigned char d[3] = {diffuse.r, diffuse.g, diffuse.b}, s[3] = {specular.r, specular.g, specular.b};
    unsigned char out[3], spec[3];
    for (int c = 0; c < 3; c++) {
        float value = d[c] * sums.diffuse[c] + (global[c] + sums.ambient[c]) * 255.0f;
        // The upper limit lies just under 255, so after truncation the brightest diffuse value is
        // 254.
        value = value < 0.0f ? 0.0f : value > 254.9999f ? 254.9999f : value;
        out[c] = (unsigned char)value;
        spec[c] = TruncatedByte(s[c] * (sums.specular[c] > 0.0f ? sums.specular[c] : 0.0f));
    }
    COLOUR_BYTES colour = {out[2], out[1], out[0], diffuse.a}, shine = {spec[2], spec[1], spec[0], specular.a};
    std::memcpy(record + 6, &colour, 4);
    std::memcpy(record + 7, &shine, 4);
    WriteCoordinates(record, 1, sums.intensity, sums.intensity);
    // Maps the view-space normal from -1..1 to 0..1 with V pointing down: a normal facing straight
    // up gives 0.5, 0. Without a sphere map the third set keeps what it held before.
    if (sphereNormal) WriteCoordinates(record, 2, sphereNormal->x * 0.5f + 0.5f, 0.5f - sphereNormal->y * 0.5f);
}

// ---------------------------------------------------------------- stages

D3D9_CUSTOM_BLEND_STAGE Stage(intptr_t texture, int coord, int colorArg1, int colorOp, int colorArg2, int alphaArg1, int alphaOp,
                              int alphaArg2) {
    // Zeroing first leaves the fields not set here, such as ResultTemp, at 0. A caller that wants
    // the temporary register sets it afterwards.
    D3D9_CUSTOM_BLEND_STAGE s = {};
    s.Texture = texture;
    s.TexCoordIndex = coord;
    s.ColorArg1 = (int16_t)colorArg1;
    s.ColorOp = (int16_t)colorOp;
    s.ColorArg2 = (int16_t)colorArg2;
    s.AlphaArg1 = (int16_t)alphaArg1;
    s.AlphaOp = (int16_t)alphaOp;
    s.AlphaArg2 = (int16_t)alphaArg2;
    return s;
}

// A stage that combines its texture with the current colour by op; KEEP leaves its operations as
// they stand.
D3D9_CUSTOM_BLEND_STAGE TextureOverCurrent(intptr_t texture, int coord, int op) {
    if (op == KEEP) return Stage(texture, coord, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP);
    // The alpha operation passes the current alpha through, so a toon or second texture changes
    // the colour but never the opacity built up so far.
    return Stage(texture, coord, D3DTA_TEXTURE, op, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT);
}

const MODEL_TEXTURE *TextureEntry(const MODEL_MESH *mesh, int index) {
    const MODEL_RECORD *model = mesh->frame->model;
    // Covers an instance without textures as well as an index of -1 or past the end. Callers must
    // be ready for null.
    if (!model->textures || !model->base || index < 0 || index >= model->base->textureCount) return nullptr;
    return &model->textures[index];
}

// The graph of a texture entry; white without an entry or a base texture.
int EntryGraph(const MODEL_TEXTURE *texture) {
    int graph = texture ? ModelTextureGraph(texture) : -1;
    // White stands in only where the entry or its base is missing. An entry that has a base but no
    // graph keeps its -1.
    return graph == -1 && (!texture || !texture->base) ? GetBasicModelTexture(0) : graph;
}

// The sphere texture; white (sphere mode 2) or black in place of a placeholder.
int SphereGraph(const MODEL_MESH *mesh) {
    const MODEL_MATERIAL &m = *mesh->material;
    return ModelSphereTextureGraph(TextureEntry(mesh, m.sphereMapTexture), GetBasicModelTexture(m.sphereMapMode == 2 ? 0 : 1));
}

// A gradation: a texture entry, or a built-in ramp for a negative index.
int GradationGraph(const MODEL_MESH *mesh, int index) {
    return index < 0 ? GetBuiltInModelTexture(index) : EntryGraph(TextureEntry(mesh, index));
}

void SetStageFilter(int stage, int filterMode) {
    // Mode 0 samples points, mode 2 uses anisotropic minification, and other values are linear.
    // The third filter is on for mode 2 only.
    int mag = filterMode == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    int min = filterMode == 0 ? D3DTEXF_POINT : filterMode == 2 ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
    D3D9SetSamplerFilter(stage, 16, mag);
    D3D9SetSamplerFilter(stage, 17, min);
    D3D9SetSamplerFilter(stage, 18, filterMode == 2 ? D3DTEXF_LINEAR : D3DTEXF_NONE);
}

void SetStageSampler(int stage, int addressU, int addressV, int filterMode) {
    D3D9SetTextureAddressU(addressU, stage);
    D3D9SetTextureAddressV(addressV, stage);
    D3D9SetTextureAddressW(D3DTADDRESS_CLAMP, stage);
    SetStageFilter(stage, filterMode);
}

void SetEntrySampler(int stage, const MODEL_TEXTURE *texture) {
    if (texture) SetStageSampler(stage, texture->addressU, texture->addressV, texture->filterMode);
    else SetStageSampler(stage, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, 1);
}

int SecondTextureOp(int blendKind) {
    switch (blendKind) {
    case 1: return D3DTOP_ADD;
    case 2: return D3DTOP_MODULATE;
    case 3: return D3DTOP_MODULATE2X;
    default: return D3DTOP_BLENDTEXTUREALPHA;
    }
}

// The factor stage: the blend parameter and opacity through the texture factor.
int AddFactorStage(D3D9_CUSTOM_BLEND_DESC &d, int n, int blendMode) {
    // An all-ones factor would change nothing, so the stage is saved. This makes d.TextureFactor
    // an input: it must be set before the stages are built.
    if (d.TextureFactor == 0xFFFFFFFFu) return n;
    // Mode 11 blends the colour towards the factor's colour by the factor's alpha, where full
    // alpha keeps the current colour. The other modes leave the colour alone and multiply the
    // alpha, which is how opacity is applied.
    if (blendMode == 11)
        d.Stages[n] = Stage(-1, 0, D3DTA_CURRENT, D3DTOP_BLENDFACTORALPHA, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT);
    else
        d.Stages[n] = Stage(-1, 0, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TFACTOR);
    return n + 1;
}

// The disabled stage ends the texture cascade and counts as a stage: with n = 2, stage 2 is the
// closing one and the count is 3.
int CloseStages(D3D9_CUSTOM_BLEND_DESC &d, int n) {
    d.Stages[n] = Stage(-1, 0, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_CURRENT);
    d.StageCount = n + 1;
    return d.StageCount;
}

// Stages 0-3 take the frame's texture transform, scaled by the first diffuse texture's U and V.
void SetStageTransforms(const MODEL_MESH *mesh) {
    const MODEL_FRAME *frame = mesh->frame;
    const MODEL_MATERIAL &m = *mesh->material;
    const MODEL_TEXTURE *first = m.diffuseTextureCount > 0 ? TextureEntry(mesh, m.firstDiffuseTexture) : nullptr;
    float scaleU = first ? first->scaleU : 1.0f, scaleV = first ? first->scaleV : 1.0f;
    // Scales within 0.0001 of 1 count as unscaled, so the frame's own on/off setting then decides
    // whether the transform is used.
    bool scaled = std::fabs(scaleU - 1.0f) > 0.0001f || std::fabs(scaleV - 1.0f) > 0.0001f;
    MAT4_F matrix;
    if (frame->textureTransformOn) matrix = frame->textureTransform;
    else MakeIdentityMat4F(&matrix);
    if (scaled) {
        matrix.m[0][0] *= scaleU;
        matrix.m[1][1] *= scaleV;
    }
    // A scale switches the transform on even if the frame has none; the matrix is then the
    // identity with only the scale on its diagonal.
    for (int stage = 0; stage < 4; stage++) SetTextureCoordTransform(scaled ? 1 : frame->textureTransformOn, &matrix, stage);
}

// A stage clamped in U, V and W with the filters of the texture entry it shows (linear for a
// built-in texture).
void SetClampedStageSampler(int stage, const MODEL_TEXTURE *entry) {
    // Clamping matters because light sums used as coordinates can pass 1; with wrapping, the
    // brightest vertices would start again at the dark end of the ramp.
    SetStageSampler(stage, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, entry ? entry->filterMode : 1);
}

// The toon stages after the diffuse texture; returns the next stage number.
int AddToonStages(const MODEL_MESH *mesh, int type, int tempRegister, D3D9_CUSTOM_BLEND_DESC &d, int n) {
    // Each sampler is set for stage n just before that stage is added, so the two must stay paired
    // when stages are inserted. Coordinate set 1 drives the diffuse gradation; set 2 drives the
    // sphere map for type 2 and the specular gradation for type 1.
    const MODEL_MATERIAL &m = *mesh->material;
    if (type == 2 && m.sphereMapTexture >= 0 && m.sphereMapMode != 3) {
        int op = m.sphereMapMode == 1 ? D3DTOP_ADD : m.sphereMapMode == 2 ? D3DTOP_MODULATE : KEEP;
        SetClampedStageSampler(n, TextureEntry(mesh, m.sphereMapTexture));
        d.Stages[n++] = TextureOverCurrent(SphereGraph(mesh), 2, op);
    }
    int diffuseOp = m.diffuseGradMode == 0 ? D3DTOP_BLENDTEXTUREALPHA : m.diffuseGradMode == 2 ? D3DTOP_MODULATE : KEEP;
    SetClampedStageSampler(n, m.diffuseGradTexture >= 0 ? TextureEntry(mesh, m.diffuseGradTexture) : nullptr);
    int diffuseStage = n;
    d.Stages[n++] = TextureOverCurrent(GradationGraph(mesh, m.diffuseGradTexture), 1, diffuseOp);
    if (type == 2) {
        // Type 2 has its specular colour fully worked out per vertex, so it is simply added and
        // needs no gradation texture.
        d.Stages[n++] = Stage(-1, KEEP, D3DTA_SPECULAR, D3DTOP_ADD, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT);
        return n;
    }
    int mode = m.specularGradMode;
    // Without the temporary register an additive gradation cannot first be multiplied by the
    // specular colour, so its index goes to the built-in lookup even when it names a texture of
    // the model.
    bool builtIn = m.specularGradTexture < 0 || (!tempRegister && mode == 1);
    const MODEL_TEXTURE *entry = builtIn ? nullptr : TextureEntry(mesh, m.specularGradTexture);
    int graph = builtIn ? GetBuiltInModelTexture(m.specularGradTexture) : EntryGraph(entry);
    SetClampedStageSampler(n, entry);
    if (!tempRegister) {
        int op = mode == 0 ? D3DTOP_BLENDTEXTUREALPHA : mode == 1 ? D3DTOP_ADD : KEEP;
        d.Stages[n++] = TextureOverCurrent(graph, 2, op);
        return n;
    }
    // The diffuse result is parked in the temporary register, which frees the current register for
    // gradation times specular colour; the last stage then joins the two and takes its alpha from
    // the parked result. With mode 0 and n = 1 on entry, stage 1 is the diffuse gradation, 2 the
    // product and 3 the blend, and 4 is returned.
    d.Stages[diffuseStage].ResultTemp = 1;
    d.Stages[n++] = Stage(graph, 2, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_SPECULAR, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT);
    if (mode == 0)
        d.Stages[n++] = Stage(-1, 0, D3DTA_CURRENT, D3DTOP_BLENDCURRENTALPHA, D3DTA_TEMP, D3DTA_TEMP, D3DTOP_SELECTARG1, D3DTA_CURRENT);
    else if (mode == 1)
        d.Stages[n++] = Stage(-1, 0, D3DTA_TEMP, D3DTOP_ADD, D3DTA_CURRENT, D3DTA_TEMP, D3DTOP_SELECTARG1, D3DTA_CURRENT);
    return n;
}

}  // namespace

// ---------------------------------------------------------------- public pieces

void NormalizeColorToMaxOne(float r, float g, float b, float *outR, float *outG, float *outB) {
    float in[3] = {r, g, b}, *out[3] = {outR, outG, outB};
    float high = Largest(in), low = in[0] < in[1] ? (in[0] < in[2] ? in[0] : in[2]) : (in[1] < in[2] ? in[1] : in[2]);
    // Black and grey have no hue. Returning white here also keeps the divisions below away from a
    // zero high or a zero range.
    if (r + g + b < 0.00001f || high - low < 0.00001f) {
        *outR = *outG = *outB = 1.0f;
        return;
    }
    // The result works out as each component divided by the largest. For 0.4, 0.2, 0.3 the spread
    // is 0.5, and the third becomes 1 - 0.5 * 0.5 = 0.75, which is 0.3 / 0.4.
    float spread = (high - low) / high;
    for (int c = 0; c < 3; c++)
        *out[c] = in[c] == high ? 1.0f : 1.0f - (1.0f - (in[c] - low) / (high - low)) * spread;
}

MAT3X4_D *MultiplyMat3x4D(MAT3X4_D *out, const MAT3X4_D *first, const MAT3X4_D *second) {
    // Built in a local so that out may be the same matrix as first or second.
    MAT3X4_D result;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) {
            // The translation is column 3, and the fourth row is not stored but taken as 0, 0, 0,
            // 1. That is why second's own translation is added for column 3 alone.
            double sum = j == 3 ? second->m[i][3] : 0.0;
            for (int k = 0; k < 3; k++) sum += second->m[i][k] * first->m[k][j];
            result.m[i][j] = sum;
        }
    *out = result;
    return out;
}

int IsD3D9ToonScaled(const MAT4_F &matrix) {
    for (int axis = 0; axis < 3; axis++) {
        // Compares squared lengths, which needs no square root. The tolerance of 0.001 on the
        // square is about 0.0005 on the length, enough to ignore rounding in a pure rotation.
        float squared = 0.0f;
        for (int row = 0; row < 3; row++) squared += matrix.m[row][axis] * matrix.m[row][axis];
        if (squared < 0.999f || squared > 1.001f) return 1;
    }
    return 0;
}

// The 3x4 form is laid out transposed to the 4x4 one, so its rows are the axes that
// IsD3D9ToonScaled reads as columns. The pointer must match the current model matrix precision,
// since that setting alone chooses how the memory is read.
int IsD3D9ToonScaledRows(const void *matrix3x4) {
    for (int row = 0; row < 3; row++) {
        double squared = 0.0;
        for (int k = 0; k < 3; k++) {
            double e = GetModelMatrixDoublePrecision() ? static_cast<const MAT3X4_D *>(matrix3x4)->m[row][k]
                                                       : static_cast<const MAT3X4_F *>(matrix3x4)->m[row][k];
            squared += e * e;
        }
        if (squared < 0.999 || squared > 1.001) return 1;
    }
    return 0;
}

// Reads the recorded device state, so the lights, material and view of the draw must already be
// set. The result is a copy and does not follow later state changes.
D3D9_TOON_LIGHTING GetD3D9ToonLighting(const MODEL_MESH *mesh) {
    D3D9_TOON_LIGHTING in = {};
    const MODEL_MATERIAL &material = *mesh->material;
    in.toonType = ModelMaterialType(mesh);
    in.sphereMap = material.sphereMapTexture >= 0 ? 1 : 0;
    const D3DMATERIAL9 &m = D3D9State.Material;
    const float *global = D3D9State.Ambient;
    in.globalTerm[0] = global[0] * m.Ambient.r + m.Emissive.r;
    in.globalTerm[1] = global[1] * m.Ambient.g + m.Emissive.g;
    in.globalTerm[2] = global[2] * m.Ambient.b + m.Emissive.b;
    const float diffuse[4] = {m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a};
    const float specular[4] = {m.Specular.r, m.Specular.g, m.Specular.b, m.Specular.a};
    std::memcpy(in.diffuse, diffuse, sizeof(diffuse));
    std::memcpy(in.specular, specular, sizeof(specular));
    in.power = m.Power;
    in.view = CurrentDrawState.Settings.ViewF;
    // The lights in use fill the device slots from 0 on.
    while (in.lightCount < D3D9_TOON_LIGHT_MAX && D3D9State.LightEnable[in.lightCount]) {
        // Filling stops at the first slot that is off, and the limit is tested before the slot is
        // read.
        const D3DLIGHT9 &l = D3D9State.Lights[in.lightCount];
        D3D9_TOON_LIGHT &t = in.lights[in.lightCount++];
        t.type = l.Type;
        t.position = {l.Position.x, l.Position.y, l.Position.z};
        t.direction = {l.Direction.x, l.Direction.y, l.Direction.z};
        float sine;
        // Phi and Theta are full cone angles, hence the halves. Keeping cosines lets the spot test
        // compare a dot product directly: a Phi of 60 degrees is stored as cos 30, about 0.866.
        SinCosF(l.Phi / 2.0f, &sine, &t.cosHalfPhi);
        SinCosF(l.Theta / 2.0f, &sine, &t.cosHalfTheta);
        const float ld[3] = {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b}, ls[3] = {l.Specular.r, l.Specular.g, l.Specular.b};
        // Only the ambient colour is multiplied by the material here. Diffuse and specular stay
        // pure light colours because a vertex may replace the material's colours later.
        const float la[3] = {l.Ambient.r * m.Ambient.r, l.Ambient.g * m.Ambient.g, l.Ambient.b * m.Ambient.b};
        std::memcpy(t.diffuse, ld, sizeof(ld));
        std::memcpy(t.specular, ls, sizeof(ls));
        std::memcpy(t.ambient, la, sizeof(la));
        t.attenuation[0] = l.Attenuation0;
        t.attenuation[1] = l.Attenuation1;
        t.attenuation[2] = l.Attenuation2;
    }
    return in;
}

void ComputeD3D9ToonVertexLighting(MODEL_BASE_TRIANGLE_LIST &list, int renormalize, const MAT4_F *world,
                                   const D3D9_TOON_LIGHTING &in) {
    auto *copy = static_cast<unsigned char *>(list.backendData[0]);
    const MODEL_BASE_MESH &mesh = *list.mesh;
    if (!copy || mesh.texCoordSetCount < 1) return;  // the toon coordinates need the third set
    // The size of one record in bytes. One coordinate set gives 80 bytes, or 20 floats, just
    // enough for set 2 at float 16; with no sets the record would end at float 16 and the write
    // would land in the next vertex.
    int stride = (mesh.texCoordSetCount + 4) * 16;
    COLOUR_BYTES diffuse = {ColourByte(in.diffuse[2]), ColourByte(in.diffuse[1]), ColourByte(in.diffuse[0]), ColourByte(in.diffuse[3])};
    COLOUR_BYTES specular = {ColourByte(in.specular[2]), ColourByte(in.specular[1]), ColourByte(in.specular[0]), ColourByte(in.specular[3])};
    for (int v = 0; v < list.vertexCount; v++) {
        auto *record = reinterpret_cast<float *>(copy + v * stride);
        // The copy's positions and normals are only read; the transformed values stay local, so
        // repeated lighting does not accumulate transforms.
        VEC3_F p = {record[0], record[1], record[2]}, n = {record[3], record[4], record[5]};
        if (world) {
            p = Times(p, *world, true);
            n = NormalizeVec3F(Times(n, *world, false));
        }
        if (renormalize) {
            // A zero-length normal is left as it is, since it cannot be scaled to length 1.
            float length = GetVec3FLength(n);
            if (length > 0.0f) n = Scaled(n, 1.0f / length);
        }
        // The copy is in list order while the colours live in the shared mesh vertices, so the
        // list's index leads back to the source vertex. Diffuse and specular replace the
        // material's colours independently of each other.
        const unsigned char *source = static_cast<const unsigned char *>(mesh.vertices) + list.vertexIndices[v] * mesh.vertexStride;
        COLOUR_BYTES vertexDiffuse = diffuse, vertexSpecular = specular;
        if (mesh.vertexColorFlag) std::memcpy(&vertexDiffuse, source + 8, 4);
        if (mesh.specularFromVertex) std::memcpy(&vertexSpecular, source + 12, 4);
        TOON_SUMS sums = SumLights(p, n, in);
        if (in.toonType == 1) {
            WriteToonType1(record, sums, in.globalTerm, vertexDiffuse, vertexSpecular);
        } else {
            VEC3_F sphere = Times(n, in.view, false);
            WriteToonType2(record, sums, in.globalTerm, vertexDiffuse, vertexSpecular, in.sphereMap ? &sphere : nullptr);
        }
    }
}

// Expects d.TextureFactor to be filled in already. The factor stage comes after the toon stages so
// that it acts on the finished colour. A type 2 material with a sphere map and an all-ones factor
// yields base, sphere, gradation, specular and closing stage, so 5.
int BuildD3D9FixedFunctionStages(const MODEL_MESH *mesh, int blendMode, int tempRegister, D3D9_CUSTOM_BLEND_DESC &d) {
    if (GetBasicModelTexture(0) < 0) CreateBasicModelTextures();
    const MODEL_MATERIAL &m = *mesh->material;
    int type = ModelMaterialType(mesh);
    SetStageTransforms(mesh);
    const MODEL_TEXTURE *first = m.diffuseTextureCount > 0 ? TextureEntry(mesh, m.firstDiffuseTexture) : nullptr;
    SetEntrySampler(0, first);
    int n = 0;
    // Texture times vertex colour for both colour and alpha. A material without a diffuse texture
    // uses white here, so the same formula leaves the vertex colour unchanged.
    d.Stages[n++] = Stage(m.diffuseTextureCount > 0 ? EntryGraph(first) : GetBasicModelTexture(0), 0, D3DTA_TEXTURE, D3DTOP_MODULATE,
                          D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE);
    // Only type 0 can show a second diffuse texture, because the toon types use the second
    // coordinate set for their lighting result.
    if (type == 0 && m.diffuseTextureCount >= 2) {
        const MODEL_TEXTURE *second = TextureEntry(mesh, m.secondDiffuseTexture);
        SetEntrySampler(n, second);
        d.Stages[n++] = TextureOverCurrent(EntryGraph(second), 1, SecondTextureOp(m.base ? m.base->multiTextureBlend : 0));
    }
    if (type == 1 || type == 2) n = AddToonStages(mesh, type, tempRegister, d, n);
    n = AddFactorStage(d, n, blendMode);
    return CloseStages(d, n);
}

int BuildD3D9FixedFunctionOutlineStages(int blendMode, D3D9_CUSTOM_BLEND_DESC &d) {
    if (GetBasicModelTexture(0) < 0) {
        CreateBasicModelTextures();
        D3D9BeginScene();
    }
    d.Stages[0] = Stage(GetBasicModelTexture(0), 0, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_MODULATE,
                        D3DTA_DIFFUSE);
    // The factor stage is added before the closing stage, so the count is 2 without a factor and 3
    // with one.
    return CloseStages(d, AddFactorStage(d, 1, blendMode));
}

unsigned char *FillD3D9OutlineVertexCache(MODEL_BASE_TRIANGLE_LIST &list, float width, const COLOR4_F &colour) {
    auto *copy = static_cast<const unsigned char *>(list.backendData[0]);
    if (!copy) return nullptr;
    if (!list.backendData[1]) {
        // The buffer is kept for later calls. The one extra record of 16 bytes makes room for the
        // alignment below, which can skip up to 15 bytes; the unaligned pointer is what stays
        // stored.
        list.backendData[1] = AllocTracked((list.vertexCount + 1) * 16, SourceFile, __LINE__);
        if (!list.backendData[1]) return nullptr;
    }
    // Used from its first 16-byte aligned address.
    auto *outline = reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(list.backendData[1]) + 15) & ~uintptr_t(15));
    // Alpha is always opaque and the components are expected in 0..1, since they are not clamped.
    // Red 1, green 0.5, blue 0 gives 0xFFFF7F00.
    uint32_t argb = 0xFF000000u | (uint32_t)(int)(colour.r * 255.0f) << 16 | (uint32_t)(int)(colour.g * 255.0f) << 8 |
                    (uint32_t)(int)(colour.b * 255.0f);
    int stride = (list.mesh->texCoordSetCount + 4) * 16;
    for (int v = 0; v < list.vertexCount; v++) {
        const float *record = reinterpret_cast<const float *>(copy + v * stride);
        // The normal is used as stored, so width is exact only for normals of length 1. Each
        // output record is 12 bytes of position followed by the 4-byte colour.
        float out[3] = {record[0] + record[3] * width, record[1] + record[4] * width, record[2] + record[5] * width};
        std::memcpy(outline + v * 16, out, 12);
        std::memcpy(outline + v * 16 + 12, &argb, 4);
    }
    return outline;
}

float GetD3D9OutlineWidthOnScreen(const MODEL_MESH *mesh) {
    const MODEL_MATERIAL &m = *mesh->material;
    MAT4_F world;
    ConvertMat3x4ToMat4F(&world, &mesh->frame->matrixF);
    const MAT4_D &view = CurrentDrawState.Settings.View;
    // Measures the width in pixels at the frame's origin: a second point is moved along the
    // camera's horizontal axis, taken from the view matrix's first column, and both are projected.
    // One measurement serves the whole mesh.
    VEC3_D origin = {world.m[3][0], world.m[3][1], world.m[3][2]};
    VEC3_D moved = {origin.x + view.m[0][0] * m.outlineWidth, origin.y + view.m[1][0] * m.outlineWidth,
                    origin.z + view.m[2][0] * m.outlineWidth};
    double d = std::fabs(ProjectToScreenD(origin).x - ProjectToScreenD(moved).x);
    double minimum = m.outlineMinWidth < 0.0000001f ? 1.125 : m.outlineMinWidth;
    if (minimum <= d) return m.outlineWidth;
    // Scales the width by the missing ratio: 0.1 covering 0.5 pixels with a minimum of 1.125
    // becomes 0.225. A distance of nearly zero takes a fixed large factor instead of being divided
    // by.
    return d < 0.00000001 ? m.outlineWidth * 10000000.0f : static_cast<float>(m.outlineWidth * minimum / d);
}

int GetD3D9ModelEntryGraph(const MODEL_MESH *mesh, int index) { return EntryGraph(TextureEntry(mesh, index)); }

int GetD3D9SphereMapGraph(const MODEL_MESH *mesh) { return SphereGraph(mesh); }

}  // namespace Ruvio
