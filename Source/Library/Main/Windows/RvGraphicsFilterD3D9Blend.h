// Blend filters on the Direct3D 9 device: the shader of every blend mode and the channel mixes
// that read both pictures.
#pragma once

#include "RvGraphicsFilter.h"

namespace Ruvio {

// 1 when every selector names one of the eight channels of the two pictures.
int D3D9MixSelectorsValid(const int sel[4]);
// A channel mix whose selectors read both pictures.
int D3D9GraphBlendFilterTwoPictureMix(GRAPH_FILTER_INFO *info, const int sel[4]);

// Draws one pass of the run through the named filter shader of the filter archive (defined with
// the other filters).
int D3D9RunNamedFilterShader(GRAPH_FILTER_INFO *info, const char *name, const float *constants,
                             int count, int bilinear);

}  // namespace Ruvio
