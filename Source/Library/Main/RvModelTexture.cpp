// 3D models: built-in textures, the colour and alpha images of a model texture, and the rebuild of
// every model texture after a device rebuild.
#include "RvGraphics.h"
#include "RvLog.h"
#include "RvMath.h"
#include "RvModel.h"

#include <cstring>
#include <vector>

namespace Ruvio {

namespace {

// A value of -1 means there is no graph yet, and the getters then make one.
struct BUILT_IN_TEXTURES {
    int white = -1;
    int black = -1;
    int fourStep = -1;
    int grayRamp = -1;
};

// KeepBuiltIn hands the addresses of these fields to WatchHandleDeletion, so they have to stay in
// place for the whole run.
BUILT_IN_TEXTURES builtIn;

// A run-length encoded true-colour TGA 2.0 file; each row is coded as runs of one colour
// (width of each run and its 0xAARRGGBB colour), runs never crossing a row.
std::vector<unsigned char> RunLengthTga(int width, int height, int bits, const int *runWidths, const uint32_t *colors,
                                        int runCount) {
    std::vector<unsigned char> file(18, 0);
    // Type 10 is run-length coded true colour.
    file[2] = 10;
    // Sizes are stored low byte first: a width of 256 becomes 0 and 1.
    file[12] = static_cast<unsigned char>(width);
    file[13] = static_cast<unsigned char>(width >> 8);
    file[14] = static_cast<unsigned char>(height);
    file[15] = static_cast<unsigned char>(height >> 8);
    file[16] = static_cast<unsigned char>(bits);
    // The low bits give the number of alpha bits, and 0x20 puts the first row at the top.
    file[17] = static_cast<unsigned char>((bits == 32 ? 8 : 0) | 0x20);
    for (int row = 0; row < height; row++)
        for (int run = 0; run < runCount; run++) {
            // A run packet has its top bit set and holds the length less one: 64 pixels give 0xBF.
            // A run therefore has to be 1 to 128 pixels long, and the widths have to add up to the
            // width of the image.
            file.push_back(static_cast<unsigned char>(0x80 | (runWidths[run] - 1)));
            // Colours go out as blue, green, red and, with 32 bits, alpha. With 24 bits the top
            // byte of the colour is dropped.
            for (int byte = 0; byte < bits / 8; byte++) file.push_back(static_cast<unsigned char>(colors[run] >> (8 * byte)));
        }
    // The footer is 26 bytes: two zero offsets of 4 bytes each, the signature with its full stop,
    // and the closing zero that the string literal supplies.
    static const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    file.insert(file.end(), footer, footer + 26);
    return file;
}

const std::vector<unsigned char> &WhiteTga() {
    static const int widths[] = {8};
    static const uint32_t colors[] = {0xFFFFFFFF};
    // Built at the first call and kept, so the reference stays valid. The size is 18 + 8 rows of 5
    // bytes + 26 = 84 bytes.
    static const std::vector<unsigned char> file = RunLengthTga(8, 8, 32, widths, colors, 1);
    return file;
}

const std::vector<unsigned char> &BlackTga() {
    static const int widths[] = {8};
    static const uint32_t colors[] = {0xFF000000};
    static const std::vector<unsigned char> file = RunLengthTga(8, 8, 24, widths, colors, 1);
    return file;
}

const std::vector<unsigned char> &FourStepTga() {
    static const int widths[] = {64, 64, 64, 64};
    static const uint32_t colors[] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
    // Four steps of 64 pixels make up the 256 columns, each step within the length limit of one
    // run. The size is 18 + 8 rows of 16 bytes + 26 = 172 bytes.
    static const std::vector<unsigned char> file = RunLengthTga(256, 8, 24, widths, colors, 4);
    return file;
}

void RampLoadParams(GRAPH_LOAD_PARAMS *params) {
    InitGraphLoadParams(params);
    params->TransColorOff = 1;
    InitGraphCreateParamsFixed(&params->CreateParams, 32, 1, 0);
}

// The transparent colour is magenta, which occurs in neither the white nor the black image. It is
// set after the create parameters are initialised, so that step cannot overwrite it.
void BasicLoadParams(GRAPH_LOAD_PARAMS *params) {
    InitGraphLoadParams(params);
    params->TransColorOff = 0;
    params->TopLeftTransColor = 0;
    InitGraphCreateParamsFixed(&params->CreateParams, 32, 1, 0);
    params->CreateParams.TransColor = 0xFF00FF;
}

// With reuse 0 and graph -1 a new graph is made; RestoreModelTextures passes 1 and an existing
// handle to fill that graph again.
int LoadTga(const std::vector<unsigned char> &file, const GRAPH_LOAD_PARAMS &params, int reuse, int graph) {
    return LoadGraphFromMemoryWithSettings(&params, reuse, graph, file.data(), static_cast<int>(file.size()), nullptr, 0,
                                           0, 0, 0);
}

// A failed graph is stored too: the slot is then negative, and a later request can try again.
int KeepBuiltIn(int *slot, int graph) {
    *slot = graph;
    if (graph < 0) return -1;
    WatchHandleDeletion(graph, slot);
    return SetGraphDiscardOnRestore(graph, 1);
}

int BuildGrayRamp(IMAGE_BUFFER *image) {
    if (CreateXrgb8ImageBuffer(256, 8, image) != 0) return -1;
    for (int y = 0; y < 8; y++) {
        // Rows are Pitch bytes apart, which may be more than 256 pixels take.
        uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<unsigned char *>(image->Pixels) + y * image->Pitch);
        // The column number is the gray level: column 128 becomes 0xFF808080.
        for (int x = 0; x < 256; x++) row[x] = 0xFF000000u | (uint32_t)x << 16 | (uint32_t)x << 8 | (uint32_t)x;
    }
    return 0;
}

// Only the images passed in are released, so the caller passes null for one that was not made.
int Fail(const wchar_t *text, IMAGE_BUFFER *a, IMAGE_BUFFER *b) {
    if (a) ReleaseImageBuffer(a);
    if (b) ReleaseImageBuffer(b);
    LogFormat(text);
    return -1;
}

// A value that is already a power of two stays as it is: 100 gives 128 and 128 gives 128.
int NextPowerOfTwo(int value) {
    int result = 1;
    while (result < value) result <<= 1;
    return result;
}

int StretchInto(IMAGE_BUFFER *image, int width, int height) {
    IMAGE_BUFFER resized = {};
    // On failure the source image is untouched, so the caller still owns it and can release it
    // through Fail.
    if (CreateImageBufferOfFormat(width, height, &image->Format, &resized) != 0) return -1;
    StretchImageBufferRect(0, 0, image->Width, image->Height, image, 0, 0, width, height, &resized, 1);
    ReleaseImageBuffer(image);
    *image = resized;
    return 0;
}

// Raises both sizes to powers of two, limited to half the device's largest texture when resized.
int ResizeToPowersOfTwo(IMAGE_BUFFER *image) {
    int width = NextPowerOfTwo(image->Width), height = NextPowerOfTwo(image->Height);
    // An image that already has such sizes skips the limit below.
    if (width == image->Width && height == image->Height) return 0;
    int limit = TextureDeviceCaps.MaxTextureSize / 2;
    // With a largest texture of 1024 the limit is 512, so 600 x 100 becomes 512 x 128 rather than
    // 1024 x 128. A limit of 0 leaves the sizes uncapped.
    if (limit > 0) {
        width = width > limit ? limit : width;
        height = height > limit ? limit : height;
    }
    return StretchInto(image, width, height);
}

int MakeNormalMap(IMAGE_BUFFER *color, float bumpScale) {
    // The lower bound keeps the vector below from being zero, which has no direction to normalise.
    float s = bumpScale > 0.000001f ? bumpScale : 0.000001f;
    IMAGE_BUFFER normals = {};
    if (CreateXrgb8ImageBuffer(color->Width, color->Height, &normals) != 0) return -1;
    // Only the red channel counts as height.
    auto height = [color](int x, int y) {
        int r = 0, g = 0, b = 0, a = 0;
        ReadImageBufferPixel(color, x, y, &r, &g, &b, &a);
        return r;
    };
    for (int y = 0; y < color->Height; y++)
        for (int x = 0; x < color->Width; x++) {
            int h0 = height(x, y);
            // The neighbours wrap around at the right and bottom edges, so the map also fits when
            // the texture is tiled.
            int h1 = height(x + 1 == color->Width ? 0 : x + 1, y);
            int h2 = height(x, y + 1 == color->Height ? 0 : y + 1);
            float u = (h1 - h0) / 255.0f, v = (h2 - h0) / 255.0f;
            // Where the heights are equal, u and v are 0 and the normal points along z; with a
            // bump scale of 1 it is stored as 127, 127, 255.
            VEC3_F n = NormalizeVec3F({-u * s, -v * s, s * s});
            WriteImageBufferPixel(&normals, x, y, static_cast<int>((n.x + 1) * 127.5f), static_cast<int>((n.y + 1) * 127.5f),
                                  static_cast<int>((n.z + 1) * 127.5f), 0);
        }
    // The height image is read up to the last pixel, so it can only be released here, before the
    // map takes its place.
    ReleaseImageBuffer(color);
    *color = normals;
    return 0;
}

// Decodes the kept files again, colour in kept[0] and alpha in kept[1], and fills the graph under
// its existing handle. Without either file the image step fails and the result is -1.
int RestoreTexture(const MODEL_BASE_TEXTURE &texture, int graph) {
    IMAGE_BUFFER color = {}, alpha = {};
    if (VE1CreateTextureColorBaseImage(&color, &alpha, texture.kept[0].file, texture.colorFileSize, texture.kept[1].file,
                                       texture.alphaFileSize, texture.bumpMap, texture.bumpScale, 0) != 0)
        return -1;
    GRAPH_LOAD_PARAMS params;
    RampLoadParams(&params);
    // Without an alpha file the alpha image is never filled, so null is passed in its place.
    int result = CreateGraphFromImagesWithSettings(&params, 1, graph, &color, texture.kept[1].file ? &alpha : nullptr,
                                                   0, 0, 0, 0);
    ReleaseImageBuffer(&color);
    if (texture.kept[1].file) ReleaseImageBuffer(&alpha);
    return result;
}

}  // namespace

// On success the caller owns the images and has to release them. On failure those already made are
// released here. At least one of the two files is needed; alphaOut is left untouched when there is
// no alpha file.
int VE1CreateTextureColorBaseImage(IMAGE_BUFFER *colorOut, IMAGE_BUFFER *alphaOut, const void *colorFile,
                                   int colorFileSize, const void *alphaFile, int alphaFileSize, int bumpMap,
                                   float bumpScale, int rotate180) {
    if (colorFile && LoadImageBufferNarrow(nullptr, colorFile, colorFileSize, 1, colorOut, 0) != 0)
        return Fail(L"VE1CreateTextureColorBaseImage : Error 1\n", nullptr, nullptr);
    if (alphaFile && LoadImageBufferNarrow(nullptr, alphaFile, alphaFileSize, 1, alphaOut, 0) != 0)
        return Fail(L"VE1CreateTextureColorBaseImage : Error 2\n", colorFile ? colorOut : nullptr, nullptr);
    // With only an alpha file, the colour image becomes plain white in the size of the alpha
    // image.
    if (!colorFile) {
        if (!alphaFile) return Fail(L"VE1CreateTextureColorBaseImage : Error 3\n", nullptr, nullptr);
        if (CreateXrgb8ImageBuffer(alphaOut->Width, alphaOut->Height, colorOut) != 0)
            return Fail(L"VE1CreateTextureColorBaseImage : Error 3\n", alphaOut, nullptr);
        std::memset(colorOut->Pixels, 255, static_cast<size_t>(colorOut->Pitch) * colorOut->Height);
    }
    IMAGE_BUFFER *alpha = alphaFile ? alphaOut : nullptr;
    // The normal map is made before the resize, so the height differences are taken between
    // neighbouring pixels of the file's image.
    if (bumpMap && MakeNormalMap(colorOut, bumpScale) != 0)
        return Fail(L"VE1CreateTextureColorBaseImage : Error 4\n", colorOut, alpha);
    if (colorFile) {
        if (ResizeToPowersOfTwo(colorOut) != 0) return Fail(L"VE1CreateTextureColorBaseImage : Error 5\n", colorOut, alpha);
        if (rotate180) RotateImageBuffer180(colorOut);
    }
    if (!alphaFile) return 0;
    if (ResizeToPowersOfTwo(alphaOut) != 0) return Fail(L"VE1CreateTextureColorBaseImage : Error 6\n", colorOut, alphaOut);
    if (rotate180) RotateImageBuffer180(alphaOut);
    if (!colorFile) return 0;
    // Both images have to end up the same size. The colour image is stretched only if it is no
    // larger in both directions; otherwise the alpha image follows it. Colour 256 x 64 with alpha
    // 128 x 128 turns the alpha into 256 x 64.
    if (colorOut->Width <= alphaOut->Width && colorOut->Height <= alphaOut->Height) {
        if (StretchInto(colorOut, alphaOut->Width, alphaOut->Height) != 0)
            return Fail(L"VE1CreateTextureColorBaseImage : Error 8\n", colorOut, alphaOut);
    } else if (StretchInto(alphaOut, colorOut->Width, colorOut->Height) != 0) {
        return Fail(L"VE1CreateTextureColorBaseImage : Error 7\n", colorOut, alphaOut);
    }
    return 0;
}

int CreateBasicModelTextures() {
    GRAPH_LOAD_PARAMS params;
    BasicLoadParams(&params);
    KeepBuiltIn(&builtIn.white, LoadTga(WhiteTga(), params, 0, -1));
    return KeepBuiltIn(&builtIn.black, LoadTga(BlackTga(), params, 0, -1));
}

int GetBasicModelTexture(int black) {
    // The white texture stands for the pair: the first request makes both.
    if (builtIn.white < 0) CreateBasicModelTextures();
    return black ? builtIn.black : builtIn.white;
}

int CreateGrayRampImageGraph() {
    IMAGE_BUFFER image = {};
    if (BuildGrayRamp(&image) != 0) return -1;
    GRAPH_LOAD_PARAMS params;
    RampLoadParams(&params);
    int graph = CreateGraphFromImagesWithSettings(&params, 0, -1, &image, nullptr, 0, 0, 0, 0);
    // The image is released whether or not the graph could be made.
    ReleaseImageBuffer(&image);
    return graph;
}

// Fills the given graph again and returns the same handle; -1 is returned only when the ramp image
// cannot be built.
int RecreateGrayRampGraph(int graph) {
    IMAGE_BUFFER image = {};
    if (BuildGrayRamp(&image) != 0) return -1;
    GRAPH_LOAD_PARAMS params;
    RampLoadParams(&params);
    CreateGraphFromImagesWithSettings(&params, 1, graph, &image, nullptr, 0, 0, 0, 0);
    ReleaseImageBuffer(&image);
    return graph;
}

int GetBuiltInModelTexture(int which) {
    // Only -1 (four steps) and -2 (gray ramp) name a texture here; another value gives -1, which
    // is also the result when the graph could not be made.
    int *slot = which == -1 ? &builtIn.fourStep : which == -2 ? &builtIn.grayRamp : nullptr;
    if (!slot) return -1;
    if (*slot >= 0) return *slot;
    GRAPH_LOAD_PARAMS params;
    RampLoadParams(&params);
    int graph = which == -1 ? LoadTga(FourStepTga(), params, 0, -1) : CreateGrayRampImageGraph();
    KeepBuiltIn(slot, graph);
    return *slot;
}

// The sizes are those of the generated files: 84 for white, 76 for black and 172 for the four
// steps.
int GetBuiltInModelTextureFileSize(int which) {
    switch (which) {
    case 0: return static_cast<int>(WhiteTga().size());
    case 1: return static_cast<int>(BlackTga().size());
    default: return static_cast<int>(FourStepTga().size());
    }
}

// Existing handles are filled again rather than replaced, so materials and callers that hold them
// need no update. A built-in texture that was never made is left out.
int RestoreModelTextures() {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_MODEL_BASE);
    if (!table || !table->registered) return -1;
    GRAPH_LOAD_PARAMS params;
    BasicLoadParams(&params);
    if (builtIn.white >= 0) LoadTga(WhiteTga(), params, 1, builtIn.white);
    if (builtIn.black >= 0) LoadTga(BlackTga(), params, 1, builtIn.black);
    // Each pair of built-in textures is loaded with the same parameters as when it was made, hence
    // the switch here.
    RampLoadParams(&params);
    if (builtIn.fourStep >= 0) LoadTga(FourStepTga(), params, 1, builtIn.fourStep);
    if (builtIn.grayRamp >= 0) RecreateGrayRampGraph(builtIn.grayRamp);
    for (int i = table->lowestIndex; i <= table->highestIndex && i < table->maxCount; i++) {
        auto *base = reinterpret_cast<MODEL_BASE_RECORD *>(table->records[i]);
        if (!base || !base->textures) continue;
        for (int t = 0; t < base->textureCount; t++) RestoreTexture(base->textures[t], base->textures[t].graph);
    }
    HANDLE_KIND_TABLE *models = GetHandleKindTable(HANDLE_KIND_MODEL);
    for (int i = models->lowestIndex; models->registered && i <= models->highestIndex && i < models->maxCount; i++) {
        auto *model = reinterpret_cast<MODEL_RECORD *>(models->records[i]);
        if (!model || !model->base || !model->textures) continue;
        // Only textures with an image of the instance's own are rebuilt here; the others were
        // covered by the loop over the bases.
        for (int t = 0; t < model->base->textureCount; t++)
            if (model->textures[t].ownImageFlag) RestoreTexture(model->textures[t].ownImage, model->textures[t].ownGraph);
    }
    return 0;
}

// Returns -1 when no second diffuse texture applies: the material type is not 0 or there are fewer
// than two textures. Otherwise the result is the blend kind 1 to 3, and a kind outside that range,
// such as 5, becomes 0.
int SecondDiffuseTextureBlend(const MODEL_MESH *mesh) {
    const MODEL_MATERIAL &m = *mesh->material;
    if (ModelMaterialType(mesh) != 0 || m.diffuseTextureCount < 2) return -1;
    int kind = m.base ? m.base->multiTextureBlend : 0;
    return kind >= 1 && kind <= 3 ? kind : 0;
}

}  // namespace Ruvio
