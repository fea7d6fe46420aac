// 3D models on Direct3D 9: the steps the shader path and the fixed-function path of the renderer
// share.
#pragma once

#include "RvGraphicsD3D9Internal.h"
#include "RvModel.h"

namespace Ruvio {

// Material, cull, blend description, specular and lighting of a mesh: 1 draw, 0 skip (the
// diffuse alpha is practically zero).
int D3D9SetupModelMeshMaterial(MODEL_MESH *mesh, D3D9_CUSTOM_BLEND_DESC *desc);
// One triangle list without shaders, with the fixed-function texture stages applied first when
// applyStages is set.
void D3D9DrawModelListFixedFunction(MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST *list, D3D9_CUSTOM_BLEND_DESC *desc,
                                    int applyStages);
// The outline of one triangle list without shaders, pushed out by width; the outline material and
// stages are applied first when applyStages is set.
void D3D9DrawModelListOutlineFixedFunction(const MODEL_MESH *mesh, MODEL_BASE_TRIANGLE_LIST *list,
                                           D3D9_CUSTOM_BLEND_DESC *desc, float width, int applyStages);

// The shader path: its part of the start of a model draw, and the drawing of one mesh (lists the
// shaders cannot draw go through the fixed-function path).
void D3D9BeginModelDrawShaders(const MODEL_RECORD *model);
int D3D9DrawModelMeshWithShaders(MODEL_MESH *mesh, int triangleList);

// Shape animation: the deformed vertices of an instance into its dynamic vertex buffers.
int D3D9UpdateModelShapes(int model);

}  // namespace Ruvio
