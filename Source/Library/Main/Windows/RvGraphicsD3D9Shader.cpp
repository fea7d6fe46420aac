// Direct3D 9 backend: the built-in shader packages and the base pixel shaders of the 2D draws.
// The packages are expanded once; the base shaders are made with every device and decide
// whether the device draws with shaders or with fixed-function texture stages.
#include "RvGraphicsD3D9Internal.h"
#include "RvGraphicsFilterD3D9.h"

#include "RvArchive_.h"
#include "RvChar.h"
#include "RvLog.h"
#include "RvLz.h"
#include "RvMemory.h"
#include "RvTextBlob.h"

#if __has_include("RvShaderBlobs.h")
#include "RvShaderBlobs.h"
// Turns three built-in blobs into heap images: two are opened as shader archives, the third is
// split into a table of 256 code pointers. D3D9CreateBaseShaders drives the work for a new device:
// it releases the old shaders, expands the packages if the device has shader model 2.0, then
// creates the blend and mask shaders from the base archive. Its outcome is left in
// CurrentDrawState.ShadersAvailable. The getters at the end hand out pointers into the shared
// Packages and BaseShaders, so what they return is valid only until the matching release.
#define RUVIO_D3D9_HAS_SHADER_BLOBS 1
#else
// Without the blobs D3D9ExpandShaderPackages returns 0, and the device falls back to
// fixed-function drawing.
#define RUVIO_D3D9_HAS_SHADER_BLOBS 0
#endif

#include <cstring>

namespace Ruvio {

namespace {

// Shader code is read straight out of the images by offset, so they must stay allocated for as
// long as Expanded is 1.
struct D3D9_SHADER_PACKAGES {
    int Expanded;
    ARCHIVE BaseArchive;
    uint8_t *BaseImage;
    ARCHIVE ModelArchive;
    uint8_t *ModelImage;
    uint8_t *CodeTableImage;
    const uint8_t *Codes[256];
    uint16_t CodeSizes[256];
    // Kept across D3D9ReleaseShaderPackages: text unpacking overwrites the blob itself, so a later
    // expansion must start from the unpacked bytes and their stored size.
    int Unpacked[3];
    int UnpackedSizes[3];
};

D3D9_SHADER_PACKAGES Packages;

// 7 types x 2 ach values.
const int NO_TEXTURE_SHADERS = 14;
// 4 blends x 7 types x 2 x 2 x 2 flag values.
const int TEXTURED_SHADERS = 224;

// Must hold nothing but shader pointers, because D3D9ReleaseBaseShaders walks it as one flat
// array.
struct D3D9_BASE_SHADERS {
    IDirect3DPixelShader9 *NoTexture[NO_TEXTURE_SHADERS];
    IDirect3DPixelShader9 *Textured[TEXTURED_SHADERS];
    IDirect3DPixelShader9 *Mask;
    IDirect3DPixelShader9 *MaskChannel[4];
    IDirect3DPixelShader9 *MaskChannelReverse[4];
};

D3D9_BASE_SHADERS BaseShaders;

// Undoes a package's text packing in place (once) and decodes its LZ block into a new block.
uint8_t *ExpandPackage(char *blob, unsigned blobSize, int which, int *outSize) {
    if (!Packages.Unpacked[which]) {
        int size = UnpackTextBlobBounded(blob, blobSize, blob, blobSize);
        if (size < (int)LZ_HEADER_SIZE) return nullptr;
        Packages.Unpacked[which] = 1;
        Packages.UnpackedSizes[which] = size;
    }
    int packedSize = Packages.UnpackedSizes[which];
    // A null destination yields just the decompressed size; the second call below does the writing
    // and must report the same size.
    int size = DecompressLzBounded(blob, packedSize, nullptr, 0x7FFFFFFF);
    if (size <= 0) return nullptr;
    uint8_t *image = static_cast<uint8_t *>(AllocTracked(size, RV_HERE));
    if (image == nullptr) return nullptr;
    if (DecompressLzBounded(blob, packedSize, image, size) != size) {
        FreeTracked(image);
        return nullptr;
    }
    *outSize = size;
    return image;
}

// The filter code table: 256 sizes, then the codes one after another.
int SplitCodeTable(int size) {
    const uint8_t *image = Packages.CodeTableImage;
    // 256 two-byte sizes take the first 512 bytes.
    if (size < 512) return -1;
    int offset = 512;
    for (int i = 0; i < 256; ++i) {
        // Sizes are little-endian: bytes 0x34 0x12 give 0x1234, or 4660.
        uint16_t codeSize = (uint16_t)(image[i * 2] | (image[i * 2 + 1] << 8));
        // Keeps each code inside the image. With a size of 600 and a first code of 60 bytes, 28
        // bytes remain, so a second size of 40 fails.
        if (codeSize > size - offset) return -1;
        Packages.CodeSizes[i] = codeSize;
        Packages.Codes[i] = codeSize != 0 ? image + offset : nullptr;
        offset += codeSize;
    }
    return 0;
}

// The pointers are cleared so that a second call cannot free the same blocks again.
void FreePackageImages() {
    FreeTracked(Packages.BaseImage);
    FreeTracked(Packages.ModelImage);
    FreeTracked(Packages.CodeTableImage);
    Packages.BaseImage = Packages.ModelImage = Packages.CodeTableImage = nullptr;
}

// Creates one shader of the base archive: 1 made, 0 not in the archive, -1 failed.
int CreateArchiveShader(const char *name, IDirect3DPixelShader9 **out) {
    int offset = 0, size = 0;
    if (LocateArchiveFile(&Packages.BaseArchive, TEXT_ENCODING_ASCII, name, &offset, &size) != 0)
        return 0;
    // Direct3D reads the token stream up to its end token, so the size is not passed on.
    const DWORD *code = reinterpret_cast<const DWORD *>(Packages.BaseImage + offset);
    return SUCCEEDED(Direct3DDevice9_CreatePixelShader(code, out)) ? 1 : -1;
}

int CreateBlendShaders() {
    char name[64];
    for (int type = 0; type < 7; ++type)
        for (int ach = 0; ach < 2; ++ach) {
            std::strcpy(name, "ps_nonetex_type0_ach0.pso");
            name[15] = (char)('0' + type);
            name[20] = (char)('0' + ach);
            // A name absent from the archive gives 0 and is accepted; its slot is not filled. Type
            // 3 with ach 1 lands in slot 7.
            if (CreateArchiveShader(name, &BaseShaders.NoTexture[type * 2 + ach]) < 0) return -1;
        }
    for (int blend = 0; blend < 4; ++blend)
        for (int type = 0; type < 7; ++type)
            for (int ic = 0; ic < 2; ++ic)
                for (int ia = 0; ia < 2; ++ia)
                    for (int ach = 0; ach < 2; ++ach) {
                        std::strcpy(name, "ps_blend0_type0_igcolor0_igtalpha0_ach0.pso");
                        name[8] = (char)('0' + blend);
                        name[14] = (char)('0' + type);
                        name[23] = (char)('0' + ic);
                        name[33] = (char)('0' + ia);
                        name[38] = (char)('0' + ach);
                        // This must match the formula in D3D9GetBaseShader. Blend 2, type 3, ic 1,
                        // ia 0, ach 1 gives (14 + 3) * 8 + 4 + 1 = 141; the largest index is 223.
                        int index = (blend * 7 + type) * 8 + ic * 4 + ia * 2 + ach;
                        if (CreateArchiveShader(name, &BaseShaders.Textured[index]) < 0)
                            return -1;
                    }
    return 0;
}

int CreateMaskShaders() {
    static const char Channels[4] = {'a', 'r', 'g', 'b'};
    // Unlike the blend shaders, a mask shader missing from the archive counts as a failure.
    if (CreateArchiveShader("ps_mask_blend.pso", &BaseShaders.Mask) != 1) return -1;
    for (int i = 0; i < 4; ++i) {
        char name[64];
        std::strcpy(name, "ps_mask_blend_use_grhandle_cha.pso");
        // Position 29 is the last letter of "cha", giving cha, chr, chg and chb.
        name[29] = Channels[i];
        if (CreateArchiveShader(name, &BaseShaders.MaskChannel[i]) != 1) return -1;
        std::strcpy(name, "ps_mask_blend_use_grhandle_cha_reverse.pso");
        name[29] = Channels[i];
        if (CreateArchiveShader(name, &BaseShaders.MaskChannelReverse[i]) != 1) return -1;
    }
    return 0;
}

}  // namespace

// Returns 1 when the packages are ready, at once if an earlier call succeeded, and 0 after freeing
// whatever a failed attempt had allocated.
int D3D9ExpandShaderPackages() {
    if (Packages.Expanded) return 1;
    Packages.BaseImage = Packages.ModelImage = Packages.CodeTableImage = nullptr;
#if RUVIO_D3D9_HAS_SHADER_BLOBS
    int baseSize = 0, tableSize = 0, modelSize = 0;
    Packages.BaseImage = ExpandPackage(D3D9BaseShaderBlob, D3D9BaseShaderBlobSize, 0, &baseSize);
    Packages.CodeTableImage =
        ExpandPackage(D3D9FilterCodeBlob, D3D9FilterCodeBlobSize, 1, &tableSize);
    Packages.ModelImage = ExpandPackage(D3D9ModelShaderBlob, D3D9ModelShaderBlobSize, 2, &modelSize);
    // The null tests come first because SplitCodeTable reads CodeTableImage without checking it.
    int ok = Packages.BaseImage != nullptr && Packages.CodeTableImage != nullptr &&
             Packages.ModelImage != nullptr && SplitCodeTable(tableSize) == 0;
    if (ok) {
        // Both archives are initialised before either is opened, since the failure path closes
        // both even when the second open never ran.
        InitArchive(&Packages.BaseArchive);
        InitArchive(&Packages.ModelArchive);
        ok = OpenArchiveMemoryImage(&Packages.BaseArchive, Packages.BaseImage, baseSize, 0, 0,
                                    nullptr, nullptr) == 0 &&
             OpenArchiveMemoryImage(&Packages.ModelArchive, Packages.ModelImage, modelSize, 0, 0,
                                    nullptr, nullptr) == 0;
        if (!ok) {
            CloseArchive(&Packages.BaseArchive);
            CloseArchive(&Packages.ModelArchive);
        }
    }
    if (ok) {
        Packages.Expanded = 1;
        return 1;
    }
#else
    (void)ExpandPackage;
    (void)SplitCodeTable;
#endif
    FreePackageImages();
    return 0;
}

int D3D9ReleaseShaderPackages() {
    // Archives are open only while Expanded is set; they are closed before their images are freed.
    if (Packages.Expanded) {
        CloseArchive(&Packages.BaseArchive);
        CloseArchive(&Packages.ModelArchive);
    }
    FreePackageImages();
    Packages.Expanded = 0;
    return 1;
}

// Returns 0 even when no shader could be made: ShadersAvailable carries that result, and
// fixed-function drawing takes over.
int D3D9CreateBaseShaders() {
    D3D9ReleaseBaseShaders();
    CurrentDrawState.ShadersAvailable = 0;
    if (D3D9Device.VertexShader20 && D3D9Device.PixelShader20) {
        CurrentDrawState.ShadersAvailable = 1;
        if (!D3D9ExpandShaderPackages()) {
            LogText(L"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
            CurrentDrawState.ShadersAvailable = 0;
        }
    }
    if (CurrentDrawState.ShadersAvailable) {
        if (CreateBlendShaders() != 0) {
            LogText(L"基本シェーダーオブジェクトの作成に失敗しました\n");
            CurrentDrawState.ShadersAvailable = 0;
        } else if (CreateMaskShaders() != 0) {
            LogText(L"マスク処理用シェーダーオブジェクトの作成に失敗しました\n");
            CurrentDrawState.ShadersAvailable = 0;
        }
    }
    LogText(CurrentDrawState.ShadersAvailable ? L"プログラマブルシェーダーを使用します\n"
                                              : L"プログラマブルシェーダーを使用しません\n");
    D3D9SetEngineFloat4(D3D9_VS_FLOAT, 0, 0.0f, 1.0f, 0.0f, 0.0f);
    D3D9SetEngineFloat4(D3D9_PS_FLOAT, 0, 0.0f, 0.5f, 1.0f, 2.0f);
    return 0;
}

int D3D9ReleaseBaseShaders() {
    D3D9ReleaseFilterShaders();
    D3D9ReleaseModelShaders();
    // Shaders are unbound before their release, and the cache is cleared so that a new shader at a
    // reused address is not mistaken for the bound one.
    if (D3D9Api.Device != nullptr) {
        D3D9ClearVertexShader(0);
        D3D9ClearPixelShader(0);
    }
    D3D9State.PixelShader = nullptr;
    D3D9State.BasePixelShader = 0;
    IDirect3DPixelShader9 **all = reinterpret_cast<IDirect3DPixelShader9 **>(&BaseShaders);
    int count = (int)(sizeof(BaseShaders) / sizeof(IDirect3DPixelShader9 *));
    for (int i = 0; i < count; ++i) D3D9ReleaseObject(all[i]);
    return 0;
}

ARCHIVE *D3D9GetFilterArchive() { return Packages.Expanded ? &Packages.BaseArchive : nullptr; }

const void *D3D9GetFilterCode(int index) {
    return Packages.Expanded && index >= 0 && index < 256 ? Packages.Codes[index] : nullptr;
}

// Arguments are not range-checked: blend must be 0 to 3, type 0 to 6, and the flags exactly 0 or
// 1. The ach 0 variant is returned, so blend 1, type 2, ignoreColor 1 gives (7 + 2) * 8 + 4 = 76.
IDirect3DPixelShader9 *D3D9GetBaseShader(int textured, int blend, int type, int ignoreColor,
                                         int ignoreAlpha) {
    if (!textured) return BaseShaders.NoTexture[type * 2];
    return BaseShaders.Textured[(blend * 7 + type) * 8 + ignoreColor * 4 + ignoreAlpha * 2];
}

// When the packages are not expanded, *image is left untouched.
ARCHIVE *D3D9GetModelArchive(const uint8_t **image) {
    if (!Packages.Expanded) return nullptr;
    *image = Packages.ModelImage;
    return &Packages.ModelArchive;
}

}  // namespace Ruvio
