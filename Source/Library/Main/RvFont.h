// Fonts: the default font's drawing calls.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int DrawFormattedText(int x, int y, uint32_t colour, const char *format, ...);
int DrawTextDefaultFont(int x, int y, const char *text, uint32_t colour, uint32_t edgeColour);
int SetDefaultFontSize(int size);

}  // namespace Ruvio
