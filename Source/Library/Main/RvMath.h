// Vector and matrix math shared by the graphics core, models and backends.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

struct VEC3_F { float x, y, z; };
struct VEC3_D { double x, y, z; };
struct MAT4_F { float m[4][4]; };
struct MAT4_D { double m[4][4]; };
struct PLANE_D { double a, b, c, d; };

void MakeIdentityMat4F(MAT4_F *out);
void MakeIdentityMat4D(MAT4_D *out);
void ConvertMat4DToMat4F(MAT4_F *out, const MAT4_D *in);
void ConvertMat4FToMat4D(MAT4_D *out, const MAT4_F *in);
void MultiplyMat4D(MAT4_D *out, const MAT4_D *a, const MAT4_D *b);
int InvertMat4D(MAT4_D *out, const MAT4_D *in);
void MakeLookAtMat4D(MAT4_D *out, const VEC3_D *eye, const VEC3_D *target, const VEC3_D *up);
int MakeOrthoMat4D(MAT4_D *out, double height, double zNear, double zFar, double aspect);
int MakePerspectiveMat4D(MAT4_D *out, double fovY, double zNear, double zFar, double aspect);
void MakeViewportMat4D(MAT4_D *out, double x, double y, double width, double height);
void MakePlaneFromPointNormalD(PLANE_D *out, const VEC3_D *point, const VEC3_D *normal);
void TransformVec4D(VEC3_D *outXyz, double *outW, const VEC3_D *inXyz, const double *inW,
                    const MAT4_D *m);
void SetProjectionScreenSize(int width, int height);

}  // namespace Ruvio
