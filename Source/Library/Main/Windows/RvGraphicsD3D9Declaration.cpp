// Direct3D 9 backend: the vertex declarations of the shader path: twelve basic layouts and the
// model layouts by bump, skinning and number of extra texture-coordinate sets.
#include "RvGraphicsD3D9Internal.h"

#include "RvLog.h"

namespace Ruvio {

// Builds the vertex declarations once per device and binds the model ones on demand.
// D3D9CreateVertexDeclarations drops the old objects, describes each layout in a temporary
// ELEMENT_LIST and stores the result in the Basic or Model table. D3D9SetModelVertexDeclaration
// finds its entry with the same index formula that filled the Model table, so the two must change
// together. The cached binding in D3D9State is shared by release and set.
D3D9_VERTEX_DECLARATIONS D3D9Declarations;

namespace {

// Collects the elements of one declaration, each placed after the previous one unless an
// offset is given.
struct ELEMENT_LIST {
    // The longest layout is a model with bump, eight-weight skinning and eight texture sets: 18
    // elements, 19 with the end marker.
    D3DVERTEXELEMENT9 Elements[24];
    int Count = 0;
    int Offset = 0;
    // Offset runs on by the size of each element: a FLOAT4 at 0 puts the colour at 16 and the next
    // element at 20. The size passed must match the type, or the elements after it shift.
    void Add(BYTE type, BYTE usage, BYTE usageIndex, int size, int at = -1) {
        if (at >= 0) Offset = at;
        Elements[Count++] = {0, (WORD)Offset, type, D3DDECLMETHOD_DEFAULT, usage, usageIndex};
        Offset += size;
    }
    const D3DVERTEXELEMENT9 *Finish() {
        // The end marker is what tells Direct3D where the array stops. The returned pointer
        // belongs to this list, so it is good only while the list lives.
        Elements[Count] = D3DDECL_END();
        return Elements;
    }
};

void Position4Colour(ELEMENT_LIST *e) {
    e->Add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16);
    e->Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
}

void LitLayout(ELEMENT_LIST *e) {
    e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    e->Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    e->Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    e->Add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0, 8);
    e->Add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1, 8);
}

void BumpLayout(ELEMENT_LIST *e) {
    e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    e->Add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 1, 16);
    e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0, 12);
    e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0, 12);
    e->Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    e->Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    e->Add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0, 8);
    e->Add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1, 8);
}

// Vertex sizes follow from the sums: 28 bytes for 0 and 2, 20 for 1, 40 for 3 and 4, 16 for 5, 24
// for 6, 84 for 9 and 48 for 7 and 10. Other indices, 8 among them, take the bump layout of 88
// bytes.
void BasicLayout(int index, ELEMENT_LIST *e) {
    switch (index) {
    case 0:
    case 2:
        Position4Colour(e);
        e->Add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0, 8);
        break;
    case 1: Position4Colour(e); break;
    case 3:
    case 4:
        Position4Colour(e);
        e->Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
        e->Add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0, 8);
        e->Add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1, 8);
        break;
    case 5:
    case 6:
        e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
        e->Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
        if (index == 6) e->Add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0, 8);
        break;
    case 9:
        Position4Colour(e);
        for (int k = 0; k < 8; ++k) e->Add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, (BYTE)k, 8);
        break;
    case 7:
    case 10: LitLayout(e); break;
    default: BumpLayout(e); break;
    }
}

// A model layout: skinning data after the position, tangent frame with bump, then the normal,
// two colours and the extra texture sets of four floats.
void ModelLayout(int bump, int skin, int sets, ELEMENT_LIST *e) {
    e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    // Skinning data holds one byte index and one float weight per bone: 20 bytes for four bones,
    // 40 for eight. The normal of an unbumped four-bone vertex therefore starts at 32.
    if (skin == 1) {
        e->Add(D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0, 4);
        e->Add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0, 16);
    } else if (skin == 2) {
        e->Add(D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0, 4);
        e->Add(D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 1, 4);
        e->Add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0, 16);
        e->Add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 1, 16);
    }
    if (bump) {
        e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0, 12);
        e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0, 12);
    }
    e->Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    e->Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    e->Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    for (int k = 0; k < sets; ++k) e->Add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, (BYTE)k, 16);
}

}  // namespace

int D3D9ReleaseVertexDeclarations() {
    if (D3D9Api.Device != nullptr) {
        D3D9ClearVertexShader(0);
        D3D9ClearPixelShader(0);
    }
    // The cached pointer must go with the objects, since a new declaration could get the same
    // address and then be taken for one already bound.
    D3D9State.VertexDeclaration = nullptr;
    for (auto &d : D3D9Declarations.Basic) D3D9ReleaseObject(d);
    for (auto &d : D3D9Declarations.Model) D3D9ReleaseObject(d);
    return 0;
}

int D3D9CreateVertexDeclarations() {
    // Releasing first lets this be called again without leaking the earlier set. If a creation
    // fails, the declarations made so far stay until the next release.
    D3D9ReleaseVertexDeclarations();
    if (D3D9Api.Device == nullptr) return -1;
    for (int i = 0; i < D3D9_BASIC_DECLARATIONS; ++i) {
        ELEMENT_LIST e;
        BasicLayout(i, &e);
        if (FAILED(Direct3DDevice9_CreateVertexDeclaration(e.Finish(), &D3D9Declarations.Basic[i])))
            return LogText(L"頂点宣言の作成に失敗しました\n");
    }
    for (int bump = 0; bump < 2; ++bump)
        for (int skin = 0; skin < 3; ++skin)
            for (int sets = 0; sets < 9; ++sets) {
                ELEMENT_LIST e;
                ModelLayout(bump, skin, sets, &e);
                // Bump 1, skin 2 and 3 sets give (3 + 2) * 9 + 3 = 48; the highest index is 53.
                int index = (bump * 3 + skin) * 9 + sets;
                if (FAILED(Direct3DDevice9_CreateVertexDeclaration(e.Finish(),
                                                                   &D3D9Declarations.Model[index])))
                    return LogText(L"頂点宣言の作成に失敗しました\n");
            }
    return 0;
}

int D3D9SetModelVertexDeclaration(int bump, int skin, int extra) {
    if (D3D9Api.Device == nullptr) return -1;
    // The formula used at creation, multiplied out: 27 + 18 + 3 = 48. Only the sum is range
    // checked, so the caller keeps bump to 0..1, skin to 0..2 and extra to 0..8.
    int index = bump * 27 + skin * 9 + extra;
    if (index < 0 || index >= D3D9_MODEL_DECLARATIONS) return -1;
    IDirect3DVertexDeclaration9 *declaration = D3D9Declarations.Model[index];
    if (!D3D9Draw.Force && D3D9State.VertexDeclaration == declaration) return 0;
    if (FAILED(Direct3DDevice9_SetVertexDeclaration(declaration))) return -1;
    D3D9State.VertexDeclaration = declaration;
    // Direct3D 9 uses either an FVF code or a declaration, so the remembered code no longer
    // describes the device.
    D3D9State.Fvf = 0;
    D3D9Draw.StateChanged = 1;
    return 0;
}

}  // namespace Ruvio
