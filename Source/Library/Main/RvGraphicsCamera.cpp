// Camera, projection and the matrices of the draw state, with the view frustum.
#include "RvGraphics.h"

#include <cmath>

namespace Ruvio {

namespace {

const double PI = 3.14159265358979323846;

VEC3_D Sub(const VEC3_D &a, const VEC3_D &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

VEC3_D Cross(const VEC3_D &a, const VEC3_D &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Normalised, or unchanged when it has no length (a degenerate up vector stays usable).
VEC3_D Normalise(const VEC3_D &v) {
    double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length < 1e-12) return v;
    return {v.x / length, v.y / length, v.z / length};
}

// Clears the flag and rebuilds at once, so a matrix setter returns with All, AllF and the frustum
// already matching the matrix it has just stored.
void InvalidateCombined() {
    CurrentDrawState.Settings.CombinedValid = 0;
    UpdateCombinedMatrices();
}

// Multiplies the point as a row vector with a fourth component of 1, then divides by the resulting
// w. A w of exactly 0 skips the division and returns the undivided coordinates.
VEC3_D TransformPoint(const VEC3_D &p, const MAT4_D &m) {
    VEC3_D out;
    double one = 1.0, w = 1.0;
    TransformVec4D(&out, &w, &p, &one, m);
    if (w != 0.0) {
        out.x /= w;
        out.y /= w;
        out.z /= w;
    }
    return out;
}

// Unprojects the draw area's corners at depths 0 and 1. In a corner's index, bit 0 means right,
// bit 1 bottom and bit 2 far, so p[5] is top right far. All includes World, so corners and planes
// lie in the space that World transforms from.
void BuildFrustum() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    float l = s.DrawAreaLeftF, t = s.DrawAreaTopF, r = s.DrawAreaRightF, b = s.DrawAreaBottomF;
    VEC3_D screen[8] = {{l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0},
                        {l, t, 1}, {r, t, 1}, {l, b, 1}, {r, b, 1}};
    VEC3_D *p = s.FrustumCorners;
    for (int i = 0; i < 8; ++i) p[i] = UnprojectFromScreenD(screen[i]);
    // The planes run left, right, bottom, top, near, far. The order of each cross product turns
    // the normal inwards, which IsBoxOutsideViewFrustum relies on when it reads a negative value
    // as outside.
    VEC3_D normals[6] = {
        Cross(Sub(p[4], p[0]), Sub(p[2], p[0])), Cross(Sub(p[3], p[1]), Sub(p[5], p[1])),
        Cross(Sub(p[6], p[2]), Sub(p[3], p[2])), Cross(Sub(p[1], p[0]), Sub(p[4], p[0])),
        Cross(Sub(p[2], p[0]), Sub(p[1], p[0])), Cross(Sub(p[5], p[4]), Sub(p[6], p[4]))};
    const VEC3_D *points[6] = {&p[0], &p[1], &p[2], &p[0], &p[0], &p[4]};
    for (int i = 0; i < 6; ++i) MakePlaneFromPointNormalD(&s.FrustumPlanes[i], points[i], &normals[i]);
}

}  // namespace

// Rebuilds the products only when CombinedValid is 0. The frustum is rebuilt on the same
// condition, so a changed draw area reaches the planes only after that flag is cleared.
int UpdateCombinedMatrices() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (s.CombinedValid) return 0;
    MAT4_D projectionViewport;
    MultiplyMat4D(&s.WorldView, &s.World, &s.View);
    MultiplyMat4D(&projectionViewport, &s.Projection, &s.CameraViewport);
    MultiplyMat4D(&s.ViewProjectionViewport, &s.View, &projectionViewport);
    MultiplyMat4D(&s.All, &s.World, &s.ViewProjectionViewport);
    ConvertMat4DToMat4F(&s.AllF, &s.All);
    // Must come before BuildFrustum, whose first unprojection then inverts the new All instead of
    // reusing the old inverse.
    s.AllInverseValid = 0;
    s.CombinedValid = 1;
    // An empty draw area has no volume to build planes from. With zeroed planes each distance
    // comes out as 0, so the box test reports nothing as outside.
    if (s.DrawArea.left == s.DrawArea.right || s.DrawArea.top == s.DrawArea.bottom) {
        for (VEC3_D &c : s.FrustumCorners) c = {0, 0, 0};
        for (PLANE_D &p : s.FrustumPlanes) p = {0, 0, 0, 0};
        return 0;
    }
    BuildFrustum();
    return 0;
}

VEC3_D ProjectToScreenD(VEC3_D position) {
    UpdateCombinedMatrices();
    return TransformPoint(position, CurrentDrawState.Settings.All);
}

// Inverts All on first use after a change and keeps the result. It reads All as it stands and does
// not call UpdateCombinedMatrices, which itself gets here through BuildFrustum.
VEC3_D UnprojectFromScreenD(VEC3_D screen) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (!s.AllInverseValid) {
        InvertMat4D(&s.AllInverse, &s.All);
        ConvertMat4DToMat4F(&s.AllInverseF, &s.AllInverse);
        s.AllInverseValid = 1;
    }
    return TransformPoint(screen, s.AllInverse);
}

// Returns 1 only if all eight corners lie behind one same plane. Four corners beyond the left (2)
// and four beyond the top (4) leave 2 & 4 = 0, so the box is kept; 0 therefore does not prove that
// it is visible. Corners must be in the space that World transforms from.
int IsBoxOutsideViewFrustum(const VEC3_F corners[8]) {
    static const int bits[6] = {2, 1, 8, 4, 0x20, 0x10};
    const PLANE_D *planes = CurrentDrawState.Settings.FrustumPlanes;
    int common = 0x3F;
    for (int i = 0; i < 8; ++i) {
        int outside = 0;
        for (int k = 0; k < 6; ++k) {
            double v = planes[k].a * corners[i].x + planes[k].b * corners[i].y +
                       planes[k].c * corners[i].z + planes[k].d;
            if (v < 0.0) outside |= bits[k];
        }
        if (outside == 0) return 0;
        common &= outside;
    }
    return common != 0 ? 1 : 0;
}

int SetWorldMatrixD(const MAT4_D *m) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // Flushed before World changes, so that draws already batched go out under the old matrix.
    FlushDrawBatches();
    s.World = *m;
    ConvertMat4DToMat4F(&s.WorldF, m);
    InvalidateCombined();
    if (CurrentDrawState.Hardware) {
        HwApplyWorldMatrix(&s.WorldF);
        s.WorldApplied = 1;
    }
    return 0;
}

int SetWorldMatrixF(const MAT4_F *m) {
    MAT4_D d;
    ConvertMat4FToMat4D(&d, m);
    return SetWorldMatrixD(&d);
}

int SetViewMatrixD(const MAT4_D *m) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    FlushDrawBatches();
    s.View = *m;
    ConvertMat4DToMat4F(&s.ViewF, m);
    InvalidateCombined();
    if (CurrentDrawState.Hardware) {
        HwApplyViewMatrix(&s.ViewF);
        s.ViewApplied = 1;
    }
    return 0;
}

int SetViewMatrixF(const MAT4_F *m) {
    MAT4_D d;
    ConvertMat4FToMat4D(&d, m);
    return SetViewMatrixD(&d);
}

// Sends a matrix to the hardware without storing it: World, the combined matrices and the frustum
// keep their values. Clearing WorldApplied records that the hardware no longer holds the stored
// World.
int SetWorldMatrixDirect(const MAT4_F *m) {
    HwApplyWorldMatrixDirect(m);
    CurrentDrawState.Settings.WorldApplied = 0;
    return 0;
}

int SetTextureCoordTransform(int use, const MAT4_F *m, int stage) {
    HwApplyTextureTransform(use, m, stage);
    CurrentDrawState.Settings.TextureTransformApplied = 0;
    return 0;
}

int SetProjectionMatrixD(const MAT4_D *m) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    FlushDrawBatches();
    s.Projection = *m;
    ConvertMat4DToMat4F(&s.ProjectionF, m);
    InvalidateCombined();
    if (CurrentDrawState.Hardware) {
        HwApplyProjectionMatrix(&s.ProjectionF);
        s.ProjectionApplied = 1;
    }
    return 0;
}

int SetViewportMatrixD(const MAT4_D *m) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    FlushDrawBatches();
    s.CameraViewport = *m;
    ConvertMat4DToMat4F(&s.CameraViewportF, m);
    InvalidateCombined();
    if (CurrentDrawState.Hardware) {
        // The projection has not changed but is sent again; the new viewport matrix is not itself
        // passed to the hardware here.
        HwApplyProjectionMatrix(&s.ProjectionF);
        s.ProjectionApplied = 1;
    }
    return 0;
}

int RebuildProjectionMatrix() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (s.ProjectionMode != 2) {
        // Held as a double and at least 1, so the division below is neither integral nor by zero.
        // A 640 by 480 target with AspectScale 1 gives an aspect of 0.75, height over width.
        double w = s.DrawTargetWidth > 0 ? s.DrawTargetWidth : 1;
        double aspect = (s.DrawTargetHeight / w) * s.AspectScale;
        if (s.ProjectionMode == 0)
            MakePerspectiveMat4D(&s.ProjectionSource, s.FieldOfView, s.Near, s.Far, aspect);
        else
            MakeOrthoMat4D(&s.ProjectionSource, s.OrthoSize, s.Near, s.Far, aspect);
    }
    MAT4_D source = s.ProjectionSource;
    return SetProjectionMatrixD(&source);
}

// Mode 2 makes later rebuilds reapply this matrix as given, ignoring field of view, near, far and
// target size until the mode changes.
int SetUserProjectionMatrix(const MAT4_D *m) {
    CurrentDrawState.Settings.ProjectionMode = 2;
    CurrentDrawState.Settings.ProjectionSource = *m;
    return RebuildProjectionMatrix();
}

// Derives the angles from the stored View, whose third column is the viewing direction, so View
// must be set first. A direction of (0, -0.707, 0.707) with the camera upright gives heading 0 and
// vertical PI/4: looking down is positive.
int UpdateCameraAngles() {
    const MAT4_D &v = CurrentDrawState.Settings.View;
    double m00 = v.m[0][0], m01 = v.m[0][1], m02 = v.m[0][2], m10 = v.m[1][0];
    double m11 = v.m[1][1], m12 = v.m[1][2], m20 = v.m[2][0], m21 = v.m[2][1], m22 = v.m[2][2];
    CAMERA_RECORD &cam = CurrentDrawState.Camera;
    // Looking straight up or down leaves the heading undefined, so it is fixed at 0 and the whole
    // turn about the vertical goes into Twist.
    if (std::fabs(m02) < 1e-8 && std::fabs(m22) < 1e-8) {
        cam.HorizontalAngle = 0.0;
        cam.VerticalAngle = m12 < 0 ? PI / 2 : -PI / 2;
        cam.Twist = m12 < 0 ? std::atan2(-m01, m21) : std::atan2(-m01, -m21);
        return 0;
    }
    double h, vertical, c, sn;
    // The camera's up vector points downwards, so the heading is taken from the reversed direction
    // and the vertical angle goes past a quarter turn: upside down with m12 at -0.707 gives 3
    // PI/4.
    if (m11 < 0) {
        h = std::atan2(-m02, -m22);
        c = std::cos(-h);
        sn = std::sin(-h);
        double vp = -(c * m22 - sn * m02);
        vertical = m12 > 0 ? -std::atan2(vp, m12) - PI / 2 : std::atan2(vp, -m12) + PI / 2;
    } else {
        h = std::atan2(m02, m22);
        c = std::cos(-h);
        sn = std::sin(-h);
        vertical = std::atan2(-m12, c * m22 - sn * m02);
    }
    // Undoes heading and vertical angle on the first column, the camera's right vector; the
    // rotation left over is the twist.
    double o = c * m20 - sn * m00, f = sn * m20 + c * m00, k = -vertical;
    cam.HorizontalAngle = h;
    cam.VerticalAngle = vertical;
    cam.Twist = std::atan2(std::cos(k) * m10 - o * std::sin(k), f);
    return 0;
}

int SetCameraLookAtD(VEC3_D position, VEC3_D target, VEC3_D up) {
    CAMERA_RECORD &cam = CurrentDrawState.Camera;
    cam.CameraSet = 1;
    cam.Position = position;
    cam.Target = target;
    VEC3_D d = Sub(target, position);
    // Keeps only the part of up at right angles to the viewing direction: d = (0, 0, 1) with up =
    // (0, 1, 1) gives (0, 1, 0).
    cam.Up = Normalise(Cross(Cross(d, up), d));
    MAT4_D view;
    MakeLookAtMat4D(&view, &position, &target, &cam.Up);
    SetViewMatrixD(&view);
    cam.ViewMatrix = view;
    return UpdateCameraAngles();
}

int SetCameraLookAtF(VEC3_F position, VEC3_F target, VEC3_F up) {
    return SetCameraLookAtD(VEC3_D{position.x, position.y, position.z},
                            VEC3_D{target.x, target.y, target.z}, VEC3_D{up.x, up.y, up.z});
}

// Only the centre comes from the caller; the size is the draw target's, times ViewportScale.
int SetCameraViewportCentreD(double x, double y) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    CurrentDrawState.Camera.ScreenCentreX = x;
    CurrentDrawState.Camera.ScreenCentreY = y;
    MAT4_D m;
    MakeViewportMat4D(&m, x, y, s.DrawTargetWidth * (double)s.ViewportScale,
                      s.DrawTargetHeight * (double)s.ViewportScale);
    return SetViewportMatrixD(&m);
}

// Sets up a camera under which the plane z = 0 matches the target pixel for pixel. DrawTargetWidth
// and DrawTargetHeight must already be set, because projection and viewport size come from them;
// the arguments only place the centre and the camera.
int ResetCameraForDrawTarget(int width, int height) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    s.AspectScale = 1.0;
    RebuildProjectionMatrix();
    MAT4_F identity;
    MakeIdentityMat4F(&identity);
    SetWorldMatrixF(&identity);
    SetCameraViewportCentreD(width / 2.0, height / 2.0);
    // Half the height over tan 30 degrees, matching the 60 degree field of view set below. A
    // height of 480 gives 240 / 0.57735 = 415.7, hence Near 41.57 and Far 20415.7. The halving is
    // integral, so 481 also gives 240.
    float distance = (float)(height / 2) / 0.57735026f;
    float cx = (float)width / 2.0f, cy = (float)height / 2.0f;
    SetCameraLookAtF(VEC3_F{cx, cy, -distance}, VEC3_F{cx, cy, 1.0f - distance},
                     VEC3_F{0.0f, 1.0f, 0.0f});
    s.ProjectionMode = 0;
    s.FieldOfView = 1.0471975803375244;
    RebuildProjectionMatrix();
    s.Near = distance * 0.1f;
    s.Far = distance + 20000.0f;
    // Near and Far changed after the previous rebuild, so this one is needed to bring them into
    // the projection.
    return RebuildProjectionMatrix();
}

}  // namespace Ruvio
