// Graphics system: settings made before start-up, start and end, screen-mode change, device
// rebuild and the core of every screen flip.
#include "RvGraphics.h"

#include "RvFont.h"

#include "RvLog.h"
#include "RvMask.h"
#include "RvMemImgBridge.h"
#include "RvMemory.h"
#include "RvModel.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <cstring>

namespace Ruvio {

// Starts and ends the graphics system, moves it between screen modes and presents frames, with
// CurrentDrawState as the shared store for the mode, the software screens and the progress flags.
// Before the engine is initialised the settings are only stored; InitGraphicsSystem reads them
// later, starts the device and then sets up the modules that draw. On a running engine a mode
// change tears everything down, stores the new mode and starts again, trying fall-back modes if
// the device refuses. Flips and refreshes both end in PresentFrame, which works only between start
// and end.
int GRAPHICS_API = GRAPHICS_API_NONE;

namespace {

struct GRAPHICS_HANDLE_KIND {
    int Kind;
    int RecordSize;
    int MaxCount;
    HANDLE_INIT_CALLBACK Init;
    HANDLE_DELETE_CALLBACK Delete;
    const wchar_t *Name;
};

// Vertex and index buffers share one pair of callbacks, so InitBufferRecord and DeleteBufferRecord
// have to suit both record types. A kind added here also needs an entry in KindsToTerminate, or
// its table outlives the graphics system.
const GRAPHICS_HANDLE_KIND GraphicsHandleKinds[] = {
    {HANDLE_KIND_GRAPH, (int)sizeof(GRAPH_RECORD), GRAPH_MAX_COUNT, InitGraphRecord,
     DeleteGraphRecord, L"Graph"},
    {HANDLE_KIND_SHADER, (int)sizeof(SHADER_RECORD), 4096, InitShaderRecord, DeleteShaderRecord,
     L"Shader"},
    {HANDLE_KIND_SHADER_CONSTANT_BUFFER, (int)sizeof(SHADER_CONSTANT_BUFFER_RECORD), 8192,
     InitConstantBufferRecord, DeleteConstantBufferRecord, L"ShaderConstantBuffer"},
    {HANDLE_KIND_VERTEX_BUFFER, (int)sizeof(VERTEX_BUFFER_RECORD), 16384, InitBufferRecord,
     DeleteBufferRecord, L"VertexBuffer"},
    {HANDLE_KIND_INDEX_BUFFER, (int)sizeof(INDEX_BUFFER_RECORD), 16384, InitBufferRecord,
     DeleteBufferRecord, L"IndexBuffer"},
    {HANDLE_KIND_SHADOW_MAP, (int)sizeof(SHADOW_MAP_RECORD), 8192, InitShadowMapRecord,
     DeleteShadowMapRecord, L"ShadowMap"},
};

// Deletion order at graphics end, after the graphs.
const int KindsToTerminate[] = {HANDLE_KIND_SHADOW_MAP, HANDLE_KIND_VERTEX_BUFFER,
                                HANDLE_KIND_INDEX_BUFFER, HANDLE_KIND_SHADER,
                                HANDLE_KIND_SHADER_CONSTANT_BUFFER, HANDLE_KIND_GRAPH};

// Runs on each real start, so after a refused mode the tables ended by TerminateGraphicsSystem are
// registered afresh for the next attempt.
void RegisterGraphicsHandleKinds() {
    for (const GRAPHICS_HANDLE_KIND &k : GraphicsHandleKinds) {
        InitHandleKind(k.Kind, k.RecordSize, k.MaxCount, k.Init, k.Delete, k.Name);
    }
}

int ScreenFormatIndex() { return CurrentDrawState.ColorBits == 16 ? 0 : 1; }

// Packs the colour for the image's own pixel format, so the result may be used to fill that image
// but not one of another format.
uint32_t BackgroundPixel(const MEMIMG *img) {
    return PackColorFormatPixel(img->Store->Format, CurrentDrawState.BackgroundRed,
                                CurrentDrawState.BackgroundGreen, CurrentDrawState.BackgroundBlue, 0);
}

// Only writes state and touches no device. A mode stored here takes effect at the next
// InitGraphicsSystem.
void StoreModeSettings(int width, int height, int colorBits, int refreshRate) {
    StoreScreenSize(width, height);
    CurrentDrawState.RefreshRate = refreshRate;
    CurrentDrawState.ColorBits = colorBits;
    SetMemImgScreen32Bit(colorBits == 32 ? 1 : 0);
}

// A mode that fails stays stored; the next attempt simply overwrites it.
int TryInitWithMode(int width, int height, int colorBits, int refreshRate) {
    StoreModeSettings(width, height, colorBits, refreshRate);
    return InitGraphicsSystem();
}

// A refused 320 x 240 screen: a 640 x 480 screen, which during start-up shows the 320 x 240
// screen doubled. A doubling that does not start is switched off again.
int TryDoubledScreen(int colorBits, int refreshRate) {
    StoreModeSettings(640, 480, colorBits, refreshRate);
    int doubling = GetEngineState()->starting;
    if (doubling) {
        // While this flag is set, SetScreenMode replaces any requested size with 320 x 240. That
        // is why a failed start has to clear it: later requests would otherwise stay pinned to
        // that size.
        CurrentDrawState.Doubling320x240 = 1;
        SetScreenMode(320, 240, colorBits, refreshRate);
    }
    if (InitGraphicsSystem() == 0) return 0;
    if (doubling) CurrentDrawState.Doubling320x240 = 0;
    return -1;
}

// The fall-backs after a refused mode, in their fixed order; the last failure is fatal.
void InitGraphicsWithFallbacks(int width, int height, int colorBits, int refreshRate,
                               int oldWidth, int oldHeight, int oldBits, int oldRate) {
    // The first attempt uses the mode the caller has already stored. For example, a refused 1024 x
    // 768 at 32 bits coming from 800 x 600 at 16 bits tries 1024 x 768, then 800 x 600 at 16 bits,
    // then 640 x 480 at 16 bits and at last at 32 bits. Each failed attempt has cleaned up after
    // itself, so the next one starts from nothing.
    if (InitGraphicsSystem() == 0) return;
    if (width == 320 && height == 240 && TryDoubledScreen(colorBits, refreshRate) == 0) return;
    if (TryInitWithMode(oldWidth, oldHeight, oldBits, oldRate) == 0) return;
    if (TryInitWithMode(640, 480, 16, 0) == 0) return;
    if (TryInitWithMode(640, 480, 32, 0) == 0) return;
    ExitWithErrorUtf16(L"予期せぬ画面モード変更不能現象が起きました2\n");
}

void ReloadAllGraphsCallback() { ReloadAllGraphs(); }

}  // namespace

// Accepted only before the engine is initialised, because the device start reads the state once it
// runs. The value is kept inverted: a nonzero argument clears SoftwareOnly.
int SetUseHardwareRendering(int useHardware) {
    if (IsEngineInitialised()) return -1;
    CurrentDrawState.SoftwareOnly = useHardware ? 0 : 1;
    return 0;
}

int SetWaitForVSync(int wait) {
    if (IsEngineInitialised()) return -1;
    CurrentDrawState.NoVSync = wait ? 0 : 1;
    return 0;
}

// Keeps the size twice: as given, and with each zero side replaced by its default. A size of 0 x 0
// leaves ScreenWidth at 0, which InitGraphicsSystem later recognises as unset, while the
// projection already gets 640 x 480.
void StoreScreenSize(int width, int height) {
    CurrentDrawState.ScreenWidth = width;
    CurrentDrawState.ScreenHeight = height;
    CurrentDrawState.MainScreenWidth = width == 0 ? 640 : width;
    CurrentDrawState.MainScreenHeight = height == 0 ? 480 : height;
    SetProjectionScreenSize(CurrentDrawState.MainScreenWidth, CurrentDrawState.MainScreenHeight);
}

// Returns 0 when the requested mode is stored or in force, -2 when the change ended in the 640 x
// 480 fall-back, and -1 for a bad argument or any other outcome.
int SetScreenMode(int width, int height, int colorBits, int refreshRate) {
    if (CurrentDrawState.Doubling320x240) {
        width = 320;
        height = 240;
    } else if (width <= 0 || height <= 0) {
        return -1;
    }
    if (colorBits == 0) colorBits = 16;
    if (colorBits != 8 && colorBits != 16 && colorBits != 32) return -1;
    if (!IsEngineInitialised()) {
        StoreModeSettings(width, height, colorBits, refreshRate);
        return 0;
    }
    int oldWidth = CurrentDrawState.ScreenWidth, oldHeight = CurrentDrawState.ScreenHeight;
    int oldBits = CurrentDrawState.ColorBits, oldRate = CurrentDrawState.RefreshRate;
    // The return value says nothing about which mode was reached, since a fall-back also yields 0.
    // The outcome is therefore read back from CurrentDrawState.
    ChangeScreenMode(width, height, colorBits, 0, refreshRate);
    int sizeMatches = CurrentDrawState.ScreenWidth == width && CurrentDrawState.ScreenHeight == height;
    int restMatches = CurrentDrawState.ColorBits == colorBits && CurrentDrawState.RefreshRate == refreshRate;
    // In full screen a matching size is enough; in a window the colour depth and refresh rate must
    // match too.
    if (sizeMatches && (IsFullScreen() || restMatches)) return 0;
    int changed = CurrentDrawState.ScreenWidth != oldWidth || CurrentDrawState.ScreenHeight != oldHeight ||
                  CurrentDrawState.ColorBits != oldBits || CurrentDrawState.RefreshRate != oldRate;
    int isFallback = CurrentDrawState.ScreenWidth == 640 && CurrentDrawState.ScreenHeight == 480 &&
                     (IsFullScreen() || (CurrentDrawState.ColorBits == 16 && CurrentDrawState.RefreshRate == 0));
    // Coming from 800 x 600, a request for 1024 x 768 that ends in a full-screen 640 x 480 gives
    // -2. If the old 800 x 600 mode came back instead, nothing changed and the result is -1.
    return changed && isFallback ? -2 : -1;
}

// Null brings back the default reload, so the slot is never null after this call.
int SetGraphReloadCallback(void (*callback)(void)) {
    CurrentDrawState.GraphReloadCallback = callback != nullptr ? callback : ReloadAllGraphsCallback;
    return 0;
}

// Either pointer may be null. The defaults make the answer usable even before a mode has been
// stored.
int GetMainScreenSize(int *width, int *height) {
    if (width) *width = CurrentDrawState.MainScreenWidth == 0 ? 640 : CurrentDrawState.MainScreenWidth;
    if (height) *height = CurrentDrawState.MainScreenHeight == 0 ? 480 : CurrentDrawState.MainScreenHeight;
    return 0;
}

int GetScreenColorBits() { return CurrentDrawState.ColorBits == 0 ? 16 : CurrentDrawState.ColorBits; }

// Unlike GetMainScreenSize, this hands out the stored size as it is, which can be 0 before a mode
// is set; only the colour depth gets a default.
int QueryScreenMode(int *width, int *height, int *colorBits) {
    if (width) *width = CurrentDrawState.ScreenWidth;
    if (height) *height = CurrentDrawState.ScreenHeight;
    if (colorBits) *colorBits = GetScreenColorBits();
    return 0;
}

int IsFullScreen() { return WinIsWindowed() ? 0 : 1; }

int CreateSoftwareScreens() {
    int w = CurrentDrawState.ScreenWidth, h = CurrentDrawState.ScreenHeight;
    int wide = CurrentDrawState.ColorBits != 16 ? 1 : 0;
    if (CreateScreenMemImg(&CurrentDrawState.MainScreen, w, h, wide) != 0)
        return ExitWithErrorUtf16(L"仮画面用の MEMIMG の作成に失敗しました\n");
    if (CreateScreenMemImg(&CurrentDrawState.AuxScreen, w, h, wide) != 0)
        return ExitWithErrorUtf16(L"補助用の MEMIMG の作成に失敗しました\n");
    std::memset(CurrentDrawState.FontScreens, 0, sizeof(CurrentDrawState.FontScreens));
    CreateMemImg(&CurrentDrawState.FontScreens[0], w, h, -1, 0, ScreenFormatIndex(), 0, 0, 0, nullptr);
    CreateMemImg(&CurrentDrawState.FontScreens[1], w, h, -1, 0, ScreenFormatIndex(), 0, 1, 0, nullptr);
    // The main screen is filled with the background colour before it becomes the draw target, so
    // drawing starts on defined pixels.
    FillMemImgRect(&CurrentDrawState.MainScreen, nullptr, BackgroundPixel(&CurrentDrawState.MainScreen));
    UseSoftDrawTarget(&CurrentDrawState.MainScreen);
    return 0;
}

int ReleaseSoftwareScreens() {
    ReleaseMemImg(&CurrentDrawState.MainScreen);
    ReleaseMemImg(&CurrentDrawState.AuxScreen);
    ReleaseMemImg(&CurrentDrawState.FontScreens[0]);
    ReleaseMemImg(&CurrentDrawState.FontScreens[1]);
    // The soft renderer must let go of the target and blend images, since the memory behind the
    // screens has just been released.
    UseSoftDrawTarget(nullptr);
    UseSoftBlendGraph(nullptr);
    return 0;
}

int InitGraphicsSystem() {
    if (CurrentDrawState.GraphicsInitialised) return 0;
    // One missing side replaces both: 0 x 600 becomes 640 x 480, not 640 x 600.
    if (CurrentDrawState.ScreenWidth == 0 || CurrentDrawState.ScreenHeight == 0) StoreScreenSize(640, 480);
    if (CurrentDrawState.ColorBits == 0) {
        CurrentDrawState.ColorBits = 16;
        SetMemImgScreen32Bit(0);
    }
    RegisterGraphicsHandleKinds();
    if (HwInitGraphicsDevice() != 0) {
        // GraphicsInitialised is still 0 here, so the teardown skips the modules and objects that
        // were never set up and ends only the font module, the device, the work buffers and the
        // handle tables.
        TerminateGraphicsSystem();
        return -1;
    }
    // Set before the remaining steps, so that a failure in HwFinishDeviceSetup gets the full
    // teardown.
    CurrentDrawState.GraphicsInitialised = 1;
    if (CurrentDrawState.Hardware) HwInitDefaultDrawState();
    else CreateSoftwareScreens();
    ResetDrawState();
    InitMemImgTables();
    InitMaskModule();
    InitFontModule();
    if (HwFinishDeviceSetup() != 0) {
        TerminateGraphicsSystem();
        return -1;
    }
    return 0;
}

// Works from a complete or a half-finished start. Objects are deleted while the device still
// exists, then the device goes, and the handle tables follow last because the deletions above need
// them.
int TerminateGraphicsSystem() {
    TerminateFontModule();
    if (CurrentDrawState.GraphicsInitialised) {
        TerminateMaskModule();
        DeleteAllModels();
        DeleteAllModelBases();
        DeleteAllHandlesOfKind(HANDLE_KIND_GRAPH, IsGraphKeptAtEnd);
        DeleteAllHandlesOfKind(HANDLE_KIND_SHADOW_MAP, nullptr);
        HwReleaseStagingPools();
        DeleteAllHandlesOfKind(HANDLE_KIND_VERTEX_BUFFER, nullptr);
        DeleteAllHandlesOfKind(HANDLE_KIND_INDEX_BUFFER, nullptr);
        DeleteAllHandlesOfKind(HANDLE_KIND_SHADER_CONSTANT_BUFFER, nullptr);
        DeleteAllHandlesOfKind(HANDLE_KIND_SHADER, nullptr);
        DeleteAllLightsExceptDefault();
        DeleteLight(CurrentDrawState.Settings.DefaultLight);
        // The handle is dead now; -1 keeps a later teardown from deleting it a second time.
        CurrentDrawState.Settings.DefaultLight = -1;
        ReleaseSoftwareScreens();
    }
    // The device goes on every path, so that a failed start leaves nothing behind.
    HwTerminateGraphicsDevice();
    FreeTracked(CurrentDrawState.VertexColourBuffer);
    // Pointer and byte count are cleared together, so the next start cannot mistake the freed
    // buffer for one that is large enough.
    CurrentDrawState.VertexColourBuffer = nullptr;
    CurrentDrawState.VertexColourBufferBytes = 0;
    for (int kind : KindsToTerminate) TerminateHandleKind(kind);
    FreeDrawWorkBuffers();
    CurrentDrawState.GraphicsInitialised = 0;
    return 0;
}

// An argument of -1 keeps the current value. An unchanged mode returns early unless force is set,
// which restarts graphics in the same mode. Each way out has to clear ModeChangeInProgress.
int ChangeScreenMode(int width, int height, int colorBits, int force, int refreshRate) {
    CurrentDrawState.ModeChangeInProgress = 1;
    // Queued drawing belongs to the current device and has to go out before that device is torn
    // down.
    FlushDrawBatches();
    if (width == -1) width = CurrentDrawState.ScreenWidth;
    if (height == -1) height = CurrentDrawState.ScreenHeight;
    if (colorBits == -1) colorBits = CurrentDrawState.ColorBits;
    if (refreshRate == -1) refreshRate = CurrentDrawState.RefreshRate;
    int same = width == CurrentDrawState.ScreenWidth && height == CurrentDrawState.ScreenHeight &&
               colorBits == CurrentDrawState.ColorBits && refreshRate == CurrentDrawState.RefreshRate;
    if (same && !force) {
        CurrentDrawState.ModeChangeInProgress = 0;
        return 0;
    }
    LogText(L"画面モード変更処理を開始します\n");
    IncreaseLogIndent();
    // The default font's properties outlive the restart of graphics.
    wchar_t fontFace[128] = {0};
    int fontSize = 0, fontThick = 0, fontType = 0, fontCharset = 0, fontEdge = 0, fontItalic = 0;
    int fontSpacing = 0;
    // Handle -2 stands for the default font. It is read here because TerminateGraphicsSystem ends
    // the font module.
    int fontSaved = CurrentDrawState.GraphicsInitialised && IsFontHandleValid(-2) &&
                    GetFontHandleProperties(fontFace, &fontSize, &fontThick, -2, &fontType,
                                            &fontCharset, &fontEdge, &fontItalic) == 0;
    if (fontSaved) fontSpacing = GetFontHandleSpacing(-2);
    // Taken before StoreModeSettings overwrites them, as the old mode is one of the fall-backs.
    int oldWidth = CurrentDrawState.ScreenWidth, oldHeight = CurrentDrawState.ScreenHeight;
    int oldBits = CurrentDrawState.ColorBits, oldRate = CurrentDrawState.RefreshRate;
    // With the engine neither running nor starting, the call returns 0 without storing the new
    // mode.
    if (!IsEngineInitialised() && !GetEngineState()->starting) {
        DecreaseLogIndent();
        CurrentDrawState.ModeChangeInProgress = 0;
        return 0;
    }
    if (CurrentDrawState.GraphicsInitialised) TerminateGraphicsSystem();
    StoreModeSettings(width, height, colorBits, refreshRate);
    CurrentDrawState.EffectiveResolutionMode = CurrentDrawState.FullScreenResolutionMode;
    if (fontSaved) {
        SetDefaultFontProperties(fontFace, fontSize, fontThick, fontType, fontCharset, fontEdge,
                                 fontItalic);
        SetDefaultFontSpacing(fontSpacing);
    }
    InitGraphicsWithFallbacks(width, height, colorBits, refreshRate, oldWidth, oldHeight,
                              oldBits, oldRate);
    // The window takes the new client size; its pending messages run once before drawing goes on.
    if (WinIsWindowed()) WinApplyWindowStyle(0);
    DecreaseLogIndent();
    LogText(L"画面モード変更処理は正常に終了しました\n");
    PumpMessagesInner();
    SelectDrawScreen(CurrentDrawState.Settings.DrawScreen);
    WinApplyDragAcceptFiles();
    CurrentDrawState.ModeChangeInProgress = 0;
    return 0;
}

int RebuildGraphicsDevice() { return HwRebuildDevice(0, -1, -1, -1, -1); }

int ReloadGraphicsResources() {
    // The reload loads on this thread: the graphs are whole again when it returns.
    int asyncLoad = IsAsyncLoadEnabled();
    SetAsyncLoadEnabled(0);
    if (CurrentDrawState.GraphReloadCallback != nullptr) CurrentDrawState.GraphReloadCallback();
    else ReloadAllGraphs();
    RestoreModelTextures();
    RecreateAllFontHandles();
    // Puts back the caller's setting rather than simply switching asynchronous loading on.
    SetAsyncLoadEnabled(asyncLoad);
    return 0;
}

int SetGraphDiscardOnRestore(int graph, int discard) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 1);
    if (record == nullptr) return -1;
    record->DiscardOnRestore = discard != 0 ? 1 : 0;
    return 0;
}

// The graph keeps the pointer itself, so the caller's variable must stay alive until another
// pointer or null is set. The variable is zeroed at once, which clears any old mark.
int SetGraphLostFlag(int graph, int *lostFlag) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr) return -1;
    record->LostFlag = lostFlag;
    if (lostFlag != nullptr) *lostFlag = 0;
    return 0;
}

int PresentFrame() {
    CurrentDrawState.PresentInProgress = 1;
    if (!IsEngineInitialised() || IsEngineEnding() || !CurrentDrawState.GraphicsInitialised) {
        CurrentDrawState.PresentInProgress = 0;
        return -1;
    }
    // Has to come before the present, so that a masked draw still pending becomes part of this
    // frame.
    FinishPendingMaskedDraw();
    int result = HwPresentScreen();
    CurrentDrawState.PresentInProgress = 0;
    return result;
}

int FlipScreen() { return PresentFrame(); }

// Presents like FlipScreen, but with RefreshInProgress set for the duration, so code reached from
// PresentFrame can tell the two apart. On hardware the sub back buffer is prepared first.
int RefreshScreen() {
    if (CurrentDrawState.Hardware) HwPrepareSubBackBuffer();
    CurrentDrawState.RefreshInProgress = 1;
    int result = PresentFrame();
    CurrentDrawState.RefreshInProgress = 0;
    return result;
}

}  // namespace Ruvio
