// Image filters: the public calls, the dispatcher that checks, clips and runs a filter in passes,
// and the reading of graphs into work images and the writing back of the result.
#include "RvGraphicsFilter.h"

#include "RvLog.h"

#include <cstdarg>
#include <cstring>

namespace Ruvio {

namespace {

// Handles the filters keep across runs; every one reads -1 after ResetGraphFilterState.
struct FILTER_WORK_STATE {
    int ShaderHandles[321];
    int LevelTableGraph;
    // Reset by filling the block with 0xFF bytes, so as a float this holds a NaN. An equality test
    // against any gamma fails until a real value is stored.
    float LevelTableGamma;
};
FILTER_WORK_STATE FilterWorkState;
// Runs the reset during static initialisation. It must stay below FilterWorkState in this file so
// that the block it fills is already in place.
struct FILTER_WORK_STATE_INIT {
    FILTER_WORK_STATE_INIT() { ResetGraphFilterState(); }
} FilterWorkStateInit;

// The size of a graph or shadow map, or -1 when the handle is neither (or still loading).
int QueryFilterTargetSize(int handle, GRAPH_RECORD **record, int *width, int *height) {
    GRAPH_RECORD *graph = GetGraphRecord(handle, 0);
    // A record without a Source does not count as a graph here; the handle then gets a second
    // chance as a shadow map.
    if (graph != nullptr && graph->Source != nullptr) {
        *record = graph;
        *width = graph->Width;
        *height = graph->Height;
        return 0;
    }
    *record = nullptr;
    // From here on the record stays null even when the call succeeds. A null SrcRecord or
    // DestRecord in a valid run therefore means a shadow map, and code that uses those records
    // must allow for it.
    SHADOW_MAP_RECORD *shadow = GetShadowMapRecord(handle, 0);
    if (shadow == nullptr) return -1;
    *width = shadow->Width;
    *height = shadow->Height;
    return 0;
}

// Used by the dispatcher on the destination each pass ends up with, which the pass preparation may
// have replaced.
int IsFilterTarget(int handle) {
    GRAPH_RECORD *record;
    int w, h;
    return QueryFilterTargetSize(handle, &record, &w, &h) == 0;
}

// Null when the current draw screen is no graph, has no source or is not drawable. The dispatcher
// stores that null and carries on, so it is not an error.
GRAPH_RECORD *DrawableDrawScreenRecord() {
    GRAPH_RECORD *screen = GetGraphRecord(CurrentDrawState.Settings.DrawScreen, 0);
    if (screen == nullptr || screen->Source == nullptr) return nullptr;
    return screen->Source->Request.Bytes[TFR_DRAWABLE] ? screen : nullptr;
}

// Maps 0 to 255 onto 0.0 to 1.0 and pins everything outside: -5 gives 0.0, 300 gives 1.0.
float ClampedRatio(int ratio) {
    if (ratio < 0) ratio = 0;
    if (ratio > 255) ratio = 255;
    return (float)ratio / 255.0f;
}

// Rounds the request up to one of the divisors 2, 4 and 8: 0 and 1 give 2, 3 gives 4, 5 and
// anything larger give 8. The result is never 0, which the divisions in FitFilterRectToDest rely
// on.
int DownScaleDivisor(int argument) {
    if (argument <= 2) return 2;
    return argument <= 4 ? 4 : 8;
}

// Splits a packed colour into components and scales them to 0.0 to 1.0. Alpha is passed through
// unclamped, so 510 becomes 2.0; PackFilterColor clamps when such a colour is packed.
COLOR4_F ColorArgument(unsigned colour, int alpha) {
    int r = 0, g = 0, b = 0;
    SplitScreenColor(colour, &r, &g, &b);
    return MakeColor4F(r / 255.0f, g / 255.0f, b / 255.0f, alpha / 255.0f);
}

// The UV graph of a YUV run must be the luma graph's size, its half or its quarter each way.
int IsUvSizeAllowed(int uvLength, int lumaLength) {
    // Integer division rounds down, so a luma length of 101 allows 101, 50 or 25. Each axis is
    // tested alone, so full height with half width is accepted.
    return uvLength == lumaLength || uvLength == lumaLength / 2 || uvLength == lumaLength / 4;
}

// Passes the log call's result back as the refusal, so it depends on that call returning nonzero.
// Unlike the source of a run, a shadow map is not enough here: the handle must have a graph
// record.
int CheckUvGraph(int uvGraph, int srcWidth, int srcHeight) {
    int w = 0, h = 0;
    if (QueryGraphSize(uvGraph, &w, &h) != 0 || GetGraphRecord(uvGraph, 0) == nullptr)
        return LogText(L"YUV フィルターの UV グラフィックハンドルが不正です\n");
    if (!IsUvSizeAllowed(w, srcWidth) || !IsUvSizeAllowed(h, srcHeight))
        return LogFormat(L"YUV フィルターの UV グラフィックのサイズが不正です Size:%dx%d", w, h);
    return 0;
}

int IsMixSelector(int s) { return s >= 0 && s <= 7; }

// Stores the variable arguments of a plain filter type; -1 when they are refused.
int ReadFilterArguments(int type, int srcWidth, int srcHeight, va_list args,
                        GRAPH_FILTER_PARAMS *p, GRAPH_FILTER_INFO *info) {
    // Each case must read exactly the arguments its filter type takes, in the order the caller
    // passed them, because a variable argument list carries neither types nor a count. All are
    // read as int or unsigned; a caller passing a float would send a double and shift everything
    // after it. Types that take no arguments fall through to the default.
    switch (type) {
    case GRAPH_FILTER_MONO:
        // Rescales from a 255 range to a 100 range, keeping the sign: 255 becomes 100, -51 becomes
        // -20.
        p->MonoCb = va_arg(args, int) * 100.0f / 255.0f;
        p->MonoCr = va_arg(args, int) * 100.0f / 255.0f;
        break;
    case GRAPH_FILTER_GAUSS:
        p->GaussWidth = va_arg(args, int);
        // The argument is in hundredths: 150 becomes 1.5.
        p->GaussAmount = va_arg(args, int) / 100.0f;
        break;
    case GRAPH_FILTER_DOWN_SCALE:
        // The divisor argument was already taken from the list by the dispatcher, so nothing may
        // be read here. The flag only takes effect when source and destination are the same graph.
        info->ClearSource = 1;
        break;
    case GRAPH_FILTER_BRIGHT_CLIP: {
        p->ClipCompare = va_arg(args, int);
        p->ClipValue = (float)va_arg(args, int);
        p->ClipFill = va_arg(args, int);
        // Colour and alpha are read even when ClipFill is 0, so callers have to pass them every
        // time. Without a fill the stored colour stays at its zero fill.
        unsigned colour = va_arg(args, unsigned);
        int alpha = va_arg(args, int);
        if (p->ClipFill != 0) p->ClipFillColor = ColorArgument(colour, alpha);
        break;
    }
    case GRAPH_FILTER_BRIGHT_SCALE:
        p->BrightScaleMin = va_arg(args, int);
        p->BrightScaleMax = va_arg(args, int);
        break;
    case GRAPH_FILTER_HSB:
        p->HsbMode = va_arg(args, int);
        // Hue is kept in the caller's unit, while saturation and brightness go from a 255 range to
        // a 100 range.
        p->HsbHue = (float)va_arg(args, int);
        p->HsbSaturation = va_arg(args, int) * 100.0f / 255.0f;
        p->HsbBright = va_arg(args, int) * 100.0f / 255.0f;
        break;
    case GRAPH_FILTER_LEVEL:
        p->LevelMin = (float)va_arg(args, int);
        p->LevelMax = (float)va_arg(args, int);
        // Gamma comes in hundredths, so 100 means 1.0; the four level limits are kept as given.
        p->LevelGamma = va_arg(args, int) / 100.0f;
        p->LevelOutMin = (float)va_arg(args, int);
        p->LevelOutMax = (float)va_arg(args, int);
        break;
    case GRAPH_FILTER_TWO_COLOR: {
        p->TwoColorThreshold = (float)va_arg(args, int);
        unsigned low = va_arg(args, unsigned);
        int lowAlpha = va_arg(args, int);
        unsigned high = va_arg(args, unsigned);
        int highAlpha = va_arg(args, int);
        p->TwoColorLow = ColorArgument(low, lowAlpha);
        p->TwoColorHigh = ColorArgument(high, highAlpha);
        break;
    }
    case GRAPH_FILTER_GRADIENT_MAP:
        p->GradientGraph = va_arg(args, int);
        p->GradientReverse = va_arg(args, int);
        break;
    case GRAPH_FILTER_YUV_TO_RGB:
    case GRAPH_FILTER_YUV_TO_RGB_RRA:
        // Replaces the zero fill with -1, so the YUV kernel shared by all four types does not
        // receive 0 as if it were a UV handle.
        p->UvGraph = -1;
        break;
    case GRAPH_FILTER_YUV_TO_RGB_UV:
    case GRAPH_FILTER_YUV_TO_RGB_UV_RRA:
        p->UvGraph = va_arg(args, int);
        // The comparison uses the size of the whole source graph, not of the clipped rectangle.
        return CheckUvGraph(p->UvGraph, srcWidth, srcHeight);
    case GRAPH_FILTER_BICUBIC:
    case GRAPH_FILTER_LANCZOS3:
        p->ScaleWidth = va_arg(args, int);
        p->ScaleHeight = va_arg(args, int);
        break;
    default:
        break;
    }
    return 0;
}

int ReadBlendArguments(int type, va_list args, GRAPH_FILTER_PARAMS *p) {
    // Only the channel mix has variable arguments; for the other blend types the list is left
    // unread.
    if (type != GRAPH_BLEND_RGBA_MIX) return 0;
    p->MixSelR = va_arg(args, int);
    p->MixSelG = va_arg(args, int);
    p->MixSelB = va_arg(args, int);
    p->MixSelA = va_arg(args, int);
    // Checked after all four are read, so that the log line can show the complete set.
    if (!IsMixSelector(p->MixSelR) || !IsMixSelector(p->MixSelG) ||
        !IsMixSelector(p->MixSelB) || !IsMixSelector(p->MixSelA))
        return LogFormat(L"RGBA ミックスのチャンネル指定が不正です %d %d %d %d", p->MixSelR,
                         p->MixSelG, p->MixSelB, p->MixSelA);
    return 0;
}

// Relies on the dispatcher having checked the type range. The four YUV types have no case of their
// own and reach the default, so a new filter type added without a case would run the YUV kernel.
int RunFilterKernel(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *p) {
    // Must be tested before the type, since both enums start at 0: type 1 is the channel mix in a
    // blend run and the Gauss blur in a plain one.
    if (info->BlendFlag) {
        if (info->Type == GRAPH_BLEND_RGBA_MIX)
            return GraphBlendFilterRgbaMix(info, p->MixSelR, p->MixSelG, p->MixSelB, p->MixSelA);
        return GraphBlendFilter(info);
    }
    switch (info->Type) {
    case GRAPH_FILTER_MONO: return GraphFilterMono(info, p->MonoCb, p->MonoCr);
    case GRAPH_FILTER_GAUSS: return GraphFilterGauss(info, p->GaussWidth, p->GaussAmount);
    // The divisor lives in the run info rather than the parameters because the rectangle has to be
    // fitted with it before the other arguments are read.
    case GRAPH_FILTER_DOWN_SCALE: return GraphFilterDownScale(info, info->Divisor);
    case GRAPH_FILTER_BRIGHT_CLIP:
        return GraphFilterBrightClip(info, p->ClipCompare, p->ClipValue, p->ClipFill,
                                     &p->ClipFillColor);
    case GRAPH_FILTER_BRIGHT_SCALE:
        return GraphFilterBrightScale(info, p->BrightScaleMin, p->BrightScaleMax);
    case GRAPH_FILTER_HSB:
        return GraphFilterHsb(info, p->HsbMode, p->HsbHue, p->HsbSaturation, p->HsbBright);
    case GRAPH_FILTER_INVERT: return GraphFilterInvert(info);
    case GRAPH_FILTER_LEVEL:
        return GraphFilterLevel(info, p->LevelMin, p->LevelMax, p->LevelGamma, p->LevelOutMin,
                                p->LevelOutMax);
    case GRAPH_FILTER_TWO_COLOR:
        return GraphFilterTwoColor(info, p->TwoColorThreshold, &p->TwoColorLow,
                                   &p->TwoColorHigh);
    case GRAPH_FILTER_GRADIENT_MAP:
        return GraphFilterGradientMap(info, p->GradientGraph, p->GradientReverse);
    case GRAPH_FILTER_PREMUL_ALPHA: return GraphFilterPremulAlpha(info);
    case GRAPH_FILTER_INTERP_ALPHA: return GraphFilterInterpAlpha(info);
    case GRAPH_FILTER_BICUBIC: return GraphFilterBicubic(info, p->ScaleWidth, p->ScaleHeight);
    case GRAPH_FILTER_LANCZOS3: return GraphFilterLanczos3(info, p->ScaleWidth, p->ScaleHeight);
    default: return GraphFilterYuvToRgb(info, p->UvGraph);
    }
}

// The run's rectangle against the source and destination, in the dispatcher's order; 1 when
// something is left to filter.
int ClipFilterRect(GRAPH_FILTER_INFO *info, int srcW, int srcH, int destW, int destH) {
    GRAPH_FILTER_INFO &f = *info;
    // Cutting off a negative source edge moves the destination and blend points by the same
    // amount, so the remaining pixels land where they would have without the cut. Left -10 with
    // DestX 0 gives Left 0 and DestX 10.
    if (f.Left < 0) { f.DestX -= f.Left; f.BlendX -= f.Left; f.Left = 0; }
    if (f.Top < 0) { f.DestY -= f.Top; f.BlendY -= f.Top; f.Top = 0; }
    // The same in the other direction: DestX -5 with Left 0 gives DestX 0 and Left 5, with BlendX
    // moved 5 to the right.
    if (f.DestX < 0) { f.Left -= f.DestX; f.BlendX -= f.DestX; f.DestX = 0; }
    if (f.DestY < 0) { f.Top -= f.DestY; f.BlendY -= f.DestY; f.DestY = 0; }
    // The shifts above move only the left and top edges, so they may have passed the right or
    // bottom one.
    if (f.Left >= f.Right || f.Top >= f.Bottom) return 0;
    if (f.Right > srcW) f.Right = srcW;
    if (f.Bottom > srcH) f.Bottom = srcH;
    if (f.Left >= srcW || f.Top >= srcH || f.Right <= 0 || f.Bottom <= 0) return 0;
    if (f.DestX >= destW || f.DestY >= destH) return 0;
    return f.Right - f.Left >= 1 && f.Bottom - f.Top >= 1;
}

// Cuts the rectangle so that the result fits into the destination from the destination point.
// The scalers write a size of their own and clip that instead.
int FitFilterRectToDest(GRAPH_FILTER_INFO *info, int destW, int destH) {
    GRAPH_FILTER_INFO &f = *info;
    // The blend flag has to be checked too, because the numbers 16 and 17 also belong to two blend
    // types, which do need the cut.
    if (!f.BlendFlag && (f.Type == GRAPH_FILTER_BICUBIC || f.Type == GRAPH_FILTER_LANCZOS3))
        return 1;
    // Must be at least 1 before this function is called, as it divides by it.
    int d = f.Divisor;
    // Compares the result's width with the room left and converts the room back to source pixels.
    // With divisor 2, a 200 pixel source, DestX 50 and a 100 pixel destination, the result of 100
    // exceeds the room of 50, so Right becomes Left + 100.
    if ((f.Right - f.Left) / d > destW - f.DestX) f.Right = f.Left + (destW - f.DestX) * d;
    if ((f.Bottom - f.Top) / d > destH - f.DestY) f.Bottom = f.Top + (destH - f.DestY) * d;
    return f.Right - f.Left >= 1 && f.Bottom - f.Top >= 1;
}

// The common path behind all the variadic calls, which own the argument list and end it. Handles,
// rectangle and type are checked first, then the rectangle is clipped, then the arguments are
// read, then the passes run. A rectangle clipped away to nothing is a success and returns 0,
// before most of the arguments have been looked at.
int RunGraphFilterArgs(int blendFlag, int srcGraph, int blendGraph, int destGraph,
                       int blendRatio, int type, int left, int top, int right, int bottom,
                       int blendX, int blendY, int useBlendPosition, int destX, int destY,
                       va_list args) {
    GRAPH_FILTER_INFO info;
    std::memset(&info, 0, sizeof(info));
    int srcW = 0, srcH = 0, destW = 0, destH = 0;
    if (QueryFilterTargetSize(srcGraph, &info.SrcRecord, &srcW, &srcH) != 0)
        return LogFormat(L"フィルターの元グラフィックハンドルが不正です Handle:0x%08x", srcGraph);
    if (QueryFilterTargetSize(destGraph, &info.DestRecord, &destW, &destH) != 0)
        return LogFormat(L"フィルターの出力先グラフィックハンドルが不正です Handle:0x%08x",
                         destGraph);
    info.DrawScreenRecord = DrawableDrawScreenRecord();
    // An empty or inverted rectangle from the caller is an error, unlike a well-formed one that
    // merely lies outside the graphs.
    if (left >= right || top >= bottom)
        return LogFormat(L"フィルターの範囲が不正です %d %d %d %d", left, top, right, bottom);
    if (blendFlag) {
        // The blend graph must be a real graph with a source; a shadow map is accepted only as
        // source or destination.
        info.BlendRecord = GetGraphRecord(blendGraph, 0);
        if (info.BlendRecord == nullptr || info.BlendRecord->Source == nullptr)
            return LogFormat(L"ブレンドフィルターのブレンドグラフィックハンドルが不正です "
                             L"Handle:0x%08x", blendGraph);
    }
    int typeCount = blendFlag ? (int)GRAPH_BLEND_TYPE_COUNT : (int)GRAPH_FILTER_TYPE_COUNT;
    if (type < 0 || type >= typeCount)
        return LogFormat(L"フィルターのタイプが不正です Type:%d", type);
    info.BlendRatio = ClampedRatio(blendRatio);
    info.BlendFlag = blendFlag ? 1 : 0;
    info.Type = type;
    info.Left = left;
    info.Top = top;
    info.Right = right;
    info.Bottom = bottom;
    info.BlendX = blendX;
    info.BlendY = blendY;
    info.UseBlendPosition = useBlendPosition;
    info.DestX = destX;
    info.DestY = destY;
    if (!ClipFilterRect(&info, srcW, srcH, destW, destH)) return 0;

    GRAPH_FILTER_PARAMS params;
    std::memset(&params, 0, sizeof(params));
    // The zero fill would leave 0 here and FitFilterRectToDest would divide by it.
    info.Divisor = 1;
    // Takes the first variable argument early because the fit below depends on it;
    // ReadFilterArguments then continues on the same list.
    if (!blendFlag && type == GRAPH_FILTER_DOWN_SCALE)
        info.Divisor = DownScaleDivisor(va_arg(args, int));
    if (!FitFilterRectToDest(&info, destW, destH)) return 0;
    info.SrcGraph = srcGraph;
    info.BlendGraph = blendFlag ? blendGraph : -1;
    info.DestGraph = destGraph;
    int argsOk = blendFlag ? ReadBlendArguments(type, args, &params)
                           : ReadFilterArguments(type, srcW, srcH, args, &params, &info);
    if (argsOk != 0) return -1;

    // Called once rectangle, divisor and parameters are final. PassCount is still 0 from the zero
    // fill at this point and is not set in this function, so the loop depends on this call to fill
    // it in.
    HwGraphFilterBegin(&info, &params);
    int complete = 1, kernelResult = 0, lastDest = destGraph;
    for (info.PassIndex = 0; info.PassIndex < info.PassCount; ++info.PassIndex) {
        // The first pass reads the caller's source and each later one reads what the previous pass
        // wrote. The preparation gets both handles by address and may redirect them.
        int passSource = info.PassIndex == 0 ? srcGraph : lastDest, passDest = destGraph;
        // A failure leaves the loop rather than the function, so that the end and finish calls
        // below still run.
        if (HwGraphFilterPreparePass(&info, &passSource, &passDest) != 0) {
            complete = 0;
            break;
        }
        // The kernels take their graphs from the run info, so the handles there change with every
        // pass.
        info.SrcGraph = passSource;
        info.DestGraph = passDest;
        if (!IsFilterTarget(passDest)) {
            complete = 0;
            break;
        }
        kernelResult = RunFilterKernel(&info, &params);
        // The software down-scale clears before it writes; on the device the result is copied
        // back after the passes, so the clear comes here.
        if (info.PassIndex == 0 && info.ClearSource && srcGraph == destGraph &&
            HwFilterRunsOnDevice())
            ClearFilterSourceArea(&info);
        lastDest = passDest;
    }
    HwGraphFilterEnd();
    // Puts the caller's handles back before finishing; the graph that holds the last pass's output
    // is handed over separately.
    info.SrcGraph = srcGraph;
    info.DestGraph = destGraph;
    // A device pass that could not draw leaves the destination as it was and fails the run.
    if (HwGraphFilterFinish(&info, lastDest, kernelResult) != 0) complete = 0;
    if (!complete) return -1;
    // Only a negative kernel result counts as failure; positive values are turned into 0.
    return kernelResult < 0 ? -1 : 0;
}

// A null Pixels pointer marks an image that was not created. The images must therefore have been
// zeroed or created before this is called.
void ReleaseFilterImages(GRAPH_FILTER_INFO *info) {
    if (info->SrcImage.Pixels != nullptr) ReleaseImageBuffer(&info->SrcImage);
    if (info->BlendImage.Pixels != nullptr) ReleaseImageBuffer(&info->BlendImage);
    if (info->DestImage.Pixels != nullptr) ReleaseImageBuffer(&info->DestImage);
}

// Copies the part of one hardware draw tile that lies in rect into out. The tile is read from its
// own texture: a graph derived from part of another shares that graph's textures, so its draw
// tiles need not follow the texture order.
int CopyDrawTileToImage(int graph, const GRAPH_DRAW_TILE &tile, const GRAPH_SOURCE &source,
                        const RECT &rect, IMAGE_BUFFER *out) {
    // The overlap of tile and rectangle in graph coordinates. A tile at DestX 256, 256 wide,
    // against a rectangle from 200 to 300 gives 256 to 300.
    RECT piece = {tile.DestX > rect.left ? tile.DestX : rect.left,
                  tile.DestY > rect.top ? tile.DestY : rect.top,
                  tile.DestX + tile.Width < rect.right ? tile.DestX + tile.Width : rect.right,
                  tile.DestY + tile.Height < rect.bottom ? tile.DestY + tile.Height : rect.bottom};
    // A tile outside the rectangle has nothing to add and is not a failure.
    if (piece.left >= piece.right || piece.top >= piece.bottom) return 0;
    // The same overlap in the coordinates of the tile's texture. In the example above it runs from
    // TexelX to TexelX + 44, and the pixels go to column 56 of the output.
    RECT texel = {tile.TexelX + piece.left - tile.DestX, tile.TexelY + piece.top - tile.DestY,
                  tile.TexelX + piece.right - tile.DestX, tile.TexelY + piece.bottom - tile.DestY};
    int textureIndex = (int)(tile.Tile - source.Tiles);
    if (tile.Tile == nullptr || textureIndex < 0 || textureIndex >= source.TileCount) return -1;
    IMAGE_BUFFER locked;
    // Every successful lock has to be paired with the unlock below; after a failed one there is
    // nothing to unlock.
    if (LockDrawScreenImage(&texel, &locked, graph, 0, 1, textureIndex) != 0) return -1;
    CopyImageBufferRect(0, 0, piece.right - piece.left, piece.bottom - piece.top,
                        piece.left - rect.left, piece.top - rect.top, &locked, out);
    UnlockDrawScreenImage();
    return 0;
}

}  // namespace

// Both calls hand out pointers into the shared block, so what a caller writes stays until the next
// reset. Graph and gamma belong together and should be updated as a pair.
int *GetFilterLevelTableGraph() { return &FilterWorkState.LevelTableGraph; }
float *GetFilterLevelTableGamma() { return &FilterWorkState.LevelTableGamma; }

// Only overwrites the values and frees nothing, so any graph or shader still held must be released
// beforehand or its handle is lost.
int ResetGraphFilterState() {
    std::memset(&FilterWorkState, 0xFF, sizeof(FilterWorkState));
    return 0;
}

// Filters the whole graph in place: source and destination are the same handle, which is the case
// where the down-scale also clears the source area.
int ApplyGraphFilter(int graph, int type, ...) {
    int w = 0, h = 0;
    if (QueryGraphSize(graph, &w, &h) != 0)
        return LogFormat(L"フィルターの元グラフィックハンドルが不正です Handle:0x%08x", graph);
    va_list args;
    va_start(args, type);
    int result = RunGraphFilterArgs(0, graph, -1, graph, 0, type, 0, 0, w, h, 0, 0, 0, 0, 0,
                                    args);
    va_end(args);
    return result;
}

// Filters the whole source and places the result at 0, 0 of the destination; what does not fit is
// cut by the dispatcher.
int ApplyGraphFilterToGraph(int srcGraph, int destGraph, int type, ...) {
    int w = 0, h = 0;
    if (QueryGraphSize(srcGraph, &w, &h) != 0)
        return LogFormat(L"フィルターの元グラフィックハンドルが不正です Handle:0x%08x", srcGraph);
    va_list args;
    va_start(args, type);
    int result = RunGraphFilterArgs(0, srcGraph, -1, destGraph, 0, type, 0, 0, w, h, 0, 0, 0,
                                    0, 0, args);
    va_end(args);
    return result;
}

// Needs no size query, since the caller gives the rectangle; the dispatcher reports bad handles.
int ApplyGraphFilterRectToGraph(int srcGraph, int destGraph, int left, int top, int right,
                                int bottom, int destX, int destY, int type, ...) {
    va_list args;
    va_start(args, type);
    int result = RunGraphFilterArgs(0, srcGraph, -1, destGraph, 0, type, left, top, right,
                                    bottom, 0, 0, 0, destX, destY, args);
    va_end(args);
    return result;
}

// The variable arguments must start right after destY, because va_start names it as the last fixed
// parameter.
int RunGraphFilter(int blendFlag, int srcGraph, int blendGraph, int destGraph, int blendRatio,
                   int type, int left, int top, int right, int bottom, int blendX, int blendY,
                   int useBlendPosition, int destX, int destY, ...) {
    va_list args;
    va_start(args, destY);
    int result = RunGraphFilterArgs(blendFlag, srcGraph, blendGraph, destGraph, blendRatio, type,
                                    left, top, right, bottom, blendX, blendY, useBlendPosition,
                                    destX, destY, args);
    va_end(args);
    return result;
}

// Creates a 32-bit image and fills it from the graph. On success the caller owns the image and has
// to release it; on failure it has already been released. A null rect means the whole graph.
int CopyGraphRectToImage(int graph, IMAGE_BUFFER *out, const RECT *rect) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->Source == nullptr || out == nullptr) return -1;
    RECT whole = {0, 0, record->Width, record->Height};
    const RECT &r = rect != nullptr ? *rect : whole;
    // The rectangle is refused rather than clipped when any part lies outside the graph, so
    // callers must clip first.
    if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
        r.right > record->Width || r.bottom > record->Height)
        return -1;
    if (CreateArgb8ImageBuffer(r.right - r.left, r.bottom - r.top, out) != 0) return -1;
    // A hardware graph may be spread over several textures, so it is gathered tile by tile;
    // otherwise a single lock covers the rectangle.
    if (record->Source->Request.Bytes[TFR_HARDWARE]) {
        for (int i = 0; i < record->DrawTileCount; ++i) {
            if (CopyDrawTileToImage(graph, record->DrawTiles[i], *record->Source, r, out) != 0) {
                ReleaseImageBuffer(out);
                return -1;
            }
        }
        return 0;
    }
    IMAGE_BUFFER locked;
    if (LockDrawScreenImage(&r, &locked, graph, 0, 1, 0) != 0) {
        ReleaseImageBuffer(out);
        return -1;
    }
    // The locked image begins at the rectangle's corner, not the graph's, so the copy starts at 0,
    // 0.
    CopyImageBufferRect(0, 0, out->Width, out->Height, 0, 0, &locked, out);
    UnlockDrawScreenImage();
    return 0;
}

// Prepares the work images for a software kernel, with WriteBackFilterImage as the counterpart
// that releases them. A negative width or height means the work size follows the rectangle;
// otherwise the given size applies to the destination alone, as with scalers whose result differs
// in size from the source.
int SetupFilterImages(GRAPH_FILTER_INFO *info, int freshDest, int width, int height,
                      const RECT *rect) {
    RECT own = {info->Left, info->Top, info->Right, info->Bottom};
    const RECT &r = rect != nullptr ? *rect : own;
    info->WorkWidth = r.right - r.left;
    info->WorkHeight = r.bottom - r.top;
    if (width >= 0 && height >= 0) {
        info->WorkWidth = width;
        info->WorkHeight = height;
    }
    // Zeroed before anything can fail, so that the cleanup releases only what was created. Images
    // still held in the run info from an earlier call would be lost here.
    std::memset(&info->SrcImage, 0, sizeof(info->SrcImage));
    std::memset(&info->BlendImage, 0, sizeof(info->BlendImage));
    std::memset(&info->DestImage, 0, sizeof(info->DestImage));
    int failed = CopyGraphRectToImage(info->SrcGraph, &info->SrcImage, &r) != 0;
    if (!failed && info->BlendFlag)
        failed = CopyGraphRectToImage(info->BlendGraph, &info->BlendImage, &r) != 0;
    // With freshDest 1 the kernel gets a new image. Any other value loads the destination's
    // present pixels, for kernels that change only part of them, and that area must lie entirely
    // within the destination graph.
    if (!failed && freshDest == 1) {
        failed = CreateArgb8ImageBuffer(info->WorkWidth, info->WorkHeight, &info->DestImage) != 0;
    } else if (!failed) {
        RECT dest = {info->DestX, info->DestY, info->DestX + info->WorkWidth,
                     info->DestY + info->WorkHeight};
        failed = CopyGraphRectToImage(info->DestGraph, &info->DestImage, &dest) != 0;
    }
    if (!failed) return 0;
    ReleaseFilterImages(info);
    return LogText(L"フィルター用の作業イメージの準備に失敗しました\n");
}

// Releases all work images whether or not the transfer succeeds, so a kernel must not touch them
// afterwards. Without a destination image nothing is written and the result is 0.
int WriteBackFilterImage(GRAPH_FILTER_INFO *info) {
    int result = 0;
    if (info->DestImage.Pixels != nullptr) {
        RECT rect = {0, 0, info->WorkWidth, info->WorkHeight};
        result = TransferImageToGraph(&rect, info->DestX, info->DestY, info->DestGraph,
                                      &info->DestImage, nullptr, 0, 0, 0, 0);
    }
    ReleaseFilterImages(info);
    return result == 0 ? 0 : -1;
}

int ClearFilterSourceArea(const GRAPH_FILTER_INFO *info) {
    IMAGE_BUFFER clear;
    // Uses the rectangle as clipped and fitted by the dispatcher, so only pixels that took part in
    // the run are cleared.
    int w = info->Right - info->Left, h = info->Bottom - info->Top;
    if (CreateArgb8ImageBuffer(w, h, &clear) != 0) return -1;
    // Clears by pitch rather than by width, which covers any padding at the row ends.
    std::memset(clear.Pixels, 0, (size_t)clear.Pitch * h);
    RECT rect = {0, 0, w, h};
    int result = TransferImageToGraph(&rect, info->Left, info->Top, info->SrcGraph, &clear,
                                      nullptr, 0, 0, 0, 0);
    ReleaseImageBuffer(&clear);
    return result;
}

uint32_t PackFilterColor(const COLOR4_F *c) {
    // Blue comes first and so ends up in the lowest byte, with alpha in the highest: opaque red
    // packs to 0xFFFF0000.
    const float parts[4] = {c->b, c->g, c->r, c->a};
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        // Truncates rather than rounds, so 0.5 gives 127. The clamp has to come before the shift,
        // or a component above 1.0 would spill into the next byte.
        int v = (int)(parts[i] * 255.0f);
        if (v < 0) v = 0;
        if (v > 255) v = 255;
        packed |= (uint32_t)v << (8 * i);
    }
    return packed;
}

}  // namespace Ruvio
