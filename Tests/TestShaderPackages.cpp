// The built-in shader packages: unpacked as the backends' loaders unpack them, every shader created
// on Direct3D 11 (feature levels 11_0 and 10_0) and on a Direct3D 9 HAL device with its input
// layouts, and every base pixel shader drawn and read back against the formula of its slot.
#include "RvArchive_.h"
#include "RvChar.h"
#include "RvLz.h"
#include "RvShaderBlobs.h"
#include "RvTextBlob.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW
// RUVIO_TEST_DRAWS_ON_DEVICE

using namespace Ruvio;

namespace {

// ---- the packages, unpacked as the loaders do: the text packing in place once, then the LZ block

struct STORED_BLOB {
    // Points at the built-in array itself, which must be writable because the first decode
    // overwrites it.
    char *Blob;
    unsigned Size;
    int Unpacked;  // payload length once the text packing has been undone
};

// Returns the package's plain bytes, or an empty vector when either stage fails. The text stage
// runs over the blob in place, so it must not run twice: the length it leaves in Unpacked tells
// later calls to go straight to the LZ stage, which leaves the blob as it is and can be repeated.
std::vector<uint8_t> DecodePackage(STORED_BLOB &stored) {
    if (stored.Unpacked == 0) {
        stored.Unpacked = UnpackTextBlobBounded(stored.Blob, stored.Size, stored.Blob, stored.Size);
        if (stored.Unpacked < (int)LZ_HEADER_SIZE) return {};
    }
    // The first pass has no output buffer and only yields the decoded size. The second pass fills
    // a buffer of that size and must report the same length, or the package is refused.
    int decoded = DecompressLzBounded(stored.Blob, (uint32_t)stored.Unpacked, nullptr, 0);
    if (decoded <= 0) return {};
    std::vector<uint8_t> bytes((size_t)decoded);
    if (DecompressLzBounded(stored.Blob, (uint32_t)stored.Unpacked, bytes.data(), (uint32_t)decoded) != decoded)
        return {};
    return bytes;
}

// These records are shared by the whole program. The base package, for example, is decoded by both
// Direct3D 11 tests at both feature levels, but its text packing is undone only the first time.
STORED_BLOB d3d11Base{D3D11BaseShaderBlob, D3D11BaseShaderBlobSize, 0};
STORED_BLOB d3d11Filter{D3D11FilterShaderBlob, D3D11FilterShaderBlobSize, 0};
STORED_BLOB d3d11FilterArchive{D3D11FilterArchiveBlob, D3D11FilterArchiveBlobSize, 0};
STORED_BLOB d3d113D{D3D11Shader3DBlob, D3D11Shader3DBlobSize, 0};
STORED_BLOB d3d11Model{D3D11ModelShaderBlob, D3D11ModelShaderBlobSize, 0};
STORED_BLOB d3d9Base{D3D9BaseShaderBlob, D3D9BaseShaderBlobSize, 0};
STORED_BLOB d3d9FilterCode{D3D9FilterCodeBlob, D3D9FilterCodeBlobSize, 0};
STORED_BLOB d3d9Model{D3D9ModelShaderBlob, D3D9ModelShaderBlobSize, 0};

// A view of one shader inside a decoded package. It owns nothing, so the vector or archive it was
// cut from has to outlive it.
struct CODE {
    const uint8_t *Bytes;
    size_t Size;
};

// Slices a size-table package of count entries; an empty vector when the sizes do not add up.
std::vector<CODE> SliceSizeTable(const std::vector<uint8_t> &package, size_t count) {
    // The package starts with one 16-bit little-endian size for each entry, and the shader codes
    // follow back to back in the same order.
    if (package.size() < count * 2) return {};
    std::vector<CODE> codes(count);
    size_t offset = count * 2;
    for (size_t i = 0; i < count; i++) {
        // Low byte first: the bytes 0x34 0x12 give 0x1234, which is 4660. An entry of size 0 keeps
        // its place in the list with a null pointer, so the indexes of the entries after it do not
        // shift.
        size_t size = package[2 * i] | package[2 * i + 1] << 8;
        codes[i] = {size ? package.data() + offset : nullptr, size};
        offset += size;
    }
    // The sizes have to use up the package to the last byte. A wrong count would read code bytes
    // as sizes or sizes as code, and this comparison is what exposes it.
    if (offset != package.size()) return {};
    return codes;
}

// A package opened as an engine memory archive (the image is kept by the caller).
struct MEMORY_ARCHIVE {
    // The archive reads from these bytes, so they must stay in place while it is open. The
    // destructor body closes the archive before the members are destroyed.
    std::vector<uint8_t> Image;
    ARCHIVE Archive{};
    bool Open = false;
    // Decoding happens in the initialiser list, before the archive is set up. An empty result
    // skips the open call and leaves Open false, so the destructor has nothing to close.
    explicit MEMORY_ARCHIVE(STORED_BLOB &stored) : Image(DecodePackage(stored)) {
        InitArchive(&Archive);
        Open = !Image.empty() &&
               OpenArchiveMemoryImage(&Archive, Image.data(), (int)Image.size(), 0, 0, nullptr, nullptr) == 0;
    }
    ~MEMORY_ARCHIVE() {
        if (Open) CloseArchive(&Archive);
    }
    // The archive reports the position of the file in the image, so the result points straight
    // into Image and lives no longer than this object. A name that is not found gives a null
    // pointer and size 0.
    CODE Find(const std::string &name) {
        int offset = 0, size = 0;
        if (LocateArchiveFile(&Archive, TEXT_ENCODING_ASCII, name.c_str(), &offset, &size) != 0) return {nullptr, 0};
        return {Image.data() + offset, (size_t)size};
    }
};

// ---- the slots of the base packages, from their index formulas

const char MASK_CHANNELS[] = "argb";

enum BACKEND { BACKEND_D3D11, BACKEND_D3D9 };
// The kind decides which expected colour applies, which cells are made and, on Direct3D 11, which
// vertex layout draws the slot.
enum SLOT_KIND { SLOT_BLEND, SLOT_MASK, SLOT_TRANSFER };

struct SLOT {
    // On Direct3D 9 this is the file name looked up in the package archive; on Direct3D 11 it only
    // labels failures, and the shader is found by Index.
    std::string Name;
    size_t Index;        // Direct3D 11 package entry
    SLOT_KIND Kind;
    // Blend is 0 for one texture, 1 for a cross-fade, 2 for a wipe and 3 for an alpha map. Class
    // is the colour formula 0-6 that ExpectedBlend switches on. The two flags replace the
    // texture's colour or its alpha by a constant.
    int Textured, Blend, Class, IgnoreColor, IgnoreAlpha;
    int AlphaTest;       // 0 none (Direct3D 9 ach 0), 1 above the reference, 2 by the comparison function
    int MaskChannel;     // -1 the mask's alpha without dropping pixels (Direct3D 9 "ps_mask_blend")
    int MaskReverse;
};

// Builds the slots in the order of the Direct3D 11 package, because index is simply counted up as
// they are added; reordering the loops would pair shaders with the wrong formulas. Direct3D 9 has
// 247 slots and Direct3D 11 has 249, which with its 9 vertex shaders makes the 258 entries.
std::vector<SLOT> BaseSlots(BACKEND backend) {
    std::vector<SLOT> slots;
    char name[96];
    // Entries 0-6 are vertex shaders. From 7 on come 14 untextured slots (7-20), 224 textured ones
    // (21-244) and 10 masks (245-254); 255 and 256 are vertex shaders again.
    size_t index = 7;
    for (int cls = 0; cls < 7; cls++)
        for (int variant = 0; variant < 2; variant++) {
            if (backend == BACKEND_D3D11) snprintf(name, sizeof(name), "untextured class %d variant %d", cls, variant);
            else snprintf(name, sizeof(name), "ps_nonetex_type%d_ach%d.pso", cls, variant);
            // The two variants mean different alpha tests on the two backends: 1 and 2 on Direct3D
            // 11, 0 and 2 on Direct3D 9.
            slots.push_back({name, index++, SLOT_BLEND, 0, 0, cls, 0, 1, backend == BACKEND_D3D11 ? 1 + variant : 2 * variant, -1, 0});
        }
    // The index grows by 1 for a variant, 2 for alpha, 4 for color, 8 for a class and 56 for a
    // blend. Blend 2, class 3, color 1, alpha 0, variant 1 is therefore 21 + 112 + 24 + 4 + 1 =
    // 162.
    for (int blend = 0; blend < 4; blend++)
        for (int cls = 0; cls < 7; cls++)
            for (int color = 0; color < 2; color++)
                for (int alpha = 0; alpha < 2; alpha++)
                    for (int variant = 0; variant < 2; variant++) {
                        if (backend == BACKEND_D3D11)
                            snprintf(name, sizeof(name), "textured table %d class %d flag %d opaque %d variant %d",
                                     blend, cls, color, alpha, variant);
                        else
                            snprintf(name, sizeof(name), "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", blend,
                                     cls, color, alpha, variant);
                        slots.push_back({name, index++, SLOT_BLEND, 1, blend, cls, color, alpha,
                                         backend == BACKEND_D3D11 ? 1 + variant : 2 * variant, -1, 0});
                    }
    if (backend == BACKEND_D3D11) {
        // The two plain masks expect the same result as the mask channel a slots: channel 0 is the
        // alpha.
        slots.push_back({"mask", index++, SLOT_MASK, 1, 0, 0, 0, 0, 0, 0, 0});
        slots.push_back({"reverse mask", index++, SLOT_MASK, 1, 0, 0, 0, 0, 0, 0, 1});
        for (int reverse = 0; reverse < 2; reverse++)
            for (int channel = 0; channel < 4; channel++) {
                snprintf(name, sizeof(name), "%smask channel %c", reverse ? "reverse " : "", MASK_CHANNELS[channel]);
                slots.push_back({name, index++, SLOT_MASK, 1, 0, 0, 0, 0, 0, channel, reverse});
            }
        // The index is written out because the two transfer vertex shaders sit between the last
        // mask and this entry.
        slots.push_back({"simple transfer", 257, SLOT_TRANSFER, 1, 0, 0, 0, 0, 0, 0, 0});
    } else {
        // Here and below the index stays 0, since these shaders are found by name. For the same
        // reason the loops may nest the other way round than on Direct3D 11.
        slots.push_back({"ps_mask_blend.pso", 0, SLOT_MASK, 1, 0, 0, 0, 0, 0, -1, 0});
        for (int channel = 0; channel < 4; channel++)
            for (int reverse = 0; reverse < 2; reverse++) {
                snprintf(name, sizeof(name), "ps_mask_blend_use_grhandle_ch%c%s.pso", MASK_CHANNELS[channel],
                         reverse ? "_reverse" : "");
                slots.push_back({name, 0, SLOT_MASK, 1, 0, 0, 0, 0, 0, channel, reverse});
            }
    }
    return slots;
}

// ---- the expected pixel of a slot

struct COLOR {
    float R, G, B, A;
};

COLOR Bytes(int r, int g, int b, int a) { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
float Saturate(float v) { return std::min(1.0f, std::max(0.0f, v)); }
float Lerp(float a, float b, float t) { return a + (b - a) * t; }
int ToByte(float v) { return (int)std::floor(Saturate(v) * 255.0f + 0.5f); }

// What every draw of the pixel test uses: the vertex colour, the draw texture, the blend texture (a
// second one of zeros for the masks), the factor colour, the wipe parameters.
const COLOR DIFFUSE = Bytes(200, 100, 50, 180);
const COLOR TEXEL = Bytes(60, 120, 240, 150);
const COLOR BLEND_TEXEL = Bytes(30, 200, 90, 100);
// The address of this constant also serves as a marker: the draw loops compare a cell's mask
// pointer with it to pick the texture of zeros.
const COLOR ZERO_TEXEL = Bytes(0, 0, 0, 0);
const COLOR D3D11_FACTOR = {0.25f, 0.5f, 2.0f, 0.3f};  // cross-fade ratio 0.3; wipe x2, offset 0.3
const COLOR D3D9_FACTOR = {0.25f, 0.5f, 0.75f, 0.3f};  // texture factor (c5): ratio 0.3
// Only B and A are used, as the wipe's scale and offset. With the blend alpha 100 and the texture
// alpha 150 the wipe gives (0.392 - 0.2) x 2 x 0.588 = 0.226, and the vertex alpha 180 brings that
// to byte 41.
const COLOR D3D9_WIPE = {0.0f, 0.0f, 2.0f, -0.2f};     // c6

// The colour and alpha of a blend slot, by the classes: 0 plain, 1 towards the factor by alpha,
// 2 inverted, 3 x 4, 4 premultiplied by the vertex alpha, 5 inverted and premultiplied, 6 x 4 and
// premultiplied; textured: the texture (or the factor's colour when it is ignored) modulated by
// the vertex colour, the alpha from the texture (cross-faded, wiped or alpha-mapped with the blend
// texture) times the vertex alpha.
COLOR ExpectedBlend(const SLOT &slot, BACKEND backend) {
    const COLOR &d = DIFFUSE, &t = TEXEL, &b = BLEND_TEXEL;
    COLOR factor = backend == BACKEND_D3D11 ? D3D11_FACTOR : D3D9_FACTOR;
    COLOR wipe = backend == BACKEND_D3D11 ? D3D11_FACTOR : D3D9_WIPE;
    // The constant colour differs between the backends: white on Direct3D 11, the texture factor's
    // colour on Direct3D 9. It stands in for an ignored texture colour and is also the far end of
    // class 1.
    COLOR towards = backend == BACKEND_D3D11 ? COLOR{1, 1, 1, 1} : factor;
    float colour[3], inverted[3], alpha;
    const float diffuse[3] = {d.R, d.G, d.B};
    if (!slot.Textured) {
        // Without a texture the vertex colour itself is inverted. With one, only the texture
        // colour is inverted and the result is then modulated by the vertex colour, so the two
        // branches cannot share this step.
        for (int i = 0; i < 3; i++) colour[i] = diffuse[i], inverted[i] = 1 - diffuse[i];
        alpha = d.A;
    } else {
        COLOR source = t;
        // The cross-fade comes before the ignore flags, so an ignored colour still leaves the
        // faded alpha. At ratio 0.3 red goes from 60 to 51 and alpha from 150 to 135.
        if (slot.Blend == 1)
            source = {Lerp(t.R, b.R, factor.A), Lerp(t.G, b.G, factor.A), Lerp(t.B, b.B, factor.A),
                      Lerp(t.A, b.A, factor.A)};
        float texColour[3] = {source.R, source.G, source.B};
        if (slot.IgnoreColor) {
            float ignored[3] = {towards.R, towards.G, towards.B};
            std::copy(ignored, ignored + 3, texColour);
        }
        float texAlpha = slot.IgnoreAlpha ? 1.0f : source.A;
        alpha = texAlpha;
        // The sum is clamped before scaling and the product again after it. On Direct3D 11 the
        // clamped 0.692 x 2 x 0.588 gives 0.814, and the vertex alpha then makes it byte 147.
        if (slot.Blend == 2) alpha = Saturate(Saturate(b.A + wipe.A) * wipe.B * texAlpha);
        if (slot.Blend == 3) alpha = texAlpha * b.A;
        alpha *= d.A;
        for (int i = 0; i < 3; i++) colour[i] = texColour[i] * diffuse[i], inverted[i] = (1 - texColour[i]) * diffuse[i];
    }
    const float factorColour[3] = {towards.R, towards.G, towards.B};
    float out[3];
    for (int i = 0; i < 3; i++) {
        // Class 1 uses the full alpha computed above, while classes 4-6 multiply by the vertex
        // alpha alone. Classes 3 and 6 clamp after the factor 4 and before the premultiplication.
        // For a plain texture, class 3 red is 60 x 200 / 255 x 4, which is 188. The returned alpha
        // is the same for all classes.
        switch (slot.Class) {
        case 0: out[i] = colour[i]; break;
        case 1: out[i] = Lerp(factorColour[i], colour[i], alpha); break;
        case 2: out[i] = inverted[i]; break;
        case 3: out[i] = Saturate(colour[i] * 4); break;
        case 4: out[i] = colour[i] * d.A; break;
        case 5: out[i] = inverted[i] * d.A; break;
        default: out[i] = Saturate(colour[i] * 4) * d.A; break;
        }
    }
    return {out[0], out[1], out[2], alpha};
}

// A mask slot keeps the screen's colour where the mask byte is 0 (reversed: is not 0); on Direct3D 9
// the byte also goes to alpha, for the alpha test of the mask composite.
bool ExpectedMask(const SLOT &slot, BACKEND backend, const COLOR &mask, COLOR *out) {
    // The order has to match MASK_CHANNELS, since MaskChannel indexes both.
    float channels[4] = {mask.A, mask.R, mask.G, mask.B};
    // Channel -1 is raised to 0, so that shader also takes its value from the mask's alpha; it
    // then returns before the zero test and keeps its pixel for both masks.
    float value = channels[std::max(slot.MaskChannel, 0)];
    *out = TEXEL;
    if (backend == BACKEND_D3D9) out->A = value;
    if (slot.MaskChannel < 0) return true;
    bool zero = ToByte(value) == 0;
    // Keeps the pixel when exactly one of the two holds: the mask byte is zero, or the slot is
    // reversed. With red at 30 a plain red mask drops the pixel and its reverse keeps it; with the
    // mask of zeros it is the other way round.
    return zero != (slot.MaskReverse != 0);
}

// Comparison codes 1-8: never, less, equal, less-equal, greater, not-equal, greater-equal, always.
bool Compare(int function, int value, int reference) {
    // Less one, the code is a set of bits: 1 for less, 2 for equal, 4 for greater. Function 4
    // gives 3, less or equal; function 1 gives 0, which never passes, and function 8 gives 7,
    // which always does.
    int code = function - 1;
    return (value < reference && (code & 1)) || (value == reference && (code & 2)) || (value > reference && (code & 4));
}

// One draw of the pixel test: a slot with its alpha-test set-up and the expected result.
struct CELL {
    // Points into the vector the cells were built from. The draw loops subtract that vector's
    // start to find the slot's shader, so it must not grow or move while the cells are in use.
    const SLOT *Slot;
    float Reference;     // alpha-test reference / 255
    int Function;        // comparison code
    const COLOR *Mask;   // the mask texture of a mask slot
    // Whether the pixel should be written at all; when false, CheckCells expects the clear colour
    // and ignores Expected.
    bool Kept;
    COLOR Expected;
    std::string What;
};

// Turns each slot into one draw for every outcome worth telling apart: two masks for a mask slot,
// three references for alpha test 1, eight functions for alpha test 2, and one draw otherwise.
// That makes 1330 cells on Direct3D 11 and 1089 on Direct3D 9, and the grid holds 4096.
std::vector<CELL> Cells(const std::vector<SLOT> &slots, BACKEND backend) {
    std::vector<CELL> cells;
    for (const SLOT &slot : slots) {
        if (slot.Kind == SLOT_MASK) {
            for (const COLOR *mask : {&BLEND_TEXEL, &ZERO_TEXEL}) {
                CELL cell{&slot, 0, 0, mask, false, {}, mask == &ZERO_TEXEL ? "mask of zeros" : "mask not zero"};
                cell.Kept = ExpectedMask(slot, backend, *mask, &cell.Expected);
                cells.push_back(cell);
            }
            continue;
        }
        COLOR expected = slot.Kind == SLOT_TRANSFER ? TEXEL : ExpectedBlend(slot, backend);
        int alpha = ToByte(expected.A);
        // The reference stays 3 steps away from the expected alpha, so a rounding difference of
        // one step in the shader cannot flip the outcome. It moves towards the middle of the range
        // to stay within 0-255: alpha 147 gets reference 144, and functions 5 to 8 keep the pixel.
        int reference = alpha >= 128 ? alpha - 3 : alpha + 3;
        // A reference of -1 / 255 lies below every possible alpha, so the comparison greater (5)
        // always keeps the pixel.
        if (slot.AlphaTest == 0 || slot.Kind == SLOT_TRANSFER) {
            cells.push_back({&slot, -1 / 255.0f, 5, nullptr, true, expected, "no alpha test"});
        } else if (slot.AlphaTest == 1) {
            // One reference just below the alpha, which keeps the pixel, and one just above it,
            // which drops it.
            for (int offset : {-3, 3})
                cells.push_back({&slot, (alpha + offset) / 255.0f, 5, nullptr, offset < 0, expected,
                                 "above reference " + std::to_string(alpha + offset)});
            cells.push_back({&slot, -1 / 255.0f, 5, nullptr, true, expected, "no reference"});
        } else {
            for (int function = 1; function <= 8; function++)
                cells.push_back({&slot, reference / 255.0f, function, nullptr, Compare(function, alpha, reference),
                                 expected, "function " + std::to_string(function) + " reference " +
                                               std::to_string(reference)});
        }
    }
    return cells;
}

// The pixel grid: cells of 4 x 4 pixels, 64 to a row, on a 256 x 256 target.
constexpr int TARGET = 256, CELL_SIZE = 4, CELLS_PER_ROW = TARGET / CELL_SIZE;
// The target is cleared to this colour, and a dropped pixel must still show it.
const uint8_t CLEAR[4] = {7, 13, 19, 23};

void CheckCells(const std::vector<CELL> &cells, const std::vector<uint8_t> &rgba, const char *device) {
    int wrong = 0;
    for (size_t c = 0; c < cells.size(); c++) {
        const CELL &cell = cells[c];
        // Reads one pixel near the middle of the cell, away from its edges. Cell 65 is column 1 of
        // row 1, so it is read at x 6, y 6.
        int x = (int)(c % CELLS_PER_ROW) * CELL_SIZE + 2, y = (int)(c / CELLS_PER_ROW) * CELL_SIZE + 2;
        const uint8_t *p = &rgba[((size_t)y * TARGET + x) * 4];
        int want[4];
        if (cell.Kept) {
            want[0] = ToByte(cell.Expected.R), want[1] = ToByte(cell.Expected.G);
            want[2] = ToByte(cell.Expected.B), want[3] = ToByte(cell.Expected.A);
        } else {
            for (int i = 0; i < 4; i++) want[i] = CLEAR[i];
        }
        bool same = true;
        // A drawn pixel may be one step off in each channel because devices round differently. A
        // dropped one must be untouched, so it gets no tolerance.
        for (int i = 0; i < 4; i++) same = same && std::abs(p[i] - want[i]) <= (cell.Kept ? 1 : 0);
        // Each wrong cell is counted but only the first 40 are described, so one broken formula
        // does not flood the report. The total is checked after the loop.
        if (!same && ++wrong <= 40)
            ADD_FAILURE() << device << ": " << cell.Slot->Name << " (" << cell.What << "): got " << (int)p[0] << ","
                          << (int)p[1] << "," << (int)p[2] << "," << (int)p[3] << ", want " << want[0] << ","
                          << want[1] << "," << want[2] << "," << want[3] << (cell.Kept ? "" : " (dropped)");
    }
    EXPECT_EQ(wrong, 0) << device << ": cells wrong";
}

// ---- Direct3D 11

template <typename T> void SafeRelease(T *&object) {
    // Takes the pointer by reference and clears it, so a second call on the same variable does
    // nothing.
    if (object) object->Release();
    object = nullptr;
}

bool IsVertexProgram(const CODE &code) {
    // The shader chunk's version token: program type 1 is a vertex shader.
    uint32_t chunks;
    // A compiled Direct3D 10 or 11 shader is a container: the number of chunks is at byte 28 and
    // their offsets follow from byte 32. Each chunk has a 4-byte tag and a 4-byte size before its
    // data, which is why the version is read at offset + 8.
    memcpy(&chunks, code.Bytes + 28, 4);
    for (uint32_t i = 0; i < chunks; i++) {
        uint32_t offset;
        memcpy(&offset, code.Bytes + 32 + 4 * i, 4);
        // Shader model 4 stores its code under SHDR and model 5 under SHEX. Code with neither
        // chunk is reported as not a vertex shader.
        if (!memcmp(code.Bytes + offset, "SHDR", 4) || !memcmp(code.Bytes + offset, "SHEX", 4)) {
            uint32_t version;
            memcpy(&version, code.Bytes + offset + 8, 4);
            return (version >> 16) == 1;
        }
    }
    return false;
}

struct D3D11_FIXTURE {
    ID3D11Device *Device = nullptr;
    ID3D11DeviceContext *Context = nullptr;
    D3D_FEATURE_LEVEL Level{};
    bool Create(D3D_FEATURE_LEVEL wanted) {
        // Only the wanted level is offered, so creation either gives exactly that level or fails;
        // it cannot fall back to a lower one.
        return SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &wanted, 1,
                                           D3D11_SDK_VERSION, &Device, &Level, &Context));
    }
    ~D3D11_FIXTURE() {
        SafeRelease(Context);
        SafeRelease(Device);
    }
};

// Returns the vertex layout of a kind and its number of elements. The tables are static because
// the caller receives a pointer into them.
const D3D11_INPUT_ELEMENT_DESC *StandardLayout(int kind, UINT *count) {
    static const DXGI_FORMAT C = DXGI_FORMAT_R8G8B8A8_UNORM, F2 = DXGI_FORMAT_R32G32_FLOAT,
                             F3 = DXGI_FORMAT_R32G32B32_FLOAT, F4 = DXGI_FORMAT_R32G32B32A32_FLOAT;
    // Rows shorter than 9 are padded with empty elements, so the counts below must follow any
    // change here. Offsets are packed: in kind 2 the position takes bytes 0-15, the colours start
    // at 16 and 20 and the texture coordinates at 24 and 32, which makes the 40 bytes of
    // D3D11_VERTEX.
    static const D3D11_INPUT_ELEMENT_DESC kinds[9][9] = {
        {{"POSITION", 0, F4, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"COLOR", 0, C, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}},
        {{"POSITION", 0, F4, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"COLOR", 0, C, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 0, F2, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0}},
        {{"POSITION", 0, F4, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"COLOR", 0, C, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"COLOR", 1, C, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"TEXCOORD", 0, F2, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 1, F2, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0}},
        {{"POSITION", 0, F3, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"COLOR", 0, C, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}},
        {{"POSITION", 0, F3, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"COLOR", 0, C, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 0, F2, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}},
        {{"POSITION", 0, F3, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"NORMAL", 0, F3, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"COLOR", 0, C, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"COLOR", 1, C, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 0, F2, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"TEXCOORD", 1, F2, 0, 40, D3D11_INPUT_PER_VERTEX_DATA, 0}},
        {{"POSITION", 0, F3, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"POSITION", 1, F4, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"NORMAL", 0, F3, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"TANGENT", 0, F3, 0, 40, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"BINORMAL", 0, F3, 0, 52, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"COLOR", 0, C, 0, 64, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"COLOR", 1, C, 0, 68, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"TEXCOORD", 0, F2, 0, 72, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 1, F2, 0, 80, D3D11_INPUT_PER_VERTEX_DATA, 0}},
        {{"POSITION", 0, F2, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"TEXCOORD", 0, F2, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 1, F2, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}},
        {{"POSITION", 0, F2, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"TEXCOORD", 0, F2, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 1, F2, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"TEXCOORD", 2, F2, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 3, F2, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"TEXCOORD", 4, F2, 0, 40, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 5, F2, 0, 48, D3D11_INPUT_PER_VERTEX_DATA, 0}, {"TEXCOORD", 6, F2, 0, 56, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 7, F2, 0, 64, D3D11_INPUT_PER_VERTEX_DATA, 0}},
    };
    static const UINT counts[9] = {2, 3, 5, 2, 3, 6, 9, 3, 9};
    *count = counts[kind];
    return kinds[kind];
}

// The base package entry that each standard layout belongs to: kinds 0-6, then the two transfers.
const size_t LAYOUT_SHADER[9] = {0, 1, 2, 3, 4, 5, 6, 255, 256};

// Creates every shader of a size-table package; returns the names of the entries that failed.
std::vector<std::string> CreateAllD3D11(ID3D11Device *device, const char *package, const std::vector<CODE> &codes) {
    std::vector<std::string> failed;
    for (size_t i = 0; i < codes.size(); i++) {
        // Some tables have unused entries, which are not failures. The test itself decides where
        // an empty entry is an error.
        if (!codes[i].Size) continue;
        HRESULT result;
        if (IsVertexProgram(codes[i])) {
            ID3D11VertexShader *shader = nullptr;
            result = device->CreateVertexShader(codes[i].Bytes, codes[i].Size, nullptr, &shader);
            SafeRelease(shader);
        } else {
            ID3D11PixelShader *shader = nullptr;
            result = device->CreatePixelShader(codes[i].Bytes, codes[i].Size, nullptr, &shader);
            SafeRelease(shader);
        }
        if (FAILED(result)) failed.push_back(std::string(package) + " entry " + std::to_string(i));
    }
    return failed;
}

// One device per feature level, made by the first test of that level and kept for the others.
class D3D11Packages : public ::testing::TestWithParam<D3D_FEATURE_LEVEL> {
protected:
    // The map is static, so the devices must be released here rather than at program exit.
    static void TearDownTestSuite() { Devices.clear(); }
    void SetUp() override {
        // The map keeps the record even if Create fails. Later tests of that level then find a
        // null device and stop at the assertion below without trying again.
        std::unique_ptr<D3D11_FIXTURE> &shared = Devices[GetParam()];
        if (!shared) {
            shared = std::make_unique<D3D11_FIXTURE>();
            shared->Create(GetParam());
        }
        ASSERT_NE(shared->Device, nullptr) << "no device at this feature level";
    }
    D3D11_FIXTURE &Shared() { return *Devices[GetParam()]; }
    static std::map<D3D_FEATURE_LEVEL, std::unique_ptr<D3D11_FIXTURE>> Devices;
};
std::map<D3D_FEATURE_LEVEL, std::unique_ptr<D3D11_FIXTURE>> D3D11Packages::Devices;

TEST_P(D3D11Packages, EveryShaderAndLayoutIsCreated) {
    D3D11_FIXTURE &d3d = Shared();
    struct {
        const char *Name;
        STORED_BLOB *Blob;
        size_t Count;
    } packages[] = {{"base", &d3d11Base, 258}, {"filter", &d3d11Filter, 256}, {"3D", &d3d113D, 2822},
                    {"model", &d3d11Model, 2456}};
    for (auto &package : packages) {
        // The codes point into these bytes, so both stay in scope together for each package.
        std::vector<uint8_t> bytes = DecodePackage(*package.Blob);
        std::vector<CODE> codes = SliceSizeTable(bytes, package.Count);
        ASSERT_EQ(codes.size(), package.Count) << package.Name << ": the size table does not match the package";
        std::vector<std::string> failed = CreateAllD3D11(d3d.Device, package.Name, codes);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(failed.empty()) << "not created: " << failed.front() << " and " << failed.size() - 1 << " more";
        if (package.Blob == &d3d11Base) {
            // Only the base package must have all its entries filled, because BaseSlots and the
            // layouts address it by fixed indexes.
            for (size_t i = 0; i < package.Count; i++) EXPECT_GT(codes[i].Size, 0u) << "base entry " << i << " is empty";
            for (int layout = 0; layout < 9; layout++) {
                UINT count;
                const D3D11_INPUT_ELEMENT_DESC *elements = StandardLayout(layout, &count);
                const CODE &vs = codes[LAYOUT_SHADER[layout]];
                // Direct3D 11 checks a layout against the input signature of the vertex shader it
                // is created with, so each layout is paired with the base entry it feeds.
                ID3D11InputLayout *inputLayout = nullptr;
                EXPECT_TRUE(SUCCEEDED(d3d.Device->CreateInputLayout(elements, count, vs.Bytes, vs.Size, &inputLayout)))
                    << "input layout " << layout << " against base entry " << LAYOUT_SHADER[layout];
                SafeRelease(inputLayout);
            }
        }
    }
    MEMORY_ARCHIVE archive(d3d11FilterArchive);
    EXPECT_TRUE(archive.Open) << "the filter archive does not open";
}

// Pixel test on one Direct3D 11 device.
struct D3D11_VERTEX {  // kinds 0-2 share the first 20 bytes; kind 2 is the full record
    float X, Y, Z, Rhw;
    uint32_t Colour, Colour2;
    float U0, V0, U1, V1;
};

// Builds six vertices for each cell in the record format of the kind. Cell c starts at vertex c x
// 6 in every kind, so the draw loop can switch vertex buffers without changing its arithmetic.
std::vector<uint8_t> CellVertices(int kind, size_t cellCount) {
    const int strides[] = {20, 28, 40};
    int stride = kind < 3 ? strides[kind] : 24;
    std::vector<uint8_t> out(cellCount * 6 * stride);
    // Red goes into the lowest byte, as the R8G8B8A8 element format reads it from memory.
    uint32_t colour = (uint32_t)ToByte(DIFFUSE.R) | ToByte(DIFFUSE.G) << 8 | ToByte(DIFFUSE.B) << 16 |
                      (uint32_t)ToByte(DIFFUSE.A) << 24;
    for (size_t c = 0; c < cellCount; c++) {
        float x0 = (float)(c % CELLS_PER_ROW * CELL_SIZE), y0 = (float)(c / CELLS_PER_ROW * CELL_SIZE);
        const float corners[6][2] = {{x0, y0}, {x0 + CELL_SIZE, y0}, {x0, y0 + CELL_SIZE},
                                     {x0 + CELL_SIZE, y0 + CELL_SIZE}, {x0, y0 + CELL_SIZE}, {x0 + CELL_SIZE, y0}};
        for (int v = 0; v < 6; v++) {
            uint8_t *p = &out[(c * 6 + v) * stride];
            float x = corners[v][0], y = corners[v][1];
            if (kind == 3) {  // simple transfer: clip-space position, two texture coordinates
                // Maps pixels to clip space with y turned over, so the point (4, 4) becomes
                // (-0.96875, 0.96875). The texture coordinates are all 0.5, which suffices because
                // every texture has a single colour.
                float record[6] = {x / TARGET * 2 - 1, 1 - y / TARGET * 2, 0.5f, 0.5f, 0.5f, 0.5f};
                memcpy(p, record, sizeof(record));
                continue;
            }
            D3D11_VERTEX vertex{x, y, 0.5f, 1.0f, colour, 0, 0.5f, 0.5f, 0.5f, 0.5f};
            // Kind 1 has no second colour, so its texture coordinate sits at byte 20 and has to be
            // copied separately. Kinds 0 and 2 are the first 20 bytes of the record and all 40.
            if (kind == 1) {
                memcpy(p, &vertex, 20);
                memcpy(p + 20, &vertex.U0, 8);
            } else {
                memcpy(p, &vertex, (size_t)stride);
            }
        }
    }
    return out;
}

ID3D11ShaderResourceView *SolidTexture(ID3D11Device *device, const COLOR &c) {
    uint32_t texel = (uint32_t)ToByte(c.R) | ToByte(c.G) << 8 | ToByte(c.B) << 16 | (uint32_t)ToByte(c.A) << 24;
    uint32_t texels[4] = {texel, texel, texel, texel};
    D3D11_TEXTURE2D_DESC desc = {2, 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE,
                                 D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // The row pitch is 8 bytes: two texels of 4 bytes each.
    D3D11_SUBRESOURCE_DATA data = {texels, 8, 0};
    ID3D11Texture2D *texture = nullptr;
    ID3D11ShaderResourceView *view = nullptr;
    if (SUCCEEDED(device->CreateTexture2D(&desc, &data, &texture))) device->CreateShaderResourceView(texture, nullptr, &view);
    // The view holds its own reference to the texture, so releasing it here leaves the view
    // usable. The result is null if either creation fails.
    SafeRelease(texture);
    return view;
}

ID3D11Buffer *MakeBuffer(ID3D11Device *device, UINT bind, const void *data, size_t size) {
    D3D11_BUFFER_DESC desc = {(UINT)size, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
    ID3D11Buffer *buffer = nullptr;
    // Without data the buffer starts undefined; the pixel buffer is made that way and is filled
    // before each draw.
    device->CreateBuffer(&desc, data ? &initial : nullptr, &buffer);
    return buffer;
}

TEST_P(D3D11Packages, BasePixelShadersDrawTheirFormulas) {
    D3D11_FIXTURE &d3d = Shared();
    ID3D11Device *device = d3d.Device;
    ID3D11DeviceContext *context = d3d.Context;
    std::vector<uint8_t> bytes = DecodePackage(d3d11Base);
    std::vector<CODE> codes = SliceSizeTable(bytes, 258);
    ASSERT_EQ(codes.size(), 258u);
    std::vector<SLOT> slots = BaseSlots(BACKEND_D3D11);
    std::vector<CELL> cells = Cells(slots, BACKEND_D3D11);
    ASSERT_LE(cells.size(), (size_t)CELLS_PER_ROW * CELLS_PER_ROW);

    D3D11_TEXTURE2D_DESC targetDesc = {TARGET, TARGET, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                       D3D11_BIND_RENDER_TARGET, 0, 0};
    ID3D11Texture2D *target = nullptr, *staging = nullptr;
    ID3D11RenderTargetView *targetView = nullptr;
    ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&targetDesc, nullptr, &target)));
    device->CreateRenderTargetView(target, nullptr, &targetView);
    // The same description serves the copy the CPU reads. A staging texture may have no bind flags
    // and needs read access, while size and format must stay equal for CopyResource.
    targetDesc.Usage = D3D11_USAGE_STAGING;
    targetDesc.BindFlags = 0;
    targetDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&targetDesc, nullptr, &staging)));

    ID3D11VertexShader *vertexShaders[4] = {};
    ID3D11InputLayout *layouts[4] = {};
    // Four ways to draw: untextured, one texture, two textures and the clip-space transfer. These
    // four tables and the strides in CellVertices are indexed by the same k and have to agree.
    const size_t vsEntry[4] = {0, 1, 2, 255};
    const int layoutIndex[4] = {0, 1, 2, 7};
    ID3D11Buffer *vertexBuffers[4] = {};
    const UINT strides[4] = {20, 28, 40, 24};
    for (int k = 0; k < 4; k++) {
        const CODE &vs = codes[vsEntry[k]];
        ASSERT_TRUE(SUCCEEDED(device->CreateVertexShader(vs.Bytes, vs.Size, nullptr, &vertexShaders[k])));
        UINT count;
        const D3D11_INPUT_ELEMENT_DESC *elements = StandardLayout(layoutIndex[k], &count);
        ASSERT_TRUE(SUCCEEDED(device->CreateInputLayout(elements, count, vs.Bytes, vs.Size, &layouts[k])));
        std::vector<uint8_t> vertices = CellVertices(k, cells.size());
        vertexBuffers[k] = MakeBuffer(device, D3D11_BIND_VERTEX_BUFFER, vertices.data(), vertices.size());
        ASSERT_NE(vertexBuffers[k], nullptr);
    }
    // Transform buffer: the viewport matrix maps pixels to clip space (stored as rows of dot products).
    float transform[64] = {2.0f / TARGET, 0, 0, -1, 0, -2.0f / TARGET, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    ID3D11Buffer *transformBuffer = MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, transform, sizeof(transform));
    float textureTransform[72] = {};
    // Seen as rows of four floats, these are row 12, column 0 and row 13, column 1. They form an
    // identity for u and v, and the other entries stay zero.
    textureTransform[48] = textureTransform[53] = 1;
    ID3D11Buffer *textureBuffer = MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, textureTransform, sizeof(textureTransform));
    ID3D11Buffer *pixelBuffer = MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, nullptr, 48);
    // The shaders take their buffers from slots 1 and 2, and the pixel shaders below from slot 1;
    // slot 0 is left empty.
    ID3D11Buffer *vsBuffers[3] = {nullptr, transformBuffer, textureBuffer};
    context->VSSetConstantBuffers(0, 3, vsBuffers);
    ID3D11Buffer *psBuffers[2] = {nullptr, pixelBuffer};
    context->PSSetConstantBuffers(0, 2, psBuffers);

    ID3D11ShaderResourceView *texel = SolidTexture(device, TEXEL), *blend = SolidTexture(device, BLEND_TEXEL),
                             *zero = SolidTexture(device, ZERO_TEXEL);
    D3D11_SAMPLER_DESC samplerDesc = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
                                      D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP, 0, 1,
                                      D3D11_COMPARISON_ALWAYS, {0, 0, 0, 0}, 0, D3D11_FLOAT32_MAX};
    ID3D11SamplerState *sampler = nullptr;
    device->CreateSamplerState(&samplerDesc, &sampler);
    ID3D11SamplerState *samplers[2] = {sampler, sampler};
    context->PSSetSamplers(0, 2, samplers);
    // Culling is off, so the winding of the triangles does not matter. No blend state is set
    // either, and the default writes the shader's output unchanged, so the target shows exactly
    // what the shader returned.
    D3D11_RASTERIZER_DESC rasterDesc = {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
    ID3D11RasterizerState *raster = nullptr;
    device->CreateRasterizerState(&rasterDesc, &raster);
    context->RSSetState(raster);
    D3D11_VIEWPORT viewport = {0, 0, TARGET, TARGET, 0, 1};
    context->RSSetViewports(1, &viewport);
    context->OMSetRenderTargets(1, &targetView, nullptr);
    float clear[4] = {CLEAR[0] / 255.0f, CLEAR[1] / 255.0f, CLEAR[2] / 255.0f, CLEAR[3] / 255.0f};
    context->ClearRenderTargetView(targetView, clear);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);

    // Each slot's shader is made once and drawn in all of its cells.
    std::vector<ID3D11PixelShader *> shaders(slots.size());
    std::vector<std::string> notCreated;
    for (size_t s = 0; s < slots.size(); s++) {
        const CODE &code = codes[slots[s].Index];
        if (FAILED(device->CreatePixelShader(code.Bytes, code.Size, nullptr, &shaders[s]))) {
            shaders[s] = nullptr;
            notCreated.push_back(slots[s].Name);
        }
    }
    for (size_t c = 0; c < cells.size(); c++) {
        const CELL &cell = cells[c];
        const SLOT &slot = *cell.Slot;
        ID3D11PixelShader *shader = shaders[cell.Slot - slots.data()];
        if (!shader) continue;
        // Masks and the transfer are drawn in clip space with kind 3. Blend slots take the
        // smallest vertex that carries their inputs: no texture, one texture coordinate or two.
        int k = slot.Kind != SLOT_BLEND ? 3 : !slot.Textured ? 0 : slot.Blend == 0 ? 1 : 2;
        UINT offset = 0;
        context->IASetInputLayout(layouts[k]);
        context->IASetVertexBuffers(0, 1, &vertexBuffers[k], &strides[k], &offset);
        context->VSSetShader(vertexShaders[k], nullptr, 0);
        context->PSSetShader(shader, nullptr, 0);
        ID3D11ShaderResourceView *views[2] = {texel, cell.Mask == &ZERO_TEXEL ? zero : blend};
        context->PSSetShaderResources(0, 2, views);
        // The pixel buffer holds the factor colour in bytes 0-15, the alpha reference in 20-23 and
        // the comparison function in 32-35, the last as an integer. The rest stays zero.
        uint8_t parameters[48] = {};
        memcpy(parameters, &D3D11_FACTOR, 16);
        memcpy(parameters + 20, &cell.Reference, 4);
        int32_t function = cell.Function;
        memcpy(parameters + 32, &function, 4);
        // The update is ordered with the draws, so one buffer can be rewritten for each cell
        // without disturbing draws already issued.
        context->UpdateSubresource(pixelBuffer, 0, nullptr, parameters, 0, 0);
        context->Draw(6, (UINT)(c * 6));
    }
    for (ID3D11PixelShader *&shader : shaders) SafeRelease(shader);
    EXPECT_TRUE(notCreated.empty()) << "not created: " << notCreated.front();
    context->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Map waits until the copy is finished.
    ASSERT_TRUE(SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)));
    std::vector<uint8_t> rgba((size_t)TARGET * TARGET * 4);
    // Rows are copied one at a time because the driver may pad them: RowPitch can be larger than
    // the 1024 bytes of pixels.
    for (int y = 0; y < TARGET; y++)
        memcpy(&rgba[(size_t)y * TARGET * 4], (const uint8_t *)mapped.pData + (size_t)y * mapped.RowPitch, TARGET * 4);
    context->Unmap(staging, 0);
    CheckCells(cells, rgba, GetParam() == D3D_FEATURE_LEVEL_10_0 ? "Direct3D 11 at 10_0" : "Direct3D 11 at 11_0");

    // Unbinds everything before the releases, so the context keeps no reference to these objects.
    // The device outlives this test and is used by others.
    context->ClearState();
    for (int k = 0; k < 4; k++) SafeRelease(vertexShaders[k]), SafeRelease(layouts[k]), SafeRelease(vertexBuffers[k]);
    SafeRelease(transformBuffer), SafeRelease(textureBuffer), SafeRelease(pixelBuffer);
    SafeRelease(texel), SafeRelease(blend), SafeRelease(zero), SafeRelease(sampler), SafeRelease(raster);
    SafeRelease(targetView), SafeRelease(target), SafeRelease(staging);
}

INSTANTIATE_TEST_SUITE_P(FeatureLevels, D3D11Packages,
                         ::testing::Values(D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0),
                         [](const ::testing::TestParamInfo<D3D_FEATURE_LEVEL> &info) {
                             return std::string(info.param == D3D_FEATURE_LEVEL_10_0 ? "Level10_0" : "Level11_0");
                         });

// ---- Direct3D 9

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// The members are made in order and released in reverse: device, then Direct3D, then the window
// the device presents to. The destructor accepts a half-made fixture, so Create can simply return
// false.
struct D3D9_FIXTURE {
    HWND Window = nullptr;
    IDirect3D9 *D3D = nullptr;
    IDirect3DDevice9 *Device = nullptr;
    bool Create() {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = PlainWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"RuvioShaderPackageTest";
        RegisterClassExW(&windowClass);
        Window = CreateWindowExW(0, L"RuvioShaderPackageTest", L"shaders", WS_OVERLAPPEDWINDOW, 0, 0, TARGET, TARGET,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        D3D = Direct3DCreate9(D3D_SDK_VERSION);
        if (!Window || !D3D) return false;
        D3DPRESENT_PARAMETERS present = {};
        // The back buffer size is left at 0, which in windowed mode means the size of the window's
        // client area. The tests draw to their own targets, not to the back buffer.
        present.Windowed = TRUE;
        present.SwapEffect = D3DSWAPEFFECT_DISCARD;
        present.BackBufferFormat = D3DFMT_UNKNOWN;
        present.hDeviceWindow = Window;
        return SUCCEEDED(D3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, Window,
                                           D3DCREATE_SOFTWARE_VERTEXPROCESSING, &present, &Device));
    }
    ~D3D9_FIXTURE() {
        SafeRelease(Device);
        SafeRelease(D3D);
        if (Window) DestroyWindow(Window);
    }
};

// One device for the Direct3D 9 tests, made before the first of them.
class D3D9Packages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Device = new D3D9_FIXTURE;
        // The result is kept so that SetUp can fail each test with a message if there is no
        // device.
        Created = Device->Create();
    }
    static void TearDownTestSuite() {
        delete Device;
        Device = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(Created) << "no Direct3D 9 device"; }
    static D3D9_FIXTURE *Device;
    static bool Created;
};
D3D9_FIXTURE *D3D9Packages::Device = nullptr;
bool D3D9Packages::Created = false;

bool CreateD3D9Shader(IDirect3DDevice9 *device, const CODE &code) {
    uint32_t version;
    memcpy(&version, code.Bytes, 4);
    HRESULT result;
    // The upper half of the first token names the program type: 0xFFFE for a vertex shader, 0xFFFF
    // for a pixel shader. The create calls take no size, since the code ends with its own end
    // token.
    if ((version >> 16) == 0xFFFE) {
        IDirect3DVertexShader9 *shader = nullptr;
        result = device->CreateVertexShader((const DWORD *)code.Bytes, &shader);
        SafeRelease(shader);
    } else {
        IDirect3DPixelShader9 *shader = nullptr;
        result = device->CreatePixelShader((const DWORD *)code.Bytes, &shader);
        SafeRelease(shader);
    }
    return SUCCEEDED(result);
}

TEST_F(D3D9Packages, EveryShaderIsCreated) {
    D3D9_FIXTURE &d3d = *Device;
    MEMORY_ARCHIVE base(d3d9Base);
    ASSERT_TRUE(base.Open) << "the base package does not open as an archive";
    // A missing name ends the test at once, because there is nothing to create. A shader that is
    // refused is only recorded, so one run lists all of those.
    for (const SLOT &slot : BaseSlots(BACKEND_D3D9)) {
        CODE code = base.Find(slot.Name);
        ASSERT_NE(code.Bytes, nullptr) << slot.Name << " is not in the base package";
        EXPECT_TRUE(CreateD3D9Shader(d3d.Device, code)) << slot.Name << " is not created";
    }
    std::vector<uint8_t> table = DecodePackage(d3d9FilterCode);
    std::vector<CODE> codes = SliceSizeTable(table, 256);
    ASSERT_EQ(codes.size(), 256u) << "the filter code table does not add up";
    for (size_t i = 0; i < codes.size(); i++) {
        if (codes[i].Size) {
            EXPECT_TRUE(CreateD3D9Shader(d3d.Device, codes[i])) << "filter code " << i;
        }
    }
    MEMORY_ARCHIVE model(d3d9Model);
    EXPECT_TRUE(model.Open) << "the model package does not open as an archive";
}

// The register declarations of a Direct3D 9 shader of model 2.0 or later: (register type, usage,
// usage index, write mask) of every dcl naming an input or an output register.
struct DECLARED_REGISTER {
    uint32_t Type, Usage, UsageIndex, Mask;
};

// Walks the token stream from the token after the version to the end token. Each step skips the
// whole instruction, so operand values are not mistaken for opcodes.
std::vector<DECLARED_REGISTER> DeclaredRegisters(const CODE &code) {
    const uint32_t INPUT = 1, OUTPUT = 6, DCL = 0x1F, COMMENT = 0xFFFE, END = 0xFFFF;
    std::vector<uint32_t> tokens(code.Size / 4);
    memcpy(tokens.data(), code.Bytes, tokens.size() * 4);
    std::vector<DECLARED_REGISTER> declared;
    for (size_t i = 1; i < tokens.size();) {
        uint32_t opcode = tokens[i] & 0xFFFF;
        if (opcode == END) break;
        // A comment stores its length in 15 bits from bit 16, an instruction in 4 bits from bit
        // 24. The token 0x0200001F is a dcl followed by two tokens, so the walk moves on by 3.
        size_t length = opcode == COMMENT ? (tokens[i] >> 16) & 0x7FFF : (tokens[i] >> 24) & 0xF;
        if (opcode == DCL && i + 2 < tokens.size()) {
            uint32_t usage = tokens[i + 1], reg = tokens[i + 2];
            // The register type is split: its low three bits are at 28-30 and its upper two at
            // 11-12. The token 0xE00F0000 gives type 6, an output, with write mask 0xF.
            uint32_t type = ((reg >> 28) & 7) | ((reg >> 8) & 0x18);
            if (type == INPUT || type == OUTPUT)
                declared.push_back({type, usage & 0x1F, (usage >> 16) & 0xF, (reg >> 16) & 0xF});
        }
        i += 1 + length;
    }
    return declared;
}

// Shader model 3.0 pixel shaders are drawn with the filter pass vertex shader: it is a vs_3_0
// shader the device creates, and it writes every input the pixel shaders read, in full.
TEST_F(D3D9Packages, FilterPassVertexShaderFeedsTheModel3Filters) {
    D3D9_FIXTURE &d3d = *Device;
    MEMORY_ARCHIVE base(d3d9Base);
    ASSERT_TRUE(base.Open);
    CODE vertex = base.Find("FilterPass.vso");
    ASSERT_NE(vertex.Bytes, nullptr) << "the pass vertex shader is not in the base package";
    uint32_t version;
    memcpy(&version, vertex.Bytes, 4);
    // The value is vs_3_0; the pixel shaders below must be ps_3_0, because Direct3D 9 pairs model
    // 3.0 shaders only with each other.
    EXPECT_EQ(version, 0xFFFE0300u);
    EXPECT_TRUE(CreateD3D9Shader(d3d.Device, vertex));
    std::vector<DECLARED_REGISTER> outputs = DeclaredRegisters(vertex);
    const uint32_t POSITION = 0;
    EXPECT_TRUE(std::any_of(outputs.begin(), outputs.end(), [&](const DECLARED_REGISTER &r) {
        return r.Type == 6 && r.Usage == POSITION && r.UsageIndex == 0 && r.Mask == 0xF;
    })) << "no position is written";
    const char *model3[] = {"Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso",
                            "Bicubic.pso",          "Lanczos3.pso",         "BrightnessScale.pso",
                            "Hsb_RGB_TO_HSB.pso",   "Hsb_HSB_TO_RGB.pso",   "Hsb_HSB_HLOCK.pso",
                            "Y2uv1ToRgb.pso",       "Y2uv1ToRgb_RRA.pso",   "Y2uv2ToRgb.pso",
                            "Y2uv2ToRgb_RRA.pso"};
    for (const char *name : model3) {
        SCOPED_TRACE(name);
        CODE pixel = base.Find(name);
        ASSERT_NE(pixel.Bytes, nullptr);
        memcpy(&version, pixel.Bytes, 4);
        EXPECT_EQ(version, 0xFFFF0300u);
        for (const DECLARED_REGISTER &in : DeclaredRegisters(pixel)) {
            if (in.Type != 1) continue;
            bool written = std::any_of(outputs.begin(), outputs.end(), [&](const DECLARED_REGISTER &out) {
                // Model 3.0 matches outputs to inputs by usage and index, not by register number.
                // An output may write more components than are read but not fewer: mask 0xF feeds
                // an input of 0x3, mask 0x1 does not.
                return out.Type == 6 && out.Usage == in.Usage && out.UsageIndex == in.UsageIndex &&
                       (out.Mask & in.Mask) == in.Mask;
            });
            EXPECT_TRUE(written) << "input of usage " << in.Usage << " index " << in.UsageIndex << " mask "
                                 << in.Mask << " is not written by the vertex shader";
        }
    }
}

// The filter codes mix the channels of one picture: slot r x 64 + g x 16 + b x 4 + a takes the
// source's R, G, B or A (0-3) into red, green, blue and alpha.
TEST_F(D3D9Packages, FilterCodesMixTheChannelsOfOnePicture) {
    D3D9_FIXTURE &d3d = *Device;
    IDirect3DDevice9 *device = d3d.Device;
    std::vector<uint8_t> table = DecodePackage(d3d9FilterCode);
    std::vector<CODE> codes = SliceSizeTable(table, 256);
    ASSERT_EQ(codes.size(), 256u);
    IDirect3DSurface9 *target = nullptr, *readback = nullptr;
    IDirect3DTexture9 *texture = nullptr;
    ASSERT_TRUE(SUCCEEDED(device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                                     nullptr)));
    ASSERT_TRUE(SUCCEEDED(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &readback,
                                                              nullptr)));
    ASSERT_TRUE(SUCCEEDED(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)));
    // The four values are far apart, so taking the wrong channel cannot pass within the tolerance
    // of 1.
    const uint8_t rgba[4] = {0x20, 0x60, 0xA0, 0xE0};
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    *(D3DCOLOR *)locked.pBits = D3DCOLOR_ARGB(rgba[3], rgba[0], rgba[1], rgba[2]);
    texture->UnlockRect(0);
    device->SetRenderTarget(0, target);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    // 27 is 0, 1, 2, 3 in base 4, the unchanged picture, and 228 is the reverse. 0 and 255 spread
    // red or alpha over all channels. 141 is 2, 0, 3, 1, so red takes blue, green takes red, blue
    // takes alpha and alpha takes green.
    for (int slot : {27, 228, 0, 255, 141, 57}) {
        SCOPED_TRACE(slot);
        IDirect3DPixelShader9 *shader = nullptr;
        ASSERT_GT(codes[slot].Size, 0u);
        ASSERT_TRUE(SUCCEEDED(device->CreatePixelShader((const DWORD *)codes[slot].Bytes, &shader)));
        device->SetPixelShader(shader);
        // Direct3D 9 puts pixel centres at whole coordinates, so the quad is shifted by half a
        // pixel to cover exactly the 4 x 4 target.
        struct { float X, Y, Z, Rhw, U, V; } quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0.5f, 0.5f},
                                                        {3.5f, -0.5f, 0.5f, 1, 0.5f, 0.5f},
                                                        {-0.5f, 3.5f, 0.5f, 1, 0.5f, 0.5f},
                                                        {3.5f, 3.5f, 0.5f, 1, 0.5f, 0.5f}};
        device->BeginScene();
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]));
        device->EndScene();
        device->SetPixelShader(nullptr);
        shader->Release();
        ASSERT_TRUE(SUCCEEDED(device->GetRenderTargetData(target, readback)));
        ASSERT_TRUE(SUCCEEDED(readback->LockRect(&locked, nullptr, D3DLOCK_READONLY)));
        // Points at pixel (1, 1): one row down and 4 bytes in. This format lies in memory as blue,
        // green, red, alpha, so the next line swaps red and blue back.
        const uint8_t *bgra = (const uint8_t *)locked.pBits + locked.Pitch + 4;
        const int out[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
        readback->UnlockRect();
        for (int channel = 0; channel < 4; channel++)
            EXPECT_NEAR(out[channel], rgba[(slot >> (6 - 2 * channel)) & 3], 1) << "channel " << channel;
    }
    SafeRelease(texture), SafeRelease(readback), SafeRelease(target);
}

// Draws the same grid as the Direct3D 11 test, but finds shaders by name, passes its parameters
// through constants c5 to c7 and uses transformed vertices without a vertex shader. The pixels are
// converted to the same byte order, so CheckCells serves both.
TEST_F(D3D9Packages, BasePixelShadersDrawTheirFormulas) {
    D3D9_FIXTURE &d3d = *Device;
    IDirect3DDevice9 *device = d3d.Device;
    MEMORY_ARCHIVE base(d3d9Base);
    ASSERT_TRUE(base.Open);
    std::vector<SLOT> slots = BaseSlots(BACKEND_D3D9);
    std::vector<CELL> cells = Cells(slots, BACKEND_D3D9);

    IDirect3DSurface9 *target = nullptr, *readback = nullptr;
    ASSERT_TRUE(SUCCEEDED(device->CreateRenderTarget(TARGET, TARGET, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                     &target, nullptr)));
    ASSERT_TRUE(SUCCEEDED(device->CreateOffscreenPlainSurface(TARGET, TARGET, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                              &readback, nullptr)));
    // Makes a 2 x 2 texture of one colour. The rows are addressed through the pitch the lock
    // returns, which may be wider than two texels.
    auto solid = [&](const COLOR &c) {
        IDirect3DTexture9 *texture = nullptr;
        device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        D3DLOCKED_RECT locked;
        texture->LockRect(0, &locked, nullptr, 0);
        D3DCOLOR value = D3DCOLOR_ARGB(ToByte(c.A), ToByte(c.R), ToByte(c.G), ToByte(c.B));
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++) ((D3DCOLOR *)((uint8_t *)locked.pBits + y * locked.Pitch))[x] = value;
        texture->UnlockRect(0);
        return texture;
    };
    IDirect3DTexture9 *texel = solid(TEXEL), *blend = solid(BLEND_TEXEL), *zero = solid(ZERO_TEXEL);

    device->SetRenderTarget(0, target);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(CLEAR[3], CLEAR[0], CLEAR[1], CLEAR[2]), 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // The fixed alpha test stays off, so a missing pixel can only have been dropped by the shader
    // itself.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    for (DWORD s = 0; s < 2; s++) {
        device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    // Each call loads one register of four floats, reading on from R through G, B and A; the
    // members of COLOR must keep that order.
    device->SetPixelShaderConstantF(5, &D3D9_FACTOR.R, 1);
    device->SetPixelShaderConstantF(6, &D3D9_WIPE.R, 1);
    D3DCOLOR diffuse = D3DCOLOR_ARGB(ToByte(DIFFUSE.A), ToByte(DIFFUSE.R), ToByte(DIFFUSE.G), ToByte(DIFFUSE.B));
    device->BeginScene();
    // Each slot's shader is made once and drawn in all of its cells.
    std::vector<IDirect3DPixelShader9 *> shaders(slots.size());
    std::vector<std::string> notCreated;
    for (size_t s = 0; s < slots.size(); s++) {
        CODE code = base.Find(slots[s].Name);
        // A shader that is missing or refused leaves a null entry and its name in the list. The
        // draw loop skips its cells, and the list is reported after drawing.
        if (!code.Bytes || FAILED(device->CreatePixelShader((const DWORD *)code.Bytes, &shaders[s]))) {
            shaders[s] = nullptr;
            notCreated.push_back(slots[s].Name);
        }
    }
    for (size_t c = 0; c < cells.size(); c++) {
        const CELL &cell = cells[c];
        const SLOT &slot = *cell.Slot;
        IDirect3DPixelShader9 *shader = shaders[cell.Slot - slots.data()];
        if (!shader) continue;
        device->SetPixelShader(shader);
        // Blend kinds 1-3 and the masks: the blend texture (or mask) on stage 0 at set 0, the
        // draw texture (or screen) on stage 1 at set 1; plain textures on stage 0.
        IDirect3DTexture9 *second = cell.Mask == &ZERO_TEXEL ? zero : blend;
        bool twoStages = slot.Kind == SLOT_MASK || (slot.Textured && slot.Blend != 0);
        // The two groups are bound in opposite order. A mask slot has the screen colour on stage 0
        // and the mask on stage 1; a two-texture blend has the blend texture on stage 0 and the
        // draw texture on stage 1.
        if (slot.Kind == SLOT_MASK) {
            device->SetTexture(0, texel);
            device->SetTexture(1, second);
        } else {
            device->SetTexture(0, twoStages ? blend : texel);
            device->SetTexture(1, twoStages ? texel : nullptr);
        }
        // The reference goes into c7.x and the comparison code into c7.y, here as a float, unlike
        // the integer of the Direct3D 11 buffer.
        float alphaTest[4] = {cell.Reference, (float)cell.Function, 0, 0};
        device->SetPixelShaderConstantF(7, alphaTest, 1);
        float x0 = (float)(c % CELLS_PER_ROW * CELL_SIZE) - 0.5f, y0 = (float)(c / CELLS_PER_ROW * CELL_SIZE) - 0.5f;
        struct {
            float X, Y, Z, Rhw;
            D3DCOLOR Diffuse, Specular;
            float U0, V0, U1, V1;
        } quad[4] = {{x0, y0, 0.5f, 1, diffuse, 0, 0.5f, 0.5f, 0.5f, 0.5f},
                     {x0 + CELL_SIZE, y0, 0.5f, 1, diffuse, 0, 0.5f, 0.5f, 0.5f, 0.5f},
                     {x0, y0 + CELL_SIZE, 0.5f, 1, diffuse, 0, 0.5f, 0.5f, 0.5f, 0.5f},
                     {x0 + CELL_SIZE, y0 + CELL_SIZE, 0.5f, 1, diffuse, 0, 0.5f, 0.5f, 0.5f, 0.5f}};
        // The vertex format fixes the order of the members above: position, diffuse, specular,
        // then two texture coordinates. Changing one means changing the other.
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]));
    }
    device->EndScene();
    device->SetPixelShader(nullptr);
    for (IDirect3DPixelShader9 *&shader : shaders) SafeRelease(shader);
    EXPECT_TRUE(notCreated.empty()) << "not created: " << notCreated.front();
    ASSERT_TRUE(SUCCEEDED(device->GetRenderTargetData(target, readback)));
    D3DLOCKED_RECT locked;
    ASSERT_TRUE(SUCCEEDED(readback->LockRect(&locked, nullptr, D3DLOCK_READONLY)));
    std::vector<uint8_t> rgba((size_t)TARGET * TARGET * 4);
    for (int y = 0; y < TARGET; y++)
        for (int x = 0; x < TARGET; x++) {
            // Swaps blue and red while copying, and steps through the source by its pitch because
            // locked rows may be padded.
            const uint8_t *bgra = (const uint8_t *)locked.pBits + (size_t)y * locked.Pitch + x * 4;
            uint8_t *p = &rgba[((size_t)y * TARGET + x) * 4];
            p[0] = bgra[2], p[1] = bgra[1], p[2] = bgra[0], p[3] = bgra[3];
        }
    readback->UnlockRect();
    CheckCells(cells, rgba, "Direct3D 9");
    SafeRelease(texel), SafeRelease(blend), SafeRelease(zero), SafeRelease(readback), SafeRelease(target);
}

}  // namespace
