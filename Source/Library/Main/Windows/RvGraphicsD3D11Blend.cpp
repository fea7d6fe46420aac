// Direct3D 11 backend: the blend table and the choice of blend row, standard pixel shader,
// alpha test, factor colour and vertex kind for the following 2D draws.
#include "RvGraphicsD3D11Internal.h"

namespace Ruvio {

namespace {

// One row of the blend table. Class picks the group of pixel shaders used with the row. AlphaTest
// matters only while Desc.BlendEnable is set: a textured draw with no alpha rule of its own then
// discards pixels with alpha 0.
struct BLEND_ROW {
    int Class;
    D3D11_RENDER_TARGET_BLEND_DESC Desc;
    int AlphaTest;
};

// The 15 fills the render target write mask, 1 + 2 + 4 + 8, so red, green, blue and alpha are all
// written.
#define RV_ROW(cls, enable, src, dest, op, srcA, destA, opA, test)                               \
    {cls,                                                                                         \
     {enable, D3D11_BLEND_##src, D3D11_BLEND_##dest, D3D11_BLEND_OP_##op, D3D11_BLEND_##srcA,     \
      D3D11_BLEND_##destA, D3D11_BLEND_OP_##opA, 15},                                             \
     test}

// The position of a row is its meaning: blend modes index the table directly, and the code below
// names rows 0, 1, 14 and 16 by number. Moving or inserting a row therefore changes what those
// modes draw. Row 16 subtracts the source from the target because REV_SUBTRACT computes dest minus
// source.
const BLEND_ROW BlendTable[D3D11_BLEND_CACHE_SLOTS] = {
    RV_ROW(0, 0, ONE, ZERO, ADD, ONE, ZERO, ADD, 1),
    RV_ROW(0, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 1),
    RV_ROW(0, 1, SRC_ALPHA, ONE, ADD, SRC_ALPHA, ONE, ADD, 1),
    RV_ROW(0, 1, INV_DEST_COLOR, ZERO, ADD, INV_DEST_ALPHA, ZERO, ADD, 1),
    RV_ROW(0, 1, ZERO, SRC_COLOR, ADD, ZERO, SRC_ALPHA, ADD, 0),
    RV_ROW(0, 1, SRC_ALPHA, ONE, ADD, SRC_ALPHA, ONE, ADD, 1),
    RV_ROW(0, 0, ONE, ZERO, ADD, ONE, ZERO, ADD, 1),
    RV_ROW(0, 0, ONE, ZERO, ADD, ONE, ZERO, ADD, 1),
    RV_ROW(0, 1, ZERO, ONE, ADD, ZERO, ONE, ADD, 0),
    RV_ROW(0, 1, INV_DEST_COLOR, ZERO, ADD, INV_DEST_ALPHA, ZERO, ADD, 0),
    RV_ROW(2, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 1),
    RV_ROW(1, 1, ZERO, SRC_COLOR, ADD, ZERO, SRC_ALPHA, ADD, 1),
    RV_ROW(3, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 1),
    RV_ROW(3, 1, SRC_ALPHA, ONE, ADD, SRC_ALPHA, ONE, ADD, 1),
    RV_ROW(0, 1, ONE, ZERO, ADD, ONE, ZERO, ADD, 0),
    RV_ROW(0, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 0),
    RV_ROW(0, 1, SRC_ALPHA, ONE, REV_SUBTRACT, SRC_ALPHA, ONE, REV_SUBTRACT, 1),
    RV_ROW(4, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 1),
    RV_ROW(4, 1, ONE, ONE, ADD, ONE, ONE, ADD, 1),
    RV_ROW(4, 1, ONE, ONE, REV_SUBTRACT, ONE, ONE, REV_SUBTRACT, 1),
    RV_ROW(5, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 1),
    RV_ROW(6, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 1),
    RV_ROW(6, 1, ONE, ONE, ADD, ONE, ONE, ADD, 1),
};
#undef RV_ROW

const int GREATER = D3D11_COMPARISON_GREATER;

// An index outside the table becomes row 0, not the nearest row, so both -1 and
// D3D11_BLEND_CACHE_SLOTS give 0.
int ClampRow(int row) { return row >= 0 && row < D3D11_BLEND_CACHE_SLOTS ? row : 0; }

// The row of the blend mode, redirected as the texture and target ask.
int ChooseRow() {
    // Subtract maps to row 16, and other explicit modes go straight to their own row. Only
    // BLEND_MODE_NONE is redirected: a target with alpha asks for row 14, and a texture that needs
    // alpha blending then replaces that with row 1, so the texture wins over the target.
    const D3D11_DRAW_PARAMS &d = D3D11Draw;
    int row = d.BlendMode;
    if (row == BLEND_MODE_SUBTRACT) return 16;
    if (row != BLEND_MODE_NONE) return ClampRow(row);
    if (d.DrawTargetHasAlpha) row = 14;
    if (d.Texture != nullptr) {
        bool blend = d.BlendTexture == nullptr
                         ? d.TextureAlphaBlend == 1
                         : d.BlendType == 1 || ((d.BlendType == 0 || d.BlendType == 2) &&
                                                (d.TextureAlphaTest || d.TextureAlphaBlend));
        // With a type-0 or type-2 blend texture an alpha-tested texture is enough to switch
        // blending on; without a blend texture only TextureAlphaBlend does so. Type 1 always
        // blends here.
        if (blend) row = 1;
    }
    return row;
}

// The choice is collected here first and compared with D3D11State at the end, so device setters
// run only for values that differ or when Force is set.
struct CHOICE {
    int Row;
    int AlphaTestOn;
    int AlphaFunc;
    int AlphaRef;
    int Variant;
    int HasFactor;
    COLOR4_F Factor;
    ID3D11PixelShader *Shader;
};

// The default alpha-test rule of a textured draw, or the caller's mode.
void TexturedAlphaTest(CHOICE &c) {
    // The first match decides: the caller's mode, then the texture's own test with alpha above 16,
    // then the row's rule with alpha above 0. If none applies, AlphaTestOn keeps the 0 it started
    // with. c.Row must be set before the call.
    const D3D11_DRAW_PARAMS &d = D3D11Draw;
    if (d.AlphaTestMode != -1) {
        c.AlphaTestOn = 1, c.AlphaFunc = d.AlphaTestMode, c.AlphaRef = d.AlphaTestParam;
    } else if (d.TextureAlphaTest == 1) {
        c.AlphaTestOn = 1, c.AlphaFunc = GREATER, c.AlphaRef = 16;
    } else if (BlendTable[c.Row].Desc.BlendEnable && BlendTable[c.Row].AlphaTest) {
        c.AlphaTestOn = 1, c.AlphaFunc = GREATER, c.AlphaRef = 0;
    }
}

// Factor colour z and w of a type-1 blend graph with a soft border.
void WipeFactor(int border, int range, COLOR4_F &f) {
    // The border is scaled to m, and f.a falls from scale / 255 through 0 at m = 256 down to -1 at
    // border 255; full is 256 + spread so that the two slopes meet. With range 64, border 0 gives
    // 64 / 255, border 51 gives m = 256 and 0, border 128 gives m = 642 and -97 / 255, and border
    // 255 gives m = 1280 and -1.
    int scale, full, spread;
    if (range <= 64) f.b = 4.0f, scale = 64, full = 1280, spread = 1024;
    else if (range <= 128) f.b = 2.0f, scale = 128, full = 768, spread = 512;
    else f.b = 1.0f, scale = 255, full = 512, spread = 256;
    int m = border * full / 255;
    if (m <= 256) f.a = ((256 - m) * scale / 256) / 255.0f;
    else f.a = (255 - (full - m) * 255 / spread) / -255.0f;
}

// Fills in alpha test, factor and shader for a draw with a second texture. It expects c.Row from
// ChooseRow and may replace it.
void BlendTextureChoice(CHOICE &c, int opaque) {
    const D3D11_DRAW_PARAMS &d = D3D11Draw;
    const BLEND_ROW &row = BlendTable[c.Row];
    switch (d.BlendType) {
    case 0:
        if (d.TextureAlphaTest == 1 || row.Desc.BlendEnable || d.TextureAlphaBlend == 1)
            c.AlphaTestOn = 1, c.AlphaFunc = GREATER, c.AlphaRef = 0;
        else TexturedAlphaTest(c);
        c.HasFactor = 1;
        // BlendRatio travels in the alpha of the factor, so 255 becomes 1.0 and 51 becomes 0.2.
        c.Factor = {1.0f, 1.0f, 1.0f, d.BlendRatio / 255.0f};
        break;
    case 1:
        c.HasFactor = 1;
        c.Factor = {0.0f, 0.0f, 0.0f, 0.0f};
        // A range below 2 means a hard edge, done by the alpha test alone on the unblended row 0.
        // Greater-or-equal with reference 0 would pass every pixel, so border 0 uses 1 when the
        // texture has alpha, which still drops pixels of alpha 0.
        if (d.BlendRange < 2) {
            c.Row = 0;
            c.AlphaTestOn = 1, c.AlphaFunc = D3D11_COMPARISON_GREATER_EQUAL;
            c.AlphaRef = d.BlendBorder == 0 && (d.TextureAlphaTest || d.TextureAlphaBlend)
                             ? 1 : d.BlendBorder;
            c.Factor.b = 1.0f;
        } else {
            WipeFactor(d.BlendBorder, d.BlendRange, c.Factor);
        }
        D3D11Batch.BorderFull = d.BlendBorder == 255 ? 1 : 0;
        break;
    case 2:
        if (row.Desc.BlendEnable) c.AlphaTestOn = 1, c.AlphaFunc = GREATER, c.AlphaRef = 0;
        break;
    default:
        // The type is also an array index below, so an unknown one leaves with no shader instead
        // of reading Textured out of its range.
        c.Shader = nullptr;
        return;
    }
    if (d.BlendType == 1 && d.BlendRange < 2) c.Variant = 1;
    else if (d.BlendType == 1) c.Variant = 0, c.AlphaTestOn = 0;
    else c.Variant = c.AlphaTestOn && c.AlphaFunc != GREATER;
    // The class is read again from c.Row because the hard edge may have moved the draw to row 0.
    int cls = BlendTable[c.Row].Class;
    // Bank 0 belongs to draws without a blend texture, hence 1 + BlendType. Inside a bank, class 3
    // with ShaderVariant 1, opaque 0 and Variant 1 gives 24 + 4 + 0 + 1 = 29.
    c.Shader = D3D11Shaders.Textured[1 + d.BlendType]
                                    [cls * 8 + d.ShaderVariant * 4 + opaque * 2 + c.Variant];
}

}  // namespace

int D3D11GetBlendRowClass(int row) { return BlendTable[ClampRow(row)].Class; }

int D3D11IsBlendRowEnabled(int row) { return BlendTable[ClampRow(row)].Desc.BlendEnable; }

// The pointer refers to the constant table itself, so it stays valid and is not to be freed.
const D3D11_RENDER_TARGET_BLEND_DESC *D3D11GetBlendRowDesc(int row) {
    return &BlendTable[ClampRow(row)].Desc;
}

int D3D11SelectBlendAndShader() {
    if (!D3D11IsDeviceValid()) return -1;
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    d.TextureChanged = 0;
    d.ChoiceDirty = 0;
    d.StateChanged = 1;
    // The choice starts the batch afresh: vertices still queued are drawn under the old choice.
    if (D3D11Batch.Count > 0) D3D11FlushVertexBatch(0, 0);
    // Only a type-1 blend graph with border 255 holds the batch back; any other choice ends it.
    D3D11Batch.BorderFull = 0;
    // Everything starts at zero, so the branches below set only what they need: no alpha test, no
    // factor and no shader unless one is chosen.
    CHOICE c = {};
    c.Row = ChooseRow();
    int opaque = !d.TextureAlphaTest && !d.TextureAlphaBlend ? 1 : 0;
    if (d.Texture != nullptr && d.BlendTexture == nullptr && D3D11State.DepthStencilDesc.DepthEnable)
        opaque = 0;
    if (d.Texture == nullptr) {
        D3D11Batch.Kind = 0;
        if (d.AlphaTestMode != -1)
            c.AlphaTestOn = 1, c.AlphaFunc = d.AlphaTestMode, c.AlphaRef = d.AlphaTestParam;
        // Variant 0 serves both a switched-off test and GREATER; any other comparison needs
        // variant 1.
        c.Variant = c.AlphaTestOn && c.AlphaFunc != GREATER;
        c.Shader = D3D11Shaders.Untextured[BlendTable[c.Row].Class * 2 + c.Variant];
    } else if (d.BlendTexture == nullptr) {
        D3D11Batch.Kind = 1;
        TexturedAlphaTest(c);
        c.Variant = c.AlphaTestOn && c.AlphaFunc != GREATER;
        c.Shader = D3D11Shaders.Textured[0][BlendTable[c.Row].Class * 8 + d.ShaderVariant * 4 +
                                            opaque * 2 + c.Variant];
        D3D11SetPSShaderResources(0, 1, &d.TextureView);
    } else {
        D3D11Batch.Kind = 2;
        ID3D11ShaderResourceView *views[2] = {d.TextureView, d.BlendTextureView};
        D3D11SetPSShaderResources(0, 2, views);
        BlendTextureChoice(c, opaque);
    }
    D3D11State.AlphaTestOn = c.AlphaTestOn;
    D3D11State.AlphaTestVariant = c.Variant;
    // A switched-off test is expressed as alpha greater than -1, which every alpha from 0 up
    // passes, so it can share variant 0 with a real GREATER test.
    int ref = c.AlphaTestOn ? c.AlphaRef : -1;
    int func = c.AlphaTestOn ? c.AlphaFunc : GREATER;
    if (D3D11State.AlphaTestRef != ref || d.Force) D3D11SetAlphaTestRef(ref);
    if (D3D11State.AlphaTestFunc != func || d.Force) D3D11SetAlphaTestMode(func);
    if (c.HasFactor) D3D11SetFactorColor(&c.Factor);
    if (D3D11State.BlendIndex != c.Row || d.Force) D3D11SetBlendStateIndex(c.Row);
    if (D3D11State.PixelShader != c.Shader || d.Force) D3D11SetPixelShader(c.Shader, 1);
    D3D11State.PixelShaderStandard = 1;
    D3D11MapBatchBuffer();
    // Writing restarts at the beginning of the mapped buffer, which is only correct because the
    // queued vertices were flushed above.
    D3D11Batch.Write = D3D11Batch.Mapped;
    return 0;
}

}  // namespace Ruvio
