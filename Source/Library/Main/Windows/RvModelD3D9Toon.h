// 3D models on Direct3D 9 without shaders: the software toon lighting that writes the colours and
// toon coordinates of a triangle list's vertex copy, the texture-stage lists of the fixed-function
// model draw, and the fixed-function outline.
#pragma once

#include "RvGraphicsD3D9Internal.h"
#include "RvModel.h"

namespace Ruvio {

// One device light as the toon lighting reads it.
struct D3D9_TOON_LIGHT {
    int type;  // 1 point, 2 spot, 3 directional
    VEC3_F position, direction;
    float cosHalfPhi, cosHalfTheta;
    float diffuse[3], specular[3];
    float ambient[3];  // light ambient x material ambient
    float attenuation[3];
};

constexpr int D3D9_TOON_LIGHT_MAX = 8;

// What the toon lighting of one list needs: the device's lights in slot order, the material and
// the view, and the toon kind of the material.
struct D3D9_TOON_LIGHTING {
    int toonType;   // 1 or 2
    int sphereMap;  // type 2: a sphere map takes the third coordinate set
    int lightCount;
    D3D9_TOON_LIGHT lights[D3D9_TOON_LIGHT_MAX];
    float globalTerm[3];  // global ambient x material ambient + material emissive
    float diffuse[4], specular[4];
    float power;
    MAT4_F view;
};

// The lights, material and view currently on the device, for a mesh of a toon material.
D3D9_TOON_LIGHTING GetD3D9ToonLighting(const MODEL_MESH *mesh);

// Lights every vertex of the list's vertex copy: its diffuse and specular colours and the toon
// coordinates of its second and third sets. world (or null: the copy holds world positions)
// transforms the copy's positions and normals; renormalize rescales each normal to length 1.
void ComputeD3D9ToonVertexLighting(MODEL_BASE_TRIANGLE_LIST &list, int renormalize, const MAT4_F *world,
                                   const D3D9_TOON_LIGHTING &lighting);

// Scales a colour so that its largest component is 1; white for black or grey.
void NormalizeColorToMaxOne(float r, float g, float b, float *outR, float *outG, float *outB);

// The transform that applies first, then second.
MAT3X4_D *MultiplyMat3x4D(MAT3X4_D *out, const MAT3X4_D *first, const MAT3X4_D *second);

// 1 when an axis of the matrix (its first three columns, rows 0-2) is not of unit length.
int IsD3D9ToonScaled(const MAT4_F &matrix);
int IsD3D9ToonScaledRows(const void *matrix3x4);

// The fixed-function stages of a mesh draw into the description: the diffuse texture, the second
// diffuse texture, sphere map and gradations of the material, the factor stage and the closing
// stage; also the samplers and texture-coordinate transforms of those stages. tempRegister: the
// device can direct a stage's result to the temporary register. Returns the stage count.
int BuildD3D9FixedFunctionStages(const MODEL_MESH *mesh, int blendMode, int tempRegister, D3D9_CUSTOM_BLEND_DESC &desc);

// The outline stages: the white texture times the vertex colour, the factor stage and the closing
// stage. Returns the stage count.
int BuildD3D9FixedFunctionOutlineStages(int blendMode, D3D9_CUSTOM_BLEND_DESC &desc);

// The list's outline copy (made on first use; null when it cannot be allocated), filled with the
// positions of its vertex copy pushed out along their normals by width, in the outline colour.
unsigned char *FillD3D9OutlineVertexCache(MODEL_BASE_TRIANGLE_LIST &list, float width, const COLOR4_F &colour);

// The graph a texture entry of the mesh's instance shows (the white texture when there is none),
// and the graph of the material's sphere map (white or black for a placeholder).
int GetD3D9ModelEntryGraph(const MODEL_MESH *mesh, int index);
int GetD3D9SphereMapGraph(const MODEL_MESH *mesh);

// The outline width, widened so that the outline covers at least the minimum width in pixels.
float GetD3D9OutlineWidthOnScreen(const MODEL_MESH *mesh);

}  // namespace Ruvio
