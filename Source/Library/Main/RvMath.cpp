// Vector and matrix math.
#include "RvMath.h"

#include "RvModel.h"

#include <cmath>

namespace Ruvio {

namespace {

// Builds, combines and inverts matrices and transforms vectors with them. Because vectors are
// rows, a product of a and b applies a first. The 3 x 4 matrices are laid out the other way round,
// with translation in the last column, so converting between them and 4 x 4 transposes. The one
// piece of shared state is this screen size: SetProjectionScreenSize stores it, and the two
// projection makers use it when they are given a negative aspect.
int projectionWidth;
int projectionHeight;

const float kIdentityF[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const double kIdentityD[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The aspect is height over width: a 1280 x 720 screen gives 0.5625. A negative value asks for the
// screen's own ratio, or 0.75 while either side is still 0.
double DefaultAspect(double aspect) {
    if (aspect >= 0) return aspect;
    if (projectionWidth == 0 || projectionHeight == 0) return 0.75;
    return static_cast<double>(projectionHeight) / projectionWidth;
}

template <typename Matrix>
void Multiply(Matrix *out, const Matrix *a, const Matrix *b) {
    // Built in a local, so out may be the same matrix as a or b.
    Matrix product;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            product.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                              a->m[i][3] * b->m[3][j];
        }
    }
    *out = product;
}

double Dot(const VEC3_D &a, const VEC3_D &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

int MakeIdentityMat4F(MAT4_F *out) {
    for (int at = 0; at < 16; at++) out->m[at / 4][at % 4] = kIdentityF[at];
    return 0;
}

int MakeIdentityMat4D(MAT4_D *out) {
    for (int at = 0; at < 16; at++) out->m[at / 4][at % 4] = kIdentityD[at];
    return 0;
}

int ConvertMat4DToMat4F(MAT4_F *out, const MAT4_D *in) {
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(in->m[r][c]);
    return 0;
}

int ConvertMat4FToMat4D(MAT4_D *out, const MAT4_F *in) {
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out->m[r][c] = in->m[r][c];
    return 0;
}

MAT3X4_F *ConvertMat3x4DToMat3x4F(MAT3X4_F *out, const MAT3X4_D *in) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(in->m[r][c]);
    return out;
}

void ConvertMat3x4FToMat4F(MAT4_F *out, const MAT3X4_F *in) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) out->m[c][r] = in->m[r][c];
    out->m[0][3] = out->m[1][3] = out->m[2][3] = 0;
    out->m[3][3] = 1;
}

// The type behind in depends on GetModelMatrixDoublePrecision, so the caller must pass floats or
// doubles to match that setting.
void ConvertMat3x4ToMat4F(MAT4_F *out, const void *in) {
    if (!GetModelMatrixDoublePrecision()) {
        ConvertMat3x4FToMat4F(out, static_cast<const MAT3X4_F *>(in));
        return;
    }
    MAT3X4_F single;
    ConvertMat3x4DToMat3x4F(&single, static_cast<const MAT3X4_D *>(in));
    ConvertMat3x4FToMat4F(out, &single);
}

MAT3X4_D *ConvertMat4DToMat3x4D(MAT3X4_D *out, const MAT4_D *in) {
    // The fourth column of in is dropped, which loses nothing just when that column is 0, 0, 0, 1.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) out->m[r][c] = in->m[c][r];
    return out;
}

int MultiplyMat4F(MAT4_F *out, const MAT4_F *a, const MAT4_F *b) {
    // A null out is skipped and still reports 0.
    if (out) Multiply(out, a, b);
    return 0;
}

int MultiplyMat4D(MAT4_D *out, const MAT4_D *a, const MAT4_D *b) {
    if (out) Multiply(out, a, b);
    return 0;
}

int TransposeMat4F(MAT4_F *out, const MAT4_F *in) {
    // The local copy lets a matrix be transposed in place.
    MAT4_F transposed;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) transposed.m[i][j] = in->m[j][i];
    *out = transposed;
    return 0;
}

// The adjugate over the determinant, from the 2 x 2 minors of the upper and lower row pairs.
int InvertMat4D(MAT4_D *out, const MAT4_D *in) {
    const double(*a)[4] = in->m;
    // The s values are minors of rows 0 and 1, the c values minors of rows 2 and 3; the twelve of
    // them serve both the determinant and all sixteen results.
    double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // The limit is absolute, so small scales count as singular too: a uniform scale of 0.004 has a
    // determinant of 6.4e-8 and is refused. out stays untouched then.
    if (det > -1e-7 && det < 1e-7) return -1;
    double inv = 1.0 / det;
    // Collected in a local because a still points into in, which may be the same matrix as out.
    MAT4_D r;
    r.m[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * inv;
    r.m[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * inv;
    r.m[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * inv;
    r.m[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * inv;
    r.m[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * inv;
    r.m[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * inv;
    r.m[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * inv;
    r.m[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * inv;
    r.m[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * inv;
    r.m[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * inv;
    r.m[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * inv;
    r.m[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * inv;
    r.m[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * inv;
    r.m[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * inv;
    r.m[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * inv;
    r.m[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * inv;
    *out = r;
    return 0;
}

// The view's x, y and z axes become the columns, with z pointing from eye to target. For an eye at
// (0, 0, -5), a target at the origin and up (0, 1, 0), the axes are the world's own and m[3][2] is
// 5. Eye and target must differ and up must not be parallel to the line between them, because the
// axes are divided by their lengths.
int MakeLookAtMat4D(MAT4_D *out, const VEC3_D *eye, const VEC3_D *target, const VEC3_D *up) {
    VEC3_D x, y, z;
    SubtractVec3D(&z, target, eye);
    CrossVec3D(&x, up, &z);
    CrossVec3D(&y, &z, &x);
    NormalizeVec3D(&x, &x);
    NormalizeVec3D(&y, &y);
    NormalizeVec3D(&z, &z);
    const VEC3_D axes[3] = {x, y, z};
    for (int column = 0; column < 3; column++) {
        out->m[0][column] = axes[column].x;
        out->m[1][column] = axes[column].y;
        out->m[2][column] = axes[column].z;
        out->m[3][column] = -Dot(axes[column], *eye);
    }
    out->m[0][3] = out->m[1][3] = out->m[2][3] = 0;
    out->m[3][3] = 1;
    return 0;
}

// height is the visible height in view units, and the visible width is height / aspect: 480 at
// 0.75 gives 640. Depth runs from 0 at zNear to 1 at zFar.
int MakeOrthoMat4D(MAT4_D *out, double height, double zNear, double zFar, double aspect) {
    if (std::fabs(zNear - zFar) < 1e-4) return -1;
    aspect = DefaultAspect(aspect);
    *out = MAT4_D();
    out->m[0][0] = 2 / (height / aspect);
    out->m[1][1] = 2 / height;
    out->m[2][2] = 1 / (zFar - zNear);
    out->m[3][2] = zNear / (zNear - zFar);
    out->m[3][3] = 1;
    return 0;
}

int MakePerspectiveMat4D(MAT4_D *out, double fovY, double zNear, double zFar, double aspect) {
    // Both differences end up as divisors below. out is left as it was on -1.
    if (std::fabs(zFar - zNear) < 1e-4 || std::fabs(std::sin(fovY / 2)) < 1e-4) return -1;
    aspect = DefaultAspect(aspect);
    // The cotangent of half the angle, in radians: a 90 degree field of view gives 1.
    double c = std::cos(fovY / 2) / std::sin(fovY / 2);
    *out = MAT4_D();
    out->m[0][0] = c * aspect;
    out->m[1][1] = c;
    out->m[2][2] = zFar / (zFar - zNear);
    out->m[2][3] = 1;
    // With m[2][3] at 1, w becomes the view depth. For planes 1 and 101, m[2][2] is 1.01 and this
    // is -1.01, so after division by w depth 1 gives 0 and depth 101 gives 1.
    out->m[3][2] = -zNear * zFar / (zFar - zNear);
    return 0;
}

// x and y are the centre of the viewport, not its corner, and y is flipped. With centre (320, 240)
// and size 640 x 480, the point (1, 1) lands on (640, 0).
int MakeViewportMat4D(MAT4_D *out, double x, double y, double width, double height) {
    *out = MAT4_D();
    out->m[0][0] = width / 2;
    out->m[1][1] = -height / 2;
    out->m[2][2] = 1;
    out->m[3][3] = 1;
    out->m[3][0] = x;
    out->m[3][1] = y;
    return 0;
}

void MakePlaneFromPointNormalD(PLANE_D *out, const VEC3_D *point, const VEC3_D *normal) {
    double length = std::sqrt(Dot(*normal, *normal));
    out->a = normal->x / length;
    out->b = normal->y / length;
    out->c = normal->z / length;
    // d is chosen so that the point itself gives 0: normal (0, 2, 0) and point (1, 3, 0) make the
    // plane 0, 1, 0, -3. The normal must not be zero.
    out->d = -(out->a * point->x + out->b * point->y + out->c * point->z);
}

VEC3_F NormalizeVec3F(VEC3_F v) {
    float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    // Vectors shorter than about 0.0003 give (-1, -1, -1), which is not of unit length; callers
    // have to expect it.
    if (squared < 1e-7f) return VEC3_F{-1, -1, -1};
    float length = std::sqrt(squared);
    return VEC3_F{v.x / length, v.y / length, v.z / length};
}

float GetVec3FLength(VEC3_F v) {
    float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    // Uses the same threshold as NormalizeVec3F, so a length of 0.0003 is reported as 0.
    return squared < 1e-7f ? 0.0f : std::sqrt(squared);
}

float DotVec3F(const VEC3_F *a, const VEC3_F *b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// Divides without the short-vector test of NormalizeVec3F, so in must not be zero. in and out may
// be the same, as MakeLookAtMat4D uses it.
int NormalizeVec3D(VEC3_D *out, const VEC3_D *in) {
    double length = std::sqrt(Dot(*in, *in));
    *out = VEC3_D{in->x / length, in->y / length, in->z / length};
    return 0;
}

int CrossVec3D(VEC3_D *out, const VEC3_D *a, const VEC3_D *b) {
    *out = VEC3_D{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    return 0;
}

int SubtractVec3D(VEC3_D *out, const VEC3_D *a, const VEC3_D *b) {
    *out = VEC3_D{a->x - b->x, a->y - b->y, a->z - b->z};
    return 0;
}

// w comes out undivided, so the caller does any perspective division. The inputs are read in full
// before the outputs are written, so both may overlap.
int TransformVec4D(VEC3_D *outXyz, double *outW, const VEC3_D *inXyz, const double *inW, MAT4_D m) {
    const double in[4] = {inXyz->x, inXyz->y, inXyz->z, *inW};
    double result[4];
    for (int c = 0; c < 4; c++) result[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
    *outXyz = VEC3_D{result[0], result[1], result[2]};
    *outW = result[3];
    return 0;
}

// Treats the point as having w 1 and drops the resulting w, so a projection matrix does not give
// finished screen positions here.
int TransformVec3F(VEC3_F *out, const VEC3_F *in, MAT4_F m) {
    VEC3_F result;
    result.x = in->x * m.m[0][0] + in->y * m.m[1][0] + in->z * m.m[2][0] + m.m[3][0];
    result.y = in->x * m.m[0][1] + in->y * m.m[1][1] + in->z * m.m[2][1] + m.m[3][1];
    result.z = in->x * m.m[0][2] + in->y * m.m[1][2] + in->z * m.m[2][2] + m.m[3][2];
    *out = result;
    return 0;
}

// Leaves out the fourth row, so translation does not move a direction; scale still changes its
// length.
int TransformDirVec3F(VEC3_F *out, const VEC3_F *in, MAT4_F m) {
    VEC3_F result;
    result.x = in->x * m.m[0][0] + in->y * m.m[1][0] + in->z * m.m[2][0];
    result.y = in->x * m.m[0][1] + in->y * m.m[1][1] + in->z * m.m[2][1];
    result.z = in->x * m.m[0][2] + in->y * m.m[1][2] + in->z * m.m[2][2];
    *out = result;
    return 0;
}

// Affects projections built afterwards; matrices already made keep their ratio.
void SetProjectionScreenSize(int width, int height) {
    projectionWidth = width;
    projectionHeight = height;
}

}  // namespace Ruvio
