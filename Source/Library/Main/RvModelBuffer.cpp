// 3D models: the triangle lists of a ModelBase packed into blocks of shared vertex and index data,
// one chain of blocks per vertex kind, in the layouts of the Direct3D 9 and Direct3D 11 backends.
#include "RvGraphics.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvModel.h"

#include <cstring>

namespace Ruvio {

namespace {

// Both limits apply when a list joins a block that already holds vertices; a single list larger
// than them still gets a block of its own. A block may pass 65536 vertices although its indices
// are 16 bits wide, because FillList numbers vertices from the start of each list.
constexpr int BLOCK_VERTEX_LIMIT = 0x60000;
constexpr int BLOCK_INDEX_LIMIT = 0xC0000;
// Bounded by the vertex kind, which FillList splits with kind % 9: that leaves room for set counts
// 0 to 8.
constexpr int MAX_TEXCOORD_SETS = 8;
constexpr int BONE_PALETTE_SIZE = 54;  // matrices the shaders' bone palette holds

const char *BlockSourceFile(int api) { return api == 1 ? "RvModelD3D9" : "RvModelD3D11"; }

// The parts of a record used here are an int naming the normal at byte 4, two BGRA colours at
// bytes 8 and 12, and a pair of floats per coordinate set from byte 20. The record number isn't
// checked; ValidateVertices has to accept it first.
const unsigned char *VertexRecord(const MODEL_BASE_MESH &mesh, int record) {
    return static_cast<const unsigned char *>(mesh.vertices) + record * mesh.vertexStride;
}

// Copies the bytes so that the address needs neither int alignment nor an int object behind it.
int ReadInt(const unsigned char *p) {
    int value;
    std::memcpy(&value, p, 4);
    return value;
}

// A mesh without a material counts as having no bump data, and so does a negative texture index.
bool HasBump(const MODEL_BASE_MESH &mesh) { return mesh.material && mesh.material->normalMapTexture >= 0; }

// Skin of a list's block, or -1 when the list gets no block in this backend.
int ListSkin(const MODEL_BASE_RECORD &base, const MODEL_BASE_TRIANGLE_LIST &list, int api) {
    switch (list.kind) {
    // In a copy batch even rigid lists take the one-group skin layout, since the bone index in the
    // vertex then tells which copy it belongs to.
    case MODEL_LIST_RIGID: return base.copyBatch ? 1 : 0;
    case MODEL_LIST_SKIN4: return 1;
    case MODEL_LIST_SKIN8: return 2;
    // Free-bone lists get plain unskinned vertices in Direct3D 11 and no block at all in Direct3D
    // 9.
    default: return api == 2 ? 0 : -1;
    }
}

// The Direct3D 11 layout has room for exactly two sets whatever the mesh holds, so the kind says 2
// there and the mesh's real count must be passed to the writer separately.
int ListSets(const MODEL_BASE_MESH &mesh, int api) { return api == 2 ? 2 : mesh.texCoordSetCount; }

// Passes on the -1 of ListSkin, so callers must test for a negative kind before using it as an
// index into the block chains. The list's mesh is read without a check.
int ListKind(const MODEL_BASE_RECORD &base, const MODEL_BASE_TRIANGLE_LIST &list, int api) {
    int skin = ListSkin(base, list, api);
    if (skin < 0) return -1;
    return ModelVertexKind(skin, HasBump(*list.mesh) ? 1 : 0, ListSets(*list.mesh, api));
}

int Copies(const MODEL_BASE_RECORD &base, const MODEL_BASE_TRIANGLE_LIST &list) {
    return base.copyBatch ? list.batchCopyCount : 1;
}

// ---------------------------------------------------------------- record checks

int Refuse(const wchar_t *what, int list) {
    // Returns -1 so that a check can log and fail in one return statement.
    LogFormat(L"Model: triangle list %d refused: %ls", list, what);
    return -1;
}

// The largest bone index a vertex of the list names, or -1 for none.
int HighestBoneIndex(const MODEL_BASE_TRIANGLE_LIST &list, int vertex) {
    const unsigned char *entry = ModelListEntry(list, vertex);
    int highest = -1;
    auto take = [&highest](int index) { highest = index > highest ? index : highest; };
    if (list.kind == MODEL_LIST_SKIN4) {
        for (int i = 0; i < 4; i++) take(entry[44 + i]);
    } else if (list.kind == MODEL_LIST_SKIN8) {
        for (int i = 0; i < 4; i++) take(entry[44 + i]);
        for (int i = 0; i < 4; i++) take(entry[60 + i]);
    } else if (list.kind == MODEL_LIST_SKIN_FREE) {
        // Free-bone entries hold 8-byte slots from byte 32, each starting with an int bone index,
        // and -1 ends them early. The size test keeps the last slot inside the entry: with a
        // stride of 64, slots 0 to 3 fit.
        for (int i = 0; i < list.matrixCount && 32 + i * 8 + 8 <= ModelListEntryStride(list); i++) {
            int bone = ReadInt(entry + 32 + i * 8);
            if (bone == -1) break;
            take(bone);
        }
    }
    return highest;
}

// Indices count from the list's own first vertex, so they are held against the list's vertex count
// and not the mesh's. With a count of 0 a null array passes.
int ValidateIndices(const unsigned short *indices, int count, int vertexCount) {
    if (count > 0 && !indices) return -1;
    for (int i = 0; i < count; i++)
        if (indices[i] >= vertexCount) return -1;
    return 0;
}

int ValidateVertices(const MODEL_BASE_RECORD &base, const MODEL_BASE_TRIANGLE_LIST &list, int number) {
    const MODEL_BASE_MESH &mesh = *list.mesh;
    int copies = Copies(base, list);
    for (int v = 0; v < list.vertexCount; v++) {
        int record = list.vertexIndices[v];
        if (record < 0 || record >= mesh.vertexCount) return Refuse(L"vertex record out of range", number);
        // Reading at byte 4 relies on ValidateList having checked the record stride and the vertex
        // pointer before this call.
        int normal = ReadInt(VertexRecord(mesh, record) + 4);
        if (normal < 0 || normal >= mesh.frame->normalCount) return Refuse(L"normal out of range", number);
        int bone = HighestBoneIndex(list, v);
        // Rigid lists and free entries without bones have no index to check.
        if (bone < 0) continue;
        if (bone >= list.matrixCount) return Refuse(L"bone index past the palette", number);
        // Vertices store three times the palette index in one byte, and each further copy moves it
        // on by the list's matrix count. With 10 matrices, 5 copies and highest bone 9 the largest
        // value is (9 + 40) * 3 = 147, which fits; index 85 gives 255, the last one that does.
        if (list.kind != MODEL_LIST_SKIN_FREE && (bone + (copies - 1) * list.matrixCount) * 3 > 255)
            return Refuse(L"bone index too large for a byte", number);
    }
    // A rigid copy uses its own number as bone index, so the last copy stores (copies - 1) * 3.
    if (base.copyBatch && list.kind == MODEL_LIST_RIGID && (copies - 1) * 3 > 255)
        return Refuse(L"too many copies for a byte bone index", number);
    return 0;
}

// The list's matrices name entries of its frame's bone table; skinned draws take them into a
// palette of a fixed size.
int ValidateMatrices(const MODEL_BASE_RECORD &base, const MODEL_BASE_TRIANGLE_LIST &list, int number) {
    if (list.kind != MODEL_LIST_SKIN4 && list.kind != MODEL_LIST_SKIN8) {
        // Each rigid copy takes one matrix of the palette, so here the copy count itself is the
        // number of matrices.
        if (base.copyBatch && list.kind == MODEL_LIST_RIGID && list.batchCopyCount > BONE_PALETTE_SIZE)
            return Refuse(L"more copies than the bone palette holds", number);
        return 0;
    }
    // Every copy brings a full set of the list's matrices: 18 matrices in 3 copies fill the 54
    // entries exactly, 19 would need 57.
    if (list.matrixCount * Copies(base, list) > BONE_PALETTE_SIZE)
        return Refuse(L"more bone matrices than the palette holds", number);
    int tableSize = list.mesh->frame->boneCount;
    // A list without an index array skips this check.
    for (int i = 0; i < list.matrixCount && list.matrixIndices; i++)
        if (list.matrixIndices[i] < 0 || list.matrixIndices[i] >= tableSize)
            return Refuse(L"matrix index outside the frame's bone table", number);
    return 0;
}

// The order of the checks matters: each one makes the pointers and sizes safe to read for those
// after it. Mesh and frame come before anything read through them, the entry and record sizes
// before ValidateVertices walks the data.
int ValidateList(const MODEL_BASE_RECORD &base, const MODEL_BASE_TRIANGLE_LIST &list, int number) {
    const MODEL_BASE_MESH *mesh = list.mesh;
    // Being non-null isn't enough; the pointer has to fall within this model's own mesh array.
    if (!mesh || mesh < base.meshes || mesh >= base.meshes + base.meshCount) return Refuse(L"no mesh of this model", number);
    if (!mesh->frame || (mesh->vertexCount > 0 && !mesh->vertices)) return Refuse(L"mesh without frame or vertices", number);
    if (mesh->texCoordSetCount < 0 || mesh->texCoordSetCount > MAX_TEXCOORD_SETS)
        return Refuse(L"texture coordinate set count out of range", number);
    // 20 bytes come before the coordinate sets and each set takes 8, so a mesh with 2 sets needs
    // records of at least 36 bytes.
    if (mesh->vertexStride < 20 + 8 * mesh->texCoordSetCount) return Refuse(L"vertex record too short", number);
    if (mesh->frame->normalCount > 0 && !mesh->frame->normals) return Refuse(L"frame without normals", number);
    if (list.kind > MODEL_LIST_SKIN_FREE) return Refuse(L"unknown kind", number);
    // HighestBoneIndex reads up to one 8-byte slot per matrix after the first 32 bytes; 5 matrices
    // need 72 bytes.
    if (list.kind == MODEL_LIST_SKIN_FREE && list.freeEntrySize < 32 + 8 * list.matrixCount)
        return Refuse(L"free-bone entry too short", number);
    if (list.vertexCount < 0 || list.matrixCount < 0) return Refuse(L"negative count", number);
    if (list.vertexCount > 0 && (!list.vertexIndices || !list.entries)) return Refuse(L"vertex arrays missing", number);
    if (base.copyBatch && list.batchCopyCount < 1) return Refuse(L"copy count below 1", number);
    if (ValidateIndices(list.indices1, list.indexCount1, list.vertexCount) != 0 ||
        ValidateIndices(list.indices2, list.indexCount2, list.vertexCount) != 0)
        return Refuse(L"index out of range", number);
    if (ValidateVertices(base, list, number) != 0) return -1;
    return ValidateMatrices(base, list, number);
}

// ---------------------------------------------------------------- planning

MODEL_VERTEX_BUFFER_BLOCK *NewBlock(MODEL_BASE_RECORD *base, int kind, int api) {
    // The zeroed memory matters: counts, data pointers, the next link and the FVF of kinds that
    // get none are left as allocated.
    auto *block = static_cast<MODEL_VERTEX_BUFFER_BLOCK *>(
        AllocTrackedZeroed(sizeof(MODEL_VERTEX_BUFFER_BLOCK), BlockSourceFile(api), __LINE__));
    if (!block) return nullptr;
    block->stride = api == 1 ? GetModelVertexStrideD3D9(kind) : GetModelVertexStrideD3D11(kind);
    // Direct3D 9 draws the rigid kinds without bump data also by FVF: position, normal, two colours
    // and four-component coordinate sets.
    if (api == 1 && kind < 9) {
        // Bits 8 and up hold the number of coordinate sets, and two bits per set from bit 16 hold
        // the set's format, where 2 means four floats. Kind 2 gives 0xD2 | 0x200 | 0x20000 |
        // 0x80000 = 0xA02D2.
        block->fvf = 0xD2u | static_cast<unsigned>(kind % 9) << 8;
        for (int set = 0; set < kind % 9; set++) block->fvf |= 2u << (16 + 2 * set);
    }
    // New blocks go to the tail of the chain, since PlanBlocks keeps filling lastBlock.
    block->prev = base->lastBlock[kind];
    if (block->prev) block->prev->next = block;
    else base->firstBlock[kind] = block;
    base->lastBlock[kind] = block;
    base->blockCounts[kind]++;
    base->blockCountTotal++;
    return block;
}

// A null block marks the list as having no vertex data; BuildModelVertexBlocks passes over such
// lists when filling.
void ClearPlacement(MODEL_BASE_TRIANGLE_LIST &list) {
    list.block = nullptr;
    list.firstVertex = list.indexStart1 = list.indexStart2 = 0;
}

void RemoveBlock(MODEL_BASE_RECORD *base, int kind, MODEL_VERTEX_BUFFER_BLOCK *block) {
    if (block->prev) block->prev->next = block->next;
    else base->firstBlock[kind] = block->next;
    if (block->next) block->next->prev = block->prev;
    else base->lastBlock[kind] = block->prev;
    base->blockCounts[kind]--;
    base->blockCountTotal--;
    // Blocks keep no record of their lists, so all lists are searched and those that point here
    // are cleared before the memory goes.
    for (int i = 0; i < base->triangleListCount; i++)
        if (base->triangleLists[i].block == block) ClearPlacement(base->triangleLists[i]);
    FreeTracked(block->vertexData);
    FreeTracked(block->indexData);
    FreeTracked(block);
}

// Gives each list its place and adds up the block sizes without allocating any vertex or index
// data. The chains must be empty at the start, or lists would be added to blocks of an earlier
// build. On failure the blocks made so far stay in the chains for the caller to free.
int PlanBlocks(MODEL_BASE_RECORD *base, int api) {
    for (int i = 0; i < base->triangleListCount; i++) {
        MODEL_BASE_TRIANGLE_LIST &list = base->triangleLists[i];
        ClearPlacement(list);
        int kind = ListKind(*base, list, api);
        if (kind < 0) continue;
        int copies = Copies(*base, list);
        int vertices = list.vertexCount * copies;
        int indices = (list.indexCount1 + list.indexCount2) * copies;
        MODEL_VERTEX_BUFFER_BLOCK *block = base->lastBlock[kind];
        // Only the last block of the kind is tried; earlier ones aren't looked at again. With
        // 393000 vertices in the block, a list of 300 would reach 393300, past the limit of
        // 393216, and starts a new block. The test for vertices already present keeps an oversized
        // list from asking for a new block when an empty one is there.
        if (!block || (block->vertexCount > 0 && (block->vertexCount + vertices >= BLOCK_VERTEX_LIMIT ||
                                                  block->indexCount + indices >= BLOCK_INDEX_LIMIT)))
            block = NewBlock(base, kind, api);
        if (!block) return -1;
        list.block = block;
        list.firstVertex = block->vertexCount;
        list.indexStart1 = block->indexCount;
        // The second index run starts after all copies of the first. With indexStart1 1000, 300
        // first indices and 2 copies it starts at 1600.
        list.indexStart2 = block->indexCount + list.indexCount1 * copies;
        block->vertexCount += vertices;
        block->indexCount += indices;
    }
    // Lists without indices can leave the last block of a kind with nothing to draw; it is dropped
    // and its lists become unplaced.
    for (int kind = 0; kind < MODEL_VERTEX_KIND_COUNT; kind++)
        if (base->lastBlock[kind] && base->lastBlock[kind]->indexCount == 0) RemoveBlock(base, kind, base->lastBlock[kind]);
    return 0;
}

// ---------------------------------------------------------------- filling

struct VERTEX_SOURCE {
    // The pointers lead into the model's own data or a caller's arrays, so a source is good only
    // while those live.
    const float *position;
    const float *normals;  // normal, tangent, binormal
    const unsigned char *record;
    // Palette indices already multiplied by three, as the vertex stores them.
    unsigned char bones[8];
    float weights[8];
};

// Returns the position after the written bytes, so the order of the calls in a writer is the
// layout of the vertex.
unsigned char *Put(unsigned char *out, const void *data, int bytes) {
    std::memcpy(out, data, bytes);
    return out + bytes;
}

// Swaps red and blue, because the records keep BGRA while the Direct3D 11 vertices take RGBA.
unsigned char *PutColorRgba(unsigned char *out, const unsigned char *bgra) {
    out[0] = bgra[2];
    out[1] = bgra[1];
    out[2] = bgra[0];
    out[3] = bgra[3];
    return out + 4;
}

// Records hold just u and v. The other two components become 1, and a set the mesh lacks is
// written as 0, 0, 1, 1.
unsigned char *PutTexCoord(unsigned char *out, const unsigned char *record, int set, int sets) {
    float uvzw[4] = {0, 0, 1, 1};
    if (set < sets) std::memcpy(uvzw, record + 20 + set * 8, 8);
    return Put(out, uvzw, 16);
}

// The bytes written must add up to GetModelVertexStrideD3D9 for the same kind. Skin 2 with bump
// data and no sets gives 12 + 8 + 32 + 24 + 12 + 8 = 96.
void WriteVertexD3D9(unsigned char *out, const VERTEX_SOURCE &v, int skin, int bump, int sets) {
    out = Put(out, v.position, 12);
    // Both index groups come before both weight groups here, whereas the Direct3D 11 layout puts
    // each group of indices next to its weights.
    if (skin >= 1) out = Put(out, v.bones, 4);
    if (skin == 2) out = Put(out, v.bones + 4, 4);
    if (skin >= 1) out = Put(out, v.weights, 16);
    if (skin == 2) out = Put(out, v.weights + 4, 16);
    if (bump) out = Put(out, v.normals + 3, 24);
    out = Put(out, v.normals, 12);
    out = Put(out, v.record + 8, 8);
    for (int set = 0; set < sets; set++) out = PutTexCoord(out, v.record, set, sets);
}

// Here sets is the mesh's real count and not the one in the kind: two sets are written in any
// case, and PutTexCoord supplies defaults for those beyond the count. Without bump and skin that
// makes 12 + 12 + 8 + 32 = 64 bytes.
void WriteVertexD3D11(unsigned char *out, const VERTEX_SOURCE &v, int skin, int bump, int sets) {
    out = Put(out, v.position, 12);
    out = Put(out, v.normals, 12);
    out = PutColorRgba(out, v.record + 8);
    out = PutColorRgba(out, v.record + 12);
    out = PutTexCoord(out, v.record, 0, sets);
    out = PutTexCoord(out, v.record, 1, sets);
    if (bump) out = Put(out, v.normals + 3, 24);
    // One round per group of four bones, each adding 4 index bytes and 16 weight bytes, so skin 2
    // adds 40.
    for (int pair = 0; pair < skin; pair++) {
        out = Put(out, v.bones + pair * 4, 4);
        out = Put(out, v.weights + pair * 4, 16);
    }
}

// Expects a list that passed ValidateList, as neither the record nor the normal index is checked
// again.
VERTEX_SOURCE ReadVertex(const MODEL_BASE_TRIANGLE_LIST &list, int vertex) {
    const MODEL_BASE_MESH &mesh = *list.mesh;
    VERTEX_SOURCE v = {};
    v.record = VertexRecord(mesh, list.vertexIndices[vertex]);
    // Each normal index stands for nine floats: normal, tangent and binormal.
    v.normals = mesh.frame->normals + 9 * ReadInt(v.record + 4);
    const unsigned char *entry = ModelListEntry(list, vertex);
    const float *floats = reinterpret_cast<const float *>(entry);
    switch (list.kind) {
    case MODEL_LIST_SKIN4:
        // Four-bone entries hold the weights at byte 0, the position at 16 and the bone indices at
        // 44.
        v.position = floats + 4;
        std::memcpy(v.weights, entry, 16);
        for (int i = 0; i < 4; i++) v.bones[i] = static_cast<unsigned char>(entry[44 + i] * 3);
        break;
    case MODEL_LIST_SKIN8:
        // Eight-bone entries hold eight weights at byte 0, four indices at 44, the position at 48
        // and the other four indices at 60.
        v.position = floats + 12;
        std::memcpy(v.weights, entry, 32);
        for (int i = 0; i < 4; i++) v.bones[i] = static_cast<unsigned char>(entry[44 + i] * 3);
        for (int i = 0; i < 4; i++) v.bones[4 + i] = static_cast<unsigned char>(entry[60 + i] * 3);
        break;
    default:
        v.position = floats;
        // Full weight on the first slot lets a rigid vertex of a copy batch follow a single
        // matrix, the one FillList picks by copy number. Free-bone vertices get no weight, since
        // their layout has no skin part.
        v.weights[0] = list.kind == MODEL_LIST_RIGID ? 1.0f : 0.0f;
        break;
    }
    return v;
}

void FillList(const MODEL_BASE_RECORD &base, const MODEL_BASE_TRIANGLE_LIST &list, int api) {
    MODEL_VERTEX_BUFFER_BLOCK *block = list.block;
    int kind = ListKind(base, list, api);
    // Takes the kind apart again: 29 gives 29 % 9 = 2 sets, (29 / 9) % 2 = 1 for bump, and skin 29
    // / 18 = 1.
    int sets = kind % 9, bump = (kind / 9) % 2, skin = kind / 18;
    int copies = Copies(base, list);
    int bonesPerCopy = list.kind == MODEL_LIST_RIGID ? 1 : list.matrixCount;
    unsigned char *vertices = static_cast<unsigned char *>(block->vertexData);
    // In a Direct3D 11 copy batch the vertices of free-bone lists stay zero as allocated, while
    // their indices are still written below.
    bool writeVertices = !(api == 2 && base.copyBatch && list.kind == MODEL_LIST_SKIN_FREE);
    for (int copy = 0; copy < copies && writeVertices; copy++) {
        for (int v = 0; v < list.vertexCount; v++) {
            VERTEX_SOURCE source = ReadVertex(list, v);
            // Moves the vertex to its copy's part of the palette. Bone 4 is stored as 12; with 10
            // matrices, copy 2 adds 3 * 2 * 10 and gives 72. Unused slots move too, but their
            // weight is zero.
            for (unsigned char &bone : source.bones) bone = static_cast<unsigned char>(bone + 3 * copy * bonesPerCopy);
            unsigned char *out = vertices + (list.firstVertex + copy * list.vertexCount + v) * block->stride;
            if (api == 1) WriteVertexD3D9(out, source, skin, bump, sets);
            else WriteVertexD3D11(out, source, skin, bump, list.mesh->texCoordSetCount);
        }
    }
    for (int copy = 0; copy < copies; copy++) {
        // Copies lie one after another, so with 100 vertices index 7 becomes 207 in copy 2. The
        // list's firstVertex isn't included, so a draw of the list has to supply it as the base.
        int offset = copy * list.vertexCount;
        for (int i = 0; i < list.indexCount1; i++)
            block->indexData[list.indexStart1 + copy * list.indexCount1 + i] = static_cast<unsigned short>(list.indices1[i] + offset);
        for (int i = 0; i < list.indexCount2; i++)
            block->indexData[list.indexStart2 + copy * list.indexCount2 + i] = static_cast<unsigned short>(list.indices2[i] + offset);
    }
}

// Must run after PlanBlocks, which settles the counts used as sizes. On failure some blocks have
// data and others don't; the caller then frees every chain.
int AllocateBlockData(MODEL_BASE_RECORD *base, int api) {
    for (int kind = 0; kind < MODEL_VERTEX_KIND_COUNT; kind++) {
        for (MODEL_VERTEX_BUFFER_BLOCK *block = base->firstBlock[kind]; block; block = block->next) {
            block->vertexData = AllocTrackedZeroed(block->vertexCount * block->stride, BlockSourceFile(api), __LINE__);
            block->indexData = static_cast<unsigned short *>(
                AllocTrackedZeroed(block->indexCount * 2, BlockSourceFile(api), __LINE__));
            if (!block->vertexData || !block->indexData) return -1;
        }
    }
    return 0;
}

}  // namespace

int ModelListEntryStride(const MODEL_BASE_TRIANGLE_LIST &list) {
    switch (list.kind) {
    case MODEL_LIST_RIGID: return 32;
    case MODEL_LIST_SKIN4: return 48;
    case MODEL_LIST_SKIN8: return 64;
    // Free-bone entries are rounded up to a multiple of 16 bytes: 72 becomes 80, 64 stays 64.
    default: return (list.freeEntrySize + 15) & ~15;
    }
}

const unsigned char *ModelListEntry(const MODEL_BASE_TRIANGLE_LIST &list, int vertex) {
    return static_cast<const unsigned char *>(list.entries) + vertex * ModelListEntryStride(list);
}

// Writes the unskinned layout whatever the kind of the list, so out needs 64 bytes, or 88 with
// bump.
void WriteModelListVertexD3D11(const MODEL_BASE_TRIANGLE_LIST *list, int vertex, int bump, unsigned char *out) {
    WriteVertexD3D11(out, ReadVertex(*list, vertex), 0, bump, list->mesh->texCoordSetCount);
}

// Rewrites one vertex with a position and normal from the caller, in the layout of the list's
// block. Bone indices get no copy offset, so the result matches the first copy. For a list without
// a block in this backend out is left untouched.
void WriteModelListVertex(const MODEL_BASE_RECORD *base, const MODEL_BASE_TRIANGLE_LIST *list, int vertex, int api,
                          const float *position, const float *normal, unsigned char *out) {
    int kind = ListKind(*base, *list, api);
    if (kind < 0) return;
    VERTEX_SOURCE source = ReadVertex(*list, vertex);
    float normals[9];
    // Works on a local copy, so that tangent and binormal are kept and the frame's normals stay as
    // they are.
    std::memcpy(normals, source.normals, sizeof normals);
    std::memcpy(normals, normal, 12);
    source.position = position;
    source.normals = normals;
    int sets = kind % 9, bump = (kind / 9) % 2, skin = kind / 18;
    if (api == 1) WriteVertexD3D9(out, source, skin, bump, sets);
    else WriteVertexD3D11(out, source, skin, bump, list->mesh->texCoordSetCount);
}

int GetModelVertexStrideD3D9(int kind) {
    // Rows go by skin, columns by bump. The base of 32 is position, normal and two colours; a bone
    // group adds 20, bump data 24 and each set 16. Kind 29 gives 76 + 2 * 16 = 108. The values
    // must agree with WriteVertexD3D9.
    static const int before[3][2] = {{32, 56}, {52, 76}, {72, 96}};
    if (kind < 0 || kind >= MODEL_VERTEX_KIND_COUNT) return 0;
    return before[kind / 18][(kind / 9) % 2] + 16 * (kind % 9);
}

int GetModelVertexStrideD3D11(int kind) {
    // The two coordinate sets are already part of each value, so the set count in the kind plays
    // no role.
    static const int strides[3][2] = {{64, 88}, {84, 108}, {104, 128}};
    if (kind < 0 || kind >= MODEL_VERTEX_KIND_COUNT) return 0;
    return strides[kind / 18][(kind / 9) % 2];
}

int ValidateModelBaseRecord(const MODEL_BASE_RECORD *base) {
    if (base->triangleListCount < 0 || (base->triangleListCount > 0 && !base->triangleLists) || base->meshCount < 0) {
        LogFormat(L"Model: triangle list array does not match its count");
        return -1;
    }
    for (int i = 0; i < base->triangleListCount; i++)
        if (ValidateList(*base, base->triangleLists[i], i) != 0) return -1;
    for (int i = 0; i < base->meshCount; i++) {
        const MODEL_BASE_MESH &mesh = base->meshes[i];
        // A mesh's lists must form a run inside the model's array; a mesh with none may hold any
        // pointer.
        if (mesh.triangleListCount < 0 ||
            (mesh.triangleListCount > 0 &&
             (mesh.firstTriangleList < base->triangleLists ||
              mesh.firstTriangleList + mesh.triangleListCount > base->triangleLists + base->triangleListCount))) {
            LogFormat(L"Model: mesh %d names triangle lists outside the model", i);
            return -1;
        }
    }
    return ValidateModelShapes(base);
}

int BuildModelVertexBlocks(MODEL_BASE_RECORD *base, int api, int shaders) {
    // Checked before the old blocks are freed, so a refused model keeps the blocks it had.
    if (ValidateModelBaseRecord(base) != 0) return -1;
    FreeModelVertexBlocks(base);
    if (PlanBlocks(base, api) != 0 || AllocateBlockData(base, api) != 0) {
        FreeModelVertexBlocks(base);
        return -1;
    }
    // Direct3D 9 without shader support draws only rigid lists without bump data.
    if (api == 1 && !shaders)
        for (int kind = 0; kind < MODEL_VERTEX_KIND_COUNT; kind++)
            if (kind >= 9)
                while (base->firstBlock[kind]) RemoveBlock(base, kind, base->firstBlock[kind]);
    for (int i = 0; i < base->triangleListCount; i++)
        if (base->triangleLists[i].block) FillList(*base, base->triangleLists[i], api);
    return 0;
}

int FreeModelVertexBlocks(MODEL_BASE_RECORD *base) {
    for (int kind = 0; kind < MODEL_VERTEX_KIND_COUNT; kind++) {
        MODEL_VERTEX_BUFFER_BLOCK *block = base->firstBlock[kind];
        while (block) {
            // The link has to be read before the block that holds it is freed.
            MODEL_VERTEX_BUFFER_BLOCK *next = block->next;
            FreeTracked(block->vertexData);
            FreeTracked(block->indexData);
            FreeTracked(block);
            block = next;
        }
        // With the chains and counts reset the function can be called again, and PlanBlocks finds
        // the empty chains it needs.
        base->firstBlock[kind] = base->lastBlock[kind] = nullptr;
        base->blockCounts[kind] = 0;
    }
    base->blockCountTotal = 0;
    for (int i = 0; i < base->triangleListCount && base->triangleLists; i++) ClearPlacement(base->triangleLists[i]);
    return 0;
}

// The rows of a model matrix as floats; in double precision without keepDouble combined with the
// view first (the device's view is then the identity while the list is drawn).
void ModelMatrixRowsF(const void *matrix, int keepDouble, MAT3X4_F *out) {
    // The global precision setting decides what the untyped pointer is taken for, so the matrix
    // must have been stored under the same setting.
    if (!GetModelMatrixDoublePrecision()) {
        *out = *static_cast<const MAT3X4_F *>(matrix);
        return;
    }
    const MAT3X4_D &m = *static_cast<const MAT3X4_D *>(matrix);
    if (keepDouble) {
        ConvertMat3x4DToMat3x4F(out, &m);
        return;
    }
    // Multiplied in double so that large translations cancel before the rounding to float:
    // 10000000.25 against a view offset of -10000000 leaves 0.25, which a float of that size
    // couldn't hold.
    MAT3X4_D view, both;
    ConvertMat4DToMat3x4D(&view, &CurrentDrawState.Settings.View);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) {
            // The matrices have no fourth row, which is taken as 0, 0, 0, 1; the view's
            // translation therefore enters the last column alone.
            double sum = j == 3 ? view.m[i][3] : 0.0;
            for (int k = 0; k < 3; k++) sum += view.m[i][k] * m.m[k][j];
            both.m[i][j] = sum;
        }
    ConvertMat3x4DToMat3x4F(out, &both);
}

}  // namespace Ruvio
