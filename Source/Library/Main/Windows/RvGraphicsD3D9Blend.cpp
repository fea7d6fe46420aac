// Direct3D 9 backend: draw settings. The draw set-up brings the device in line with the graphics
// core's draw state for one kind of draw; the blend builder turns the recorded blend inputs into
// alpha-test and blend render states, fixed-function texture stages or a base pixel shader.
#include "RvGraphicsD3D9Internal.h"

#include "RvModel.h"

#include <cstring>

namespace Ruvio {

// Turns recorded 2D draw inputs and the graphics core's settings into Direct3D 9 device state,
// skipping calls whose value already matches a cached copy. The parameter setters store inputs in
// D3D9Draw, flush pending vertices and mark the blend or the textures dirty. D3D9SetupDrawState
// feeds those setters from its flags, then calls D3D9BuildBlendState, which either rebinds
// textures or builds a full description for SendBlend to compare with D3D9State.Blend.
// D3D9Draw.Force makes the senders ignore matching cache values. A custom description bypasses the
// recorded inputs, so D3D9SetCustomBlend marks them dirty for the next build.
D3D9_DRAW_PARAMS D3D9Draw;

namespace {

IDirect3DDevice9 *Dev() { return D3D9Api.Device; }

// Tells the senders to leave a device state as it stands. Table rows with blending off use it for
// their factors, since those have no effect until blending is enabled again.
const int KEEP = -1;

// One row per blend mode: destination, source, stage group, blend op, blend enable and whether
// blending also turns the alpha test on.
struct BLEND_MODE_ROW {
    // Dest comes before Src here, the reverse of how formulas are usually read. Group picks the
    // stage recipe: 1 fades towards the texture factor, 2 complements the colour, 3 multiplies by
    // four, 4 scales by diffuse alpha, 5 combines 2 with 4, and 6 combines 3 with 4.
    int Dest, Src, Group, Op, Enable, AlphaTestWithBlend;
};

// Indexed directly by blend mode, so the order of the rows is part of the contract. Row 1, for
// example, gives source * alpha + screen * (1 - alpha). The size is repeated as a bound in
// EffectiveBlendMode and D3D9GetBlendModeFactors; change all three together.
const BLEND_MODE_ROW BlendModeTable[23] = {
    {KEEP, KEEP, 0, D3DBLENDOP_ADD, 0, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD, 1, 1},
    // Multiplying: a fully transparent texel must leave the screen as it is.
    {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD, 1, 1},
    {KEEP, KEEP, 0, D3DBLENDOP_ADD, 0, 1},
    {KEEP, KEEP, 0, D3DBLENDOP_ADD, 0, 1},
    {D3DBLEND_ONE, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD, 1, 0},
    {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD, 1, 0},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 2, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 1, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 3, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 3, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ZERO, D3DBLEND_ONE, 0, D3DBLENDOP_ADD, 1, 0},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 0, D3DBLENDOP_ADD, 1, 0},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_REVSUBTRACT, 1, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 4, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_ONE, 4, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_ONE, 4, D3DBLENDOP_REVSUBTRACT, 1, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 5, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 6, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_ONE, 6, D3DBLENDOP_ADD, 1, 1},
};

void SetStage(D3D9_CUSTOM_BLEND_STAGE *s, int coord, int colorOp, int colorArg1, int colorArg2,
              int alphaOp, int alphaArg1, int alphaArg2) {
    // Clears any texture, so the builders must assign textures after the stage list has been
    // filled, not before.
    s->Texture = 0;
    s->TexCoordIndex = coord;
    s->ResultTemp = 0;
    s->ColorOp = (int16_t)colorOp;
    s->ColorArg1 = (int16_t)colorArg1;
    s->ColorArg2 = (int16_t)colorArg2;
    s->AlphaOp = (int16_t)alphaOp;
    s->AlphaArg1 = (int16_t)alphaArg1;
    s->AlphaArg2 = (int16_t)alphaArg2;
}

void SetDisabled(D3D9_CUSTOM_BLEND_STAGE *s) {
    SetStage(s, 0, D3DTOP_DISABLE, 0, 0, D3DTOP_DISABLE, 0, 0);
}

// Diffuse alpha copied into the colour channels. The rows of groups 4 to 6 use a source factor of
// ONE, so the blender does not apply alpha to the colour and a stage has to do it instead.
const int DIFFUSE_ALPHA = D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE;

// The first stage of a plain textured draw.
void PlainTextureStage(D3D9_CUSTOM_BLEND_STAGE *s, int coord, int group, int modulate,
                       int alphaUse, int alphaKind) {
    int inverted = group == 2 || group == 5;
    int colorArg = inverted ? (D3DTA_TEXTURE | D3DTA_COMPLEMENT) : D3DTA_TEXTURE;
    int colorOp = modulate ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
    int colorArg2 = D3DTA_DIFFUSE;
    // The times-four operation already includes the diffuse colour, so the modulate flag makes no
    // difference to it. A texel of 0.5 with a diffuse of 0.5 gives 0.5 * 0.5 * 4 = 1.0, which
    // makes mid grey the neutral value.
    if (group == 3 || group == 6) {
        colorOp = D3DTOP_MODULATE4X;
    } else if ((group == 4 || group == 5) && !modulate && alphaUse) {
        // Without colour modulation the second argument is free, so diffuse alpha fits into this
        // stage. When modulation already takes the argument, PlainList adds a second stage for the
        // alpha.
        colorOp = D3DTOP_MODULATE;
        colorArg2 = DIFFUSE_ALPHA;
    }
    // Kind 0 means the texture's alpha must not count, so diffuse alpha passes alone. Otherwise
    // the texture's alpha is used, multiplied by diffuse alpha when the draw asks for it.
    int alphaOp = alphaKind == 0 ? D3DTOP_SELECTARG2
                  : alphaUse     ? D3DTOP_MODULATE
                                 : D3DTOP_SELECTARG1;
    SetStage(s, coord, colorOp, colorArg, colorArg2, alphaOp, D3DTA_TEXTURE, D3DTA_DIFFUSE);
}

int PlainList(int group, int modulate, int alphaUse, int alphaKind, D3D9_CUSTOM_BLEND_STAGE *out) {
    int n = 0;
    PlainTextureStage(&out[n++], 0, group, modulate, alphaUse, alphaKind);
    if (group == 1) {
        // Gives current * a + factor * (1 - a). The engine's factor is white, so where alpha is 0
        // the result is white, and multiplying the screen by white leaves it unchanged.
        SetStage(&out[n++], 1, D3DTOP_BLENDCURRENTALPHA, D3DTA_CURRENT, D3DTA_TFACTOR,
                 D3DTOP_SELECTARG1, D3DTA_CURRENT, 0);
    } else if (((group == 4 || group == 5) && modulate && alphaUse) || (group == 6 && alphaUse)) {
        // Scales the finished colour by diffuse alpha in its own stage, because the first stage's
        // two arguments are already taken by texture and diffuse colour. Alpha itself passes
        // through unchanged.
        SetStage(&out[n++], 0, D3DTOP_MODULATE, D3DTA_CURRENT, DIFFUSE_ALPHA, D3DTOP_SELECTARG1,
                 D3DTA_CURRENT, 0);
    }
    return n;
}

// The lists with a blend texture: it is sampled with coordinate 0 and the graph with 1.
int BlendTextureList(int group, int blendKind, int modulate, int alphaUse, int alphaKind,
                     D3D9_CUSTOM_BLEND_STAGE *out) {
    // Group 1 has no recipe that includes a blend texture. The zero count makes
    // BuildTexturedWithBlend stop early, before it assigns any textures.
    if (group == 1) return 0;
    int n = 0;
    int graphColor = group == 2 || group == 5 ? (D3DTA_TEXTURE | D3DTA_COMPLEMENT) : D3DTA_TEXTURE;
    if (blendKind == 1) {
        SetStage(&out[n++], 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0, D3DTOP_SELECTARG1,
                 D3DTA_TEXTURE, 0);
        // Mixes blend texture * f + graph * (1 - f), where f is the alpha of the texture factor. A
        // ratio of 255 therefore shows just the blend texture and 0 just the graph.
        SetStage(&out[n++], 1, D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT, graphColor,
                 D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT, D3DTA_TEXTURE);
        // Both arguments of the mixing stage are in use, so the diffuse colour and alpha, or the
        // times-four gain, need a third stage.
        if (modulate || alphaUse || group == 3 || group == 6)
            SetStage(&out[n++], 0, group == 3 || group == 6 ? D3DTOP_MODULATE4X : D3DTOP_MODULATE,
                     D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_CURRENT,
                     D3DTA_DIFFUSE);
    } else if (blendKind == 2) {
        // Colour is just the diffuse here; the stage exists for its alpha, the blend texture's
        // alpha plus the factor's. BuildWipe may turn this addition into a subtraction. The next
        // stage finds the diffuse colour in D3DTA_CURRENT, which BuildTexturedWithBlend relies on
        // when texture colour is ignored.
        SetStage(&out[n++], 0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADD,
                 D3DTA_TEXTURE, D3DTA_TFACTOR);
        SetStage(&out[n++], 1, modulate ? D3DTOP_MODULATE : D3DTOP_SELECTARG1, graphColor,
                 D3DTA_DIFFUSE, alphaKind == 0 ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE,
                 D3DTA_TEXTURE, D3DTA_CURRENT);
    } else {
        // In this kind the graph is sampled first, still with coordinate 1, and the blend texture
        // second with coordinate 0. The second stage multiplies just the alpha, so the blend
        // texture acts as a mask. The textures must be bound in this swapped order too.
        SetStage(&out[n++], 1, modulate ? D3DTOP_MODULATE : D3DTOP_SELECTARG1, graphColor,
                 D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0);
        SetStage(&out[n++], 0, D3DTOP_SELECTARG1, D3DTA_CURRENT, 0, D3DTOP_MODULATE,
                 D3DTA_CURRENT, D3DTA_TEXTURE);
    }
    return n;
}

// The one stage of an untextured draw.
int UntexturedList(int mode, int group, D3D9_CUSTOM_BLEND_STAGE *out) {
    D3D9_CUSTOM_BLEND_STAGE *s = out;
    // Tested before the group, so this mode passes the diffuse colour and alpha straight through
    // whatever its row says.
    if (mode == BLEND_MODE_SUBTRACT) {
        SetStage(s, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, D3DTOP_SELECTARG2, 0, D3DTA_DIFFUSE);
        return 1;
    }
    switch (group) {
    case 1:
        // Same idea as the textured version of group 1: the colour fades to the factor as diffuse
        // alpha falls, so a fully transparent shape multiplies the screen by white.
        SetStage(s, 0, D3DTOP_BLENDDIFFUSEALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_SELECTARG2, 0,
                 D3DTA_DIFFUSE);
        return 1;
    case 2:
        SetStage(s, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, 0, D3DTOP_SELECTARG2,
                 0, D3DTA_DIFFUSE);
        return 1;
    case 3:
    case 6:
        // The multiplication needs a second operand although the draw has no texture;
        // BuildUntextured binds the placeholder graph's texture for it.
        SetStage(s, 0, D3DTOP_MODULATE4X, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG2, 0,
                 D3DTA_DIFFUSE);
        if (group == 6) {
            SetStage(s + 1, 0, D3DTOP_MODULATE, D3DTA_CURRENT, DIFFUSE_ALPHA, D3DTOP_SELECTARG1,
                     D3DTA_CURRENT, 0);
            return 2;
        }
        return 1;
    case 4:
        SetStage(s, 0, D3DTOP_MODULATE, D3DTA_DIFFUSE, DIFFUSE_ALPHA, D3DTOP_SELECTARG2, 0,
                 D3DTA_DIFFUSE);
        return 1;
    case 5:
        SetStage(s, 0, D3DTOP_MODULATE, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, DIFFUSE_ALPHA,
                 D3DTOP_SELECTARG2, 0, D3DTA_DIFFUSE);
        return 1;
    default:
        SetStage(s, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, D3DTOP_SELECTARG2, 0, D3DTA_DIFFUSE);
        return 1;
    }
}

// Uses the first tile of the placeholder graph. With no such graph, source or tile the result is
// null and the stage is left without a texture.
IDirect3DBaseTexture9 *PlaceholderTexture() {
    GRAPH_RECORD *graph = GetGraphRecord(GetPlaceholderGraph(), 0);
    if (graph == nullptr || graph->Source == nullptr || graph->Source->TileCount == 0) return nullptr;
    return D3D9GetTileTexture(&graph->Source->Tiles[0]);
}

// The blend description of the engine's own draws, from the recorded draw parameters.
struct ENGINE_BLEND {
    D3D9_CUSTOM_BLEND_DESC Desc;
    // May be null even when UseShader is 1, so D3D9BuildBlendState checks both before it picks the
    // shader path.
    IDirect3DPixelShader9 *Shader;
    int UseShader;
};

int EffectiveBlendMode() {
    const D3D9_DRAW_PARAMS &p = D3D9Draw;
    int mode = p.BlendMode;
    // A target with its own alpha switches from blending off to row 14, source ONE and destination
    // ZERO, which still overwrites the target. Since the mode is then no longer 0, the
    // texture-driven choice of mode 1 below is skipped.
    if (mode == 0 && CurrentDrawState.Settings.DrawTargetHasAlpha) mode = 14;
    if (p.DrawTexture != nullptr && mode == 0) {
        if (p.BlendTexture == nullptr) {
            // A texture with real alpha needs blending even when the caller asked for none. A
            // texture that is just alpha-tested stays at mode 0 here, but gets mode 1 once a blend
            // texture is involved.
            if (p.TextureAlphaBlended) mode = 1;
        } else if (p.BlendGraphType == 1) {
            mode = 1;
        } else if (p.TextureAlphaBlended || p.TextureAlphaTested) {
            mode = 1;
        }
    }
    // Swaps to the mode that subtracts in the blender when the device supports blend operations.
    if (mode == BLEND_MODE_SUBTRACT && D3D9Device.BlendOperation) mode = BLEND_MODE_SUBTRACT_OP;
    // Keeps the table lookup in range; an unknown mode draws like mode 0.
    if (mode < 0 || mode > 22) mode = 0;
    return mode;
}

// Compares the whole argument, so both the plain form and the complemented form are found and the
// complement is kept.
void ReplaceFirstColorArg(D3D9_CUSTOM_BLEND_STAGE *s, int from, int to) {
    if (s->ColorArg1 == from) s->ColorArg1 = (int16_t)to;
    if (s->ColorArg1 == (from | D3DTA_COMPLEMENT)) s->ColorArg1 = (int16_t)(to | D3DTA_COMPLEMENT);
}

void BuildTexturedNoBlend(ENGINE_BLEND *b, const BLEND_MODE_ROW &row, int alphaKind, int allowShader) {
    const D3D9_DRAW_PARAMS &p = D3D9Draw;
    D3D9_CUSTOM_BLEND_DESC &d = b->Desc;
    D3D9SetVertexKind(1);
    D3D9Batch.DrawingSuppressed = 0;
    if (allowShader) {
        b->UseShader = 1;
        // The last argument is true for alpha kind 0, the case in which the texture's alpha must
        // not count.
        b->Shader = D3D9GetBaseShader(1, 0, row.Group, p.IgnoreTextureColor, alphaKind == 0);
        // With a shader active SendBlend skips the stage operations. The single stage is still
        // described so that the texture gets bound, and so that the description remains usable if
        // no shader was returned.
        d.StageCount = 1;
        SetStage(&d.Stages[0], 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0, D3DTOP_SELECTARG1,
                 D3DTA_TEXTURE, 0);
    } else {
        d.StageCount = PlainList(row.Group, p.ColorModulation, p.AlphaUse, alphaKind, d.Stages);
        // Takes the colour from the texture factor, which is white for these draws, while alpha
        // still comes from the texture. The result is a silhouette in the diffuse colour when
        // modulation is on.
        if (p.IgnoreTextureColor) ReplaceFirstColorArg(&d.Stages[0], D3DTA_TEXTURE, D3DTA_TFACTOR);
    }
    if (p.TextureAlphaTested) {
        // Texels with alpha 16 or less are rejected: 16 fails the comparison and 17 passes.
        d.AlphaTestEnable = 1, d.AlphaRef = 16, d.AlphaFunc = D3DCMP_GREATER;
    } else if (row.Enable && row.AlphaTestWithBlend) {
        // Rejects fully transparent texels alone. That saves blending work, and it protects the
        // screen in rows whose source factor does not use alpha.
        d.AlphaTestEnable = 1, d.AlphaRef = 0, d.AlphaFunc = D3DCMP_GREATER;
    } else {
        d.AlphaTestEnable = 0;
        // With the test off, the reference and function are irrelevant. Repeating the cached
        // values makes SendState find no change and skip the calls.
        d.AlphaRef = D3D9State.Blend.AlphaRef;
        d.AlphaFunc = D3D9State.Blend.AlphaFunc;
    }
    d.Stages[0].Texture = (intptr_t)p.DrawTexture;
}

// Works out the alpha handling of a wipe, where the blend texture's alpha decides when each pixel
// disappears as the position rises from 0 to 255. A range below 2 gives a hard edge through the
// alpha test; larger ranges give a soft edge through blending. It overwrites parts of the stages
// that BlendTextureList has just filled, so it has to run after it.
void BuildWipe(D3D9_CUSTOM_BLEND_DESC &d, const BLEND_MODE_ROW &row) {
    const D3D9_DRAW_PARAMS &p = D3D9Draw;
    int position = p.WipePosition, range = p.WipeRange;
    // At 255 the wipe is complete and nothing should be visible, so drawing is suppressed. The
    // other builders reset this flag to 0.
    D3D9Batch.DrawingSuppressed = position == 255;
    if (range < 2) {
        d.AlphaTestEnable = 1;
        // A pixel survives while its alpha is at least the position. At position 0 every alpha
        // would pass, so graphs with transparency use 1 to keep rejecting texels of alpha 0.
        d.AlphaRef = position == 0 && (p.TextureAlphaTested || p.TextureAlphaBlended) ? 1 : position;
        d.AlphaFunc = D3DCMP_GREATEREQUAL;
        d.AlphaBlendEnable = 0;
        // Zero alpha in the factor makes the first stage's addition neutral, so the alpha test
        // sees the blend texture's own value.
        d.TextureFactor = 0x00FFFFFF;
        return;
    }
    (void)row;
    d.AlphaTestEnable = 0;
    d.AlphaBlendEnable = 1;
    // k0 is the span covered by the position, t the point where the bias changes sign, and m the
    // largest positive bias. The later gain makes up for a small m: 64 * 4 and 128 * 2 both reach
    // full alpha. A steeper gain gives a narrower edge.
    int k0 = 512, t = 256, m = 255, op = D3DTOP_MODULATE;
    if (range <= 64) k0 = 1280, t = 1024, m = 64, op = D3DTOP_MODULATE4X;
    else if (range <= 128) k0 = 768, t = 512, m = 128, op = D3DTOP_MODULATE2X;
    // k falls from k0 to 0 as the position rises. With range 128, position 0 gives k = 768, so 128
    // is added and doubled to fully opaque. Position 128 gives 768 - 385 = 383, below 512, so 255
    // - 190 = 65 is subtracted. Position 255 gives k = 0, so 255 is subtracted and nothing
    // remains.
    int k = k0 - position * k0 / 255;
    int factorAlpha;
    if (k < t) {
        d.Stages[0].AlphaOp = D3DTOP_SUBTRACT;
        factorAlpha = 255 - k * 255 / t;
    } else {
        d.Stages[0].AlphaOp = D3DTOP_ADD;
        factorAlpha = (k - t) * m / 256;
    }
    // Replaces the alpha operation chosen from the alpha kind, so in a soft wipe the graph's own
    // alpha is multiplied in along with the gain.
    d.Stages[1].AlphaOp = (int16_t)op;
    d.TextureFactor = ((uint32_t)(factorAlpha & 0xFF) << 24) | 0xFFFFFF;
}

void BuildTexturedWithBlend(ENGINE_BLEND *b, const BLEND_MODE_ROW &row, int alphaKind) {
    const D3D9_DRAW_PARAMS &p = D3D9Draw;
    D3D9_CUSTOM_BLEND_DESC &d = b->Desc;
    // Shifts the recorded type by one because 0 stands for no blend texture in the stage-list
    // functions: type 0 becomes the cross-fade, 1 the wipe and 2 the alpha mask.
    int blendKind = p.BlendGraphType + 1;
    D3D9SetVertexKind(2);
    D3D9Batch.DrawingSuppressed = 0;
    d.StageCount =
        BlendTextureList(row.Group, blendKind, p.ColorModulation, p.AlphaUse, alphaKind, d.Stages);
    if (d.StageCount == 0) return;
    if (blendKind == 3) {
        // This order matches the mask recipe, where the graph comes first. The other two kinds
        // bind the blend texture to stage 0. The quick rebind in D3D9BuildBlendState repeats the
        // same choice and must stay in step.
        d.Stages[0].Texture = (intptr_t)p.DrawTexture;
        d.Stages[1].Texture = (intptr_t)p.BlendTexture;
        d.AlphaTestEnable = row.Enable;
        d.AlphaRef = 0, d.AlphaFunc = D3DCMP_GREATER;
        if (p.IgnoreTextureColor) d.Stages[0].ColorArg1 = D3DTA_DIFFUSE;
        return;
    }
    d.Stages[0].Texture = (intptr_t)p.BlendTexture;
    d.Stages[1].Texture = (intptr_t)p.DrawTexture;
    if (blendKind == 1) {
        int test = p.TextureAlphaTested || p.TextureAlphaBlended || row.Enable;
        d.AlphaTestEnable = test;
        d.AlphaRef = 0, d.AlphaFunc = D3DCMP_GREATER;
        d.TextureFactor = ((uint32_t)(p.CrossFadeRatio & 0xFF) << 24) | 0xFFFFFF;
        if (p.IgnoreTextureColor)
            for (int i = 0; i < d.StageCount; ++i) {
                // Passes the diffuse colour through the whole chain and leaves the alpha
                // operations alone, so the fade still follows both textures' alpha.
                d.Stages[i].ColorOp = D3DTOP_SELECTARG1;
                d.Stages[i].ColorArg1 = i == 0 ? D3DTA_DIFFUSE : D3DTA_CURRENT;
            }
        return;
    }
    BuildWipe(d, row);
    if (p.IgnoreTextureColor) {
        D3D9_CUSTOM_BLEND_STAGE &s = d.Stages[1];
        // The first stage left the diffuse colour in D3DTA_CURRENT, so selecting that drops the
        // graph's colour. In the modulating case, choosing the second argument gives the diffuse
        // colour directly.
        if (s.ColorOp == D3DTOP_SELECTARG1) ReplaceFirstColorArg(&s, D3DTA_TEXTURE, D3DTA_CURRENT);
        else s.ColorOp = D3DTOP_SELECTARG2;
    }
}

void BuildUntextured(ENGINE_BLEND *b, const BLEND_MODE_ROW &row, int mode, int allowShader) {
    D3D9_CUSTOM_BLEND_DESC &d = b->Desc;
    D3D9SetVertexKind(0);
    D3D9Batch.DrawingSuppressed = 0;
    // Without a texture there is no texel alpha to reject, so the test is off; the cached
    // reference and function are repeated to avoid needless calls.
    d.AlphaTestEnable = 0;
    d.AlphaRef = D3D9State.Blend.AlphaRef;
    d.AlphaFunc = D3D9State.Blend.AlphaFunc;
    if (allowShader) {
        b->UseShader = 1;
        b->Shader = D3D9GetBaseShader(0, 0, row.Group, 0, 0);
        d.StageCount = 0;
        return;
    }
    d.StageCount = UntexturedList(mode, row.Group, d.Stages);
    if (row.Group == 3 || row.Group == 6) d.Stages[0].Texture = (intptr_t)PlaceholderTexture();
}

// Fills a whole description from D3D9Draw. The table row supplies the blend factors, then one of
// three builders adds stages or a shader depending on which textures are set. It sends no blend
// states itself, but the builders do set the vertex kind and the suppression flag.
void BuildEngineBlend(ENGINE_BLEND *b, int allowShader) {
    const D3D9_DRAW_PARAMS &p = D3D9Draw;
    D3D9_CUSTOM_BLEND_DESC &d = b->Desc;
    // Clearing first leaves separate alpha blending off and unused stages zeroed, so the builders
    // write just what they need.
    std::memset(b, 0, sizeof(*b));
    d.SrcBlendAlpha = d.DestBlendAlpha = d.BlendOpAlpha = KEEP;
    d.TextureFactor = 0xFFFFFFFF;
    int mode = EffectiveBlendMode();
    const BLEND_MODE_ROW &row = BlendModeTable[mode];
    d.SrcBlend = row.Src;
    d.DestBlend = row.Dest;
    d.BlendOp = row.Op;
    d.AlphaBlendEnable = row.Enable;
    // Draws with a blend texture go through the fixed-function stages even when shaders are
    // available.
    int useShader = allowShader && CurrentDrawState.ShadersAvailable && p.BlendTexture == nullptr;
    if (p.DrawTexture == nullptr) {
        BuildUntextured(b, row, mode, useShader);
    } else {
        // 1 stands for blended alpha, 2 for tested alpha and 0 for ignoring the texture's alpha.
        // With the depth test on and no blend texture, even a texture without alpha flags counts
        // as 2.
        int alphaKind = p.TextureAlphaBlended   ? 1
                        : p.TextureAlphaTested ? 2
                        : (D3D9State.ZEnable && p.BlendTexture == nullptr) ? 2
                                                                           : 0;
        if (p.BlendTexture == nullptr) BuildTexturedNoBlend(b, row, alphaKind, useShader);
        else BuildTexturedWithBlend(b, row, alphaKind);
    }
    // Applied last, so a test requested by the caller replaces whatever the builders chose. -1
    // means no request.
    if (p.AlphaTestFunc != -1) {
        d.AlphaTestEnable = 1;
        d.AlphaFunc = p.AlphaTestFunc;
        d.AlphaRef = p.AlphaTestRef;
    }
}

IDirect3DBaseTexture9 *StageTexture(intptr_t value, int texturesAreHandles) {
    if (!texturesAreHandles) return reinterpret_cast<IDirect3DBaseTexture9 *>(value);
    // A value that is not a graph with at least one tile is looked up as a shadow map instead.
    GRAPH_RECORD *graph = GetGraphRecord((int)value, 0);
    if (graph != nullptr && graph->Source != nullptr && graph->Source->TileCount > 0)
        return D3D9GetTileTexture(&graph->Source->Tiles[0]);
    return D3D9GetShadowMapTexture((int)value);
}

// Sends one render state when forced or different from the cache, and caches it.
void SendState(int *cache, D3DRENDERSTATETYPE state, int value) {
    if (value == KEEP) {
        // A forced pass still resends the remembered value when it is above 1, although the
        // description has no opinion on it.
        if (D3D9Draw.Force && *cache > 1) Direct3DDevice9_SetRenderState(state, *cache);
        return;
    }
    if (!D3D9Draw.Force && *cache == value) return;
    Direct3DDevice9_SetRenderState(state, (DWORD)value);
    *cache = value;
}

void SendStageState(int16_t *cache, int stage, D3DTEXTURESTAGESTATETYPE type, int value) {
    if (value == KEEP) return;
    if (!D3D9Draw.Force && *cache == value) return;
    Direct3DDevice9_SetTextureStageState(stage, type, (DWORD)value);
    *cache = (int16_t)value;
}

void SendTexture(int stage, IDirect3DBaseTexture9 *texture) {
    D3D9_CUSTOM_BLEND_STAGE &c = D3D9State.Blend.Stages[stage];
    // The cache holds raw pointers. D3D9ForgetTexture has to clear entries of a texture that goes
    // away, or a new texture at the same address would look already bound.
    if (!D3D9Draw.Force && c.Texture == (intptr_t)texture) return;
    Direct3DDevice9_SetTexture(stage, texture);
    c.Texture = (intptr_t)texture;
}

void SendStageOps(int stage, const D3D9_CUSTOM_BLEND_STAGE &s) {
    D3D9_CUSTOM_BLEND_STAGE &c = D3D9State.Blend.Stages[stage];
    SendStageState(&c.ColorOp, stage, D3DTSS_COLOROP, s.ColorOp);
    SendStageState(&c.ColorArg1, stage, D3DTSS_COLORARG1, s.ColorArg1);
    SendStageState(&c.ColorArg2, stage, D3DTSS_COLORARG2, s.ColorArg2);
    SendStageState(&c.AlphaOp, stage, D3DTSS_ALPHAOP, s.AlphaOp);
    SendStageState(&c.AlphaArg1, stage, D3DTSS_ALPHAARG1, s.AlphaArg1);
    SendStageState(&c.AlphaArg2, stage, D3DTSS_ALPHAARG2, s.AlphaArg2);
    // The temporary register is an optional device capability, so the result target is sent just
    // where the device reports it.
    if (s.ResultTemp != KEEP && D3D9Device.TempRegister &&
        (D3D9Draw.Force || c.ResultTemp != s.ResultTemp)) {
        Direct3DDevice9_SetTextureStageState(stage, D3DTSS_RESULTARG,
                                             s.ResultTemp == 1 ? D3DTA_TEMP : D3DTA_CURRENT);
        c.ResultTemp = s.ResultTemp;
    }
}

void SendTextureFactorConstants(uint32_t factor) {
    // Reorders the packed ARGB factor into RGBA floats for pixel shaders. 0x80FFFFFF becomes 1, 1,
    // 1 and about 0.5.
    float f[4] = {((factor >> 16) & 0xFF) / 255.0f, ((factor >> 8) & 0xFF) / 255.0f,
                  (factor & 0xFF) / 255.0f, (factor >> 24) / 255.0f};
    if (std::memcmp(f, D3D9State.TextureFactor, sizeof(f)) == 0 && !D3D9Draw.Force) return;
    std::memcpy(D3D9State.TextureFactor, f, sizeof(f));
    D3D9SetEngineFloat4(D3D9_PS_FLOAT, 5, f[0], f[1], f[2], f[3]);
}

// Sends a finished description: header states, then the stages (or the base shader).
void SendBlend(const D3D9_CUSTOM_BLEND_DESC &d, IDirect3DPixelShader9 *shader, int useShader,
               int shaderDraw, int texturesAreHandles) {
    D3D9_CUSTOM_BLEND_DESC &c = D3D9State.Blend;
    SendState(&c.AlphaFunc, D3DRS_ALPHAFUNC, d.AlphaFunc);
    SendState(&c.AlphaRef, D3DRS_ALPHAREF, d.AlphaRef);
    SendState(&c.AlphaTestEnable, D3DRS_ALPHATESTENABLE, d.AlphaTestEnable);
    SendState(&c.AlphaBlendEnable, D3DRS_ALPHABLENDENABLE, d.AlphaBlendEnable);
    if (useShader) c.TextureFactor = d.TextureFactor;
    else if (D3D9Draw.Force || c.TextureFactor != d.TextureFactor) {
        Direct3DDevice9_SetRenderState(D3DRS_TEXTUREFACTOR, d.TextureFactor);
        c.TextureFactor = d.TextureFactor;
    }
    SendTextureFactorConstants(d.TextureFactor);
    SendState(&c.SrcBlend, D3DRS_SRCBLEND, d.SrcBlend);
    SendState(&c.DestBlend, D3DRS_DESTBLEND, d.DestBlend);
    SendState(&c.BlendOp, D3DRS_BLENDOP, d.BlendOp);
    SendState(&c.SeparateAlphaBlendEnable, D3DRS_SEPARATEALPHABLENDENABLE,
              d.SeparateAlphaBlendEnable);
    SendState(&c.SrcBlendAlpha, D3DRS_SRCBLENDALPHA, d.SrcBlendAlpha);
    SendState(&c.DestBlendAlpha, D3DRS_DESTBLENDALPHA, d.DestBlendAlpha);
    SendState(&c.BlendOpAlpha, D3DRS_BLENDOPALPHA, d.BlendOpAlpha);
    int stageLimit = D3D9Device.TextureStageCount < 16 ? D3D9Device.TextureStageCount : 16;
    // One more than the described stages, because the stage after the last must be disabled or an
    // older, longer list would keep running. One stage gives a count of 2: stage 0 is real and
    // stage 1 is switched off.
    int count = d.StageCount < 16 ? d.StageCount + 1 : 16;
    // A draw with the caller's own shader keeps that shader; the blend code neither sets nor
    // clears it.
    if (!shaderDraw) {
        if (useShader) {
            D3D9SetPixelShader(shader, 1);
        } else if (D3D9State.PixelShader != nullptr || D3D9Draw.Force) {
            D3D9ClearPixelShader(0);
        }
    }
    int stage = 0;
    for (; stage < 16; ++stage) {
        // Stages after a disabled one are not evaluated, so their operations can stay stale. The
        // check reads the cache, which already holds what the previous turn of the loop sent.
        if (!D3D9Draw.Force && !shaderDraw && stage >= 2 &&
            (D3D9State.Blend.Stages[stage - 1].AlphaOp == D3DTOP_DISABLE || useShader))
            break;
        if (!D3D9Draw.Force && stage >= count) break;
        const D3D9_CUSTOM_BLEND_STAGE *s = stage < d.StageCount ? &d.Stages[stage] : nullptr;
        SendTexture(stage, s != nullptr ? StageTexture(s->Texture, texturesAreHandles) : nullptr);
        // Textures are bound even beyond the fixed-function stage limit, since shaders can sample
        // them. Stage states stop at that limit and do not apply to shader draws.
        if (shaderDraw || stage >= stageLimit) continue;
        if (!useShader && s != nullptr && s->TexCoordIndex != KEEP &&
            (D3D9Draw.Force || D3D9State.TexCoordIndex[stage] != s->TexCoordIndex)) {
            Direct3DDevice9_SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, s->TexCoordIndex);
            D3D9State.TexCoordIndex[stage] = s->TexCoordIndex;
        }
        if (useShader) continue;
        D3D9_CUSTOM_BLEND_STAGE disabled;
        SetDisabled(&disabled);
        SendStageOps(stage, s != nullptr ? *s : disabled);
    }
    // The loop above may stop early. Releasing leftover textures here keeps old bindings from
    // outliving the draw that needed them.
    for (; stage < 16; ++stage)
        if (D3D9State.Blend.Stages[stage].Texture != 0) SendTexture(stage, nullptr);
    c.StageCount = d.StageCount;
}

// Draw parameter setters share their preamble: no device -1, unchanged 0, else flush.
int ParamUnchanged(int same) {
    // Returns 1 for an unchanged value, which the setters turn into 0. A return of 0 means that
    // the value differs or Force is set, and that waiting vertices have been flushed. They were
    // queued under the old value, so the flush must come before the caller stores the new one.
    if (Dev() == nullptr) return -1;
    if (!D3D9Draw.Force && same) return 1;
    D3D9FlushBeforeStateChange();
    D3D9Draw.StateChanged = 1;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- draw parameters

int D3D9SetDrawTexture(IDirect3DTexture9 *texture) {
    int r = ParamUnchanged(D3D9Draw.DrawTexture == texture);
    if (r != 0) return r < 0 ? -1 : 0;
    // The stage list depends on whether a texture exists, not on which one it is. Swapping one
    // texture for another therefore needs just a rebind, while adding or removing one needs a full
    // rebuild.
    if ((D3D9Draw.DrawTexture == nullptr) != (texture == nullptr)) D3D9Draw.BlendDirty = 1;
    D3D9Draw.DrawTexture = texture;
    D3D9Draw.TextureDirty = 1;
    return 0;
}

int D3D9SetDrawBlendTexture(IDirect3DTexture9 *texture, int width, int height) {
    int r = ParamUnchanged(D3D9Draw.BlendTexture == texture);
    if (r != 0) return r < 0 ? -1 : 0;
    if ((D3D9Draw.BlendTexture == nullptr) != (texture == nullptr)) D3D9Draw.BlendDirty = 1;
    D3D9Draw.BlendTexture = texture;
    // Clearing the texture, or passing a size that is not positive, keeps the previous size and
    // avoids a division by zero.
    if (texture != nullptr && width > 0 && height > 0) {
        D3D9Draw.BlendTextureWidth = (float)width;
        D3D9Draw.BlendTextureHeight = (float)height;
        D3D9Draw.BlendTextureInvWidth = 1.0f / width;
        D3D9Draw.BlendTextureInvHeight = 1.0f / height;
    }
    D3D9Draw.TextureDirty = 1;
    return 0;
}

int D3D9SetDrawBlendMode(int mode, int alphaTested, int alphaBlended) {
    int r = ParamUnchanged(D3D9Draw.BlendMode == mode &&
                           D3D9Draw.TextureAlphaTested == alphaTested &&
                           D3D9Draw.TextureAlphaBlended == alphaBlended);
    if (r != 0) return r < 0 ? -1 : 0;
    D3D9Draw.BlendMode = mode;
    D3D9Draw.TextureAlphaTested = alphaTested;
    D3D9Draw.TextureAlphaBlended = alphaBlended;
    D3D9Draw.BlendDirty = 1;
    return 0;
}

int D3D9SetDrawAlphaTest(int func, int ref) {
    int r = ParamUnchanged(D3D9Draw.AlphaTestFunc == func && D3D9Draw.AlphaTestRef == ref);
    if (r != 0) return r < 0 ? -1 : 0;
    D3D9Draw.AlphaTestFunc = func;
    D3D9Draw.AlphaTestRef = ref;
    D3D9Draw.BlendDirty = 1;
    return 0;
}

int D3D9SetDrawIgnoreTextureColor(int flag) {
    int r = ParamUnchanged(D3D9Draw.IgnoreTextureColor == flag);
    if (r != 0) return r < 0 ? -1 : 0;
    D3D9Draw.IgnoreTextureColor = flag;
    D3D9Draw.BlendDirty = 1;
    return 0;
}

int D3D9SetDrawColorModulation(int flag) {
    int r = ParamUnchanged(D3D9Draw.ColorModulation == flag);
    if (r != 0) return r < 0 ? -1 : 0;
    D3D9Draw.ColorModulation = flag;
    D3D9Draw.BlendDirty = 1;
    return 0;
}

int D3D9SetDrawAlphaUse(int flag) {
    int r = ParamUnchanged(D3D9Draw.AlphaUse == flag);
    if (r != 0) return r < 0 ? -1 : 0;
    D3D9Draw.AlphaUse = flag;
    D3D9Draw.BlendDirty = 1;
    return 0;
}

// The meaning of params depends on the type: type 0 reads one value, the cross-fade ratio, and
// type 1 reads two, position and range. Other types do not read it.
int D3D9SetDrawBlendGraphParams(int type, const int *params) {
    if (Dev() == nullptr) return -1;
    D3D9_DRAW_PARAMS &p = D3D9Draw;
    int same = p.BlendGraphType == type;
    if (type == 0) same = same && p.CrossFadeRatio == params[0];
    else if (type == 1) same = same && p.WipePosition == params[0] && p.WipeRange == params[1];
    if (type >= 0 && type <= 2) {
        if (!p.Force && same) return 0;
        if (!p.Force) D3D9FlushBeforeStateChange();
    }
    if (type == 0) p.CrossFadeRatio = params[0];
    if (type == 1) p.WipePosition = params[0], p.WipeRange = params[1];
    p.BlendGraphType = type;
    p.BlendDirty = 1;
    p.StateChanged = 1;
    return 0;
}

// ---------------------------------------------------------------- blend builder

int D3D9BuildBlendState(const D3D9_CUSTOM_BLEND_DESC *desc, int shaderDraw,
                        int texturesAreHandles, int allowShader) {
    if (Dev() == nullptr) return -1;
    D3D9_DRAW_PARAMS &p = D3D9Draw;
    // A ready description is sent at once, without touching the recorded inputs or their dirty
    // flags. D3D9SetCustomBlend marks them dirty afterwards.
    if (desc != nullptr) {
        SendBlend(*desc, nullptr, 0, shaderDraw, texturesAreHandles);
        return 0;
    }
    if (!p.Force && !p.BlendDirty) {
        // Neither the blend nor a texture has changed, so the device already matches the recorded
        // inputs.
        if (!p.TextureDirty) return 0;
        // Only the texture changed: bind it where the current stage list expects it.
        IDirect3DBaseTexture9 *draw = p.DrawTexture, *blend = p.BlendTexture;
        if (blend == nullptr) {
            SendTexture(0, draw);
        } else if (p.BlendGraphType == 0) {
            SendTexture(0, blend);
            SendTexture(1, draw);
        } else if (p.BlendGraphType == 1) {
            SendTexture(0, blend);
            SendTexture(1, draw);
        } else {
            SendTexture(0, draw);
            SendTexture(1, blend);
        }
        p.TextureDirty = 0;
        p.StateChanged = 1;
        return 0;
    }
    p.BlendDirty = 0;
    p.TextureDirty = 0;
    ENGINE_BLEND b;
    BuildEngineBlend(&b, allowShader);
    // Counts the disabled stage that ends the list, unless all 16 are used.
    int stages = b.Desc.StageCount + (b.Desc.StageCount < 16 ? 1 : 0);
    if (stages != D3D9State.StagesInUse) {
        D3D9State.StagesInUse = stages;
        int force = p.Force;
        // Filtering is sent again when the number of stages changes. The value itself is the same
        // as before, so Force is raised for the moment to get past the unchanged check, then
        // restored.
        p.Force = 1;
        if (D3D9State.SampleMode >= 0 && D3D9State.SampleMode <= 2)
            D3D9SetSampleMode(D3D9State.SampleMode);
        if (D3D9State.AllAnisotropy > 0) D3D9SetMaxAnisotropy(D3D9State.AllAnisotropy, -1);
        p.Force = force;
    }
    // If no shader could be obtained, the description goes out as ordinary stages.
    SendBlend(b.Desc, b.Shader, b.UseShader && b.Shader != nullptr, 0, 0);
    return 0;
}

int D3D9SetCustomBlend(const D3D9_CUSTOM_BLEND_DESC *desc, int shaderDraw,
                       int texturesAreHandles, int allowShader) {
    D3D9FlushBeforeStateChange();
    D3D9BuildBlendState(desc, shaderDraw, texturesAreHandles, allowShader);
    // The device now holds the custom blend rather than the recorded inputs, so the next engine
    // draw must rebuild in full.
    D3D9Draw.BlendDirty = 1;
    D3D9Draw.TextureDirty = 1;
    D3D9Draw.StateChanged = 1;
    return 0;
}

// Must be called before a texture is destroyed. It removes the pointer from the recorded inputs
// and from all 16 cached stages, and unbinds it from the device.
void D3D9ForgetTexture(IDirect3DBaseTexture9 *texture) {
    if (texture == nullptr) return;
    if (D3D9Draw.DrawTexture == texture || D3D9Draw.BlendTexture == texture) {
        // Queued vertices may still need the texture, so they are drawn while it is bound.
        D3D9FlushVertexBatch(0);
        if (D3D9Draw.DrawTexture == texture) D3D9Draw.DrawTexture = nullptr;
        if (D3D9Draw.BlendTexture == texture) D3D9Draw.BlendTexture = nullptr;
        D3D9Draw.BlendDirty = 1;
        D3D9Draw.TextureDirty = 1;
        D3D9Draw.StateChanged = 1;
    }
    for (int stage = 0; stage < 16; ++stage) {
        if (D3D9State.Blend.Stages[stage].Texture != (intptr_t)texture) continue;
        if (D3D9Api.Device != nullptr) Direct3DDevice9_SetTexture(stage, nullptr);
        D3D9State.Blend.Stages[stage].Texture = 0;
    }
}

void D3D9GetBlendModeFactors(int mode, int *src, int *dest, int *op) {
    // An unknown mode falls back to row 0. For rows with blending off, the factors come back as -1
    // rather than a Direct3D value.
    const BLEND_MODE_ROW &row = BlendModeTable[mode >= 0 && mode < 23 ? mode : 0];
    *src = row.Src;
    *dest = row.Dest;
    *op = row.Op;
    if (mode == BLEND_MODE_SUBTRACT && D3D9Device.BlendOperation) {
        *src = D3DBLEND_SRCALPHA;
        *dest = D3DBLEND_ONE;
        *op = D3DBLENDOP_REVSUBTRACT;
    }
}

// Returns the number of working stages; the disabled stage written after them is not counted. The
// longest list is the cross-fade with three stages, so the caller needs room for four. Group 1
// with a blend texture returns 0 and writes nothing.
int D3D9GetStageList(int group, int blendKind, int colorModulation, int alphaUse, int alphaKind,
                     D3D9_CUSTOM_BLEND_STAGE *stagesOut) {
    int n = blendKind == 0
                ? PlainList(group, colorModulation, alphaUse, alphaKind, stagesOut)
                : BlendTextureList(group, blendKind, colorModulation, alphaUse, alphaKind,
                                   stagesOut);
    if (n > 0 && n < 16) SetDisabled(&stagesOut[n]);
    return n;
}

// ---------------------------------------------------------------- draw set-up

void D3D9SetupDrawState(uint32_t flags) {
    D3D9_DRAW_PARAMS &p = D3D9Draw;
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Cleared first, so that after the set-up the flag tells whether this draw changed any device
    // state.
    p.StateChanged = 0;
    s.SettingsChanged = 0;
    if (!(flags & HW_DRAW_KEEP_SHADERS)) {
        D3D9ClearVertexShader(1);
        D3D9ClearPixelShader(1);
    }
    // Forgetting the cached buffers means the next draw does not take them for still bound.
    D3D9State.IndexBuffer = nullptr;
    D3D9State.StreamBuffer = nullptr;
    if ((flags & HW_DRAW_LIGHTING) && !s.LightingOff) {
        if (s.LightsChanged) ApplyLightsToDevice();
        else if (!D3D9State.LightingEnable) D3D9SetLightingEnable(1);
        if (s.MaterialChanged) {
            s.MaterialChanged = 0;
            D3DMATERIAL9 m;
            // Copied byte for byte, so the core's material must keep the layout of D3DMATERIAL9.
            std::memcpy(&m, &s.Material, sizeof(m));
            D3D9SetMaterial(&m);
        }
        // The core's flags say the material colour comes from the vertex, as on Direct3D 11.
        D3D9SetDiffuseMaterialSource(s.DiffuseFromVertex != 0);
        D3D9SetSpecularMaterialSource(s.SpecularFromVertex != 0);
    } else if (D3D9State.LightingEnable) {
        D3D9SetLightingEnable(0);
    }
    D3D9SetSpecularEnable((flags & HW_DRAW_SPECULAR) ? 1 : 0);
    // The core keeps two sets of depth settings, and this flag selects the 2D one. When the
    // selected test is off, comparison and bias are left alone, and the write switch is cleared
    // just for the main set.
    int second = (flags & HW_DRAW_SECOND_Z) != 0;
    int zEnable = second ? s.Depth2DTestEnable : s.DepthTestEnable;
    if (zEnable) {
        D3D9SetZEnable(zEnable);
        D3D9SetZWriteEnable(second ? s.Depth2DWriteEnable : s.DepthWriteEnable);
        D3D9SetZFunc(second ? s.Depth2DFunc : s.DepthFunc);
        D3D9SetDepthBias(second ? s.Depth2DBias : s.DepthBias);
    } else {
        D3D9SetZEnable(0);
        if (!second) D3D9SetZWriteEnable(0);
    }
    D3D9SetFillMode(s.FillMode != 0 ? s.FillMode : D3DFILL_SOLID);
    D3D9SetFogEnable((flags & HW_DRAW_FOG) ? s.FogEnable : 0);
    // Read after the specular switch has been set above; moving it earlier would judge this draw
    // by the previous one's specular state.
    int allowShader = !(flags & HW_DRAW_SECOND_Z) || !D3D9State.SpecularEnable;
    if (flags & HW_DRAW_3D) {
        // A base pixel shader adds no specular colour: a draw that has one goes back to the
        // stages, and one without goes back to the shader. The 2D blend inputs stay as they are,
        // so the builder is made to run in full.
        int useShaderNow = D3D9State.BasePixelShader != 0;
        if (CurrentDrawState.ShadersAvailable && useShaderNow != allowShader) {
            p.BlendDirty = 1;
            D3D9BuildBlendState(nullptr, 0, 0, allowShader);
        }
    } else {
        // A draw that is not both textured and transparent keeps both flags at 0, so old texture
        // alpha settings cannot leak into it.
        int alphaTested = 0, alphaBlended = 0;
        if ((flags & HW_DRAW_TEXTURED) && (flags & HW_DRAW_TRANSPARENT)) {
            alphaTested = (flags & HW_DRAW_TEXTURE_ALPHA_TEST) != 0;
            if (flags & (HW_DRAW_TEXTURE_ALPHA_TEST | HW_DRAW_TEXTURE_ALPHA)) {
                // A real blend mode, or a draw that is not exact with draw mode 1, needs graded
                // alpha, so a texture marked for testing is blended instead. With blend mode 0 and
                // an exact draw, the test flag alone gives tested 1 and blended 0.
                if ((s.BlendMode != 0 && s.BlendMode != BLEND_MODE_KEEP_DEST) ||
                    (!(flags & HW_DRAW_EXACT) && s.DrawMode == 1)) {
                    alphaTested = 0;
                    alphaBlended = 1;
                } else {
                    alphaBlended = (flags & HW_DRAW_TEXTURE_ALPHA) != 0;
                }
            }
        }
        const COLOR_BGRA8 &b = s.DrawBright;
        int brightWhite = b.Red == 255 && b.Green == 255 && b.Blue == 255;
        // A brightness other than white must be multiplied into the texture even if the caller did
        // not ask for modulation.
        D3D9SetDrawColorModulation((flags & HW_DRAW_COLOR_MODULATE) || !brightWhite ? 1 : 0);
        D3D9SetDrawAlphaUse((flags & HW_DRAW_ALPHA_USE) || s.BlendMode != 0 ? 1 : 0);
        D3D9SetDrawBlendMode(s.BlendMode, alphaTested, alphaBlended);
        // Zero and negative modes become -1, the value that BuildEngineBlend takes as no override.
        int func = s.AlphaTestMode <= 0 ? -1 : s.AlphaTestMode;
        D3D9SetDrawAlphaTest(func, s.AlphaTestRef);
        if (p.BlendDirty || p.TextureDirty) D3D9BuildBlendState(nullptr, 0, 0, allowShader);
        else if (CurrentDrawState.ShadersAvailable && !D3D9State.BasePixelShader && allowShader)
            D3D9BuildBlendState(nullptr, 0, 0, 1);
    }
    D3D9SetShadeMode((flags & HW_DRAW_GOURAUD) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
    D3D9SetSampleMode(s.DrawMode >= 0 && s.DrawMode <= 2 ? s.DrawMode : 0);
    if (s.MaxAnisotropy > 0) D3D9SetMaxAnisotropy(s.MaxAnisotropy, -1);
    if (flags & HW_DRAW_CULL) {
        D3D9SetCullMode(s.CullMode);
    } else if (D3D9State.CullMode != 0) {
        // The cull state is sent directly here, so queued vertices must be drawn first under the
        // old setting.
        if (!p.Force) D3D9FlushBeforeStateChange();
        Direct3DDevice9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        D3D9State.CullMode = 0;
        p.StateChanged = 1;
    }
    // The transform is sent once and then skipped until the core clears this flag.
    if (!s.TextureTransformApplied) {
        D3D9SetTextureTransform(s.TextureTransformStage, &s.TextureTransformF, -1);
        s.TextureTransformApplied = 1;
        p.StateChanged = 1;
    }
    if (flags & HW_DRAW_CORE_ADDRESS) {
        for (int i = 0; i < 8; ++i) {
            // Zero means the core has no setting for the stage, which is treated as clamping.
            D3D9SetTextureAddressU(s.AddressU[i] != 0 ? s.AddressU[i] : D3DTADDRESS_CLAMP, i);
            D3D9SetTextureAddressV(s.AddressV[i] != 0 ? s.AddressV[i] : D3DTADDRESS_CLAMP, i);
        }
    } else {
        // Other draws expect clamping, so wrapping left behind by an earlier draw is undone on the
        // first four stages. Checking U and V first avoids needless calls.
        for (int i = 0; i < 4; ++i)
            if (D3D9State.AddressU[i] != D3DTADDRESS_CLAMP ||
                D3D9State.AddressV[i] != D3DTADDRESS_CLAMP) {
                D3D9SetTextureAddressU(D3DTADDRESS_CLAMP, i);
                D3D9SetTextureAddressV(D3DTADDRESS_CLAMP, i);
                D3D9SetTextureAddressW(D3DTADDRESS_CLAMP, i);
            }
    }
    p.LastDrawFlags = flags;
}

}  // namespace Ruvio
