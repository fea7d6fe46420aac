// Fonts: the default font's drawing calls, and the font services the rest of the engine uses.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int DrawFormattedText(int x, int y, uint32_t colour, const char *format, ...);
int DrawTextDefaultFont(int x, int y, const char *text, uint32_t colour, uint32_t edgeColour);
int SetDefaultFontSize(int size);

// Module start and end (graphics start and end) and the re-creation after a device rebuild.
int InitFontModule();
int TerminateFontModule();
int RecreateAllFontHandles();

// Font handles (-2 = the default font); setters take the value first, the handle second.
int IsFontHandleValid(int font);
int GetFontHandleProperties(wchar_t *faceNameOut, int *sizeOut, int *thickOut, int font,
                            int *fontTypeOut, int *charsetOut, int *edgeSizeOut, int *italicOut);
int GetFontHandleSpacing(int font);
int SetDefaultFontProperties(const wchar_t *faceName, int size, int thick, int fontType, int charset,
                             int edgeSize, int italic);
int SetDefaultFontSpacing(int spacing);

}  // namespace Ruvio
