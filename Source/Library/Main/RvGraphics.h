// Graphics core: draw state, graph handles, the 2D draw calls, screens, camera and present.
// The device-dependent work goes through the Hw... dispatch layer; the software path draws into
// MEMIMG screens through the software bridge.
#pragma once

#include "RvBaseImage.h"
#include "RvCommon.h"
#include "RvHandle.h"
#include "RvMath.h"
#include "RvMemImg.h"
#include "RvMovie.h"

#include <windows.h>

#include <cstddef>

namespace Ruvio {

// ---------------------------------------------------------------- constants

enum GRAPHICS_API_KIND {
    GRAPHICS_API_NONE = 0,
    GRAPHICS_API_D3D9 = 1,
    GRAPHICS_API_D3D11 = 2,
};

// The values 12 and 13 have no name here, so a table indexed by mode needs room up to 16 and an
// answer for the gap.
enum BLEND_MODE {
    BLEND_MODE_NONE = 0,
    // The software text path treats this mode with parameter 255 like BLEND_MODE_NONE and then
    // writes glyphs without one edge of blending only for fonts that are not antialiased.
    BLEND_MODE_ALPHA = 1,
    BLEND_MODE_ADD = 2,
    BLEND_MODE_SUBTRACT = 3,
    BLEND_MODE_MULTIPLY = 4,
    BLEND_MODE_ADD_2 = 5,
    BLEND_MODE_OPAQUE_6 = 6,
    BLEND_MODE_OPAQUE_7 = 7,
    BLEND_MODE_KEEP_DEST = 8,
    BLEND_MODE_INVERT = 9,
    BLEND_MODE_ALPHA_INVERTED_SOURCE = 10,
    BLEND_MODE_MULTIPLY_ALPHA = 11,
    BLEND_MODE_COPY_WITH_ALPHA = 14,
    BLEND_MODE_PREMULTIPLIED_ALPHA = 15,
    BLEND_MODE_SUBTRACT_OP = 16,
};

// The screens have negative numbers, and -1 is not among them: GetGraphHandleAtIndex uses that
// value for "no graph".
enum DRAW_SCREEN_ID {
    DRAW_SCREEN_FRONT = -4,
    DRAW_SCREEN_BACK = -2,
    DRAW_SCREEN_EXTRA_3 = -3,
    // This is the same number as GRAPH_NONE, so what -5 means depends on whether the parameter
    // takes a screen or a graph.
    DRAW_SCREEN_EXTRA_5 = -5,
};

const int GRAPH_NONE = -5;
const int GRAPH_MAX_COUNT = 32768;
const int GRAPH_MAX_TEXTURE_TILES = 256;
// Two axes of 32 segments would make 1024 tiles, so this limit does not imply
// GRAPH_MAX_TEXTURE_TILES; code that multiplies segment counts has to check both.
const int GRAPH_MAX_SEGMENTS = 32;
// This sizes the array inside GRAPH_RECORD. A graph with more draw tiles needs a larger block than
// sizeof(GRAPH_RECORD).
const int GRAPH_RECORD_INLINE_TILES = 4;
// DRAW_STATE reserves one pointer per possible light, so raising this enlarges the global state
// even when few lights exist: 4096 pointers take 32 KB in a 64-bit build.
const int LIGHT_MAX_COUNT = 4096;
// Has to stay one above the highest TEXTURE_REQUEST_BYTE index: the last is 18, so 19 bytes. A new
// request byte needs both changed together.
const int TEXTURE_FORMAT_REQUEST_SIZE = 19;
const int RENDER_TARGET_SLOTS = 8;

// Software-path texture formats of a graph source.
enum SOFTWARE_SOURCE_FORMAT {
    // These numbers lie above 46, the last index for which GetTextureFormatColorData has a format,
    // so that lookup cannot describe them.
    SOFTWARE_FORMAT_16BIT = 49,
    SOFTWARE_FORMAT_16BIT_ALPHA = 50,
    SOFTWARE_FORMAT_32BIT = 51,
    SOFTWARE_FORMAT_32BIT_ALPHA = 52,
};

// Bytes of TEXTURE_FORMAT_REQUEST.
enum TEXTURE_REQUEST_BYTE {
    // The numbers are positions in TEXTURE_FORMAT_REQUEST::Bytes, so code that fills a request and
    // code that reads it must agree on them. Each value has to fit in one byte.
    TFR_HARDWARE = 0, TFR_CUBE_MAP = 1, TFR_ALPHA = 2, TFR_DRAWABLE = 3, TFR_SOFTWARE = 4,
    TFR_MANAGED = 5, TFR_EXTRA = 6, TFR_BACKEND_FORMAT = 7, TFR_COMPRESSION = 8,
    TFR_MIP_LEVELS = 9, TFR_ALPHA_TEST = 10, TFR_FLOAT = 11, TFR_COLOR_BITS = 12,
    TFR_CHANNELS = 13, TFR_CHANNEL_BITS = 14, TFR_BLEND_GRAPH = 15, TFR_PALETTE = 16,
    TFR_MULTISAMPLE_COUNT = 17, TFR_MULTISAMPLE_QUALITY = 18,
};

// ---------------------------------------------------------------- records

struct DISPLAY_MODE_ENTRY {
    int width;
    int height;
    // Bits per pixel, not per channel.
    int colorBits;
    int refreshRate;
};

struct DISPLAY_INFO {
    RECT MonitorRect;
    int CurrentWidth;
    int CurrentHeight;
    int CurrentColorBits;
    int CurrentRefreshRate;
    // Room for 127 characters and the terminating zero.
    wchar_t DeviceName[128];
    int ModeCount;
    // The list is stored outside the record and ModeCount gives its length. Copying a DISPLAY_INFO
    // copies only the pointer, so two copies must not both free it.
    DISPLAY_MODE_ENTRY *Modes;
};

struct TEXTURE_FORMAT_REQUEST {
    // Single bytes leave no padding, so two requests can be compared or copied as 19 raw bytes
    // without stray differences.
    uint8_t Bytes[TEXTURE_FORMAT_REQUEST_SIZE];
};

// The backend's per-tile objects; eleven pointer-sized words laid out by the backend.
struct GRAPH_TEXTURE_OBJECT {
    // Pointer-sized words keep the area aligned for pointers: 44 bytes in a 32-bit build and 88 in
    // a 64-bit one. A backend layout that grows past eleven words would overwrite what follows.
    uintptr_t Words[11];
};

struct GRAPH_TEXTURE_TILE {
    GRAPH_TEXTURE_OBJECT *Object;
    int X, Y;
    // The used part is kept apart from the texture size because devices may demand larger
    // textures: 300 pixels under a power-of-two rule need a texture 512 wide, and texture
    // coordinates are divided by 512, not 300.
    int UsedWidth, UsedHeight;
    int TextureWidth, TextureHeight;
};

struct GRAPH_DRAW_TILE_CORNER {
    float X, Y, U, V;
};

struct GRAPH_DRAW_TILE {
    // Positions and sizes are held as integers and as floats, so a graph cut at fractional
    // coordinates keeps its exact edges. Code that changes one form must change the other.
    int DestX, DestY;
    float DestXF, DestYF;
    int TexelX, TexelY;
    float TexelXF, TexelYF;
    int Width, Height;
    float WidthF, HeightF;
    GRAPH_DRAW_TILE_CORNER Corners[4];
    uint8_t CornerSideFlags[4];
    // A plain pointer to a texture tile of the kind GRAPH_SOURCE lists in Tiles. It dangles once
    // that array is freed, so draw tiles must not outlive the source.
    GRAPH_TEXTURE_TILE *Tile;
};

// The shared pixel store of one or more graphs. On the hardware path the tile array and the
// backend areas follow the head in the same block; on the software path it holds one MEMIMG.
struct GRAPH_SOURCE {
    // Several graphs can refer to one source, so deleting one graph must not free the pixels while
    // the count shows others. Writing pixels through one graph is seen by the rest that cover the
    // same area.
    int ReferenceCount;
    int TextureFormat;
    TEXTURE_FORMAT_REQUEST Request;
    uint32_t TransColor;
    int Width, Height;
    int HasDepthBuffer;
    int DepthBufferKind;
    int MipLevels;
    int TileCount;
    // TileCount gives the number of entries. Since the array can share the head's block, it must
    // not be freed on its own.
    GRAPH_TEXTURE_TILE *Tiles;
    MEMIMG SoftImage;
};

struct GRAPH_RESTORE_SOURCE;

// The record of a Graph handle. Draw tiles beyond the inline ones grow the record.
struct GRAPH_RECORD {
    // The header has to stay first: InitGraphRecord and DeleteGraphRecord receive a HANDLE_HEADER
    // pointer, and only at offset 0 does a cast between header and record keep the address.
    HANDLE_HEADER Header;
    // Points to an int outside the record, so that variable has to live as long as the graph or be
    // detached through SetGraphLostFlag first.
    int *LostFlag;
    int MovieHandle;
    GRAPH_RESTORE_SOURCE *RestoreSource;
    // The restore position belongs to the graph while RestoreSource can be shared, so cells cut
    // from one image can reload from the same file at different offsets.
    int RestoreX, RestoreY;
    float RestoreXF, RestoreYF;
    GRAPH_SOURCE *Source;
    int SourceX, SourceY;
    float SourceXF, SourceYF;
    int Width, Height;
    float WidthF, HeightF;
    int KeepOnGraphicsEnd;
    int DiscardOnRestore;
    // The two members overlap. A software record has no valid DrawTileCount, and storing tiles
    // into it would destroy SoftView, so check the path in use before touching either one.
    union {
        struct {
            int DrawTileCount;
            // This array comes last in its struct so that further tiles can follow it in a larger
            // block. Loops therefore run to DrawTileCount and not to the declared length of 4.
            GRAPH_DRAW_TILE DrawTiles[GRAPH_RECORD_INLINE_TILES];
        };
        MEMIMG SoftView;
    };
};

// Plain ints without pointers, so assignment makes a full copy. DRAW_STATE keeps one as
// CreateSettings, and each GRAPH_LOAD_PARAMS carries its own, which later changes to the global
// settings do not reach.
struct GRAPH_CREATE_PARAMS {
    uint32_t TransColor;
    int ColorBits;
    int FloatChannels;
    int ChannelCount;
    int ChannelBits;
    int AlphaTest;
    int AlphaChannel;
    int CubeMap;
    int BlendGraph;
    int ManagedTexture;
    int ExtraFlag;
    int BackendFormat;
    // The Drawable fields stand beside the ordinary alpha, float and channel fields, so a setting
    // for render targets does not disturb the one for plain textures.
    int Drawable;
    int DrawableAlphaChannel;
    int DrawableFloatChannels;
    int DepthBuffer;
    int DrawableChannelCount;
    int DepthBits;
    int MultiSampleCount;
    int MultiSampleQuality;
    int MipLevels;
    int MaxTextureSize;
    int Reserved;
    int NoAlphaFile;
    int KeepOnGraphicsEnd;
};

// The creation parameters of a load followed by its four load options.
struct GRAPH_LOAD_PARAMS {
    IMAGE_LOAD_PARAMS ImageParams;
    MOVIE_OPEN_PARAMS MovieParams;
    GRAPH_CREATE_PARAMS CreateParams;
    // The four options have counterparts in DRAW_STATE, LoadTransColorOff to LoadNoRestoreSource.
    // A load that uses this copy is not affected if those change before it finishes.
    int TransColorOff;
    int TransColorToAlpha;
    int TopLeftTransColor;
    int NoRestoreSource;
};

struct GRAPH_LOAD_REQUEST {
    GRAPH_LOAD_PARAMS Params;
    int Reuse;
    int Graph;
    int BaseGraph;
    // The request stores pointers, not contents. The name, file images, image buffers and result
    // array must stay valid until the load is done, which matters when it is queued.
    const wchar_t *FileName;
    const void *FileImage;
    int FileImageSize;
    const void *AlphaFileImage;
    int AlphaFileImageSize;
    IMAGE_BUFFER *Image;
    IMAGE_BUFFER *AlphaImage;
    int Count, XCount, YCount;
    // Selects which of the paired cell sizes counts, the integer or the float one. A sheet 100
    // wide with 8 columns has cells of 12.5, which CellWidth alone cannot express.
    int UseFloat;
    int CellWidth;
    float CellWidthF;
    int CellHeight;
    float CellHeightF;
    // The caller's array for the handles of a divided load; it needs room for Count entries.
    int *Graphs;
    int Reserved;
    int Mirror;
    int MovieHint;
};

// What a graph's pixels are reloaded from after a device rebuild.
struct GRAPH_RESTORE_SOURCE {
    wchar_t *FileName;
    IMAGE_BUFFER *Image;
    IMAGE_BUFFER *AlphaImage;
    // The file image is held by pointer and length, so a reload can read it only if the memory is
    // still there and unchanged.
    const void *FileImage;
    int FileImageSize;
    const void *AlphaFileImage;
    int AlphaFileImageSize;
    int Mirror;
    int Premultiply;
    // Graphs can share one restore source through ShareGraphRestoreSource, so it may be freed only
    // when the last of them lets go.
    int ReferenceCount;
};

struct SCREEN_VERTEX_TEX {
    // In Direct3D's pre-transformed vertices x and y are screen pixels and rhw is 1 / w. Flat 2D
    // drawing uses rhw 1, which turns perspective correction off.
    float x, y, z, rhw;
    COLOR_BGRA8 Colour;
    float u, v;
};

struct QUAD_DRAW_VERTEX {
    float x, y, u, v;
};

struct QUAD_DRAW_PARAMS {
    int One;
    // No vertex count travels with the pointer, so the caller must supply as many vertices as the
    // draw call reads.
    const QUAD_DRAW_VERTEX *Vertices;
    int Graph;
    int One2;
};

struct MATERIAL_PARAMS {
    COLOR4_F Diffuse, Ambient, Specular, Emissive;
    float Power;
};

struct LIGHT_PARAMS {
    int Type;  // 1 point, 2 spot, 3 directional
    COLOR4_F Diffuse, Specular, Ambient;
    VEC3_F Position;
    VEC3_F Direction;
    float Range;
    float Falloff;
    // In Direct3D's light model the brightness at distance d is divided by a0 + a1 * d + a2 * d *
    // d. With 1, 0 and 0.01, a distance of 10 halves the light. All three at 0 would divide by
    // zero.
    float Attenuation0, Attenuation1, Attenuation2;
    // Direct3D takes Theta as the full inner cone angle and Phi as the outer one, both in radians,
    // with Theta no larger than Phi. They matter for spot lights only.
    float Theta, Phi;
};

struct LIGHT_RECORD {
    int CheckNumber;
    int Handle;
    LIGHT_PARAMS Params;
    // Separate from the light's place in DRAW_STATE::Lights: many lights can exist while a device
    // offers few slots, so the two numbers must not be mixed up.
    int DeviceSlot;  // -1: not on the device
    int Enabled;
    int Changed;
};

// Storage the backends lay out for their device objects of one handle.
struct BACKEND_OBJECT_STORAGE {
    // This is 32 bytes in a 32-bit build and 64 in a 64-bit one. What a backend places here must
    // fit, because the handle records embed the area directly.
    uintptr_t Words[8];
};

struct SHADER_RECORD {
    HANDLE_HEADER Header;
    // Vertex and pixel shaders share one record type, so this flag has to be checked before the
    // backend data is used as either kind.
    int IsVertexShader;
    void *Code;
    int CodeSize;
    void *BackendData;
    BACKEND_OBJECT_STORAGE BackendStorage;
};

// Vertex and index buffers share one record layout.
struct VERTEX_BUFFER_RECORD {
    HANDLE_HEADER Header;
    // The buffer's length in bytes is ElementSize * ElementCount: 10 elements of 32 bytes take
    // 320. Any range written to it has to be checked against that total.
    int ElementSize;
    int ElementCount;
    void *SystemCopy;
    void *BackendData;
    BACKEND_OBJECT_STORAGE BackendStorage;
};
// The compiler sees one type under two names and will not catch a vertex buffer passed as an index
// buffer; only the handle can tell them apart.
typedef VERTEX_BUFFER_RECORD INDEX_BUFFER_RECORD;

struct SHADER_CONSTANT_BUFFER_RECORD {
    HANDLE_HEADER Header;
    void *BackendData;
    BACKEND_OBJECT_STORAGE BackendStorage;
};

// Shadow maps are made in the 32-bit float format with a 32-bit depth buffer on every device.
const int SHADOW_MAP_FORMAT_INDEX = 42;
const int SHADOW_MAP_DEPTH_INDEX = 2;

struct SHADOW_MAP_RECORD {
    HANDLE_HEADER Header;
    int *LostFlag;
    int Width, Height;
    MAT4_D LightView, LightViewWork, LightProjection, LightViewProjection;
    VEC3_F LightDirection;
    float DepthBias;
    float SecondBias;
    int BlurParam;
    float Scale[2];
    VEC3_F DrawRangeCorners[8];
    // For ShadowMapRecordOf to work this has to point at BackendStorage in the same record. A
    // record copied byte by byte would still point into the old one.
    void *BackendData;
    BACKEND_OBJECT_STORAGE BackendStorage;
};

// The record of a shadow map from the backend data kept in it.
inline SHADOW_MAP_RECORD *ShadowMapRecordOf(void *backendData) {
    // Steps back from the storage to the start of its record: with the storage at offset 600,
    // address 10600 gives the record at 10000. The argument must be the address of a record's
    // BackendStorage; null or any other pointer gives a meaningless address. The char cast makes
    // the subtraction count bytes.
    return reinterpret_cast<SHADOW_MAP_RECORD *>(static_cast<char *>(backendData) -
                                                 offsetof(SHADOW_MAP_RECORD, BackendStorage));
}

struct CAMERA_RECORD {
    VEC3_D Position;
    VEC3_D Target;
    VEC3_D Up;
    // The camera can be described by a target point or by three angles. Both forms are stored, so
    // a change to one leaves the other out of date until it is recomputed.
    double VerticalAngle;
    double HorizontalAngle;
    double Twist;
    MAT4_D ViewMatrix;
    int CameraSet;
    double ScreenCentreX;
    double ScreenCentreY;
};

struct DRAW_SETTINGS_SNAPSHOT {
    // The snapshot covers matrices, projection, draw screen and draw area but has no field for
    // blend mode, blend parameter or brightness. Code that changes those between a save and a
    // restore has to put them back itself.
    int HardwareRequested;
    int Zero;
    int DrawMode;
    int WaitForVSync;
    int DrawScreen;
    MAT4_D View;
    MAT4_D Projection;
    MAT4_D CameraViewport;
    MAT4_D World;
    int ProjectionMode;
    double FieldOfView;
    double OrthoSize;
    double Near;
    double Far;
    double AspectScale;
    MAT4_D ProjectionSource;
    RECT DrawArea;
};

// The draw-settings group: cleared and re-defaulted by ResetDrawState.
struct DRAW_SETTINGS {
    int DepthTestEnable, DepthWriteEnable, DepthFunc, DepthBias;
    // Flat drawing has its own set of depth settings, so turning the test on for 2D calls does not
    // alter how 3D geometry is tested.
    int Depth2DTestEnable, Depth2DWriteEnable, Depth2DFunc, Depth2DBias;
    int DrawingSuppressed;
    int FillMode, CullMode;
    // One entry per texture stage; UserTextures has the same 16 stages, so the lengths have to
    // change together.
    int AddressU[16], AddressV[16], AddressW[16];
    int FogEnable, FogMode;
    uint32_t FogColor;
    float FogStart, FogEnd;
    int FogSpare;
    float Draw2DDepth;
    int DrawMode;
    int MaxAnisotropy;
    int DrawTargetHasAlpha;
    // Stored as int rather than BLEND_MODE, so a value outside the enum is possible and switches
    // over it need a default.
    int BlendMode;
    // Means something only together with BlendMode. For alpha blending 255 is full strength, which
    // the software text path uses to skip its work image.
    int BlendParam;
    int BlendGraph;
    int BlendGraphBorderPosition;
    int BlendGraphBorderRange;
    int BlendGraphSpare[3];
    int AlphaTestMode;
    int AlphaTestRef;
    int ShadowMaps[3];
    int ShadowMapCount;
    int ShadowMapPassFlags;
    // The software rasterizer keeps its own brightness in MemImgDrawState, and
    // DrawTextIntoSoftScreen changes and restores that one without touching this field.
    COLOR_BGRA8 DrawBright;
    int DrawScreen;
    // Entry i here pairs with entry i of SurfaceIndexes: the graph and the surface of that graph
    // bound to slot i. Update both together.
    int RenderTargets[RENDER_TARGET_SLOTS];
    int SurfaceIndexes[RENDER_TARGET_SLOTS];
    int DepthGraph;
    // Right and bottom are exclusive, so an area is empty when left >= right or top >= bottom. The
    // software rasterizer holds a second copy set by SetMemImgDrawArea, and code that narrows the
    // area has to keep the two equal.
    RECT DrawArea;
    // Float versions of the four edges. Assigning DrawArea does not update them; whoever needs
    // both has to write both.
    float DrawAreaLeftF, DrawAreaTopF, DrawAreaRightF, DrawAreaBottomF;
    int DrawTargetWidth, DrawTargetHeight;
    float ViewportScale;
    // Matrices and camera.
    MAT4_D World, View, Projection, ProjectionSource;
    // The matrices are kept in double and again in float, because the Hw calls take MAT4_F.
    // Results should be computed from the double set, so that rounding does not build up from call
    // to call.
    MAT4_F WorldF, ViewF, ProjectionF;
    MAT4_D AreaViewport, AreaViewportInverse;
    MAT4_F AreaViewportF, AreaViewportInverseF;
    MAT4_D CameraViewport;
    MAT4_F CameraViewportF;
    // These are products of the matrices above, so they are stale after any change to world, view,
    // projection or viewport until UpdateCombinedMatrices has run.
    MAT4_D WorldView, ViewProjectionViewport, All, AllInverse;
    MAT4_F AllF, AllInverseF;
    // The inverse has a flag of its own, apart from CombinedValid, so the costly inversion can be
    // tracked separately from the products.
    int AllInverseValid;
    VEC3_D FrustumCorners[8];
    // Six planes bound the view volume and the eight corners are where they meet; both have to
    // come from the same camera state.
    PLANE_D FrustumPlanes[6];
    int CombinedValid;
    int WorldApplied, ViewApplied, ProjectionApplied;
    int ProjectionMode;
    double FieldOfView, OrthoSize, Near, Far, AspectScale;
    MAT4_D TextureTransform;
    MAT4_F TextureTransformF;
    int TextureTransformStage, TextureTransformApplied;
    // Kept apart from the graph being drawn, so these handles can outlive their graphs: a deleted
    // graph may still be named here.
    int UserTextures[16];
    int UserVertexShader, UserPixelShader;
    int LightingOff;
    int MaterialChanged;
    MATERIAL_PARAMS Material;
    int DiffuseFromVertex, SpecularFromVertex;
    int LightCount;
    int LightsChanged;
    int ReapplyAllLights;
    int DefaultLight;
    // One byte per slot, so only indexes 0 to 255 exist. Test a device slot of -1 before using it
    // as an index.
    uint8_t LightSlotMap[256];
    int SettingsChanged;
};

// Fields outside Settings, such as screens, lights and load options, are not part of the group
// that ResetDrawState clears, so a new field's place decides whether it survives a reset.
struct DRAW_STATE {
    // System and screen group.
    int GraphicsInitialised;
    void (*GraphReloadCallback)(void);
    int Hardware;
    int SoftwareOnly;
    int HasBlendOperations;
    int RenderTargetCount;
    int ShadersAvailable;
    int PixelCentresAtHalf;
    int DeviceCaps[8];
    MEMIMG MainScreen;
    MEMIMG AuxScreen;
    // The text work images: entry 0 is for fonts without antialiasing and uses a transparent key
    // colour, entry 1 for antialiased fonts, whose pixels carry alpha. DrawTextIntoSoftScreen cuts
    // text at their size and draws nothing through an invalid one.
    MEMIMG FontScreens[2];
    // Can be null, in which case software text draws nothing. Change it through UseSoftDrawTarget,
    // since a direct assignment would leave the rasterizer on the old target.
    MEMIMG *SoftDrawTarget;
    MEMIMG *SoftBlendGraph;
    int ScreenWidth, ScreenHeight;
    int MainScreenWidth, MainScreenHeight;
    int ColorBits;
    int RefreshRate;
    int Doubling320x240;
    int FullScreenResolutionMode;
    int EffectiveResolutionMode;
    DISPLAY_MODE_ENTRY ChosenMode;
    RECT FitRect;
    int ClientOffsetX, ClientOffsetY;
    int NoVSync;
    int BackgroundRed, BackgroundGreen, BackgroundBlue;
    int PresentInProgress;
    int RefreshInProgress;  // a repaint of the front screen: presented without pacing
    int ModeChangeInProgress;
    int UseChosenDisplay;
    int DisplayIndex;
    int DisplayCount;
    // DisplayCount entries in a separate block, each with its own Modes list, so releasing the
    // table means releasing those lists first.
    DISPLAY_INFO *Displays;
    int ScreenImageLocked;
    GRAPH_CREATE_PARAMS CreateSettings;
    int LoadTransColorOff, LoadTransColorToAlpha, LoadTopLeftTransColor, LoadNoRestoreSource;
    unsigned VertexColourBufferBytes;
    void *VertexColourBuffer;
    int ModelWord;
    // Held apart from Settings.DrawArea, so the area the program asked for is still known after
    // the active one has been clipped.
    RECT RequestedDrawArea;
    int MaskUseRequest;
    int MaskActive;
    CAMERA_RECORD Camera;
    // Pointers, so a light record costs memory only once it is made. Check an entry before
    // following it.
    LIGHT_RECORD *Lights[LIGHT_MAX_COUNT];
    DRAW_SETTINGS Settings;
};

// One state object is shared by the whole engine. Code that changes it for a moment, as the
// software text path does, has to restore it on each way out.
extern DRAW_STATE CurrentDrawState;
// Despite the capitals this is a variable that can change at run time, not a macro or constant. It
// is a plain int meant to be compared with the GRAPHICS_API_KIND values.
extern int GRAPHICS_API;

// ---------------------------------------------------------------- draw state

int ResetDrawState();
int SaveDrawSettings(DRAW_SETTINGS_SNAPSHOT *out);
// Puts back only what the snapshot holds, so the snapshot must have been filled by
// SaveDrawSettings first.
int RestoreDrawSettings(const DRAW_SETTINGS_SNAPSHOT *in);
int SetDrawBlend(int mode, int param);
int SetDrawBrightRGB(int r, int g, int b);
int SetDrawAlphaTest(int compareMode, int reference);
int SetDrawSampleMode(int mode);
int SetFogEnable(int enable);
int Set2DDepthTestEnable(int enable);
int SetDrawAreaRect(int left, int top, int right, int bottom);
int SetTransparentColorRGB(unsigned r, unsigned g, unsigned b);
int GetCurrentDrawScreen();
// Narrows rect in place to the part inside bounds. With no overlap the result is empty, so callers
// such as WriteGlyphIntoMemImg test left >= right and top >= bottom before looping.
int ClipRect(RECT *rect, const RECT *bounds);
int GetUseHardwareRendering();
int GetWaitForVSync();
int HasGraphReloadCallback();
int FlushDrawBatches();
void WaitWhileInactiveIfNeeded();

// ---------------------------------------------------------------- graphics system

int SetUseHardwareRendering(int useHardware);
int SetWaitForVSync(int wait);
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
void StoreScreenSize(int width, int height);
int SetGraphReloadCallback(void (*callback)(void));
int GetMainScreenSize(int *width, int *height);
int GetScreenColorBits();
int QueryScreenMode(int *width, int *height, int *colorBits);
int IsFullScreen();
int InitGraphicsSystem();
int TerminateGraphicsSystem();
int CreateSoftwareScreens();
int ReleaseSoftwareScreens();
int ChangeScreenMode(int width, int height, int colorBits, int force, int refreshRate);
int RebuildGraphicsDevice();
int ReloadGraphicsResources();
int SetGraphDiscardOnRestore(int graph, int discard);
int SetGraphLostFlag(int graph, int *lostFlag);
int PresentFrame();
int FlipScreen();
int RefreshScreen();

// ---------------------------------------------------------------- hardware dispatch layer

int HwInitGraphicsDevice();
int HwInitDefaultDrawState();
int HwFinishDeviceSetup();
int HwIsDeviceValid();
int HwRebuildDevice(int changeMode, int width, int height, int colorBits, int refreshRate);
int HwReleaseDeviceResources();
int HwTerminateGraphicsDevice();
int HwCheckDeviceLost();
int HwPresentScreen();
int HwPrepareSubBackBuffer();
int HwSetDialogBoxMode(int enable);
int HwReleaseStagingPools();
int HwReleaseIdleStagingResources();
int HwCheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
                         int alphaKind, int *alphaNeedsConversion);
int HwCreateGraphTextures(GRAPH_SOURCE *source, int async);
int HwReleaseGraphTextures(GRAPH_SOURCE *source);
int HwTransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
                           const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int formatFlag,
                           int useTransColor, int flag, int async);
int HwFillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a, int async);
int HwFlushVertexBatch(int async);
int HwClearScreen(const RECT *rect);
// Each position is passed in both forms and intCoords says which pair counts. Fill the pair that
// matches the flag; the same pattern holds for the stretched and rotated calls.
int HwDrawGraphAt(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
                  int trans, int intCoords);
int HwDrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
                         float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans,
                         int intCoords);
int HwDrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
                       GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int turn,
                       int intCoords);
int HwDrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                     float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag);
int HwDrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph, GRAPH_RECORD *blend);
// The vertices are not const here, unlike in DrawVertexArray2D, so the call is free to alter them.
// Hand it a working copy, not the caller's own array.
int HwDrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
                        GRAPH_RECORD *graph, int trans);
int HwDrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour);
int HwDrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour);
int HwDrawCircleShape(int x, int y, int r, unsigned colour, int fill);
int HwDrawThickCircle(int x, int y, int r, unsigned colour, int thickness);
int HwReadScreenPixel(int x, int y);
int HwLockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int screen, GRAPH_RECORD *graph,
                     int surface, int option, int targetIndex);
// Belongs after a successful HwLockDrawScreen. The image that call handed out must not be used
// once this has run.
int HwUnlockDrawScreen();
int HwUpdateDrawColor();
int HwApplyDrawSampleMode(int mode);
int HwApplyDrawArea(int left, int top, int right, int bottom);
int HwSelectBlendGraph(GRAPH_RECORD *graph, int blendType, const int *params);
int HwSelectDrawScreen(int screen, int previousSurface, GRAPH_RECORD *graph,
                       GRAPH_RECORD *previous, void *shadowMap);
int HwBindRenderTarget(int slot, int graph, int surface);
int HwBindDrawTargetDepthBuffer();
int HwRefreshDrawTargetAlphaFlag();
int HwUpdateFrontScreenTimer(int screen);
int HwApplyFogEnable(int enable);
int HwApplyFogMode(int mode);
int HwApplyFogColor(unsigned colour);
int HwApplyFogRange(float start, float end);
// Takes the float matrix, so the double version in the draw settings has to be converted before
// this is called.
int HwApplyWorldMatrix(const MAT4_F *world);
int HwApplyViewMatrix(const MAT4_F *view);
int HwApplyProjectionMatrix(const MAT4_F *projection);
int HwApplyLightingEnable(int enable);
int HwApplyLightEnable(int slot, int enable);
int HwApplyLightParams(int slot, const LIGHT_PARAMS *params);
int HwApplyWorldMatrixDirect(const MAT4_F *world);
int HwApplyTextureTransform(int use, const MAT4_F *matrix, int stage);
int HwCheckDepthBufferGraph(int depthGraph, GRAPH_RECORD *graph);
int HwReapplyBlendState();
int HwRestoreFogEnable();
int HwGetShaderModelLevel();
int D3D11IsDeviceValid();
int HwCopyScreenRectToGraph(GRAPH_RECORD *dest, GRAPH_RECORD *source, int srcScreen,
                            int srcSurfaceIndex, int srcWidth, int srcHeight, int x1, int y1,
                            int x2, int y2, int destX, int destY);
int HwApplyMaskTarget();
int HwBeginMaskedDraw(const RECT *rect);
int HwUpdateMaskImage(const RECT *rect);
int HwEndMaskedDraw(const RECT *rect);
int HwCreateMaskSurfaces(int width, int height);
int HwReleaseMaskSurfaces();
int HwSetMaskSurfacesAside();
int HwCarryOverMaskSurfaces(int oldWidth, int oldHeight);
int HwCreateUserShader(int shader, int isVertexShader, const void *code, int size, int freeCode,
                       int async);
int HwReleaseUserShader(void *backendData);
int HwReleaseBufferObject(void *backendData);
int HwReleaseShaderConstantBuffer(void *backendData);
int HwReleaseShadowMap(void *backendData);
// The length is in bytes, whereas WriteVertexBufferData takes a count of elements: 10 vertices of
// 32 bytes are 320 here.
int HwWriteVertexBufferData(void *backendData, int start, const void *src, int bytes);
int HwWriteIndexBufferData(void *backendData, int start, const void *src, int bytes);
int HwApplyShadowMapParams();
int HwApplyShadowMapMatrices();
int HwUpdateLightingConstants();
int HwCopyMovieFrameToGraph(MOVIE_RECORD *movie, GRAPH_RECORD *graph);

// Windows-layer helpers of the dispatch layer and the present.
int WinCreateDirectDraw();
int WinReleaseDirectDraw();
void *WinGetDirectDraw();
int WinMeasureVSyncPeriod();
void WinWaitVSync();
// 1 when WinWaitVSync paces by the timer: the platform's vertical-blank wait returns at once.
int WinIsVSyncWaitTimed();
int WinSetupDisplayInfo();
int WinFreeDisplayInfo();
// The display table's entry of the display in use (the table is built on first use), or null.
DISPLAY_INFO *GetDisplayInUse();
int GetDisplayModeCount(int display);
DISPLAY_MODE_ENTRY *GetDisplayModeEntry(DISPLAY_MODE_ENTRY *out, int mode, int display);
int ChooseFullScreenMode();
int ComputeFullScreenFitRect();
int WinChangeDisplayMode();
int ConvertClientToScreenPoint(int x, int y, int *outX, int *outY);
int LockDrawScreenImage(const RECT *rect, IMAGE_BUFFER *out, int screen, int surface, int option,
                        int targetIndex);
// Pairs with LockDrawScreenImage; each lock needs its unlock on error paths too.
int UnlockDrawScreenImage();
int GetAllowGdiDrawing();
int SetAllowGdiDrawing(int allow);
// The front-screen timer (id 0x7fff, 32 ms, on the main window) and the count of the presents it
// has made, which the tests read.
int WinStartFrontScreenTimer();
void WinRestartFrontScreenTimerAfterFlip();
int WinGetFrontScreenTimerPresentCount();
// Frame pacing: the refresh rate the software present paces to when the platform's
// vertical-blank wait does not block (0 = the measured or default 60 Hz).
int GetPresentPacingRate();
int WinPresentSoftwareScreen();

// ---------------------------------------------------------------- draw screens

int SelectDrawScreen(int screen);
// The software path's draw target and blend graph, kept in step with the rasterizer.
void UseSoftDrawTarget(MEMIMG *target);
// DrawTextIntoSoftScreen hands the current blend graph to its blit, so a blend graph left selected
// also affects text drawn through a work image.
void UseSoftBlendGraph(MEMIMG *blendGraph);
int BindRenderTarget(int slot, int graph, int surface);
int QueryGraphSize(int handle, int *width, int *height);
int QueryGraphTextureSize(int handle, int *width, int *height);
int ReadScreenPixel(int x, int y);
int CaptureScreenToGraph(int x1, int y1, int x2, int y2, int graph);
int SelectBlendGraph(int graph, int blendType, const int *params);
int SelectBlendGraphWipe(int graph, int borderPosition, int borderRange);
// The blend type's parameters follow it: one for type 0, two for type 1, none for type 2;
// other types are refused.
int SelectBlendGraphTyped(int graph, unsigned blendType, ...);
int ApplyDrawTargetDepthBuffer();

// ---------------------------------------------------------------- camera

int SetWorldMatrixD(const MAT4_D *m);
int SetWorldMatrixF(const MAT4_F *m);
int SetViewMatrixD(const MAT4_D *m);
int SetViewMatrixF(const MAT4_F *m);
// A world matrix straight to the device (model drawing); the draw state keeps its own.
int SetWorldMatrixDirect(const MAT4_F *m);
int SetTextureCoordTransform(int use, const MAT4_F *m, int stage);
int SetProjectionMatrixD(const MAT4_D *m);
int SetViewportMatrixD(const MAT4_D *m);
int SetUserProjectionMatrix(const MAT4_D *m);
int RebuildProjectionMatrix();
int SetCameraLookAtD(VEC3_D position, VEC3_D target, VEC3_D up);
int SetCameraLookAtF(VEC3_F position, VEC3_F target, VEC3_F up);
int SetCameraViewportCentreD(double x, double y);
int UpdateCameraAngles();
int UpdateCombinedMatrices();
VEC3_D ProjectToScreenD(VEC3_D position);
VEC3_D UnprojectFromScreenD(VEC3_D screen);
// The array parameter is really a pointer, so the compiler does not check its length: the caller
// must supply all eight corners.
int IsBoxOutsideViewFrustum(const VEC3_F corners[8]);
int ResetCameraForDrawTarget(int width, int height);

// ---------------------------------------------------------------- lights

int CreateDirectionalLight(VEC3_F direction);
int DeleteLight(int light);
int DeleteAllLightsExceptDefault();
int SetLightingEnable(int enable);
int ApplyLightsToDevice();

// ---------------------------------------------------------------- shaders, buffers, shadow maps

void InitShaderRecord(HANDLE_HEADER *header);
int DeleteShaderRecord(HANDLE_HEADER *header);
void InitBufferRecord(HANDLE_HEADER *header);
int DeleteBufferRecord(HANDLE_HEADER *header);
void InitConstantBufferRecord(HANDLE_HEADER *header);
int DeleteConstantBufferRecord(HANDLE_HEADER *header);
void InitShadowMapRecord(HANDLE_HEADER *header);
int DeleteShadowMapRecord(HANDLE_HEADER *header);
SHADER_RECORD *GetShaderRecord(int shader, int allowPending);
SHADOW_MAP_RECORD *GetShadowMapRecord(int shadowMap, int allowPending);
// A declaration is enough because the job is passed by pointer only; this header needs no
// knowledge of its layout.
struct ASYNC_LOAD_JOB;
int CreateShaderHandle(int isVertexShader, const void *code, int size, int freeCode, int async,
                       ASYNC_LOAD_JOB *job);
int LoadPixelShaderFromMemory(const void *code, int size);
int SetUserVertexShader(int shader);
int SetUserPixelShader(int shader);
int SetUserShaderTexture(int stage, int handle);
int WriteVertexBufferData(int start, const void *src, int count, int vertexBuffer);
int WriteIndexBufferData(int start, const void *src, int count, int indexBuffer);
int SetShadowMapLightDirection(int shadowMap, VEC3_F direction);

// ---------------------------------------------------------------- graph handles

void InitGraphRecord(HANDLE_HEADER *record);
int DeleteGraphRecord(HANDLE_HEADER *record);
GRAPH_RECORD *GetGraphRecord(int graph, int asyncThread);
int IsGraphReady(int graph);
int IsGraphMultiSample(int graph);
int CheckBlendGraphSize(const GRAPH_RECORD *drawn);
int CreateDerivedGraphEx(int useFloat, int x, float xF, int y, float yF, int w, float wF, int h,
                         float hF, int srcGraph, int asyncThread);
int SetupDerivedGraph(int newGraph, int useFloat, int x, float xF, int y, float yF, int w,
                      float wF, int h, float hF, int srcGraph, int asyncThread);
int BuildGraphDrawTiles(int graph, int useFloat, int asyncThread);
int DeleteDiscardOnRestoreGraphs();
int CreateDerivedGraph(int x, int y, int w, int h, int srcGraph);
int IsGraphKeptAtEnd(void *record);
// The live graph handle at a record index, or -1; walks the graphs in index order.
int GetGraphHandleAtIndex(int index);

// ---------------------------------------------------------------- graph sources

void InitGraphCreateParams(GRAPH_CREATE_PARAMS *out);
void InitGraphCreateParamsFixed(GRAPH_CREATE_PARAMS *out, int colorBits, int alphaChannel,
                                int alphaTest);
int BuildTextureFormatRequest(TEXTURE_FORMAT_REQUEST *out, const GRAPH_CREATE_PARAMS *params,
                              int width, int height, int alphaChannel, int palette,
                              int paletteBits, int compressionKind, int mipLevels);
// The pieces are stored as signed 16-bit numbers, so none can exceed 32767. The output array has
// to hold as many pieces as the length can be cut into.
int SplitTextureLength(int length, int16_t *segmentsOut, int allowSingle, int forcePowerOfTwo,
                       int maxSize);
int CreateGraphSource(const GRAPH_CREATE_PARAMS *params, int graph, int width, int height,
                      int reserved, int alphaChannel, int palette, int paletteBits,
                      int compressionKind, int mipLevels, int asyncThread);
void InitDrawableGraphCreateParams(GRAPH_CREATE_PARAMS *out, int colorBits, int alphaChannel);
int CreateBlankGraph(const GRAPH_CREATE_PARAMS *params, int width, int height, int reserved,
                     int palette, int paletteBits, int queueAsync, int asyncThread);
int GetTextureFormatIndex(const TEXTURE_FORMAT_REQUEST *request);
// The colour format of a texture format index; null for an index above 46.
const COLOR_FORMAT *GetTextureFormatColorData(int index);
// The colour format a graph with these properties gets (16- or 32-bit colour).
const COLOR_FORMAT *GetGraphFormatColorData(int alphaChannel, int alphaTest, int is32Bit,
                                            int drawable);
int ArePixelCentersAtHalf();
int QueryTransparentColor(int *r, int *g, int *b);
int CreateGraphSourceForImage(GRAPH_CREATE_PARAMS *params, int graph, const IMAGE_BUFFER *image,
                              const IMAGE_BUFFER *alpha, int reserved, int asyncThread);
// Device limits the tiling reads; the backends fill them when they create the device.
struct TEXTURE_DEVICE_CAPS {
    // The tiling depends on these limits, so they have to be filled in before graph sources are
    // made; sources tiled under one device's limits may not suit another.
    int MaxTextureSize;
    int PowerOfTwoOnly;
    int NonPowerOfTwoConditional;
    int SquareOnly;
    int Palette4Bit;
};
extern TEXTURE_DEVICE_CAPS TextureDeviceCaps;

// ---------------------------------------------------------------- image transfers

int TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
                         const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int isBlendGraph,
                         int useTransColor, int sourceCoords, int asyncThread);
int TransferWholeImageToGraph(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int x, int y,
                              int graph, int useTransColor, int asyncThread);
int SetupGraphFromImages(GRAPH_CREATE_PARAMS *params, int reuse, int graph, IMAGE_BUFFER *image,
                         IMAGE_BUFFER *alpha, int reserved, int asyncThread);
int CreateDivGraphFromGraphImage(GRAPH_CREATE_PARAMS *params, int reuse, int baseGraph,
                                 IMAGE_BUFFER *image, IMAGE_BUFFER *alpha, int count, int xNum,
                                 int yNum, int useFloat, int cellWidth, float cellWidthF,
                                 int cellHeight, float cellHeightF, int *graphs, int reserved,
                                 int mirror, int asyncThread);
int FillGraph(int graph, int r, int g, int b, int a, int asyncThread);
int TransferImageRectToGraph(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha,
                             const RECT *srcRect, int destX, int destY, int graph,
                             int useTransColor, int asyncThread);
int TransferImageToDividedGraphs(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int count,
                                 int xNum, int cellWidth, float cellWidthF, int cellHeight,
                                 float cellHeightF, const int *graphs, int mirror,
                                 int useTransColor, int asyncThread);
int CreateGraphFromImages(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int reserved,
                          int asyncThread);
int CopyDrawScreenToGraph(int srcScreen, int srcSurfaceIndex, int x1, int y1, int x2, int y2,
                          int destX, int destY, int destGraph);
// The part of a transfer rectangle (x, y, width, height) that one tile holds: outTexture in the
// tile's texture, outImage in the image (offset by imageOrigin); -1 when they do not overlap.
int ClipRectToDrawTile(const GRAPH_DRAW_TILE *tile, const POINT *imageOrigin, int width,
                       int height, int x, int y, RECT *outTexture, RECT *outImage);
int ClipRectToTextureTile(const GRAPH_TEXTURE_TILE *tile, const POINT *imageOrigin, int width,
                          int height, int x, int y, RECT *outTexture, RECT *outImage);
// Calls copy(tile, inTile, inSource) for each draw tile of the graph that the rectangle from,
// placed at (destX, destY) in the graph, covers: inTile in the tile's texture, inSource in from's
// space. Stops at the first nonzero answer and gives it back; 0 when every piece answered 0.
template <typename COPY_PIECE>
int ForEachCoveredDrawTile(const GRAPH_RECORD *graph, const RECT &from, int destX, int destY,
                           COPY_PIECE copy) {
    // The top left corner of the source is what lets ClipRectToDrawTile express inSource in from's
    // own coordinates instead of starting at 0.
    const POINT origin = {from.left, from.top};
    // Requires a hardware-path record, because DrawTileCount shares its storage with SoftView.
    for (int i = 0; i < graph->DrawTileCount; ++i) {
        const GRAPH_DRAW_TILE &tile = graph->DrawTiles[i];
        RECT inTile, inSource;
        // A nonzero answer means this tile is not touched, which is not an error. A rectangle from
        // (10, 20) to (110, 70) is 100 by 50; placed at (0, 0) on tiles 64 wide it reaches copy as
        // pieces 64 and 36 wide.
        if (ClipRectToDrawTile(&tile, &origin, from.right - from.left, from.bottom - from.top,
                               destX, destY, &inTile, &inSource) != 0)
            continue;
        int result = copy(tile, inTile, inSource);
        // Pieces copied before the failure stay in the graph, so a nonzero result can mean a
        // partly updated picture.
        if (result != 0) return result;
    }
    // Also the answer when no tile was covered, so 0 does not prove that copy was called.
    return 0;
}
// A GDI bitmap described as an image over its own bits, in the given colour format.
int DescribeBitmapAsImage(const COLOR_FORMAT *format, HBITMAP bitmap, IMAGE_BUFFER *out);
int WriteBitmapToGraph(const COLOR_FORMAT *format, HBITMAP colourBitmap, HBITMAP alphaBitmap,
                       int fromBitmaps, const IMAGE_BUFFER *colourImage,
                       const IMAGE_BUFFER *alphaImage, int x, int y, int graph);

// ---------------------------------------------------------------- loading

int LoadGraphFile(const char *path, int flag);
// graphsOut has to hold count handles, one for each cell.
int LoadGraphFileDivided(const char *path, int count, int xCount, int yCount, int cellWidth,
                         int cellHeight, int *graphsOut, int flag);
int LoadGraphFileConverted(const char *path, int reserved, int mirror, int movieHint);
int LoadDividedGraphFileConverted(const char *path, int count, int xCount, int yCount,
                                  int cellWidth, int cellHeight, int *graphs, int reserved,
                                  int mirror);
int LoadGraphFileWide(const wchar_t *path, int reserved, int mirror, int movieHint);
int LoadDividedGraphFileWide(const wchar_t *path, int count, int xCount, int yCount, int useFloat,
                             int cellWidth, float cellWidthF, int cellHeight, float cellHeightF,
                             int *graphs, int reserved, int mirror);
int LoadDividedGraphFromMemory(const void *fileImage, int size, int allNum, int xNum, int yNum,
                               int cellWidth, int cellHeight, int *handles, int reserved,
                               int mirror, const void *alphaFileImage, int alphaSize);
void InitGraphLoadParams(GRAPH_LOAD_PARAMS *out);
// Settings-taking forms; reuse 1 loads into the existing graph (or divided set) and answers 0.
int CreateGraphFromImagesWithSettings(const GRAPH_LOAD_PARAMS *params, int reuse, int graph,
                                      IMAGE_BUFFER *image, IMAGE_BUFFER *alpha, int reserved,
                                      int mirror, int queue, int asyncThread);
int LoadGraphFromMemoryWithSettings(const GRAPH_LOAD_PARAMS *params, int reuse, int graph,
                                    const void *fileImage, int size, const void *alphaFileImage,
                                    int alphaSize, int reserved, int mirror, int queue);
int LoadDividedGraphRequest(const GRAPH_LOAD_PARAMS *params, int reuse, const void *fileImage,
                            int size, int count, int xCount, int yCount, int useFloat,
                            int cellWidth, float cellWidthF, int cellHeight, float cellHeightF,
                            int *graphs, int reserved, int mirror, const void *alphaFileImage,
                            int alphaSize, int queue, int asyncThread);
int LoadDividedGraphFileRequest(const GRAPH_LOAD_PARAMS *params, int reuse, const wchar_t *path,
                                int count, int xCount, int yCount, int useFloat, int cellWidth,
                                float cellWidthF, int cellHeight, float cellHeightF, int *graphs,
                                int reserved, int mirror, int queue, int asyncThread);
int GetPlaceholderGraph();
// The frame callback of movie graphs.
int MovieFrameToGraph(MOVIE_RECORD *movie, int graph);

// ---------------------------------------------------------------- restore after device loss

int SetGraphRestoreSource(const int *noRestore, int graph, const wchar_t *fileName,
                          const COLOR_FORMAT *bitmapFormat, HBITMAP bitmap, HBITMAP alphaBitmap,
                          const void *fileImage, int fileImageSize, const void *alphaFileImage,
                          int alphaFileImageSize, const IMAGE_BUFFER *image,
                          const IMAGE_BUFFER *alphaImage, int mirror, int premultiply,
                          int shareFromGraph, int asyncThread);
int ShareGraphRestoreSource(int graph, const wchar_t *fileName, int mirror, int premultiply,
                            int shareFromGraph, int asyncThread);
int ReloadAllGraphs();

// ---------------------------------------------------------------- 2D draw calls

int DrawGraphAt(int x, int y, int graph, int trans);
int DrawGraphAtF(float x, float y, int graph, int trans);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans);
int DrawGraphMirrored(int x, int y, int graph, int trans);
int DrawGraphMirroredF(float x, float y, int graph, int trans);
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int turn);
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                   float y4, int graph, int trans);
int DrawGraphQuadFEx(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                     float y4, int graph, int trans, int flag);
int DrawGraphRegion(int x, int y, int srcX, int srcY, int w, int h, int graph, int trans,
                    int turn);
int DrawGraphRegionF(float x, float y, int srcX, int srcY, int w, int h, int graph, int trans,
                     int turn);
int DrawGraphRegionStretchedF(float x1, float y1, float x2, float y2, int srcX, int srcY, int w,
                              int h, int graph, int trans);
int DrawGraphQuads(const QUAD_DRAW_PARAMS *quads);
int DrawVertexArray2D(const SCREEN_VERTEX_TEX *v, int count, int primitiveType, int graph,
                      int trans);
int DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour);
int DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour);
int DrawRectangle(int x1, int y1, int x2, int y2, unsigned colour, int fill);
int DrawCircleShape(int x, int y, int r, unsigned colour, int fill, int thickness);
int ClearScreen(const RECT *rect);
// Takes the same rectangle as EndSubtractEmulation. The two calls bracket a draw, so a return
// between them must still reach the end call.
int BeginSubtractEmulation(const RECT *rect);
int EndSubtractEmulation(const RECT *rect);

// ---------------------------------------------------------------- image filters
// The filter types and their arguments, the blend filters and the kernels: RvGraphicsFilter.h.

int ApplyGraphFilter(int graph, int type, ...);
// The compiler cannot check the arguments after type: their number and types must match the
// filter. A float is passed as double and small integers as int, so the reading side has to fetch
// them that way.
int ApplyGraphFilterToGraph(int srcGraph, int destGraph, int type, ...);
int ApplyGraphFilterRectToGraph(int srcGraph, int destGraph, int left, int top, int right,
                                int bottom, int destX, int destY, int type, ...);

void ComputeFullBrightnessRgb(int r, int g, int b, uint8_t *outR, uint8_t *outG, uint8_t *outB);

}  // namespace Ruvio
