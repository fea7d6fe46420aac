// 3D models: the ModelBase handle kind (the shared data of one model) and the Model kind (one
// drawable instance of it), their records, deletion, the derived draw values, the packing of
// their triangle lists into vertex blocks and the calls graphics makes of the model system.
// This system has no loader: records are filled by whoever creates the handles.
#pragma once

#include "RvBaseImage.h"
#include "RvCommon.h"
#include "RvHandle.h"
#include "RvMath.h"

namespace Ruvio {

struct MODEL_RECORD;
struct MODEL_BASE_RECORD;
struct MODEL_BASE_MESH;
struct MODEL_FRAME;
struct MODEL_MESH;
struct MODEL_BASE_SHAPE;
struct MODEL_FRAME_SHAPE;
struct MODEL_SHAPE_VERTEX;
class ModelPhysicsObject;

// ---------------------------------------------------------------- shared pieces

// A frame's or mesh's change bit: set when (*word & mask) != 0 with no mask array; clearing uses
// the mask array word by word when there is one.
struct MODEL_CHANGE_INFO {
    int leading;
    const unsigned *masks;
    int maskCount;
    unsigned mask;
};

// Diffuse, ambient, specular, emissive; each r, g, b, a.
struct MODEL_COLOR_SCALES {
    float v[16];
};

// What a frame, a mesh and the instance each carry: their own values and the derived ones.
struct MODEL_DRAW_VALUES {
    unsigned char visible;
    unsigned char colorScaleFlag;
    MODEL_COLOR_SCALES colorScales;
    float opacity;
};

// An owned pointer with its owned flag.
struct MODEL_OWNED_BUFFER {
    void *pointer;
    int owned;
};

// ---------------------------------------------------------------- ModelBase

struct MODEL_BASE_FRAME {
    MODEL_OWNED_BUFFER buffer;
    float boxMin[3], boxMax[3];
    int noBounds;
    int meshCount;
    MODEL_BASE_MESH *firstMesh;
    int shapeCount;
    int positionStride;
    void *positions;
    int normalCount;
    float *normals;  // 9 floats an entry: normal, tangent, binormal
    int boneCount;   // entries of each instance frame's bone table
    MODEL_BASE_SHAPE *firstShape;  // the frame's shapeCount shapes
};

struct MODEL_BASE_MATERIAL {
    COLOR4_F diffuse, ambient, specular, emissive;
    float power;
    int blendMode, blendParam;
    int diffuseTextureCount;
    int firstDiffuseTexture;
    int normalMapTexture;  // -1: no normal map
    int type;              // 0 plain, 1 toon, 2 second toon type
    int multiTextureBlend;  // a second diffuse texture: 0 by its alpha, 1 added, 2 multiplied, 3 multiplied x 2
};

struct MODEL_KEPT_IMAGE {
    int owned;
    void *file;
    void *second;
};

struct MODEL_BASE_TEXTURE {
    MODEL_KEPT_IMAGE kept[3];  // colour file, alpha file, a spare pair
    void *further[2];
    int colorFileSize, alphaFileSize;
    int bumpMap;
    float bumpScale;
    int graph;
    int alphaFlag;
    int alternativeGraphFlag;
    int alternativeAlphaFlag;
    int placeholder;  // no image of its own was found for it
    int alternativeGraph;  // shown in place of graph while alternativeGraphFlag is set; not owned
};

struct MODEL_VERTEX_BUFFER_BLOCK;

enum MODEL_TRIANGLE_LIST_KIND {
    MODEL_LIST_RIGID = 0,
    MODEL_LIST_SKIN4 = 1,
    MODEL_LIST_SKIN8 = 2,
    MODEL_LIST_SKIN_FREE = 3,
};

struct MODEL_BASE_TRIANGLE_LIST {
    MODEL_BASE_MESH *mesh;
    unsigned short kind;
    unsigned short freeEntrySize;
    int vertexCount;
    int matrixCount;
    int *vertexIndices;      // one per vertex: its record number in the mesh's vertex records
    const void *entries;     // per-vertex entries of the kind's size
    unsigned short indexCount1;
    const unsigned short *indices1;
    unsigned short indexCount2;
    const unsigned short *indices2;
    int batchCopyCount;
    MODEL_OWNED_BUFFER owned[2];
    void *backendData[2];
    MODEL_VERTEX_BUFFER_BLOCK *block;
    int firstVertex;
    int indexStart1;
    int indexStart2;
    const int *matrixIndices;  // the frame bone-table entry of each list matrix; null: 0, 1, 2, ...
    unsigned char skinnedThisDraw;
};

struct MODEL_BASE_MESH {
    MODEL_OWNED_BUFFER buffer;
    MODEL_BASE_FRAME *frame;
    MODEL_BASE_MATERIAL *material;
    int triangleListCount;
    MODEL_BASE_TRIANGLE_LIST *firstTriangleList;
    int texCoordSetCount;
    int vertexCount;
    int vertexStride;
    const void *vertices;  // records: normal number at 4, diffuse at 8, specular at 12, uv sets from 20
    unsigned char vertexColorFlag;
    unsigned char vertexAlphaFlag;
    unsigned char lateDraw;
    unsigned char hasShapes;
    unsigned char cullMode;            // the engine's cull value
    unsigned char specularFromVertex;
};

// One vertex a shape moves: the mesh vertex record it names and what it adds, at full weight, to
// that vertex's position and normal.
struct MODEL_SHAPE_OFFSET {
    int vertex;
    float position[3];
    float normal[3];
};

// A shape of one mesh: the offsets of the vertices it moves.
struct MODEL_BASE_SHAPE {
    void *pointer;
    int owned;
    MODEL_BASE_MESH *mesh;
    int offsetCount;
    const MODEL_SHAPE_OFFSET *offsets;
};

struct MODEL_BASE_EXTRA {
    int used;
    void *first;
    void *second;
    int rest[10];
};

constexpr int MODEL_VERTEX_KIND_COUNT = 54;

struct MODEL_VERTEX_BUFFER_BLOCK {
    int vertexCount;
    int indexCount;
    void *vertexData;
    unsigned short *indexData;
    int stride;
    void *backend;
    MODEL_VERTEX_BUFFER_BLOCK *next;
    MODEL_VERTEX_BUFFER_BLOCK *prev;
    unsigned fvf;
    void *vertexBuffer;
    void *indexBuffer;
};

struct MODEL_BASE_RECORD {
    HANDLE_HEADER header;
    void *ownedData;
    int instanceCount;
    MODEL_RECORD *firstModel, *lastModel;
    int copyBatch;
    int materialOrder;
    int refCount;
    int frameCount;
    MODEL_BASE_FRAME *frames;
    int materialCount;
    MODEL_BASE_MATERIAL *materials;
    int textureCount;
    MODEL_BASE_TEXTURE *textures;
    int texturesOwned;
    int meshCount;
    MODEL_BASE_MESH *meshes;
    int shapeCount;
    MODEL_BASE_SHAPE *shapes;
    int rigidBodyCount, jointCount;
    int triangleListCount;
    MODEL_BASE_TRIANGLE_LIST *triangleLists;
    void *bookkeepingBlock;
    int bookkeeping[9];
    int extraCount;
    MODEL_BASE_EXTRA *extras;
    int releasedField;
    int buffersSetUp;
    int blockCountTotal;
    int keepWord;
    int blockCounts[MODEL_VERTEX_KIND_COUNT];
    MODEL_VERTEX_BUFFER_BLOCK *firstBlock[MODEL_VERTEX_KIND_COUNT];
    MODEL_VERTEX_BUFFER_BLOCK *lastBlock[MODEL_VERTEX_KIND_COUNT];
    void *ownedChain;  // each block's third word links the next
    int handleReferenceDropped;
    int copySlotCount;    // matrix slots per copy of a copy-batch request
    int rigidSlotOffset;  // the slot of frame 0 in a copy
};

// ---------------------------------------------------------------- Model

struct MODEL_MATERIAL {
    MODEL_BASE_MATERIAL *base;
    COLOR4_F diffuse, ambient, specular, emissive;
    float power;
    int diffuseTextureCount;
    int firstDiffuseTexture;
    int blendMode, blendParam;
    int secondDiffuseTexture;
    int alphaTest, alphaFunc, alphaRef;
    float outlineWidth, outlineMinWidth;
    COLOR4_F outlineColor;
    int specularMap, specularMapTexture;  // switch and texture index
    // Toon textures: a negative gradation index names a built-in ramp; a sphere index of -1 none.
    int diffuseGradTexture, specularGradTexture, sphereMapTexture;
    int diffuseGradMode, specularGradMode, sphereMapMode;
};

struct MODEL_FRAME {
    MODEL_RECORD *model;
    MODEL_BASE_FRAME *base;
    MODEL_FRAME *parent, *firstChild, *nextSibling;
    union {
        MAT3X4_F matrixF;
        MAT3X4_D matrixD;
    };
    void *buffers[4];
    void *chainBlock;
    MODEL_MESH *meshes;
    unsigned char shapeRefresh;
    const MODEL_CHANGE_INFO *changeInfo;
    unsigned *changeWord;
    MODEL_DRAW_VALUES own;
    MODEL_DRAW_VALUES effective;
    unsigned char derived;
    int textureTransformOn;
    MAT4_F textureTransform;
    const void **bones;  // the bone table: matrices of the instance (MAT3X4_F or MAT3X4_D)
    MODEL_FRAME_SHAPE *shapeWeights;  // one per shape of the base frame
};

struct MODEL_MESH {
    MODEL_FRAME *frame;
    MODEL_BASE_MESH *base;
    MODEL_MATERIAL *material;
    const MODEL_CHANGE_INFO *changeInfo;
    unsigned *changeWord;
    MODEL_DRAW_VALUES own;
    MODEL_DRAW_VALUES effective;
    unsigned char semiTransparencyComputed;
    unsigned char semiTransparent;
    int blendModeOverride;   // -1: the material's
    int blendParamOverride;  // -1: the material's
    // With shapes: the instance's positions and normals of the mesh's vertex records, shape
    // offsets applied.
    MODEL_SHAPE_VERTEX *shapeVertices;
};

struct MODEL_TEXTURE {
    MODEL_BASE_TEXTURE *base;
    void *owned[6];
    int ownImageFlag;
    int ownGraph;
    int ownAlphaFlag;
    int useGraphFlag;
    int useGraph;
    int replacementAlphaFlag;
    MODEL_BASE_TEXTURE ownImage;  // kept files of the instance's own image
    int addressU, addressV;       // texture address modes
    int filterMode;               // 0 nearest, 1 linear, 2 anisotropic
    float scaleU, scaleV;
    int ownSecondFlag;  // the own image is not to be shown as a sphere map
};

// A rigid body of an instance; kind 0: the entry owns its object.
struct MODEL_PHYSICS_BODY {
    int kind;
    ModelPhysicsObject *object;
    void *body;
    void *motionState;
};

struct MODEL_PHYSICS_JOINT {
    int kind;
    void *object;
};

struct MODEL_ATTACHMENT_SLOT {
    unsigned char inUse;
    unsigned char muted;
    void *data;
};

// What an attachment linked to a frame with shapes holds: its weight of each of the frame's shapes.
struct MODEL_ATTACHED_FRAME {
    int shapeCount;
    const float *shapeWeights;
};

struct MODEL_ATTACHMENT_LINK {
    unsigned char active;
    float blendRate;
    void *data;
};

struct MODEL_LIST_INSTANCE {
    MODEL_MESH *mesh;
    void *vertexBuffer;
    void *positions;
};

struct MODEL_RECORD {
    HANDLE_HEADER header;
    void *ownedData;
    MODEL_RECORD *prev, *next;
    int baseHandle;
    MODEL_BASE_RECORD *base;
    unsigned *changeWords;
    int changeWordBytes;
    unsigned char attachmentBytes[2];
    MODEL_FRAME *frames;
    int copyCount;
    MAT3X4_F *copyMatrices;
    unsigned char shapeRefresh;
    unsigned char shapesOff;
    MODEL_LIST_INSTANCE *listInstances;
    MODEL_MESH *meshes;
    MODEL_MATERIAL *materials;
    MODEL_TEXTURE *textures;
    int texturesOwned;
    void *buffers[4];
    void *chainBlock;
    int slotsInUse;
    int slotCount;
    MODEL_ATTACHMENT_SLOT *slots;
    MODEL_ATTACHMENT_LINK *links;  // frame by frame, slotCount entries each
    unsigned char attachmentByte;
    MODEL_DRAW_VALUES own;
    unsigned char premultipliedAlpha;
    int drawMode;
    int depthTest, depthWrite, depthFunc, depthBias;
    unsigned char wireframe;
    int maxAnisotropy;
    void *physicsWorld[6];  // slots 1 to 6 at 0 to 5; slot 5 the dynamics world
    MODEL_PHYSICS_BODY *rigidBodies;  // one per rigid-body description of the base
    MODEL_PHYSICS_JOINT *joints;      // one per joint description
    int mainPassOff, outlineOff, outlineOffUserShaders;
    const void *matrices;  // the instance's matrix array the frames' bone tables point into
};

// The graph a texture entry shows: the instance's replacement, its own image, the base's
// alternative graph, then the base's graph; -1 for an entry without a base texture.
inline int ModelTextureGraph(const MODEL_TEXTURE *texture) {
    if (texture->useGraphFlag) return texture->useGraph;
    if (texture->ownImageFlag) return texture->ownGraph;
    if (!texture->base) return -1;
    return texture->base->alternativeGraphFlag ? texture->base->alternativeGraph : texture->base->graph;
}

// The graph a texture entry shows as a sphere map: as ModelTextureGraph, but an own image kept
// from sphere use is passed over, and a placeholder base texture (or no entry) shows `placeholder`.
inline int ModelSphereTextureGraph(const MODEL_TEXTURE *texture, int placeholder) {
    if (!texture) return placeholder;
    if (texture->useGraphFlag) return texture->useGraph;
    if (texture->ownImageFlag && !texture->ownSecondFlag) return texture->ownGraph;
    if (!texture->base) return placeholder;
    if (texture->base->alternativeGraphFlag) return texture->base->alternativeGraph;
    return texture->base->placeholder ? placeholder : texture->base->graph;
}

// A mesh's material type: 0 plain, 1 and 2 the toon types.
inline int ModelMaterialType(const MODEL_MESH *mesh) {
    return mesh->material->base ? mesh->material->base->type : 0;
}

// ---------------------------------------------------------------- module

int InitModelModule();
int TerminateModelModule();
int DeleteAllModels();
int DeleteAllModelBases();
// Draws the model whose draw was deferred, emptying the slot first.
int FlushPendingModelDraw();
// After a device rebuild, the model textures come back.
int RestoreModelTextures();
// Before a device goes and after it came back: the models' vertex blocks.
int ReleaseAllModelVertexBuffers();
int CreateAllModelVertexBuffers(void *asyncData);
// The model system's setting that 3 x 4 matrices hold doubles.
int GetModelMatrixDoublePrecision();

int DeleteModelBaseCallback(MODEL_BASE_RECORD *base);
int DeleteModelCallback(MODEL_RECORD *model);
int ReleaseModelAttachment(int model, int slot);
int FreeModelChainBlock(int model, int frame);
void ClearChangeBits(const MODEL_CHANGE_INFO *info, unsigned *words);
int ReleaseModelPhysics(MODEL_RECORD *model);
int DestroyPhysicsWorld(void **worldSlots);

// Full handle checks: the record, or null for a bad handle or one still loading.
MODEL_BASE_RECORD *GetModelBaseRecord(int handle);
MODEL_RECORD *GetModelRecord(int handle);
// Links a Model to its base as a loader does once both are filled: the instance list and one
// reference on the base.
int AttachModelToBase(MODEL_RECORD *model, int baseHandle);

// The settings the draw reads; nothing in the engine changes them.
struct MODEL_MODULE_SETTINGS {
    int userShaderMode;
    int semiTransparentPass;  // 0 all, 1 semi-transparent lists, 2 opaque list, else none
};
extern MODEL_MODULE_SETTINGS ModelSettings;
// The deferred draw, or null.
extern MODEL_RECORD *PendingModelDraw;

// ---------------------------------------------------------------- textures

// The colour (and alpha) image of a model texture from its kept files: an optional height map
// turned normal map, both sizes raised to powers of two, the two images matched in size.
int VE1CreateTextureColorBaseImage(IMAGE_BUFFER *colorOut, IMAGE_BUFFER *alphaOut, const void *colorFile,
                                   int colorFileSize, const void *alphaFile, int alphaFileSize, int bumpMap,
                                   float bumpScale, int rotate180);
// -1 the four-step grey ramp, -2 the smooth grey ramp; anything else -1.
int GetBuiltInModelTexture(int which);
int CreateBasicModelTextures();
// The white (0) or black (1) texture, made together on first need.
int GetBasicModelTexture(int black);
int CreateGrayRampImageGraph();
int RecreateGrayRampGraph(int graph);
// Bytes of the embedded images: 0 white, 1 black, 2 four-step ramp.
int GetBuiltInModelTextureFileSize(int which);
// How a plain material's second diffuse texture goes over the first: 0 by its alpha, 1 added, 2
// multiplied, 3 multiplied x 2 (other kinds as 0); -1 without one or for toon materials.
int SecondDiffuseTextureBlend(const MODEL_MESH *mesh);

// ---------------------------------------------------------------- draw front end

int DrawModelRecord(MODEL_RECORD *model);
void FreeModelSortBuffer();
int IsModelMeshSemiTransparent(int model, int mesh);
void UpdateModelDrawColors(MODEL_FRAME *frame, MODEL_MESH *mesh);

// ---------------------------------------------------------------- vertex blocks

// Vertex kind index of skin 0-2, bump 0-1 and 0-8 extra coordinate sets.
inline int ModelVertexKind(int skin, int bump, int sets) { return (skin * 2 + bump) * 9 + sets; }
// Bytes of one vertex of a kind in the Direct3D 9 and the Direct3D 11 layouts.
int GetModelVertexStrideD3D9(int kind);
int GetModelVertexStrideD3D11(int kind);
// Bytes of one source entry of a triangle list, and the entry of a vertex.
int ModelListEntryStride(const MODEL_BASE_TRIANGLE_LIST &list);
const unsigned char *ModelListEntry(const MODEL_BASE_TRIANGLE_LIST &list, int vertex);
// The rows of a model matrix as floats; in double precision without keepDouble combined with the
// view first (the device's view is then the identity while the list is drawn).
void ModelMatrixRowsF(const void *matrix, int keepDouble, MAT3X4_F *out);
// Checks every triangle list of a base against the arrays it names; -1 and a log line for the
// first that does not fit.
int ValidateModelBaseRecord(const MODEL_BASE_RECORD *base);
// Plans and fills the blocks of a base in system memory for one backend's layouts (1 Direct3D 9
// with or without shader support, 2 Direct3D 11); the backend then makes buffers of them.
int BuildModelVertexBlocks(MODEL_BASE_RECORD *base, int api, int shaders);
// Frees every block of a base and clears the placement of its lists.
int FreeModelVertexBlocks(MODEL_BASE_RECORD *base);

// ---------------------------------------------------------------- shapes

// A frame's own weight of one of its shapes.
struct MODEL_FRAME_SHAPE {
    const MODEL_BASE_SHAPE *shape;
    float weight;
};

// A vertex record of a mesh with shapes as an instance has it; laid out as a rigid list entry.
struct MODEL_SHAPE_VERTEX {
    float position[3];
    float pad0;
    float normal[3];
    float pad1;
};

// Checks the shapes of a base against its meshes and frames; -1 and a log line for the first that
// does not fit.
int ValidateModelShapes(const MODEL_BASE_RECORD *base);
// The shape vertices of every mesh with shapes of an instance (kept until its buffers go), and
// their release.
int AllocateModelShapeVertices(MODEL_RECORD *model);
void FreeModelShapeVertices(MODEL_RECORD *model);
// Where a backend writes the deformed vertices of one triangle list of an instance.
typedef void (*MODEL_SHAPE_UPLOAD)(MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST *list, MODEL_LIST_INSTANCE *instance);
// Applies the shape weights of every frame marked for refresh (the frame's own weights plus those
// of the attachments linked to it) to the shape vertices of its meshes, then hands each of their
// triangle lists to upload. 0, or -1 for a bad handle.
int ApplyModelShapes(int model, MODEL_SHAPE_UPLOAD upload);
// The deformed position and normal of a list vertex of an instance's mesh, or null when the mesh
// keeps none.
const MODEL_SHAPE_VERTEX *GetModelShapedVertex(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list, int vertex);
// The instance's entry of a triangle list of its base.
MODEL_LIST_INSTANCE *GetModelListInstance(const MODEL_RECORD *model, const MODEL_BASE_TRIANGLE_LIST &list);
// The instance's own vertex buffer a list is drawn from (at vertex 0) in place of its block's, or
// null.
void *GetModelInstanceVertexBuffer(const MODEL_MESH *mesh, const MODEL_BASE_TRIANGLE_LIST &list);
// One vertex of a list in the layout of its block for a backend (1 Direct3D 9, 2 Direct3D 11), with
// the given position and normal in place of the source's.
void WriteModelListVertex(const MODEL_BASE_RECORD *base, const MODEL_BASE_TRIANGLE_LIST *list, int vertex, int api,
                          const float *position, const float *normal, unsigned char *out);

// ---------------------------------------------------------------- dispatchers

int HwBeginModelDraw(MODEL_RECORD *model);
int HwDrawModelMesh(MODEL_MESH *mesh, int triangleList);
int HwEndModelDraw();
int HwUpdateModelShapes(int model);
int HwSetupModelBaseVertexBuffers(int base, int keep, void *asyncData);
int HwSetupModelVertexBuffers(int model, void *asyncData);
int HwReleaseModelBaseExtra(MODEL_BASE_RECORD *base);
int HwReleaseTriangleListData(MODEL_BASE_TRIANGLE_LIST *list);
int HwReleaseModelBaseVertexBuffers(int base);
int HwReleaseModelVertexBuffers(int model);
int HwTerminateModelBackend();

// A backend's model renderer: the draw calls of the dispatchers; null entries do nothing.
struct MODEL_RENDERER {
    int (*beginDraw)(MODEL_RECORD *model);
    int (*drawMesh)(MODEL_MESH *mesh, int triangleList);
    int (*endDraw)();
    int (*updateShapes)(int model);
    int (*terminate)();
    // Hardware buffers of one filled block (the block's system copies may then be freed), and
    // their release.
    int (*createBlockBuffers)(MODEL_VERTEX_BUFFER_BLOCK *block, void *asyncData);
    void (*releaseBlockBuffers)(MODEL_VERTEX_BUFFER_BLOCK *block);
    // The vertex buffer of one instance's copy of a triangle list, and its release.
    int (*createInstanceBuffer)(const MODEL_BASE_TRIANGLE_LIST *list, MODEL_LIST_INSTANCE *instance, void *asyncData);
    void (*releaseInstanceBuffer)(MODEL_LIST_INSTANCE *instance);
};
// The renderer of each graphics API (index 1 Direct3D 9, 2 Direct3D 11); a backend installs its own.
extern MODEL_RENDERER ModelRenderers[3];
// The Direct3D 11 model renderer: buffers and drawing.
MODEL_RENDERER GetD3D11ModelRenderer();
// The Direct3D 9 model renderer: buffers and the fixed-function drawing.
MODEL_RENDERER GetD3D9ModelRenderer();
// One vertex of a list in the Direct3D 11 layout of its block (the static attributes the
// software skinning keeps).
void WriteModelListVertexD3D11(const MODEL_BASE_TRIANGLE_LIST *list, int vertex, int bump, unsigned char *out);

}  // namespace Ruvio
