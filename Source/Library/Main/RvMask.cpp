// Mask screens: an 8-bit image as large as the draw screen. While masking is active every 2D
// draw is bracketed; the software path draws into a work image and copies the drawn pixels to
// the real target only where the mask byte lets them through. No call of this engine creates a
// mask screen, so masking stays inactive unless one is set up.
#include "RvMask.h"

#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvMemImg.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <cstring>

namespace Ruvio {

namespace {

// Holds one byte mask for the whole draw screen and keeps drawing away from the pixels it closes.
// BeginMaskedDraw copies the target's rectangle into a work image, the software path draws there,
// and EndMaskedDraw copies back what the mask lets through. All functions share the Mask state and
// the mask flags in CurrentDrawState. InitMaskModule comes first, SetUpMaskScreen then allocates
// the bytes, and WriteMaskScreenBytes marks the screen as existing, which is what allows a use
// request to become active. When Hardware is set, the Hw functions do the copying instead of the
// work image.
const int MASK_MAX_HANDLES = 512;

struct MASK_STATE {
    int Initialised;
    int Width, Height;
    uint8_t *Bytes;
    // Bytes from one mask row to the next: the width rounded up to a multiple of 4.
    int Pitch;
    int Reverse;
    // Set while BeginMaskedDrawOverDrawArea's bracket is open; that bracket holds one level of
    // Nesting.
    int PendingAreaDraw;
    // Raised by the first WriteMaskScreenBytes, not by allocation. Until then SetMaskUse records
    // the request but leaves MaskActive at 0.
    int ScreenExists;
    // Depth of open brackets; just the outermost begin and end move pixels.
    int Nesting;
    int WorkImageCreated;
    MEMIMG WorkImage;
};

MASK_STATE Mask;

// The header must stay the first member, because DeleteMaskRecord casts the header pointer back to
// the record.
struct MASK_RECORD {
    HANDLE_HEADER Header;
    uint8_t *Pixels;
};

int DeleteMaskRecord(HANDLE_HEADER *header) {
    MASK_RECORD *record = reinterpret_cast<MASK_RECORD *>(header);
    FreeTracked(record->Pixels);
    record->Pixels = nullptr;
    return 0;
}

// The image of the current draw screen: a graph's software view or the main screen.
MEMIMG *DrawScreenImage() {
    // A draw screen without a graph record, or whose graph has no Source, falls back to the main
    // screen.
    GRAPH_RECORD *graph = GetGraphRecord(CurrentDrawState.Settings.DrawScreen, 0);
    if (graph != nullptr && graph->Source != nullptr) return &graph->SoftView;
    return &CurrentDrawState.MainScreen;
}

// The clearing also removes the old size and pixel pointer, which ReleaseMemImg leaves in place.
void ReleaseWorkImage() {
    if (Mask.WorkImageCreated) ReleaseMemImg(&Mask.WorkImage);
    std::memset(&Mask.WorkImage, 0, sizeof(Mask.WorkImage));
    Mask.WorkImageCreated = 0;
}

void FreeMaskBytes() {
    FreeTracked(Mask.Bytes);
    Mask.Bytes = nullptr;
}

// Ends the draw over the rectangle DrawArea holds now, so it has to run before the draw area or
// MaskActive changes.
void ClosePendingAreaDraw() {
    if (!Mask.PendingAreaDraw) return;
    if (CurrentDrawState.MaskActive) {
        const RECT &a = CurrentDrawState.Settings.DrawArea;
        EndMaskedDraw(a.left, a.top, a.right, a.bottom);
    }
    Mask.PendingAreaDraw = 0;
}

RECT ClippedToDrawArea(int x1, int y1, int x2, int y2) {
    RECT rect = {x1, y1, x2, y2};
    ClipRect(&rect, &CurrentDrawState.Settings.DrawArea);
    return rect;
}

int MaskLetsThrough(int x, int y) {
    int open = Mask.Bytes[y * Mask.Pitch + x] == 0;
    return Mask.Reverse ? !open : open;
}

// Mask, work image and target share the same x and y. Nothing is checked here, so rect must
// already have passed LimitToMaskedImages.
template <typename PIXEL>
void CopyThroughMask(MEMIMG *target, const RECT &rect) {
    const MEMIMG &work = Mask.WorkImage;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const PIXEL *from = reinterpret_cast<const PIXEL *>(work.Pixels + y * work.Store->Pitch);
        PIXEL *to = reinterpret_cast<PIXEL *>(target->Pixels + y * target->Store->Pitch);
        for (int x = rect.left; x < rect.right; ++x)
            if (MaskLetsThrough(x, y)) to[x] = from[x];
    }
}

// The rectangle limited to what the mask, the work image and the target all cover.
RECT LimitToMaskedImages(RECT rect, const MEMIMG *target) {
    // The mask screen never shrinks, so it can be larger than the current target: a 640 x 480 mask
    // over a 320 x 240 graph is limited to 320 x 240.
    RECT bounds = {0, 0, Mask.Width, Mask.Height};
    if (Mask.WorkImage.Width < bounds.right) bounds.right = Mask.WorkImage.Width;
    if (Mask.WorkImage.Height < bounds.bottom) bounds.bottom = Mask.WorkImage.Height;
    if (target->Width < bounds.right) bounds.right = target->Width;
    if (target->Height < bounds.bottom) bounds.bottom = target->Height;
    ClipRect(&rect, &bounds);
    return rect;
}

void TransferWorkImage(const RECT &clipped) {
    MEMIMG *target = DrawScreenImage();
    if (Mask.Bytes == nullptr || !IsMemImgValid(target) || !IsMemImgValid(&Mask.WorkImage)) return;
    RECT rect = LimitToMaskedImages(clipped, target);
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    int bytes = target->Store->Format->BytesPerPixel;
    // Pixels are copied unconverted, so a 2-byte work image cannot serve a 4-byte target; nothing
    // is transferred then.
    if (bytes != Mask.WorkImage.Store->Format->BytesPerPixel) return;
    if (bytes == 2) CopyThroughMask<uint16_t>(target, rect);
    if (bytes == 4) CopyThroughMask<uint32_t>(target, rect);
}

int ScreenFormatIndex() { return CurrentDrawState.ColorBits == 16 ? 0 : 1; }

// A larger mask screen keeps the old bytes in its top-left corner.
void CarryOverBytes(const uint8_t *old, int oldPitch, int oldWidth, int oldHeight) {
    // Rows are copied singly because the pitches differ: a width of 101 has a pitch of 104, a
    // width of 201 one of 204.
    for (int y = 0; y < oldHeight; ++y)
        std::memcpy(Mask.Bytes + y * Mask.Pitch, old + y * oldPitch, oldWidth);
}

}  // namespace

int InitMaskModule() {
    if (Mask.Initialised) return -1;
    InitHandleKind(HANDLE_KIND_MASK, (int)sizeof(MASK_RECORD), MASK_MAX_HANDLES, nullptr,
                   DeleteMaskRecord, L"Mask");
    Mask.Initialised = 1;
    return 0;
}

// DestroyMaskScreen refuses to work once Initialised is 0, so the flag is cleared after it.
int TerminateMaskModule() {
    if (!Mask.Initialised) return -1;
    DestroyMaskScreen();
    DeleteAllHandlesOfKind(HANDLE_KIND_MASK, nullptr);
    Mask.Initialised = 0;
    TerminateHandleKind(HANDLE_KIND_MASK);
    return 0;
}

int SetUpMaskScreen(int create, int width, int height) {
    if (!create) return 0;
    // The side limit keeps Pitch * height inside an int: 32768 * 32767 is 1,073,709,056.
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return -1;
    uint8_t *oldBytes = nullptr;
    int oldPitch = 0, oldWidth = 0, oldHeight = 0;
    MEMIMG oldWork;
    std::memset(&oldWork, 0, sizeof(oldWork));
    int oldWorkCreated = 0;
    if (Mask.Bytes != nullptr) {
        // Each side grows on its own: asking for 800 x 400 over a 640 x 480 screen gives 800 x
        // 480.
        if (width < Mask.Width) width = Mask.Width;
        if (height < Mask.Height) height = Mask.Height;
        if (width > Mask.Width || height > Mask.Height) {
            oldBytes = Mask.Bytes;
            oldPitch = Mask.Pitch;
            oldWidth = Mask.Width;
            oldHeight = Mask.Height;
            // The struct copy hands the old store to oldWork. Clearing Mask.WorkImage without a
            // release keeps that store alive until its pixels have been carried over.
            oldWork = Mask.WorkImage;
            oldWorkCreated = Mask.WorkImageCreated;
            Mask.Bytes = nullptr;
            std::memset(&Mask.WorkImage, 0, sizeof(Mask.WorkImage));
            Mask.WorkImageCreated = 0;
            if (CurrentDrawState.Hardware) HwSetMaskSurfacesAside();
        }
    }
    Mask.Width = width;
    Mask.Height = height;
    if (Mask.Bytes == nullptr) {
        Mask.Pitch = (width + 3) / 4 * 4;
        Mask.Bytes = static_cast<uint8_t *>(AllocTrackedZeroed(Mask.Pitch * height, RV_HERE));
        if (Mask.Bytes == nullptr) {
            // Without the bytes there is no mask screen: the old one is kept as it was.
            if (oldBytes != nullptr) {
                Mask.Bytes = oldBytes;
                Mask.Pitch = oldPitch;
                Mask.Width = oldWidth;
                Mask.Height = oldHeight;
                Mask.WorkImage = oldWork;
                Mask.WorkImageCreated = oldWorkCreated;
            }
            return -1;
        }
    }
    if (CurrentDrawState.Hardware) {
        if (HwCreateMaskSurfaces(width, height) < 0) return -1;
    } else if (!Mask.WorkImageCreated) {
        if (CreateScreenMemImg(&Mask.WorkImage, width, height, ScreenFormatIndex()) != 0)
            ExitWithErrorUtf16(L"マスク用 MEMIMG の作成に失敗しました");
        Mask.WorkImageCreated = 1;
    }
    // Set just when the screen grew. The old blocks are freed after their contents have been
    // copied.
    if (oldBytes != nullptr) {
        CarryOverBytes(oldBytes, oldPitch, oldWidth, oldHeight);
        FreeTracked(oldBytes);
        if (CurrentDrawState.Hardware) {
            if (HwCarryOverMaskSurfaces(oldWidth, oldHeight) < 0) return -1;
        } else if (oldWorkCreated) {
            MemImgBlit(&Mask.WorkImage, &oldWork, 0, 0, 0, nullptr);
            ReleaseMemImg(&oldWork);
        }
    }
    return 0;
}

int DestroyMaskScreen() {
    if (!Mask.Initialised) return -1;
    // This has to come before the bytes go: SetMaskUse fails without them, and it closes the
    // pending draw and points the software target away from the work image.
    if (CurrentDrawState.MaskUseRequest) SetMaskUse(0);
    FreeMaskBytes();
    ReleaseWorkImage();
    HwReleaseMaskSurfaces();
    Mask.ScreenExists = 0;
    CurrentDrawState.MaskActive = 0;
    return 0;
}

int SetMaskUse(int use) {
    if (!Mask.Initialised || Mask.Bytes == nullptr) return -1;
    // The open draw must end under the old MaskActive, because turning the mask off first would
    // drop its transfer.
    ClosePendingAreaDraw();
    CurrentDrawState.MaskUseRequest = use;
    // The request is kept apart from the active flag so that WriteMaskScreenBytes can activate the
    // mask later.
    CurrentDrawState.MaskActive = use && Mask.ScreenExists ? 1 : 0;
    if (CurrentDrawState.Hardware) {
        HwApplyMaskTarget();
    } else if (CurrentDrawState.GraphicsInitialised) {
        UseSoftDrawTarget(CurrentDrawState.MaskActive ? &Mask.WorkImage : DrawScreenImage());
    }
    return 0;
}

// Gives the request, which can be set while masking is still inactive.
int GetMaskUse() { return CurrentDrawState.MaskUseRequest; }

int IsMaskScreenPresent() { return Mask.Bytes != nullptr ? 1 : 0; }

int FinishPendingMaskedDraw() {
    ClosePendingAreaDraw();
    return 0;
}

int BeginMaskedDraw(int x1, int y1, int x2, int y2) {
    ClosePendingAreaDraw();
    Mask.Nesting += 1;
    // Inner brackets just count. For begin, begin, end, end, the first begin fills the work image
    // and the last end transfers it, with its own rectangle.
    if (Mask.Nesting > 1) return 0;
    RECT rect = ClippedToDrawArea(x1, y1, x2, y2);
    if (CurrentDrawState.Hardware) {
        HwBeginMaskedDraw(&rect);
    } else if (CurrentDrawState.MaskActive && Mask.WorkImageCreated) {
        // The work image starts from the target's pixels, so that blending sees the real
        // background and pixels left undrawn go back unchanged.
        CopyMemImgRect(&Mask.WorkImage, DrawScreenImage(), &rect, rect.left, rect.top);
    }
    return 0;
}

int BeginMaskedDrawOverDrawArea() {
    if (!CurrentDrawState.MaskActive || Mask.PendingAreaDraw) return 0;
    const RECT &a = CurrentDrawState.Settings.DrawArea;
    BeginMaskedDraw(a.left, a.top, a.right, a.bottom);
    // Set after the call, because BeginMaskedDraw closes a pending draw first and would otherwise
    // close this one.
    Mask.PendingAreaDraw = 1;
    return 0;
}

int EndMaskedDraw(int x1, int y1, int x2, int y2) {
    // An end without a begin is ignored, so Nesting never falls below zero here.
    if (Mask.Nesting <= 0) return 0;
    Mask.Nesting -= 1;
    if (Mask.Nesting > 0) return 0;
    RECT rect = ClippedToDrawArea(x1, y1, x2, y2);
    if (rect.right <= rect.left || rect.bottom <= rect.top) return 0;
    if (CurrentDrawState.Hardware) {
        HwEndMaskedDraw(&rect);
    } else if (CurrentDrawState.MaskActive) {
        TransferWorkImage(rect);
    }
    return 0;
}

// Leaves ScreenExists and the use request set; RestoreMaskScreen relies on them to build the
// surfaces again.
int ReleaseMaskSurfaces() {
    FreeMaskBytes();
    ReleaseWorkImage();
    HwReleaseMaskSurfaces();
    return 0;
}

// The sizes are written even when null is returned and may then be left from an earlier screen, so
// callers test the pointer. Enlarging or releasing the screen ends the pointer's life.
const uint8_t *GetMaskScreenBytes(int *pitch, int *width, int *height) {
    *pitch = Mask.Pitch;
    *width = Mask.Width;
    *height = Mask.Height;
    return Mask.Bytes;
}

int IsMaskScreenReversed() { return Mask.Reverse; }

int WriteMaskScreenBytes(const RECT *rect, const uint8_t *bytes, int pitch) {
    if (Mask.Bytes == nullptr || rect == nullptr || bytes == nullptr) return -1;
    // A rectangle that is empty or reaches outside the mask is refused whole, not clipped.
    if (rect->left < 0 || rect->top < 0 || rect->right > Mask.Width ||
        rect->bottom > Mask.Height || rect->left >= rect->right || rect->top >= rect->bottom ||
        pitch < rect->right - rect->left)
        return -1;
    // The first source byte belongs to the rectangle's top-left corner, not to the corner of the
    // mask.
    for (int y = rect->top; y < rect->bottom; ++y)
        std::memcpy(Mask.Bytes + y * Mask.Pitch + rect->left, bytes + (y - rect->top) * pitch,
                    (size_t)(rect->right - rect->left));
    // Read before ScreenExists is raised, so that just the first write triggers the activation
    // below.
    int becomesActive = !Mask.ScreenExists && CurrentDrawState.MaskUseRequest;
    Mask.ScreenExists = 1;
    if (CurrentDrawState.Hardware) HwUpdateMaskImage(rect);
    if (becomesActive) SetMaskUse(1);
    return 0;
}

int RestoreMaskScreen() {
    if (!Mask.Initialised) return -1;
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Does nothing if no mask was ever written. After ReleaseMaskSurfaces the bytes are allocated
    // afresh, and the earlier mask contents are not brought back.
    SetUpMaskScreen(Mask.ScreenExists, s.DrawTargetWidth, s.DrawTargetHeight);
    if (CurrentDrawState.MaskUseRequest) SetMaskUse(1);
    return 0;
}

}  // namespace Ruvio
