// 3D models on records built the way a loader fills them: deletion and reference counts, the
// derived draw values and the mesh lists of a draw, and the vertex blocks of every layout.
#include "LogCapture.h"
#include "RvGraphics.h"
#include "RvMemory.h"
#include "RvModel.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

// ---------------------------------------------------------------- record builder

// Every array of a record lives in a block of the record's owned chain, as a loader keeps them.
struct CHAIN_HEAD {
    // With 8-byte pointers the head takes 32 bytes, so the array right behind it has the same
    // 16-byte alignment as the block itself. The link sits in the third pointer, and that is where
    // the code that frees the chain has to look for it.
    void *spare[2];
    void *next;
    void *pad;
};

// Allocates a zeroed block for the head and the array, and pushes it on the front of the chain, so
// the chain owns the array and callers never free it. A count of 0 still reserves one element,
// which gives empty arrays a real pointer into their own block.
template <typename T>
T *Own(void **chain, int count) {
    // RV_HERE goes to the tracked allocator, whose block count TearDown compares; an array left
    // behind by a deletion therefore fails the test that made it.
    auto *head = static_cast<CHAIN_HEAD *>(AllocTrackedZeroed(sizeof(CHAIN_HEAD) + sizeof(T) * (count ? count : 1), RV_HERE));
    head->next = *chain;
    *chain = head;
    return reinterpret_cast<T *>(head + 1);
}

// The defaults describe one rigid triangle on mesh 0. Tests fill this by position, so the field
// order matters: {MODEL_LIST_SKIN4, 3, 6, {0, 1, 2}} means three vertices, six matrices and one
// triangle.
struct LIST_SPEC {
    int kind = MODEL_LIST_RIGID;
    int vertexCount = 3;
    int matrixCount = 1;
    std::vector<unsigned short> indices = {0, 1, 2};
    int mesh = 0;
};

// Also filled by position: {0, 2, 1, 0, 1} is frame 0, material 2, one coordinate set, no bump,
// drawn late. Frame and material are indices into the arrays MakeBase creates and are not checked
// there.
struct MESH_SPEC {
    int frame = 0;
    int material = 0;
    int sets = 1;
    int bump = 0;
    int lateDraw = 0;
};

// The parents are not read by MakeBase; a test hands them to MakeModel, which builds the frame
// tree from them. They need one entry per frame, with -1 for a root.
struct BASE_SPEC {
    int frames = 1;
    std::vector<int> parents = {-1};
    std::vector<MESH_SPEC> meshes = {MESH_SPEC()};
    int materials = 1;
    std::vector<LIST_SPEC> lists = {LIST_SPEC()};
    int copyBatch = 0;
    int copies = 1;
};

// The normal number is at byte 4, the two colours at 8 to 15, and eight coordinate pairs of 8
// bytes start at 20. All eight pairs are written whatever the mesh's set count, so a builder that
// reads too many sets shows values where zeros are expected.
constexpr int VERTEX_RECORD_BYTES = 20 + 8 * 8;

// Vertex v of a list: position (v, 2v, 3v), normal number v, diffuse and specular colours and
// coordinates that name it; skinned vertices use bone v % matrixCount with weight 1 in slot 0.
void FillEntry(unsigned char *entry, int kind, int v, int matrixCount) {
    // The position gives away the vertex and the component: vertex 2 is at (2, 4, 6), so a z of 6
    // can only come from the right vertex and the right offset.
    float position[3] = {float(v), float(2 * v), float(3 * v)};
    float weights[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    switch (kind) {
    case MODEL_LIST_SKIN4:
        std::memcpy(entry, weights, 16);
        std::memcpy(entry + 16, position, 12);
        // The four bone bytes differ as long as there are at least four matrices: vertex 2 of 8
        // matrices gets 2, 3, 4, 5. The remainder needs matrixCount above 0, which is why a list
        // without matrices must use a kind that takes the default branch.
        for (int i = 0; i < 4; i++) entry[44 + i] = static_cast<unsigned char>((v + i) % matrixCount);
        break;
    case MODEL_LIST_SKIN8:
        std::memcpy(entry, weights, 32);
        std::memcpy(entry + 48, position, 12);
        for (int i = 0; i < 4; i++) entry[44 + i] = static_cast<unsigned char>((v + i) % matrixCount);
        // The second four bones continue the count from v + 4, so with 8 matrices vertex 2 gets 6,
        // 7, 0, 1. Their weights are zero, yet the indices still have to arrive in the vertex
        // block.
        for (int i = 0; i < 4; i++) entry[60 + i] = static_cast<unsigned char>((v + 4 + i) % matrixCount);
        break;
    default:
        std::memcpy(entry, position, 12);
        break;
    }
}

// Must agree with the offsets FillEntry writes: the last bone byte is at 47 for four bones and at
// 63 for eight. Other kinds, the free one included, use 32 bytes with the position first.
int EntryBytes(int kind) { return kind == MODEL_LIST_SKIN4 ? 48 : kind == MODEL_LIST_SKIN8 ? 64 : 32; }

// Does no check of the handle's kind, so it is for handles known to be a living base. Tests that
// ask whether a base still exists call GetModelBaseRecord instead.
MODEL_BASE_RECORD *BaseRecord(int handle) { return static_cast<MODEL_BASE_RECORD *>(GetHandleRecord(handle)); }

// Fills a record in the order its pointers need: frames and materials first, then meshes that
// point to them, then triangle lists that point to the meshes. Arrays go on the record's chain, so
// deleting the handle is the only clean-up a caller owes.
int MakeBase(const BASE_SPEC &spec) {
    int handle = CreateHandle(HANDLE_KIND_MODEL_BASE, 0, -1);
    MODEL_BASE_RECORD *base = BaseRecord(handle);
    void **chain = &base->ownedChain;
    // This is the reference of the handle itself; each model attached later adds one.
    base->refCount = 1;
    base->copyBatch = spec.copyBatch;
    base->frameCount = spec.frames;
    base->frames = Own<MODEL_BASE_FRAME>(chain, spec.frames);
    base->materialCount = spec.materials;
    base->materials = Own<MODEL_BASE_MATERIAL>(chain, spec.materials);
    for (int i = 0; i < spec.materials; i++) {
        MODEL_BASE_MATERIAL &material = base->materials[i];
        material.diffuse = {1, 1, 1, 1};
        material.blendMode = 1;
        material.blendParam = 255;
        material.normalMapTexture = -1;
    }
    // Every frame gets this many normals and every mesh this many vertex records, because vertex v
    // of any list uses record v, which names normal v. Starting at 1 keeps a base without lists
    // from having empty arrays.
    int maxVertices = 1;
    for (const LIST_SPEC &list : spec.lists) maxVertices = list.vertexCount > maxVertices ? list.vertexCount : maxVertices;
    for (int f = 0; f < spec.frames; f++) {
        MODEL_BASE_FRAME &frame = base->frames[f];
        frame.noBounds = 1;
        frame.normalCount = maxVertices;
        frame.normals = Own<float>(chain, 9 * maxVertices);
        // Normal n consists of three triples filled with 100 + n, 200 + n and 300 + n. Number 2
        // reads 102, 202 and 302, so a test can tell which triple landed at an offset.
        for (int n = 0; n < maxVertices; n++)
            for (int k = 0; k < 9; k++) frame.normals[9 * n + k] = float(100 * (k / 3 + 1) + n);
    }
    base->meshCount = static_cast<int>(spec.meshes.size());
    base->meshes = Own<MODEL_BASE_MESH>(chain, base->meshCount);
    base->triangleListCount = static_cast<int>(spec.lists.size());
    base->triangleLists = Own<MODEL_BASE_TRIANGLE_LIST>(chain, base->triangleListCount);
    for (int m = 0; m < base->meshCount; m++) {
        const MESH_SPEC &meshSpec = spec.meshes[m];
        MODEL_BASE_MESH &mesh = base->meshes[m];
        mesh.frame = &base->frames[meshSpec.frame];
        mesh.material = &base->materials[meshSpec.material];
        // Bump mapping is a property of the material, so this affects every mesh that shares it. A
        // test that wants a plain mesh beside a bump-mapped one needs two materials.
        if (meshSpec.bump) mesh.material->normalMapTexture = 0;
        mesh.texCoordSetCount = meshSpec.sets;
        mesh.lateDraw = static_cast<unsigned char>(meshSpec.lateDraw);
        mesh.vertexStride = VERTEX_RECORD_BYTES;
        mesh.vertexCount = maxVertices;
        auto *records = Own<unsigned char>(chain, VERTEX_RECORD_BYTES * maxVertices);
        for (int v = 0; v < maxVertices; v++) {
            unsigned char *record = records + v * VERTEX_RECORD_BYTES;
            // The normal number equals the vertex number, which ties a vertex's expected normal to
            // its position.
            std::memcpy(record + 4, &v, 4);
            unsigned char colors[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // diffuse b, g, r, a; specular b, g, r, a
            std::memcpy(record + 8, colors, 8);
            for (int set = 0; set < 8; set++) {
                // Set s of vertex v holds (s + 1 + v / 4, -s - 1). For vertex 2 the first set is
                // (1.5, -1) and the second (2.5, -2), so swapped sets or vertices are noticed.
                float uv[2] = {float(set + 1) + v * 0.25f, float(-set - 1)};
                std::memcpy(record + 20 + 8 * set, uv, 8);
            }
        }
        mesh.vertices = records;
    }
    for (int m = 0; m < base->meshCount; m++) {
        MODEL_BASE_FRAME &frame = *base->meshes[m].frame;
        // A frame knows its meshes as a first pointer and a count, which can only describe
        // neighbours, so a spec has to keep the meshes of one frame together.
        if (!frame.firstMesh) frame.firstMesh = &base->meshes[m];
        frame.meshCount++;
    }
    for (int i = 0; i < base->triangleListCount; i++) {
        const LIST_SPEC &listSpec = spec.lists[i];
        MODEL_BASE_TRIANGLE_LIST &list = base->triangleLists[i];
        list.mesh = &base->meshes[listSpec.mesh];
        if (!list.mesh->firstTriangleList) list.mesh->firstTriangleList = &list;
        list.mesh->triangleListCount++;
        list.kind = static_cast<unsigned short>(listSpec.kind);
        list.vertexCount = listSpec.vertexCount;
        list.matrixCount = listSpec.matrixCount;
        list.batchCopyCount = spec.copies;
        list.vertexIndices = Own<int>(chain, listSpec.vertexCount);
        auto *entries = Own<unsigned char>(chain, EntryBytes(listSpec.kind) * listSpec.vertexCount);
        for (int v = 0; v < listSpec.vertexCount; v++) {
            list.vertexIndices[v] = v;
            FillEntry(entries + v * EntryBytes(listSpec.kind), listSpec.kind, v, listSpec.matrixCount);
        }
        list.entries = entries;
        auto *indices = Own<unsigned short>(chain, static_cast<int>(listSpec.indices.size()));
        // The check avoids passing memcpy the data pointer of an empty vector, which may be null.
        // Each index takes 2 bytes.
        if (!listSpec.indices.empty()) std::memcpy(indices, listSpec.indices.data(), 2 * listSpec.indices.size());
        // The count is stored in 16 bits, so one list can describe at most 65535 indices even
        // where its vertices run to 200000.
        list.indexCount1 = static_cast<unsigned short>(listSpec.indices.size());
        list.indices1 = indices;
    }
    return handle;
}

// A zeroed set of values would be hidden, fully transparent and black, so models, frames and
// meshes start from this one instead. The colour scale flag stays 0: the scales are 1 but do not
// count as the element's own.
MODEL_DRAW_VALUES Shown() {
    MODEL_DRAW_VALUES values = {};
    values.visible = 1;
    values.opacity = 1;
    for (float &scale : values.colorScales.v) scale = 1;
    return values;
}

// A Model of the base, with one change bit per frame and per mesh in its change words.
struct MODEL_FIXTURE {
    // The info pointers lead into the model's own data block, so they are valid only until the
    // model is deleted. Tests read a mask from them to mark a single element as changed.
    int handle;
    MODEL_RECORD *record;
    MODEL_CHANGE_INFO *frameInfo;
    MODEL_CHANGE_INFO *meshInfo;
};

// Builds the model that belongs to a base made by MakeBase. All arrays are cut from one zeroed
// block in ownedData, then frames, tree, meshes and masks are filled in, and only at the end is
// the finished model attached to the base. The parents must have one entry per frame, each naming
// an earlier frame or -1.
MODEL_FIXTURE MakeModel(int baseHandle, const std::vector<int> &parents) {
    MODEL_BASE_RECORD *base = BaseRecord(baseHandle);
    int handle = CreateHandle(HANDLE_KIND_MODEL, 0, -1);
    auto *model = static_cast<MODEL_RECORD *>(GetHandleRecord(handle));
    model->ownedData = AllocTrackedZeroed(4096, RV_HERE);
    auto *data = static_cast<unsigned char *>(model->ownedData);
    int used = 0;
    // Hands out the next piece of the block and rounds its size up to a multiple of 16, so 8 bytes
    // take 16 and 40 take 48. The check that follows reports an overrun but does not stop the
    // test, so a larger model needs a larger block above.
    auto take = [&](int bytes) {
        void *p = data + used;
        used += (bytes + 15) & ~15;
        EXPECT_LE(used, 4096);
        return p;
    };
    model->own = Shown();
    // Two words of 32 bits are reserved, while the bits given out below stay in the first. That
    // holds for up to 15 frames and 16 meshes: bit 1 + f must stay below bit 16, and bit 16 + m
    // below 32.
    model->changeWordBytes = 8;
    model->changeWords = static_cast<unsigned *>(take(8));
    model->frames = static_cast<MODEL_FRAME *>(take(sizeof(MODEL_FRAME) * base->frameCount));
    model->meshes = static_cast<MODEL_MESH *>(take(sizeof(MODEL_MESH) * base->meshCount));
    model->materials = static_cast<MODEL_MATERIAL *>(take(sizeof(MODEL_MATERIAL) * base->materialCount));
    model->listInstances = static_cast<MODEL_LIST_INSTANCE *>(take(sizeof(MODEL_LIST_INSTANCE) * base->triangleListCount));
    // One array serves both: the frames' descriptors come first and those of the meshes start at
    // index frameCount.
    auto *infos = static_cast<MODEL_CHANGE_INFO *>(take(sizeof(MODEL_CHANGE_INFO) * (base->frameCount + base->meshCount)));
    for (int i = 0; i < base->materialCount; i++) {
        MODEL_MATERIAL &material = model->materials[i];
        material.base = &base->materials[i];
        material.diffuse = base->materials[i].diffuse;
        material.blendMode = base->materials[i].blendMode;
        material.blendParam = base->materials[i].blendParam;
    }
    // Bit 1 + f for frame f, bit 16 + m for mesh m; a frame's mask covers its meshes too.
    for (int f = 0; f < base->frameCount; f++) {
        MODEL_FRAME &frame = model->frames[f];
        frame.model = model;
        frame.base = &base->frames[f];
        frame.own = Shown();
        frame.changeInfo = &infos[f];
        infos[f].mask = 1u << (1 + f);
        frame.changeWord = model->changeWords;
        // The index of the base frame's first mesh is carried over to the model's array. A frame
        // without meshes points to the start of the array, and its base count of 0 says that
        // nothing there belongs to it.
        frame.meshes = model->meshes + (base->frames[f].firstMesh ? base->frames[f].firstMesh - base->meshes : 0);
        // The rest of the matrix is zero already, so setting the diagonal makes it the identity.
        // The fourth column is the translation; the view test moves a frame through it.
        for (int k = 0; k < 3; k++) frame.matrixF.m[k][k] = 1;
    }
    for (int f = 0; f < base->frameCount; f++) {
        int parent = parents[f];
        if (parent < 0) continue;
        MODEL_FRAME &frame = model->frames[f];
        frame.parent = &model->frames[parent];
        // Walks to the end of the parent's child list and appends there, so siblings keep the
        // order of their indices. This runs after the loop above because it links frames that must
        // already be filled in.
        MODEL_FRAME **link = &model->frames[parent].firstChild;
        while (*link) link = &(*link)->nextSibling;
        *link = &frame;
    }
    for (int f = 1; f < base->frameCount; f++)
        if (parents[f] < 0 && !model->frames[f - 1].parent) model->frames[f - 1].nextSibling = &model->frames[f];
    // Meshes and materials are found by their index in the base arrays, taken as pointer
    // differences, so model mesh m always matches base mesh m.
    for (int m = 0; m < base->meshCount; m++) {
        MODEL_MESH &mesh = model->meshes[m];
        int frameIndex = static_cast<int>(base->meshes[m].frame - base->frames);
        mesh.frame = &model->frames[frameIndex];
        mesh.base = &base->meshes[m];
        mesh.material = &model->materials[base->meshes[m].material - base->materials];
        mesh.own = Shown();
        // With -1 in both overrides, the blend mode and parameter of the material decide, and
        // these are what the semi-transparency tests vary.
        mesh.blendModeOverride = mesh.blendParamOverride = -1;
        mesh.changeInfo = &infos[base->frameCount + m];
        infos[base->frameCount + m].mask = 1u << (16 + m);
        // The frame's mask takes in its mesh, so a test for changes at the frame also notices a
        // change of the mesh alone. For the chain {-1, 0, 1} with one mesh each, frame 2 ends with
        // bits 3 and 18, and frame 1 with bits 2, 3, 17 and 18.
        infos[frameIndex].mask |= 1u << (16 + m);
        mesh.changeWord = model->changeWords;
    }
    // A frame's descriptor covers what lies below it (children come after their parents here).
    for (int f = base->frameCount - 1; f > 0; f--)
        if (parents[f] >= 0) infos[parents[f]].mask |= infos[f].mask;
    // Marks all elements as changed, so the first draw or query has to compute the effective
    // values, which are still zero here.
    model->changeWords[0] = ~0u;  // everything is new
    // Attaching links the model into the base's list and adds a reference to the base, so it
    // outlives the deletion of its own handle until the last model goes.
    EXPECT_EQ(AttachModelToBase(model, baseHandle), 0);
    return {handle, model, infos, infos + base->frameCount};
}

// ---------------------------------------------------------------- a recording renderer

std::vector<MODEL_MESH *> drawnMeshes;
// Shared by the recording functions, which are plain function pointers and cannot carry state of
// their own. SetUp resets both counters and the mesh list, so counts do not leak from one test to
// the next.
int beginCount, endCount;

// The comma operator counts the call and then returns 0 for success, whatever the counter holds.
int RecordBegin(MODEL_RECORD *) { return ++beginCount, 0; }
int RecordMesh(MODEL_MESH *mesh, int) { return drawnMeshes.push_back(mesh), 0; }
int RecordEnd() { return ++endCount, 0; }

// Brings the model module up with hardware drawing for each test and takes it down again, and
// compares the number of tracked blocks around both. Tests may leave models and bases behind,
// since terminating the module is expected to free them; memory allocated outside those records
// must be freed by the test itself.
class Models : public ::testing::Test {
protected:
    int allocsBefore = 0;
    MODEL_RENDERER savedRenderer = {};
    void SetUp() override {
        savedRenderer = ModelRenderers[GRAPHICS_API_D3D11];
        // Taken before the module starts, so blocks the module allocates for itself must be gone
        // again after TearDown has terminated it.
        allocsBefore = GetAllocCount();
        CurrentDrawState.Hardware = 1;
        ASSERT_EQ(InitModelModule(), 0);
        drawnMeshes.clear();
        beginCount = endCount = 0;
    }
    void TearDown() override {
        // The API and the renderer table are put back before the module is terminated, so the
        // deletions that termination causes do not reach a test's recording functions.
        GRAPHICS_API = GRAPHICS_API_NONE;
        ModelRenderers[GRAPHICS_API_D3D11] = savedRenderer;
        ModelSettings = {};
        EXPECT_EQ(TerminateModelModule(), 0);
        CurrentDrawState.Hardware = 0;
        EXPECT_EQ(GetAllocCount(), allocsBefore) << "blocks left behind";
    }
    // Draws go to the recording renderer, standing in for Direct3D 11.
    void Record() {
        GRAPHICS_API = GRAPHICS_API_D3D11;
        // Only begin, mesh and end are given. The other entries stay null, so a test that sets up
        // vertex buffers through this renderer must fill in the functions for creating and
        // releasing them.
        ModelRenderers[GRAPHICS_API_D3D11] = {RecordBegin, RecordMesh, RecordEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    }
};

// ---------------------------------------------------------------- life cycle

TEST_F(Models, KindsExistOnlyWithHardwareDrawing) {
    // SetUp has already started the module with hardware drawing, so it must be terminated before
    // a start without it can be tried. That start reports success, but no handle kinds are
    // registered, and the calls after it fail with -1.
    TerminateModelModule();
    CurrentDrawState.Hardware = 0;
    EXPECT_EQ(InitModelModule(), 0);
    EXPECT_EQ(DeleteAllModels(), -1);
    EXPECT_EQ(DeleteAllModelBases(), -1);
    EXPECT_EQ(CreateAllModelVertexBuffers(nullptr), -1);
    EXPECT_EQ(RestoreModelTextures(), -1);
    CurrentDrawState.Hardware = 1;
    // Besides showing that a later start works, this leaves the module running, as TearDown
    // expects.
    EXPECT_EQ(InitModelModule(), 0);
    EXPECT_EQ(DeleteAllModels(), 0);
}

// The count goes 1 for the handle plus 2 for the models, which makes 3. The first deletion of the
// base takes it to 2; repeated ones, including DeleteAllModelBases, leave it there. Deleting model
// a gives 1, and deleting b gives 0 and frees the base.
TEST_F(Models, BaseLivesWhileItsModelsDo) {
    int base = MakeBase(BASE_SPEC());
    MODEL_FIXTURE a = MakeModel(base, {-1});
    MODEL_FIXTURE b = MakeModel(base, {-1});
    EXPECT_EQ(BaseRecord(base)->refCount, 3);
    EXPECT_EQ(DeleteHandle(base), 0);
    // Deleting the base handle again must not take the Models' references.
    EXPECT_EQ(DeleteHandle(base), 0);
    EXPECT_EQ(DeleteAllModelBases(), 0);
    ASSERT_NE(GetModelBaseRecord(base), nullptr);
    EXPECT_EQ(BaseRecord(base)->refCount, 2);
    EXPECT_EQ(DeleteHandle(a.handle), 0);
    ASSERT_NE(GetModelBaseRecord(base), nullptr);
    // With the first of two models unlinked, the remaining one must be both ends of the list.
    EXPECT_EQ(BaseRecord(base)->firstModel, b.record);
    EXPECT_EQ(BaseRecord(base)->lastModel, b.record);
    EXPECT_EQ(DeleteHandle(b.handle), 0);
    EXPECT_EQ(GetModelBaseRecord(base), nullptr);
}

// Here no model holds the base, so the two extra references belong to nobody. DeleteAllModelBases
// has to keep deleting until the count runs from 3 to 0, unlike the test above, where the models'
// share stops it.
TEST_F(Models, ExtraReferencesAreDroppedOneDeletionEach) {
    int base = MakeBase(BASE_SPEC());
    BaseRecord(base)->refCount = 3;
    EXPECT_EQ(DeleteAllModelBases(), 0);
    EXPECT_EQ(GetModelBaseRecord(base), nullptr);
}

// Hangs a separate tracked block on each owning pointer of the base and the model. A pointer that
// deletion forgets leaves the block count too high, so a new owning field should get a block here
// as well.
TEST_F(Models, DeletionFreesEverythingOwned) {
    BASE_SPEC spec;
    spec.frames = 2;
    spec.parents = {-1, 0};
    int base = MakeBase(spec);
    MODEL_BASE_RECORD *record = BaseRecord(base);
    record->textureCount = 1;
    record->textures = static_cast<MODEL_BASE_TEXTURE *>(AllocTrackedZeroed(sizeof(MODEL_BASE_TEXTURE), RV_HERE));
    // Says that the texture array belongs to the record and is to be freed with it, along with the
    // blocks hanging on its entries.
    record->texturesOwned = 1;
    record->textures[0].kept[0] = {1, AllocTracked(10, RV_HERE), AllocTracked(10, RV_HERE)};
    record->textures[0].further[1] = AllocTracked(10, RV_HERE);
    record->frames[1].buffer = {AllocTracked(10, RV_HERE), 1};
    record->triangleLists[0].owned[0] = {AllocTracked(10, RV_HERE), 1};
    record->triangleLists[0].backendData[1] = AllocTracked(10, RV_HERE);
    record->bookkeepingBlock = AllocTracked(10, RV_HERE);
    record->ownedData = AllocTracked(10, RV_HERE);
    MODEL_FIXTURE model = MakeModel(base, {-1, 0});
    model.record->buffers[2] = AllocTracked(10, RV_HERE);
    model.record->frames[1].buffers[0] = AllocTracked(10, RV_HERE);
    // A chain block pointing to two pages, each linking the next in its fourth word.
    void **page2 = static_cast<void **>(AllocTrackedZeroed(32, RV_HERE));
    void **page1 = static_cast<void **>(AllocTrackedZeroed(32, RV_HERE));
    // With 8-byte pointers a page of 32 bytes has exactly four words, so the link is the last one.
    // The second page is zeroed, and its null link ends the walk.
    page1[3] = page2;
    void **block = static_cast<void **>(AllocTrackedZeroed(16, RV_HERE));
    block[0] = page1;
    model.record->frames[0].chainBlock = block;
    model.record->slotCount = 2;
    model.record->slots = static_cast<MODEL_ATTACHMENT_SLOT *>(AllocTrackedZeroed(2 * sizeof(MODEL_ATTACHMENT_SLOT), RV_HERE));
    // Only slot 1 is in use, so deletion has to look through the whole slot array rather than stop
    // at the empty slot 0.
    model.record->slots[1] = {1, 0, AllocTracked(10, RV_HERE)};
    model.record->slotsInUse = 1;
    // The base goes first on purpose: it survives on the model's reference and is freed only when
    // DeleteAllModels removes that model. This covers the path on which a model's deletion takes
    // its base along.
    EXPECT_EQ(DeleteHandle(base), 0);
    EXPECT_EQ(DeleteAllModels(), 0);
    EXPECT_EQ(GetModelBaseRecord(base), nullptr);
    // TearDown checks that every block is gone.
}

// Releasing an unused slot is a success and still clears the attachment bytes. A slot number equal
// to the slot count, a negative one and the handle of another kind give -1. For chain blocks -1 is
// an accepted argument, while 1, past the only frame, and -2 are refused.
TEST_F(Models, AttachmentsAndChainBlocksOnEmptySlots) {
    int base = MakeBase(BASE_SPEC());
    MODEL_FIXTURE model = MakeModel(base, {-1});
    model.record->slotCount = 1;
    model.record->slots = static_cast<MODEL_ATTACHMENT_SLOT *>(AllocTrackedZeroed(sizeof(MODEL_ATTACHMENT_SLOT), RV_HERE));
    model.record->attachmentBytes[0] = model.record->attachmentBytes[1] = 7;
    model.record->attachmentByte = 7;
    EXPECT_EQ(ReleaseModelAttachment(model.handle, 0), 0);
    EXPECT_EQ(model.record->attachmentBytes[0] + model.record->attachmentBytes[1] + model.record->attachmentByte, 0);
    EXPECT_EQ(ReleaseModelAttachment(model.handle, 1), -1);
    EXPECT_EQ(ReleaseModelAttachment(model.handle, -1), -1);
    EXPECT_EQ(ReleaseModelAttachment(base, 0), -1);
    EXPECT_EQ(FreeModelChainBlock(model.handle, -1), 0);
    EXPECT_EQ(FreeModelChainBlock(model.handle, 1), -1);
    EXPECT_EQ(FreeModelChainBlock(model.handle, -2), -1);
}

// Without a mask array the single mask clears bits of the first word only: 0xFF without 0x0F is
// 0xF0. With an array each word has its own mask: 0xF0 without 0x30 is 0xC0, and 0xFF without 0x03
// is 0xFC. The single mask must then be ignored; its 0xFFFFFFFF would have cleared the first word.
TEST_F(Models, ClearChangeBitsUsesTheMaskArrayWhenThereIsOne) {
    unsigned words[2] = {0xFF, 0xFF};
    MODEL_CHANGE_INFO single = {0, nullptr, 0, 0x0F};
    ClearChangeBits(&single, words);
    EXPECT_EQ(words[0], 0xF0u);
    EXPECT_EQ(words[1], 0xFFu);
    const unsigned masks[2] = {0x30, 0x03};
    MODEL_CHANGE_INFO array = {0, masks, 2, 0xFFFFFFFF};
    ClearChangeBits(&array, words);
    EXPECT_EQ(words[0], 0xC0u);
    EXPECT_EQ(words[1], 0xFCu);
}

// The draw itself may change state, and a state change flushes the pending draw. If the pointer
// were cleared only afterwards, the flush inside beginDraw would start the same draw again without
// end. One begin and one mesh show that it ran once.
TEST_F(Models, PendingDrawIsClearedBeforeItRuns) {
    Record();
    EXPECT_EQ(FlushPendingModelDraw(), 0);
    EXPECT_EQ(beginCount, 0);
    MODEL_FIXTURE model = MakeModel(MakeBase(BASE_SPEC()), {-1});
    PendingModelDraw = model.record;
    ModelRenderers[GRAPHICS_API_D3D11].beginDraw = [](MODEL_RECORD *) {
        EXPECT_EQ(PendingModelDraw, nullptr);
        EXPECT_EQ(FlushPendingModelDraw(), 0);  // a state change inside the draw
        return ++beginCount, 0;
    };
    EXPECT_EQ(FlushPendingModelDraw(), 0);
    EXPECT_EQ(beginCount, 1);
    EXPECT_EQ(drawnMeshes.size(), 1u);
}

// ---------------------------------------------------------------- derived values and the draw

TEST_F(Models, VisibilityScalesAndOpacityFlowDownTheTree) {
    BASE_SPEC spec;
    spec.frames = 3;
    spec.parents = {-1, 0, 1};
    spec.meshes = {{0}, {1}, {2}};
    // The draw values need frames and meshes only, so the base has no triangle lists.
    spec.lists.clear();
    MODEL_FIXTURE model = MakeModel(MakeBase(spec), spec.parents);
    MODEL_RECORD *m = model.record;
    // Opacities multiply from the model downwards: frame 0 has 0.5, frame 1 has 0.25, frame 2
    // keeps 0.25 and its mesh ends at 0.125. Scales do the same where one is set: 0.5 from the
    // model passes through frame 1 and becomes 0.25 at frame 2.
    m->own.opacity = 0.5f;
    m->own.colorScaleFlag = 1;
    m->own.colorScales.v[0] = 0.5f;
    m->frames[1].own.opacity = 0.5f;
    m->frames[2].own.colorScaleFlag = 1;
    m->frames[2].own.colorScales.v[0] = 0.5f;
    m->meshes[2].own.opacity = 0.5f;
    UpdateModelDrawColors(&m->frames[0], nullptr);
    EXPECT_EQ(m->changeWords[0], 0u);
    EXPECT_FLOAT_EQ(m->frames[0].effective.opacity, 0.5f);
    EXPECT_FLOAT_EQ(m->frames[2].effective.opacity, 0.25f);
    EXPECT_FLOAT_EQ(m->meshes[2].effective.opacity, 0.125f);
    EXPECT_FLOAT_EQ(m->frames[1].effective.colorScales.v[0], 0.5f);
    EXPECT_FLOAT_EQ(m->meshes[2].effective.colorScales.v[0], 0.25f);
    // The mesh has no scales of its own; the flag tells that it received some from above.
    EXPECT_EQ(m->meshes[2].effective.colorScaleFlag, 1);

    // Hiding the middle frame hides what lies below it; only its change bit is set.
    m->frames[1].own.visible = 0;
    m->changeWords[0] = model.frameInfo[1].mask;
    // This call names only a mesh, while the change lies two levels up, in frame 1. The update has
    // to climb to the changed ancestor, and mesh 0, which hangs on frame 0, must stay visible.
    UpdateModelDrawColors(nullptr, &m->meshes[2]);
    EXPECT_EQ(m->meshes[2].effective.visible, 0);
    EXPECT_EQ(m->meshes[0].effective.visible, 1);
    EXPECT_EQ(m->changeWords[0], 0u);

    // Without parent scales, an element without its own keeps what it had.
    m->own.colorScaleFlag = 0;
    // The 7 is a marker written straight into the derived values. Neither the model, frame 0 nor
    // mesh 0 has scales now, so the update must set the flag to 0 and leave the stored scales as
    // they are; the marker survives.
    m->meshes[0].effective.colorScales.v[5] = 7;
    m->changeWords[0] = ~0u;
    UpdateModelDrawColors(&m->frames[0], nullptr);
    EXPECT_EQ(m->meshes[0].effective.colorScaleFlag, 0);
    EXPECT_FLOAT_EQ(m->meshes[0].effective.colorScales.v[5], 7);
}

// The first row is the opaque reference, and each other row changes a single value, so a failure
// names the rule that broke. The NaN row means the opacity test cannot be a plain "less than 1",
// which is false for NaN.
TEST_F(Models, SemiTransparencyDecision) {
    struct CASE {
        const char *name;
        int blendMode, blendParam;
        float diffuseAlpha, opacity, scaleAlpha;
        int textureAlpha;
        int expected;
    } cases[] = {
        {"opaque", 1, 255, 1, 1, 1, 0, 0},
        {"no blending counts as semi-transparent", 0, 255, 1, 1, 1, 0, 1},
        {"blend parameter below 255", 1, 254, 1, 1, 1, 0, 1},
        {"diffuse alpha", 1, 255, 0.99f, 1, 1, 0, 1},
        {"opacity", 1, 255, 1, 0.5f, 1, 0, 1},
        {"NaN opacity", 1, 255, 1, NAN, 1, 0, 1},
        {"diffuse alpha scale", 1, 255, 1, 1, 0.5f, 0, 1},
        {"texture with alpha", 1, 255, 1, 1, 1, 1, 1},
    };
    int base = MakeBase(BASE_SPEC());
    MODEL_FIXTURE model = MakeModel(base, {-1});
    // The texture records live on the stack and are only lent to the model. Deletion must not find
    // them, so they are detached at the end of the test.
    MODEL_TEXTURE texture = {};
    MODEL_BASE_TEXTURE baseTexture = {};
    texture.base = &baseTexture;
    model.record->textures = &texture;
    BaseRecord(base)->textureCount = 1;
    for (const CASE &c : cases) {
        MODEL_MESH &mesh = model.record->meshes[0];
        mesh.material->blendMode = c.blendMode;
        mesh.material->blendParam = c.blendParam;
        mesh.material->diffuse.a = c.diffuseAlpha;
        // One diffuse texture is named, and its index is the zeroed default, so it is the texture
        // whose alpha flag the last row switches.
        mesh.material->diffuseTextureCount = 1;
        mesh.own.opacity = c.opacity;
        model.record->own.colorScaleFlag = 1;
        model.record->own.colorScales.v[3] = c.scaleAlpha;
        baseTexture.alphaFlag = c.textureAlpha;
        // The values are written directly, without a setter that would mark the change. Without
        // this line the query could answer from the effective values of the previous case.
        model.record->changeWords[0] = ~0u;
        EXPECT_EQ(IsModelMeshSemiTransparent(model.handle, 0), c.expected) << c.name;
    }
    EXPECT_EQ(IsModelMeshSemiTransparent(model.handle, 1), -1);
    EXPECT_EQ(IsModelMeshSemiTransparent(base, 0), -1);
    // The count and the pointer go back to empty before TearDown deletes the model and its base,
    // which would otherwise walk through the borrowed records.
    BaseRecord(base)->textureCount = 0;
    model.record->textures = nullptr;
}

// The graph a texture entry shows, as a texture and as a sphere map (placeholder graph 99).
TEST(ModelTextureChoice, ReplacementOwnImageAlternativeThenBase) {
    // The order of choice is the replacement, the texture's own image, the base's alternative
    // graph, then the base graph. Sphere use differs in two rows: a placeholder base graph gives
    // the fallback 99, and an own image with its second flag set is passed over for the
    // alternative graph.
    struct CASE {
        const char *name;
        int replacement, own, ownSecond, alternative, placeholder;
        int texture, sphere;
    } cases[] = {
        {"base graph", 0, 0, 0, 0, 0, 10, 10},
        {"placeholder base texture", 0, 0, 0, 0, 1, 10, 99},
        {"base alternative graph", 0, 0, 0, 1, 1, 11, 11},
        {"own image", 0, 1, 0, 1, 0, 12, 12},
        {"own image kept from sphere use", 0, 1, 1, 1, 0, 12, 11},
        {"replacement", 1, 1, 0, 1, 0, 13, 13},
    };
    for (const CASE &c : cases) {
        MODEL_BASE_TEXTURE base = {};
        // Each source has its own number, 10 to 13, so the returned graph shows directly which
        // source was chosen.
        base.graph = 10;
        base.alternativeGraph = 11;
        base.alternativeGraphFlag = c.alternative;
        base.placeholder = c.placeholder;
        MODEL_TEXTURE texture = {};
        texture.base = &base;
        texture.ownGraph = 12;
        texture.ownImageFlag = c.own;
        texture.ownSecondFlag = c.ownSecond;
        texture.useGraph = 13;
        texture.useGraphFlag = c.replacement;
        EXPECT_EQ(ModelTextureGraph(&texture), c.texture) << c.name;
        EXPECT_EQ(ModelSphereTextureGraph(&texture, 99), c.sphere) << c.name;
    }
    // Nothing is set and no base exists. The plain lookup reports this with -1, while the sphere
    // lookup always has its fallback to give.
    MODEL_TEXTURE bare = {};
    EXPECT_EQ(ModelTextureGraph(&bare), -1) << "no base texture";
    EXPECT_EQ(ModelSphereTextureGraph(&bare, 99), 99);
    EXPECT_EQ(ModelSphereTextureGraph(nullptr, 99), 99) << "no entry";
}

// Opaque meshes come first. The semi-transparent ones follow in two lists, ordinary meshes and
// then those marked for late drawing, each in mesh order. Selector 1 draws only the
// semi-transparent meshes, 2 only the opaque ones and 3 none.
TEST_F(Models, MeshesAreDrawnOpaqueFirstThenEachSemiTransparentList) {
    Record();
    BASE_SPEC spec;
    spec.materials = 3;
    spec.meshes = {{0, 2, 1, 0, 1}, {0, 1}, {0, 0}, {0, 2}};  // late-drawn, semi, opaque, semi
    spec.lists.clear();
    int base = MakeBase(spec);
    MODEL_FIXTURE model = MakeModel(base, {-1});
    MODEL_MESH *meshes = model.record->meshes;
    // The model's materials are changed, not the base's. Blend mode 2 makes mesh 1
    // semi-transparent, and parameter 128 does so for meshes 0 and 3, which share material 2.
    model.record->materials[1].blendMode = 2;
    model.record->materials[2].blendParam = 128;
    struct PASS {
        int selector;
        std::vector<int> order;
    } passes[] = {{0, {2, 1, 0, 3}}, {1, {1, 0, 3}}, {2, {2}}, {3, {}}};
    // List B after list A even though the late mesh comes first: 2 opaque; A = 1, 3; B = 0.
    passes[0].order = {2, 1, 3, 0};
    passes[1].order = {1, 3, 0};
    for (const PASS &pass : passes) {
        drawnMeshes.clear();
        ModelSettings.semiTransparentPass = pass.selector;
        EXPECT_EQ(DrawModelRecord(model.record), 0);
        std::vector<int> order;
        for (MODEL_MESH *mesh : drawnMeshes) order.push_back(static_cast<int>(mesh - meshes));
        EXPECT_EQ(order, pass.order) << "selector " << pass.selector;
    }
    // There were four passes, and the one with selector 3 drew no mesh, so begin and end run as a
    // pair even around an empty draw.
    EXPECT_EQ(beginCount, 4);
    EXPECT_EQ(endCount, 4);

    // Material order: every visible mesh in one list by material index, ties in encounter order.
    ModelSettings.semiTransparentPass = 0;
    // In this mode opacity and the late mark no longer matter. Mesh 2 has material 0, meshes 0 and
    // 3 both have material 2 and stay in mesh order, and mesh 1 is hidden, which leaves 2, 0, 3.
    BaseRecord(base)->materialOrder = 1;
    meshes[1].own.visible = 0;
    model.record->changeWords[0] = ~0u;
    drawnMeshes.clear();
    EXPECT_EQ(DrawModelRecord(model.record), 0);
    std::vector<int> order;
    for (MODEL_MESH *mesh : drawnMeshes) order.push_back(static_cast<int>(mesh - meshes));
    EXPECT_EQ(order, (std::vector<int>{2, 0, 3}));
}

// The list of drawn meshes is not cleared between draws, so its size counts up: 0 while the frame
// is out of view, then 1, 2 and 3 for the unbounded frame, the shadow map pass and the frame moved
// into view.
TEST_F(Models, FramesOutsideTheViewAreSkippedUnlessUnbounded) {
    Record();
    MODEL_FIXTURE model = MakeModel(MakeBase(BASE_SPEC()), {-1});
    MODEL_BASE_FRAME *frame = model.record->frames[0].base;
    // A view that takes everything with x <= 100; the frame's box lies at x = 1000.
    PLANE_D savedPlanes[6];
    // The planes are part of the global draw state, which TearDown does not restore, so they are
    // kept here and copied back at the end.
    std::memcpy(savedPlanes, CurrentDrawState.Settings.FrustumPlanes, sizeof(savedPlanes));
    // A plane keeps a point when a*x + b*y + c*z + d is not negative. {0, 0, 0, 1} gives 1
    // everywhere and so rejects nothing, while {-1, 0, 0, 100} gives 100 - x, which is -900 for
    // the box at x = 1000.
    for (PLANE_D &plane : CurrentDrawState.Settings.FrustumPlanes) plane = {0, 0, 0, 1};
    CurrentDrawState.Settings.FrustumPlanes[0] = {-1, 0, 0, 100};
    frame->noBounds = 0;
    for (int k = 0; k < 3; k++) frame->boxMin[k] = 1000, frame->boxMax[k] = 1001;
    EXPECT_EQ(DrawModelRecord(model.record), 0);
    EXPECT_EQ(drawnMeshes.size(), 0u);
    frame->noBounds = 1;
    EXPECT_EQ(DrawModelRecord(model.record), 0);
    EXPECT_EQ(drawnMeshes.size(), 1u);
    frame->noBounds = 0;
    // While a shadow map is drawn the view test must not apply, since a frame outside the view may
    // still cast a shadow into it.
    CurrentDrawState.Settings.ShadowMapPassFlags = 1;
    EXPECT_EQ(DrawModelRecord(model.record), 0);
    CurrentDrawState.Settings.ShadowMapPassFlags = 0;
    EXPECT_EQ(drawnMeshes.size(), 2u);
    // Moved into the view by its matrix, it is drawn.
    model.record->frames[0].matrixF.m[0][3] = -950;
    EXPECT_EQ(DrawModelRecord(model.record), 0);
    EXPECT_EQ(drawnMeshes.size(), 3u);
    std::memcpy(CurrentDrawState.Settings.FrustumPlanes, savedPlanes, sizeof(savedPlanes));
}

// ---------------------------------------------------------------- vertex blocks

TEST_F(Models, StridesOfEveryVertexKind) {
    // Rows are the skin kinds and columns are without and with bump mapping. Position, normal and
    // two colours take 32 bytes; bump mapping adds 24, four bones 20 and eight bones 40. Direct3D
    // 9 adds 16 bytes per coordinate set, while Direct3D 11 has room for two sets in every vertex,
    // hence 64 for the plain one.
    const int d3d9[3][2] = {{32, 56}, {52, 76}, {72, 96}};
    const int d3d11[3][2] = {{64, 88}, {84, 108}, {104, 128}};
    for (int skin = 0; skin < 3; skin++)
        for (int bump = 0; bump < 2; bump++)
            for (int sets = 0; sets <= 8; sets++) {
                int kind = ModelVertexKind(skin, bump, sets);
                EXPECT_EQ(GetModelVertexStrideD3D9(kind), d3d9[skin][bump] + 16 * sets) << kind;
                EXPECT_EQ(GetModelVertexStrideD3D11(kind), d3d11[skin][bump]) << kind;
            }
    // Three skin kinds, two bump states and nine set counts give 54 kinds, numbered 0 to 53. The
    // first number past the end has stride 0.
    EXPECT_EQ(ModelVertexKind(2, 1, 8), 53);
    EXPECT_EQ(GetModelVertexStrideD3D9(54), 0);
}

// The offset is in bytes from the start of the vertex, even though the result is read as floats.
const float *FloatsAt(const MODEL_VERTEX_BUFFER_BLOCK *block, int vertex, int offset) {
    return reinterpret_cast<const float *>(static_cast<const unsigned char *>(block->vertexData) + vertex * block->stride + offset);
}
const unsigned char *BytesAt(const MODEL_VERTEX_BUFFER_BLOCK *block, int vertex, int offset) {
    return static_cast<const unsigned char *>(block->vertexData) + vertex * block->stride + offset;
}

// Vertex 2 of a list, written in each layout: the fields sit where the layouts put them.
TEST_F(Models, EveryLayoutPlacesItsFields) {
    // Offsets are in bytes and -1 means that the layout lacks the field. The two APIs order the
    // fields differently: Direct3D 9 puts bones, weights and tangents before the normal, while
    // Direct3D 11 keeps the first 64 bytes the same for every kind and appends the rest.
    struct CASE {
        int api, kind, bump, sets;
        int normalAt, colorAt, texAt, tangentAt, bonesAt, weightsAt, bones2At, weights2At;
    } cases[] = {
        {1, MODEL_LIST_RIGID, 0, 2, 12, 24, 32, -1, -1, -1, -1, -1},
        {1, MODEL_LIST_RIGID, 1, 1, 36, 48, 56, 12, -1, -1, -1, -1},
        {1, MODEL_LIST_SKIN4, 0, 0, 32, 44, -1, -1, 12, 16, -1, -1},
        {1, MODEL_LIST_SKIN4, 1, 3, 56, 68, 76, 32, 12, 16, -1, -1},
        {1, MODEL_LIST_SKIN8, 0, 8, 52, 64, 72, -1, 12, 20, 16, 36},
        {1, MODEL_LIST_SKIN8, 1, 2, 76, 88, 96, 52, 12, 20, 16, 36},
        {2, MODEL_LIST_RIGID, 0, 1, 12, 24, 32, -1, -1, -1, -1, -1},
        {2, MODEL_LIST_RIGID, 1, 2, 12, 24, 32, 64, -1, -1, -1, -1},
        {2, MODEL_LIST_SKIN4, 0, 0, 12, 24, 32, -1, 64, 68, -1, -1},
        {2, MODEL_LIST_SKIN4, 1, 1, 12, 24, 32, 64, 88, 92, -1, -1},
        {2, MODEL_LIST_SKIN8, 0, 2, 12, 24, 32, -1, 64, 68, 84, 88},
        {2, MODEL_LIST_SKIN8, 1, 2, 12, 24, 32, 64, 88, 92, 108, 112},
        {2, MODEL_LIST_SKIN_FREE, 0, 2, 12, 24, 32, -1, -1, -1, -1, -1},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(testing::Message() << "api " << c.api << " kind " << c.kind << " bump " << c.bump);
        BASE_SPEC spec;
        spec.meshes[0].bump = c.bump;
        spec.meshes[0].sets = c.sets;
        spec.lists[0].kind = c.kind;
        spec.lists[0].matrixCount = 8;
        // The base is built as rigid and its kind changed afterwards. The free entry has the same
        // 32 bytes with the position first, so the size set below describes data that is already
        // there.
        if (c.kind == MODEL_LIST_SKIN_FREE) spec.lists[0].kind = MODEL_LIST_RIGID;
        int handle = MakeBase(spec);
        MODEL_BASE_RECORD *base = BaseRecord(handle);
        if (c.kind == MODEL_LIST_SKIN_FREE) {
            base->triangleLists[0].kind = MODEL_LIST_SKIN_FREE;
            base->triangleLists[0].freeEntrySize = 32;
            base->triangleLists[0].matrixCount = 0;
        }
        // The second argument is the API, 1 for Direct3D 9 and 2 for Direct3D 11; the third tells
        // whether shaders are used.
        ASSERT_EQ(BuildModelVertexBlocks(base, c.api, 1), 0);
        const MODEL_VERTEX_BUFFER_BLOCK *block = base->triangleLists[0].block;
        ASSERT_NE(block, nullptr);
        // A free list is stored in the rigid layout, without bones or weights.
        int skin = c.kind == MODEL_LIST_SKIN_FREE ? 0 : c.kind;
        // Direct3D 11 blocks are filed under two sets whatever the mesh has, so a mesh with none
        // and one with two share a kind.
        int kind = ModelVertexKind(skin, c.bump, c.api == 2 ? 2 : c.sets);
        EXPECT_EQ(base->firstBlock[kind], block);
        EXPECT_EQ(block->stride, c.api == 1 ? GetModelVertexStrideD3D9(kind) : GetModelVertexStrideD3D11(kind));
        EXPECT_EQ(FloatsAt(block, 2, 0)[2], 6.0f);             // position z of vertex 2
        EXPECT_EQ(FloatsAt(block, 2, c.normalAt)[0], 102.0f);  // normal number 2
        if (c.tangentAt >= 0) {
            EXPECT_EQ(FloatsAt(block, 2, c.tangentAt)[0], 202.0f);
            EXPECT_EQ(FloatsAt(block, 2, c.tangentAt + 12)[0], 302.0f);
        }
        // The record's bytes are blue, green, red, alpha. Direct3D 9 takes them unchanged; for
        // Direct3D 11 red and blue change places, so 1, 2, 3, 4 becomes 3, 2, 1, 4, and likewise
        // for the specular colour.
        const unsigned char *color = BytesAt(block, 2, c.colorAt);
        if (c.api == 1) EXPECT_EQ(std::vector<int>(color, color + 8), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        else EXPECT_EQ(std::vector<int>(color, color + 8), (std::vector<int>{3, 2, 1, 4, 7, 6, 5, 8}));
        int setsWritten = c.api == 2 ? 2 : c.sets;
        // Each written set is four floats, the pair followed by 1 and 1. A set the layout has room
        // for but the mesh lacks must hold 0, 0, 1, 1 instead of the values waiting in the record.
        for (int set = 0; set < setsWritten; set++) {
            const float *uv = FloatsAt(block, 2, c.texAt + 16 * set);
            bool present = set < c.sets;
            EXPECT_EQ(uv[0], present ? float(set + 1) + 0.5f : 0.0f) << "set " << set;
            EXPECT_EQ(uv[1], present ? float(-set - 1) : 0.0f) << "set " << set;
            EXPECT_EQ(uv[2], 1.0f);
            EXPECT_EQ(uv[3], 1.0f);
        }
        if (c.bonesAt >= 0) {
            EXPECT_EQ(BytesAt(block, 2, c.bonesAt)[1], 3 * 3);  // bone (2 + 1) % 8, times 3
            EXPECT_EQ(FloatsAt(block, 2, c.weightsAt)[0], 1.0f);
        }
        if (c.bones2At >= 0) {
            // Vertex 2 starts its second four bones at (2 + 4) % 8 = 6, stored times 3 as 18. The
            // weight is 0 because the entry puts all of it into the first slot.
            EXPECT_EQ(BytesAt(block, 2, c.bones2At)[0], 6 * 3);
            EXPECT_EQ(FloatsAt(block, 2, c.weights2At)[0], 0.0f);
        }
        EXPECT_EQ(block->indexData[2], 2);
        FreeModelVertexBlocks(base);
        DeleteHandle(handle);
    }
}

// Checks how lists share blocks: by vertex kind, in list order, and into a new block once the
// vertex limit of 0x60000, which is 393216, would be reached.
TEST_F(Models, ListsArePackedIntoBlocksWithinTheLimits) {
    BASE_SPEC spec;
    std::vector<unsigned short> indices = {0, 1, 2};
    spec.lists = {{MODEL_LIST_RIGID, 200000, 1, indices}, {MODEL_LIST_RIGID, 200000, 1, indices},
                  {MODEL_LIST_SKIN4, 3, 2, {}}, {MODEL_LIST_RIGID, 5, 1, {4, 3, 2}}};
    int handle = MakeBase(spec);
    MODEL_BASE_RECORD *base = BaseRecord(handle);
    ASSERT_EQ(BuildModelVertexBlocks(base, 2, 1), 0);
    int rigid = ModelVertexKind(0, 0, 2);
    // 400000 vertices of one kind in two lists of 200000: two blocks.
    EXPECT_EQ(base->blockCounts[rigid], 2);
    EXPECT_EQ(base->triangleLists[0].block, base->firstBlock[rigid]);
    EXPECT_EQ(base->triangleLists[1].block, base->lastBlock[rigid]);
    EXPECT_EQ(base->triangleLists[1].firstVertex, 0);
    // The last list has only five vertices, so it joins the second block behind list 1: its
    // vertices start at 200000 and its indices at 3.
    EXPECT_EQ(base->triangleLists[3].block, base->lastBlock[rigid]);
    EXPECT_EQ(base->triangleLists[3].firstVertex, 200000);
    EXPECT_EQ(base->triangleLists[3].indexStart1, 3);
    // The index is stored as it was in the list, 4 and not 200004. Indices count from the list's
    // first vertex, so a draw has to add firstVertex itself.
    EXPECT_EQ(base->triangleLists[3].block->indexData[3], 4);
    EXPECT_EQ(FloatsAt(base->lastBlock[rigid], 200004, 0)[0], 4.0f);
    // The four-bone list has no indices and was alone in its block: no block is left.
    EXPECT_EQ(base->triangleLists[2].block, nullptr);
    EXPECT_EQ(base->firstBlock[ModelVertexKind(1, 0, 2)], nullptr);
    EXPECT_EQ(base->blockCountTotal, 2);
    FreeModelVertexBlocks(base);
    DeleteHandle(handle);
}

TEST_F(Models, BlocksSplitWhereTheVertexLimitWouldBeReached) {
    // Seven lists of 60000 vertices: the seventh would bring the block to 420000 >= 0x60000.
    BASE_SPEC spec;
    spec.lists.assign(7, {MODEL_LIST_RIGID, 60000, 1, {0, 1, 2}});
    int handle = MakeBase(spec);
    MODEL_BASE_RECORD *base = BaseRecord(handle);
    // Direct3D 9 without shaders still accepts these lists because they are rigid and have no bump
    // mapping. The kind below uses one coordinate set, the mesh's real count.
    ASSERT_EQ(BuildModelVertexBlocks(base, 1, 0), 0);
    int kind = ModelVertexKind(0, 0, 1);
    EXPECT_EQ(base->blockCounts[kind], 2);
    EXPECT_EQ(base->triangleLists[5].block, base->firstBlock[kind]);
    EXPECT_EQ(base->triangleLists[6].block, base->lastBlock[kind]);
    EXPECT_EQ(base->triangleLists[6].firstVertex, 0);
    EXPECT_EQ(base->firstBlock[kind]->vertexCount, 360000);
    FreeModelVertexBlocks(base);
    DeleteHandle(handle);
}

// In this mode each list is written four times so that several copies can be drawn at once, and
// the bones of a copy are moved past those of the copy before. Two lists of three vertices and
// four copies make 24 vertices.
TEST_F(Models, CopyBatchRepeatsVerticesWithOffsetBones) {
    BASE_SPEC spec;
    spec.copyBatch = 1;
    spec.copies = 4;
    spec.lists = {{MODEL_LIST_SKIN4, 3, 6, {0, 1, 2}}, {MODEL_LIST_RIGID, 3, 1, {2, 1, 0}}};
    int handle = MakeBase(spec);
    MODEL_BASE_RECORD *base = BaseRecord(handle);
    ASSERT_EQ(BuildModelVertexBlocks(base, 2, 1), 0);
    const MODEL_BASE_TRIANGLE_LIST &skinned = base->triangleLists[0];
    const MODEL_BASE_TRIANGLE_LIST &rigid = base->triangleLists[1];
    // Both are four-bone lists in copy-batch mode, so they share a block.
    ASSERT_EQ(skinned.block, rigid.block);
    const MODEL_VERTEX_BUFFER_BLOCK *block = skinned.block;
    EXPECT_EQ(block->vertexCount, 24);
    for (int copy = 0; copy < 4; copy++)
        for (int v = 0; v < 3; v++) {
            // Each copy shifts the skinned list's bones by its six matrices, stored times 3:
            // vertex 2 of copy 3 has 2 * 3 + 18 * 3 = 60. The rigid list has one matrix per copy,
            // so its vertices just get 3 * copy, with full weight in the first slot.
            EXPECT_EQ(BytesAt(block, copy * 3 + v, 64)[0], 3 * v + 18 * copy);
            EXPECT_EQ(BytesAt(block, rigid.firstVertex + copy * 3 + v, 64)[0], 3 * copy);
            EXPECT_EQ(FloatsAt(block, rigid.firstVertex + copy * 3 + v, 68)[0], 1.0f);
            // Indices of a copy are shifted by the list's three vertices per copy, still counted
            // from the list's own first vertex.
            EXPECT_EQ(block->indexData[skinned.indexStart1 + copy * 3 + v], v + 3 * copy);
            EXPECT_EQ(block->indexData[rigid.indexStart1 + copy * 3 + v], 2 - v + 3 * copy);
        }
    FreeModelVertexBlocks(base);
    DeleteHandle(handle);
}

// Only list 0 can be drawn this way. List 1 is skinned, list 2 sits on the bump-mapped mesh and
// list 3 is of the free kind; each is left without a block. That is not an error, so the build
// still returns 0.
TEST_F(Models, Direct3D9WithoutShadersKeepsOnlyPlainRigidLists) {
    BASE_SPEC spec;
    spec.materials = 2;
    spec.meshes = {{0, 0, 1, 0}, {0, 1, 1, 1}};
    spec.lists = {{MODEL_LIST_RIGID, 3, 1, {0, 1, 2}, 0}, {MODEL_LIST_SKIN4, 3, 2, {0, 1, 2}, 0},
                  {MODEL_LIST_RIGID, 3, 1, {0, 1, 2}, 1}, {MODEL_LIST_SKIN_FREE, 3, 0, {0, 1, 2}, 0}};
    int handle = MakeBase(spec);
    MODEL_BASE_RECORD *base = BaseRecord(handle);
    // The builder above does not set the entry size of free lists; 32 matches what FillEntry
    // wrote.
    base->triangleLists[3].freeEntrySize = 32;
    ASSERT_EQ(BuildModelVertexBlocks(base, 1, 0), 0);
    EXPECT_NE(base->triangleLists[0].block, nullptr);
    EXPECT_EQ(base->triangleLists[1].block, nullptr);
    EXPECT_EQ(base->triangleLists[2].block, nullptr);
    EXPECT_EQ(base->triangleLists[3].block, nullptr);
    EXPECT_EQ(base->blockCountTotal, 1);
    FreeModelVertexBlocks(base);
    DeleteHandle(handle);
}

// Each case breaks one field of a good record, and the build must return -1, log the matching
// reason and leave no blocks. Most bad values sit close to the limit, such as index 3 in a list of
// three vertices, so a check that is off by one is noticed.
TEST_F(Models, BadRecordsAreRefusedWithALogLine) {
    struct CASE {
        const char *name;
        // A plain function pointer, so the lambdas below cannot capture and work only on the
        // record they receive.
        void (*spoil)(MODEL_BASE_RECORD *);
        const wchar_t *logged;
    } cases[] = {
        {"index past the vertices", [](MODEL_BASE_RECORD *b) { const_cast<unsigned short *>(b->triangleLists[0].indices1)[1] = 3; },
         L"index out of range"},
        {"vertex record past the mesh", [](MODEL_BASE_RECORD *b) { b->triangleLists[0].vertexIndices[0] = 9; },
         L"vertex record out of range"},
        {"negative vertex record", [](MODEL_BASE_RECORD *b) { b->triangleLists[0].vertexIndices[2] = -1; },
         L"vertex record out of range"},
        {"normal past the frame", [](MODEL_BASE_RECORD *b) { b->frames[0].normalCount = 2; }, L"normal out of range"},
        {"bone past the palette", [](MODEL_BASE_RECORD *b) { b->triangleLists[1].matrixCount = 2; },
         L"bone index past the palette"},
        {"bone index too large for a byte", [](MODEL_BASE_RECORD *b) {
             b->copyBatch = 1;
             // List 1 has four matrices, so copy 29 would reach bone 4 * 29 + 3 = 119. Stored
             // times 3 that is 357, which does not fit into a byte.
             for (int i = 0; i < 2; i++) b->triangleLists[i].batchCopyCount = 30;
         }, L"too large for a byte"},
        {"list count without lists", [](MODEL_BASE_RECORD *b) { b->triangleLists = nullptr; }, L"does not match"},
        {"too many coordinate sets", [](MODEL_BASE_RECORD *b) { b->meshes[0].texCoordSetCount = 9; }, L"set count"},
        {"mesh naming lists past the array", [](MODEL_BASE_RECORD *b) { b->meshes[0].triangleListCount = 3; },
         L"outside the model"},
        {"unknown kind", [](MODEL_BASE_RECORD *b) { b->triangleLists[0].kind = 4; }, L"unknown kind"},
        {"more matrices than the palette", [](MODEL_BASE_RECORD *b) { b->triangleLists[1].matrixCount = 55; },
         L"more bone matrices than the palette holds"},
        {"matrix past the frame's bone table", [](MODEL_BASE_RECORD *b) {
             // Static because the record keeps the pointer after the lambda has returned. The
             // frame has four bones, numbered 0 to 3, so only the last entry is wrong.
             static const int tableEntries[4] = {0, 1, 2, 4};
             b->frames[0].boneCount = 4;
             b->triangleLists[1].matrixIndices = tableEntries;
         }, L"outside the frame's bone table"},
    };
    for (const CASE &c : cases) {
        BASE_SPEC spec;
        spec.lists = {LIST_SPEC(), {MODEL_LIST_SKIN4, 3, 4, {0, 1, 2}}};
        int handle = MakeBase(spec);
        MODEL_BASE_RECORD *base = BaseRecord(handle);
        // One case sets the record's pointer to null. It is kept here and put back before the
        // deletion, so the record is whole again when it is freed.
        MODEL_BASE_TRIANGLE_LIST *lists = base->triangleLists;
        c.spoil(base);
        // Created inside the loop so that each case is compared with its own log text and not with
        // a line left by an earlier one.
        RuvioTest::LogCapture log;
        EXPECT_EQ(BuildModelVertexBlocks(base, 2, 1), -1) << c.name;
        EXPECT_NE(log.Text().find(c.logged), std::wstring::npos) << c.name;
        EXPECT_EQ(base->blockCountTotal, 0) << c.name;
        base->triangleLists = lists;
        base->triangleListCount = 2;
        DeleteHandle(handle);
    }
}

TEST_F(Models, ReleaseAndRebuildAroundADeviceLoss) {
    Record();
    // The renderer entries are plain function pointers, and lambdas without captures can still
    // reach static locals. Statics outlive the test, so they are set to 0 explicitly on each run.
    static int created, released;
    created = released = 0;
    ModelRenderers[GRAPHICS_API_D3D11].createBlockBuffers = [](MODEL_VERTEX_BUFFER_BLOCK *, void *) { return ++created, 0; };
    ModelRenderers[GRAPHICS_API_D3D11].releaseBlockBuffers = [](MODEL_VERTEX_BUFFER_BLOCK *) { ++released; };
    int handle = MakeBase(BASE_SPEC());
    MODEL_BASE_RECORD *base = BaseRecord(handle);
    EXPECT_EQ(HwSetupModelBaseVertexBuffers(handle, 1, nullptr), 0);
    EXPECT_EQ(HwSetupModelBaseVertexBuffers(handle, 1, nullptr), 0);  // already set up: nothing changes
    EXPECT_EQ(created, 1);
    EXPECT_EQ(base->buffersSetUp, 1);
    // Releasing drops the blocks as well as the buffers, and so the next set-up builds both again
    // from the record. This is why created reaches 2.
    EXPECT_EQ(HwReleaseModelBaseVertexBuffers(handle), 0);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(base->buffersSetUp, 0);
    EXPECT_EQ(base->triangleLists[0].block, nullptr);
    EXPECT_EQ(HwSetupModelBaseVertexBuffers(handle, 1, nullptr), 0);
    EXPECT_EQ(created, 2);
    EXPECT_EQ(HwSetupModelBaseVertexBuffers(-1, 1, nullptr), -1);
    // A failing buffer leaves nothing set up, so a later call tries again.
    ModelRenderers[GRAPHICS_API_D3D11].createBlockBuffers = [](MODEL_VERTEX_BUFFER_BLOCK *, void *) { return -1; };
    // The set-up from before has to be released first; otherwise the next call would return at
    // once with 0 and never reach the failing function.
    EXPECT_EQ(HwReleaseModelBaseVertexBuffers(handle), 0);
    EXPECT_EQ(HwSetupModelBaseVertexBuffers(handle, 1, nullptr), -1);
    EXPECT_EQ(base->buffersSetUp, 0);
    EXPECT_EQ(base->blockCountTotal, 0);
    DeleteHandle(handle);
}

}  // namespace

// ---------------------------------------------------------------- texture images

namespace {

// An uncompressed 24-bit TGA of the size, every pixel the colour (red as the height of a height map).
std::vector<unsigned char> Tga(int width, int height, unsigned char red, unsigned char green = 0, unsigned char blue = 0) {
    // The header is 18 bytes: type 2 at byte 2, the size as low byte then high byte, 24 bits per
    // pixel, and 0x20 for rows from the top down. Pixels follow as blue, green, red, so the red of
    // pixel i is at 18 + 3 * i + 2.
    std::vector<unsigned char> file(18, 0);
    file[2] = 2;
    file[12] = static_cast<unsigned char>(width);
    file[13] = static_cast<unsigned char>(width >> 8);
    file[14] = static_cast<unsigned char>(height);
    file[15] = static_cast<unsigned char>(height >> 8);
    file[16] = 24;
    file[17] = 0x20;
    for (int i = 0; i < width * height; i++) {
        file.push_back(blue);
        file.push_back(green);
        file.push_back(red);
    }
    return file;
}

// Makes the images in the constructor and releases them in the destructor, so a failed check in a
// test leaves nothing behind. A null file is passed as a null pointer with size 0. It must not be
// copied, since both copies would release the same images.
struct TextureImages {
    IMAGE_BUFFER color = {}, alpha = {};
    int result = 0;
    TextureImages(const std::vector<unsigned char> *colorFile, const std::vector<unsigned char> *alphaFile, int bump = 0,
                  float scale = 1) {
        result = VE1CreateTextureColorBaseImage(&color, &alpha, colorFile ? colorFile->data() : nullptr,
                                                colorFile ? static_cast<int>(colorFile->size()) : 0,
                                                alphaFile ? alphaFile->data() : nullptr,
                                                alphaFile ? static_cast<int>(alphaFile->size()) : 0, bump, scale, 0);
    }
    ~TextureImages() {
        // After a failure there is nothing to release: the call has to clean up after itself,
        // which the test of bad files checks through the block count.
        if (result != 0) return;
        ReleaseImageBuffer(&color);
        // The alpha image is optional, and its pixel pointer tells whether one was made.
        if (alpha.Pixels) ReleaseImageBuffer(&alpha);
    }
};

class ModelTextureImages : public ::testing::Test {
protected:
    int savedMax = 0;
    void SetUp() override { savedMax = TextureDeviceCaps.MaxTextureSize; }
    void TearDown() override { TextureDeviceCaps.MaxTextureSize = savedMax; }
};

TEST_F(ModelTextureImages, SizesBecomePowersOfTwoAndMatch) {
    // Sizes go up to a power of two, 300 x 200 to 512 x 256, but with a maximum of 512 the width
    // becomes 256. Where both images exist they end at one size, that of the larger. In the row 64
    // x 256 against 128 x 128 both have 16384 pixels, and the colour image's size is kept.
    struct CASE {
        int maxTexture;
        int colorW, colorH, alphaW, alphaH;  // alpha 0: none
        int wantColorW, wantColorH, wantAlphaW, wantAlphaH;
    } cases[] = {
        {4096, 300, 200, 0, 0, 512, 256, 0, 0},
        {512, 300, 200, 0, 0, 256, 256, 0, 0},
        {4096, 256, 256, 64, 64, 256, 256, 256, 256},
        {4096, 64, 64, 256, 128, 256, 128, 256, 128},
        {4096, 64, 256, 128, 128, 64, 256, 64, 256},
        {4096, 1, 1, 0, 0, 1, 1, 0, 0},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(testing::Message() << c.colorW << "x" << c.colorH << " max " << c.maxTexture);
        TextureDeviceCaps.MaxTextureSize = c.maxTexture;
        // For rows without alpha this makes a file of just the header, which is not used, because
        // the null pointer below takes its place.
        std::vector<unsigned char> color = Tga(c.colorW, c.colorH, 10), alpha = Tga(c.alphaW, c.alphaH, 20);
        TextureImages images(&color, c.alphaW ? &alpha : nullptr);
        ASSERT_EQ(images.result, 0);
        EXPECT_EQ(images.color.Width, c.wantColorW);
        EXPECT_EQ(images.color.Height, c.wantColorH);
        if (c.alphaW) {
            EXPECT_EQ(images.alpha.Width, c.wantAlphaW);
            EXPECT_EQ(images.alpha.Height, c.wantAlphaH);
        }
    }
}

TEST_F(ModelTextureImages, AlphaOnlyGivesWhiteOfTheDecodedSize) {
    TextureDeviceCaps.MaxTextureSize = 4096;
    std::vector<unsigned char> alpha = Tga(30, 20, 99);
    TextureImages images(nullptr, &alpha);
    ASSERT_EQ(images.result, 0);
    EXPECT_EQ(images.color.Width, 30);
    EXPECT_EQ(images.color.Height, 20);
    // The mask leaves out the alpha byte. The last pixel is read so that a fill that stops short
    // would show.
    EXPECT_EQ(GetImageBufferPixelArgb(&images.color, 29, 19) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(images.alpha.Width, 32);
    EXPECT_EQ(images.alpha.Height, 32);
}

// A component n is stored as (n + 1) * 127.5 with the fraction cut off. The flat map's normal is
// (0, 0, 1), which gives 127, 127, 255, and the scale cannot change it because there is no slope
// to multiply.
TEST_F(ModelTextureImages, FlatHeightMapPointsStraightOut) {
    TextureDeviceCaps.MaxTextureSize = 4096;
    std::vector<unsigned char> height = Tga(4, 4, 77);
    for (float scale : {1.0f, 2.5f}) {
        TextureImages images(&height, nullptr, 1, scale);
        ASSERT_EQ(images.result, 0);
        int r = 0, g = 0, b = 0, a = 0;
        ReadImageBufferPixel(&images.color, 2, 3, &r, &g, &b, &a);
        EXPECT_EQ(r, 127) << scale;
        EXPECT_EQ(g, 127) << scale;
        EXPECT_EQ(b, 255) << scale;
    }
    // A scale of 0 or below is the smallest scale, 0.000001.
    TextureImages smallest(&height, nullptr, 1, 0.000001f);
    // Compared with an image made at the smallest scale, so the test depends on the clamping and
    // not on the colour it produces.
    for (float scale : {0.0f, -3.0f}) {
        TextureImages images(&height, nullptr, 1, scale);
        ASSERT_EQ(images.result, 0);
        EXPECT_EQ(GetImageBufferPixelArgb(&images.color, 1, 1), GetImageBufferPixelArgb(&smallest.color, 1, 1)) << scale;
    }
    // A step in height tilts the normal away from the rise: red falls below 127 before the step.
    std::vector<unsigned char> step = Tga(2, 1, 0);
    step[18 + 3 + 2] = 255;  // pixel 1 red
    TextureImages images(&step, nullptr, 1, 1);
    ASSERT_EQ(images.result, 0);
    int r = 0, g = 0, b = 0, a = 0;
    ReadImageBufferPixel(&images.color, 0, 0, &r, &g, &b, &a);
    // The normal is (-1, 0, 1) divided by the square root of 2, so red is (1 - 0.7071) * 127.5 =
    // 37 and blue is (1 + 0.7071) * 127.5 = 217.
    EXPECT_EQ(r, static_cast<int>((-1 / std::sqrt(2.0f) + 1) * 127.5f));
    EXPECT_EQ(b, static_cast<int>((1 / std::sqrt(2.0f) + 1) * 127.5f));
}

// The three numbers tell the failures apart: 1 for an unreadable colour file, 2 for an unreadable
// alpha file and 3 when neither is given. In the second case the colour image is already decoded
// and must be freed before the call returns.
TEST_F(ModelTextureImages, BadFilesAreRefusedWithTheirLogLine) {
    std::vector<unsigned char> good = Tga(4, 4, 1), bad = {1, 2, 3};
    struct CASE {
        const std::vector<unsigned char> *color, *alpha;
        const wchar_t *logged;
    } cases[] = {{&bad, nullptr, L"Error 1"}, {&good, &bad, L"Error 2"}, {nullptr, nullptr, L"Error 3"}};
    int before = GetAllocCount();
    for (const CASE &c : cases) {
        RuvioTest::LogCapture log;
        TextureImages images(c.color, c.alpha);
        EXPECT_EQ(images.result, -1);
        EXPECT_NE(log.Text().find(std::wstring(L"VE1CreateTextureColorBaseImage : ") + c.logged), std::wstring::npos) << c.logged;
    }
    EXPECT_EQ(GetAllocCount(), before);
}

}  // namespace

namespace {

TEST(ModelBuiltInTextures, EmbeddedImagesAndUnknownKinds) {
    // Run-length coded rows: 8 rows of one run each for the 8 x 8 images, four runs for the ramp.
    EXPECT_EQ(GetBuiltInModelTextureFileSize(0), 84);
    EXPECT_EQ(GetBuiltInModelTextureFileSize(1), 76);
    EXPECT_EQ(GetBuiltInModelTextureFileSize(2), 172);
    // The numbers 0 and 1 are valid for the file sizes above, yet this function refuses them just
    // like numbers that are out of range.
    for (int which : {0, 1, -3, 7}) EXPECT_EQ(GetBuiltInModelTexture(which), -1) << which;
}

}  // namespace
