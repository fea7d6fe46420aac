// Vector and matrix math: row vectors, row-major matrices, translation in the fourth row.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

// Declares plain float and double matrices, vectors and a plane, with the functions that work on
// them. Results go through out into storage the caller provides. The inversion and the
// orthographic and perspective makers return -1 without touching out when the input would mean
// dividing by nearly zero.
struct MAT4_F {
    float m[4][4];
};
struct MAT4_D {
    double m[4][4];
};
// Laid out for column vectors, against the 4 x 4 types: translation is the last column and the row
// 0, 0, 0, 1 is left out.
struct MAT3X4_F {
    float m[3][4];
};
struct MAT3X4_D {
    double m[3][4];
};
struct VEC3_F {
    float x, y, z;
};
struct VEC3_D {
    double x, y, z;
};
// The plane a * x + b * y + c * z + d = 0.
struct PLANE_D {
    double a, b, c, d;
};

int MakeIdentityMat4F(MAT4_F *out);
int MakeIdentityMat4D(MAT4_D *out);
int ConvertMat4DToMat4F(MAT4_F *out, const MAT4_D *in);
int ConvertMat4FToMat4D(MAT4_D *out, const MAT4_F *in);
MAT3X4_F *ConvertMat3x4DToMat3x4F(MAT3X4_F *out, const MAT3X4_D *in);
void ConvertMat3x4FToMat4F(MAT4_F *out, const MAT3X4_F *in);
void ConvertMat3x4ToMat4F(MAT4_F *out, const void *in);
MAT3X4_D *ConvertMat4DToMat3x4D(MAT3X4_D *out, const MAT4_D *in);
int MultiplyMat4F(MAT4_F *out, const MAT4_F *a, const MAT4_F *b);
int MultiplyMat4D(MAT4_D *out, const MAT4_D *a, const MAT4_D *b);
int TransposeMat4F(MAT4_F *out, const MAT4_F *in);
int InvertMat4D(MAT4_D *out, const MAT4_D *in);
int MakeLookAtMat4D(MAT4_D *out, const VEC3_D *eye, const VEC3_D *target, const VEC3_D *up);
int MakeOrthoMat4D(MAT4_D *out, double height, double zNear, double zFar, double aspect);
// fovY is the full vertical angle in radians; aspect is height over width, negative for the
// screen's own.
int MakePerspectiveMat4D(MAT4_D *out, double fovY, double zNear, double zFar, double aspect);
int MakeViewportMat4D(MAT4_D *out, double x, double y, double width, double height);
void MakePlaneFromPointNormalD(PLANE_D *out, const VEC3_D *point, const VEC3_D *normal);
VEC3_F NormalizeVec3F(VEC3_F v);
float GetVec3FLength(VEC3_F v);
float DotVec3F(const VEC3_F *a, const VEC3_F *b);
int NormalizeVec3D(VEC3_D *out, const VEC3_D *in);
int CrossVec3D(VEC3_D *out, const VEC3_D *a, const VEC3_D *b);
int SubtractVec3D(VEC3_D *out, const VEC3_D *a, const VEC3_D *b);
int TransformVec4D(VEC3_D *outXyz, double *outW, const VEC3_D *inXyz, const double *inW, MAT4_D m);
int TransformVec3F(VEC3_F *out, const VEC3_F *in, MAT4_F m);
int TransformDirVec3F(VEC3_F *out, const VEC3_F *in, MAT4_F m);
void SetProjectionScreenSize(int width, int height);

}  // namespace Ruvio
