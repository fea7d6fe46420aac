// Small model scenes for the renderer tests: records built as a loader would fill them, the
// matrices of a pose, and a CPU copy of the lighting rules to compare read-back pixels with.
#pragma once

#include "RvBaseImage.h"
#include "RvGraphics.h"
#include "RvMemory.h"
#include "RvModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ModelScene {

using namespace Ruvio;

// ---------------------------------------------------------------- building records as a loader would

struct VERTEX {
    float position[3];
    float normal[3];
    int bones[8];
    float weights[8];
    float uv[2][2];  // the first two coordinate sets
};

struct MESH {
    int kind = MODEL_LIST_RIGID;
    std::vector<VERTEX> vertices;
    std::vector<unsigned short> indices;
    std::vector<unsigned short> outlineIndices;
    COLOR4_F diffuse = {1, 1, 1, 1};
    COLOR4_F ambient = {0, 0, 0, 0};
    int type = 0;
    float outlineWidth = 0;
    COLOR4_F outlineColor = {0, 0, 0, 1};
    int matrixCount = 1;
    // Toon materials: gradation textures (negative: a built-in ramp), sphere map, their modes.
    int diffuseGradTexture = -1, specularGradTexture = -1, sphereMapTexture = -1;
    int diffuseGradMode = 0, specularGradMode = 0, sphereMapMode = 0;
    COLOR4_F specular = {0, 0, 0, 0};
    float power = 0;
    int texCoordSets = 1;
};

struct CHAIN_HEAD {
    void *spare[2];
    void *next;
    void *pad;
};

template <typename T>
inline T *Own(void **chain, int count) {
    auto *head = static_cast<CHAIN_HEAD *>(AllocTrackedZeroed(sizeof(CHAIN_HEAD) + sizeof(T) * (count > 0 ? count : 1), RV_HERE));
    head->next = *chain;
    *chain = head;
    return reinterpret_cast<T *>(head + 1);
}

// Per-vertex entry of a list kind.
inline void WriteEntry(unsigned char *entry, int kind, const VERTEX &v) {
    auto put = [entry](int at, const void *data, int bytes) { std::memcpy(entry + at, data, bytes); };
    if (kind == MODEL_LIST_RIGID || kind == MODEL_LIST_SKIN_FREE) {
        put(0, v.position, 12);
        put(16, v.normal, 12);
    }
    if (kind == MODEL_LIST_SKIN_FREE)  // two (bone, weight) pairs
        for (int pair = 0; pair < 2; pair++) {
            put(32 + pair * 8, &v.bones[pair], 4);
            put(36 + pair * 8, &v.weights[pair], 4);
        }
    if (kind == MODEL_LIST_RIGID || kind == MODEL_LIST_SKIN_FREE) return;
    put(0, v.weights, 16);
    put(32, v.normal, 12);
    for (int i = 0; i < 4; i++) entry[44 + i] = static_cast<unsigned char>(v.bones[i]);
    if (kind == MODEL_LIST_SKIN4) {
        put(16, v.position, 12);
        return;
    }
    put(16, v.weights + 4, 16);
    put(48, v.position, 12);
    for (int i = 0; i < 4; i++) entry[60 + i] = static_cast<unsigned char>(v.bones[4 + i]);
}

inline int EntrySize(int kind) { return kind == MODEL_LIST_RIGID ? 32 : kind == MODEL_LIST_SKIN4 ? 48 : kind == MODEL_LIST_SKIN8 ? 64 : 48; }

// One frame holding one mesh (with one triangle list) per description.
inline int MakeBase(const std::vector<MESH> &meshes, int boneCount) {
    int handle = CreateHandle(HANDLE_KIND_MODEL_BASE, 0, -1);
    auto *base = static_cast<MODEL_BASE_RECORD *>(GetHandleRecord(handle));
    void **chain = &base->ownedChain;
    int n = static_cast<int>(meshes.size());
    int vertexTotal = 0;
    for (const MESH &m : meshes) vertexTotal += static_cast<int>(m.vertices.size());
    base->refCount = 1;
    base->frameCount = 1;
    base->materialCount = base->meshCount = base->triangleListCount = n;
    base->frames = Own<MODEL_BASE_FRAME>(chain, 1);
    base->materials = Own<MODEL_BASE_MATERIAL>(chain, n);
    base->meshes = Own<MODEL_BASE_MESH>(chain, n);
    base->triangleLists = Own<MODEL_BASE_TRIANGLE_LIST>(chain, n);
    MODEL_BASE_FRAME &frame = base->frames[0];
    frame.noBounds = 1;
    frame.meshCount = n;
    frame.firstMesh = base->meshes;
    frame.boneCount = boneCount;
    frame.normalCount = vertexTotal;
    frame.normals = Own<float>(chain, 9 * vertexTotal);
    int normalAt = 0;
    for (int i = 0; i < n; i++) {
        const MESH &desc = meshes[i];
        int count = static_cast<int>(desc.vertices.size());
        MODEL_BASE_MATERIAL &material = base->materials[i];
        material.diffuse = desc.diffuse;
        material.ambient = desc.ambient;
        material.blendMode = 1;
        material.blendParam = 255;
        material.normalMapTexture = -1;
        material.type = desc.type;
        MODEL_BASE_MESH &mesh = base->meshes[i];
        mesh.frame = &frame;
        mesh.material = &material;
        int stride = 20 + 8 * desc.texCoordSets;
        mesh.texCoordSetCount = desc.texCoordSets;
        mesh.vertexCount = count;
        mesh.vertexStride = stride;
        auto *records = Own<unsigned char>(chain, stride * count);
        MODEL_BASE_TRIANGLE_LIST &list = base->triangleLists[i];
        list.mesh = &mesh;
        list.kind = static_cast<unsigned short>(desc.kind);
        list.vertexCount = count;
        list.matrixCount = desc.matrixCount;
        list.freeEntrySize = static_cast<unsigned short>(desc.kind == MODEL_LIST_SKIN_FREE ? 48 : 0);
        list.vertexIndices = Own<int>(chain, count);
        auto *entries = Own<unsigned char>(chain, EntrySize(desc.kind) * count);
        for (int v = 0; v < count; v++) {
            int normal = normalAt + v;
            unsigned char *record = records + stride * v;
            std::memcpy(record + 4, &normal, 4);
            std::memset(record + 8, 0xFF, 8);
            for (int set = 0; set < desc.texCoordSets && set < 2; set++) std::memcpy(record + 20 + 8 * set, desc.vertices[v].uv[set], 8);
            std::memcpy(frame.normals + 9 * normal, desc.vertices[v].normal, 12);
            list.vertexIndices[v] = v;
            WriteEntry(entries + EntrySize(desc.kind) * v, desc.kind, desc.vertices[v]);
        }
        normalAt += count;
        mesh.vertices = records;
        list.entries = entries;
        auto *indices = Own<unsigned short>(chain, static_cast<int>(desc.indices.size() + desc.outlineIndices.size()));
        std::copy(desc.indices.begin(), desc.indices.end(), indices);
        std::copy(desc.outlineIndices.begin(), desc.outlineIndices.end(), indices + desc.indices.size());
        list.indexCount1 = static_cast<unsigned short>(desc.indices.size());
        list.indices1 = indices;
        list.indexCount2 = static_cast<unsigned short>(desc.outlineIndices.size());
        list.indices2 = indices + desc.indices.size();
        mesh.firstTriangleList = &list;
        mesh.triangleListCount = 1;
    }
    return handle;
}

inline MODEL_DRAW_VALUES Shown() {
    MODEL_DRAW_VALUES values = {};
    values.visible = 1;
    values.opacity = 1.0f;
    return values;
}

struct MODEL {
    int handle;
    MODEL_RECORD *record;
};

// An instance whose frame has the given world matrix and bone table.
inline MODEL MakeModel(int baseHandle, const std::vector<MESH> &meshes, const MAT3X4_F &world, const std::vector<MAT3X4_F> &bones) {
    MODEL_BASE_RECORD *base = GetModelBaseRecord(baseHandle);
    int handle = CreateHandle(HANDLE_KIND_MODEL, 0, -1);
    auto *model = static_cast<MODEL_RECORD *>(GetHandleRecord(handle));
    int n = base->meshCount;
    size_t bytes = 16 + sizeof(MODEL_FRAME) + n * (sizeof(MODEL_MESH) + sizeof(MODEL_MATERIAL) + sizeof(MODEL_LIST_INSTANCE)) +
                   bones.size() * (sizeof(MAT3X4_F) + sizeof(void *)) + 256;
    model->ownedData = AllocTrackedZeroed(static_cast<int>(bytes), RV_HERE);
    auto *at = static_cast<unsigned char *>(model->ownedData);
    auto take = [&at](size_t size) {
        void *p = at;
        at += (size + 7) & ~size_t(7);
        return p;
    };
    model->own = Shown();
    model->changeWordBytes = 4;
    model->changeWords = static_cast<unsigned *>(take(8));
    model->frames = static_cast<MODEL_FRAME *>(take(sizeof(MODEL_FRAME)));
    model->meshes = static_cast<MODEL_MESH *>(take(sizeof(MODEL_MESH) * n));
    model->materials = static_cast<MODEL_MATERIAL *>(take(sizeof(MODEL_MATERIAL) * n));
    model->listInstances = static_cast<MODEL_LIST_INSTANCE *>(take(sizeof(MODEL_LIST_INSTANCE) * n));
    auto *matrices = static_cast<MAT3X4_F *>(take(sizeof(MAT3X4_F) * bones.size()));
    auto *table = static_cast<const void **>(take(sizeof(void *) * bones.size()));
    for (size_t b = 0; b < bones.size(); b++) {
        matrices[b] = bones[b];
        table[b] = &matrices[b];
    }
    model->matrices = matrices;
    model->depthTest = model->depthWrite = 1;
    model->depthFunc = 4;  // less or equal
    MODEL_FRAME &frame = model->frames[0];
    frame.model = model;
    frame.base = &base->frames[0];
    frame.own = Shown();
    frame.effective = Shown();
    frame.meshes = model->meshes;
    frame.matrixF = world;
    frame.bones = table;
    for (int i = 0; i < n; i++) {
        MODEL_MATERIAL &material = model->materials[i];
        material.base = &base->materials[i];
        material.diffuse = base->materials[i].diffuse;
        material.ambient = base->materials[i].ambient;
        material.blendMode = 1;
        material.blendParam = 255;
        material.outlineWidth = meshes[i].outlineWidth;
        material.outlineColor = meshes[i].outlineColor;
        material.specular = meshes[i].specular;
        material.power = meshes[i].power;
        material.diffuseGradTexture = meshes[i].diffuseGradTexture;
        material.specularGradTexture = meshes[i].specularGradTexture;
        material.sphereMapTexture = meshes[i].sphereMapTexture;
        material.diffuseGradMode = meshes[i].diffuseGradMode;
        material.specularGradMode = meshes[i].specularGradMode;
        material.sphereMapMode = meshes[i].sphereMapMode;
        MODEL_MESH &mesh = model->meshes[i];
        mesh.frame = &frame;
        mesh.base = &base->meshes[i];
        mesh.material = &material;
        mesh.own = Shown();
        mesh.effective = Shown();
        mesh.blendModeOverride = mesh.blendParamOverride = -1;
        model->listInstances[i].mesh = &mesh;
    }
    EXPECT_EQ(AttachModelToBase(model, baseHandle), 0);
    return {handle, model};
}

// ---------------------------------------------------------------- matrices and the CPU reference

inline MAT3X4_F Identity() {
    MAT3X4_F m = {};
    for (int k = 0; k < 3; k++) m.m[k][k] = 1;
    return m;
}

// Rotation about the y axis by an angle, then a move; rows as the model matrices keep them.
inline MAT3X4_F RotateYMove(float angle, float x, float y, float z) {
    float c = std::cos(angle), s = std::sin(angle);
    MAT3X4_F m = {{{c, 0, s, x}, {0, 1, 0, y}, {-s, 0, c, z}}};
    return m;
}

inline MAT3X4_F RotateXMove(float angle, float x, float y, float z) {
    float c = std::cos(angle), s = std::sin(angle);
    MAT3X4_F m = {{{1, 0, 0, x}, {0, c, -s, y}, {0, s, c, z}}};
    return m;
}

inline MAT3X4_F Blend(const std::vector<std::pair<MAT3X4_F, float>> &parts) {
    MAT3X4_F m = {};
    for (const auto &part : parts)
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) m.m[r][c] += part.second * part.first.m[r][c];
    return m;
}

inline VEC3_D Apply(const MAT3X4_F &m, const float *p, bool translate) {
    double out[3];
    for (int r = 0; r < 3; r++)
        out[r] = m.m[r][0] * p[0] + m.m[r][1] * p[1] + m.m[r][2] * p[2] + (translate ? m.m[r][3] : 0.0f);
    return {out[0], out[1], out[2]};
}

// A directional light as the lighting reference needs it.
struct REFERENCE_LIGHT {
    COLOR4_F diffuse, ambient;
    VEC3_F direction;
};

// The fixed-function lighting of a surface with this world normal under directional lights.
inline uint32_t LitColour(const COLOR4_F &diffuse, const COLOR4_F &ambient, VEC3_D normal, const COLOR4_F &globalAmbient,
                          const std::vector<REFERENCE_LIGHT> &lights) {
    double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    double n[3] = {normal.x / length, normal.y / length, normal.z / length};
    const COLOR4_F &g = globalAmbient;
    double colour[3] = {g.r * ambient.r, g.g * ambient.g, g.b * ambient.b};
    const float d[3] = {diffuse.r, diffuse.g, diffuse.b}, a[3] = {ambient.r, ambient.g, ambient.b};
    for (const REFERENCE_LIGHT &light : lights) {
        double l[3] = {light.direction.x, light.direction.y, light.direction.z};
        double ll = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        double nl = std::max(0.0, -(n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / ll);
        const float ld[3] = {light.diffuse.r, light.diffuse.g, light.diffuse.b};
        const float la[3] = {light.ambient.r, light.ambient.g, light.ambient.b};
        for (int c = 0; c < 3; c++) colour[c] += la[c] * a[c] + ld[c] * d[c] * nl;
    }
    uint32_t out = 0;
    for (int c = 0; c < 3; c++) out = out << 8 | static_cast<uint32_t>(std::lround(std::min(1.0, std::max(0.0, colour[c])) * 255));
    return out;
}

inline bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

inline uint32_t Pixel(VEC3_D world) {
    VEC3_D screen = ProjectToScreenD(world);
    return static_cast<uint32_t>(ReadScreenPixel(static_cast<int>(screen.x), static_cast<int>(screen.y))) & 0xFFFFFF;
}

inline VEC3_D Mid(VEC3_D a, VEC3_D b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }

// A square of side 2 x half in the z = depth plane facing the camera (normal towards -z).
inline MESH Square(float cx, float cy, float half, float depth, int kind = MODEL_LIST_RIGID) {
    MESH mesh;
    mesh.kind = kind;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (const auto &c : corners) {
        VERTEX v = {};
        v.position[0] = cx + c[0] * half;
        v.position[1] = cy + c[1] * half;
        v.position[2] = depth;
        v.normal[2] = -1;
        v.weights[0] = 1;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 2, 1, 3};
    return mesh;
}

// A hinge: the left square follows one bone, the right one a weighted blend of two turned bones.
typedef uint32_t (*LIGHTING)(const COLOR4_F &diffuse, const COLOR4_F &ambient, VEC3_D normal);

inline void ExpectBentPose(const std::vector<MESH> &meshes, const std::vector<std::pair<MAT3X4_F, float>> &rightParts,
                           const MAT3X4_F &left, LIGHTING lit) {
    MAT3X4_F right = Blend(rightParts);
    const float centreLeft[3] = {-2.5f, 0, 0}, centreRight[3] = {2.5f, 0, 0}, normal[3] = {0, 0, -1};
    uint32_t wantLeft = lit(meshes[0].diffuse, meshes[0].ambient, Apply(left, normal, false));
    uint32_t wantRight = lit(meshes[0].diffuse, meshes[0].ambient, Apply(right, normal, false));
    uint32_t gotLeft = Pixel(Apply(left, centreLeft, true)), gotRight = Pixel(Apply(right, centreRight, true));
    EXPECT_TRUE(Near(gotLeft, wantLeft, 3)) << std::hex << gotLeft << " want " << wantLeft;
    EXPECT_TRUE(Near(gotRight, wantRight, 3)) << std::hex << gotRight << " want " << wantRight;
    EXPECT_NE(wantLeft, wantRight) << "the pose must light the halves differently";
}

// Two squares in one skinned list: the first on bone slot a alone, the second split between slots
// b (weight 0.25) and c (0.75); slots go to the vertices' first or second index set.
inline MESH HingeMesh(int kind, int a, int b, int c) {
    MESH left = Square(-2.5f, 0, 2, 0, kind), right = Square(2.5f, 0, 2, 0, kind);
    MESH mesh = left;
    mesh.diffuse = {0.9f, 0.7f, 0.5f, 1};
    mesh.ambient = {0.2f, 0.2f, 0.2f, 1};
    for (VERTEX &v : mesh.vertices) {
        std::fill(std::begin(v.weights), std::end(v.weights), 0.0f);
        v.bones[a / 4 * 4] = a;
        v.weights[a / 4 * 4] = 1;
    }
    for (VERTEX v : right.vertices) {
        std::fill(std::begin(v.weights), std::end(v.weights), 0.0f);
        v.bones[0] = v.bones[4] = 0;
        v.bones[b / 4 * 4 + 1] = b;
        v.weights[b / 4 * 4 + 1] = 0.25f;
        v.bones[c / 4 * 4 + 2] = c;
        v.weights[c / 4 * 4 + 2] = 0.75f;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
    return mesh;
}

// A square whose vertices each blend two bones of the frame's table by (bone, weight) pairs:
// 0.75 of bone 0 and 0.25 of bone 1.
inline MESH FreeBoneSquare() {
    MESH mesh = Square(0, 0, 2, 0, MODEL_LIST_SKIN_FREE);
    mesh.matrixCount = 2;
    mesh.diffuse = {0.9f, 0.7f, 0.5f, 1};
    mesh.ambient = {0.2f, 0.2f, 0.2f, 1};
    for (VERTEX &v : mesh.vertices) {
        v.bones[0] = 0, v.weights[0] = 0.75f;
        v.bones[1] = 1, v.weights[1] = 0.25f;
    }
    return mesh;
}

// An 8 x 8 graph of one colour.
inline int SolidGraph(int r, int g, int b) {
    IMAGE_BUFFER image = {};
    if (CreateXrgb8ImageBuffer(8, 8, &image) != 0) return -1;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) WriteImageBufferPixel(&image, x, y, r, g, b, 255);
    int graph = CreateGraphFromImages(&image, nullptr, 0, 0);
    ReleaseImageBuffer(&image);
    return graph;
}

// An 8 x 8 graph whose left and right halves have their own colours (0xAARRGGBB).
inline int HalvesGraph(uint32_t left, uint32_t right) {
    IMAGE_BUFFER image = {};
    if (CreateArgb8ImageBuffer(8, 8, &image) != 0) return -1;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            uint32_t c = x < 4 ? left : right;
            WriteImageBufferPixel(&image, x, y, c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, c >> 24);
        }
    int graph = CreateGraphFromImages(&image, nullptr, 0, 0);
    ReleaseImageBuffer(&image);
    return graph;
}

// A lit square with two coordinate sets: the second spans a texture once across it, the first
// points at one spot of its texture everywhere.
inline MESH TwoSetSquare() {
    MESH mesh = Square(0, 0, 2, 0);
    mesh.diffuse = {0.9f, 0.8f, 0.7f, 1};
    mesh.ambient = {0.2f, 0.2f, 0.2f, 1};
    mesh.texCoordSets = 2;
    for (VERTEX &v : mesh.vertices) {
        v.uv[0][0] = v.uv[0][1] = 0.1f;
        v.uv[1][0] = (v.position[0] + 2) / 4;
        v.uv[1][1] = (2 - v.position[1]) / 4;
    }
    return mesh;
}

// A plain material's colour with two diffuse textures, as the fixed-function stages combine them:
// the lit colour times the first texel, then the second texel (alpha in the top byte) over it by
// the blend kind: 0 by its alpha, 1 added, 2 multiplied, 3 multiplied x 2, each clamped; any other
// kind as 0.
inline uint32_t SecondTextureOver(uint32_t lit, uint32_t first, uint32_t second, int kind) {
    if (kind < 0 || kind > 3) kind = 0;
    uint32_t out = 0;
    double alpha = (second >> 24) / 255.0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        double c = ((lit >> shift) & 0xFF) / 255.0 * ((first >> shift) & 0xFF) / 255.0, t = ((second >> shift) & 0xFF) / 255.0;
        double v = kind == 1 ? c + t : kind == 2 ? c * t : kind == 3 ? 2 * c * t : c + (t - c) * alpha;
        out = out << 8 | static_cast<uint32_t>(std::lround(std::min(1.0, v) * 255));
    }
    return out;
}

// Draws nothing but the free-bone square's blend, lit as the rules say, at its centre.
inline void ExpectFreeBoneBlend(const MESH &mesh, const std::vector<MAT3X4_F> &bones, LIGHTING lit) {
    MAT3X4_F m = Blend({{bones[0], 0.75f}, {bones[1], 0.25f}});
    const float centre[3] = {0, 0, 0}, normal[3] = {0, 0, -1};
    uint32_t want = lit(mesh.diffuse, mesh.ambient, Apply(m, normal, false));
    uint32_t got = Pixel(Apply(m, centre, true));
    EXPECT_TRUE(Near(got, want, 3)) << std::hex << got << " want " << want;
}

// ---------------------------------------------------------------- shapes

typedef std::vector<MODEL_SHAPE_OFFSET> SHAPE;

// Shapes of mesh 0 on frame 0 as a loader would give them, and the instance's own weight of each
// (0 to start with).
inline void AddShapes(int baseHandle, MODEL_RECORD *model, const std::vector<SHAPE> &shapes) {
    MODEL_BASE_RECORD *base = GetModelBaseRecord(baseHandle);
    int n = static_cast<int>(shapes.size());
    base->shapeCount = n;
    base->shapes = Own<MODEL_BASE_SHAPE>(&base->ownedChain, n);
    for (int i = 0; i < n; i++) {
        auto *offsets = Own<MODEL_SHAPE_OFFSET>(&base->ownedChain, static_cast<int>(shapes[i].size()));
        std::copy(shapes[i].begin(), shapes[i].end(), offsets);
        base->shapes[i].mesh = &base->meshes[0];
        base->shapes[i].offsetCount = static_cast<int>(shapes[i].size());
        base->shapes[i].offsets = offsets;
    }
    base->frames[0].shapeCount = n;
    base->frames[0].firstShape = base->shapes;
    base->meshes[0].hasShapes = 1;
    auto *weights = static_cast<MODEL_FRAME_SHAPE *>(AllocTrackedZeroed(static_cast<int>(sizeof(MODEL_FRAME_SHAPE)) * n, RV_HERE));
    for (int i = 0; i < n; i++) weights[i].shape = &base->shapes[i];
    model->buffers[0] = weights;
    model->frames[0].shapeWeights = weights;
}

// An attachment in slot 0 linked to frame 0 at a blend rate, with its own weight of each shape.
inline void AttachShapeWeights(MODEL_RECORD *model, float blendRate, const std::vector<float> &weights) {
    int n = static_cast<int>(weights.size());
    auto *attached = static_cast<MODEL_ATTACHED_FRAME *>(
        AllocTrackedZeroed(static_cast<int>(sizeof(MODEL_ATTACHED_FRAME) + sizeof(float) * n), RV_HERE));
    auto *values = reinterpret_cast<float *>(attached + 1);
    std::copy(weights.begin(), weights.end(), values);
    attached->shapeCount = n;
    attached->shapeWeights = values;
    model->slotCount = model->slotsInUse = 1;
    model->slots = static_cast<MODEL_ATTACHMENT_SLOT *>(AllocTrackedZeroed(sizeof(MODEL_ATTACHMENT_SLOT), RV_HERE));
    model->slots[0].inUse = 1;
    model->slots[0].data = attached;
    auto *links = static_cast<MODEL_ATTACHMENT_LINK *>(AllocTrackedZeroed(sizeof(MODEL_ATTACHMENT_LINK), RV_HERE));
    links[0] = {1, blendRate, attached};
    model->buffers[1] = links;
    model->links = links;
}

// Sets the weights of the frame's shapes and asks for them to be applied at the next draw.
inline void SetShapeWeights(MODEL_RECORD *model, const std::vector<float> &weights) {
    for (size_t i = 0; i < weights.size(); i++) model->frames[0].shapeWeights[i].weight = weights[i];
    model->shapeRefresh = model->frames[0].shapeRefresh = 1;
}

// The shapes of the shape tests' square: the first moves the right edge 3 along x (edge at 2 + 3 x
// weight), the second tilts every normal towards +x.
inline std::vector<SHAPE> StretchAndTilt(float stretch = 3) {
    SHAPE right = {{1, {stretch, 0, 0}, {0, 0, 0}}, {3, {stretch, 0, 0}, {0, 0, 0}}};
    SHAPE tilt;
    for (int v = 0; v < 4; v++) tilt.push_back({v, {0, 0, 0}, {0.8f, 0, 0}});
    return {right, tilt};
}

inline MESH ShapeSquare(int kind = MODEL_LIST_RIGID) {
    MESH mesh = Square(0, 0, 2, 0, kind);
    mesh.diffuse = {0.9f, 0.7f, 0.5f, 1};
    mesh.ambient = {0.2f, 0.2f, 0.2f, 1};
    return mesh;
}

// The CPU reference of the shape tests' square under a matrix: its right edge at 2 + 3 x stretch,
// lit with its normal tilted by tilt.
inline void ExpectStretchedAndTilted(const MESH &mesh, const MAT3X4_F &world, float stretch, float tilt, LIGHTING lit,
                                     const char *what) {
    float edge = 2 + 3 * stretch;
    const float inside[3] = {edge - 0.4f, 0, 0}, outside[3] = {edge + 0.4f, 0, 0}, normal[3] = {0.8f * tilt, 0, -1};
    uint32_t want = lit(mesh.diffuse, mesh.ambient, Apply(world, normal, false));
    uint32_t got = Pixel(Apply(world, inside, true));
    EXPECT_TRUE(Near(got, want, 3)) << what << ": " << std::hex << got << " want " << want;
    EXPECT_EQ(Pixel(Apply(world, outside, true)), 0u) << what << ": the right edge at " << edge;
}

}  // namespace ModelScene
