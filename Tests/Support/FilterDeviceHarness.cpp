/*
 * Runs image filters in software and on a Direct3D device and compares the pixels they leave. A
 * path switch goes through UseFilterPath, which brings the engine or device up or down and records
 * the result in currentPath. KeepSoftwarePixels must run first: it stores each row's software
 * pixels in a map that outlives engine restarts. After a switch to the device,
 * ExpectDeviceGivesSoftwarePixels repeats the rows through the same RunOnCurrentPath, so both
 * sides start from identical pictures, and hands both results to Compare.
 */
#include "FilterDeviceHarness.h"

#include "D3D11TestDevice.h"
#include "EngineTestSupport.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11Api.h"
#include "RvGraphicsFilter.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvGraphicsFilterD3D9.h"
#include "RvHandle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace Ruvio;

namespace RuvioTest {

namespace {

// Must match what is really running, because the start and end functions decide from it alone what
// to shut down.
FILTER_PATH currentPath = FILTER_PATH_OFF;

// Every graph is deleted before the device ends, the filters' work graphs among them; nothing of
// the device may be left then.
void StopD3D11() {
    StopDirect3D11(true);
    EXPECT_EQ(D3D11GetLiveObjectTotal(), 0) << "Direct3D 11 objects left after the device ended";
    // Only the device has gone; the engine itself still runs in software and must still be ended.
    currentPath = FILTER_PATH_SOFTWARE;
}

// The order of the tests matters: StopD3D11 leaves currentPath at software, so a Direct3D 11 start
// falls through to the second test, which ends the engine too.
void EndEngineOnAnyPath() {
    if (currentPath == FILTER_PATH_D3D11) StopD3D11();
    if (currentPath == FILTER_PATH_SOFTWARE) EndEngineInSoftware();
    if (currentPath == FILTER_PATH_D3D9) EndEngineOnDevice();
    currentPath = FILTER_PATH_OFF;
}

// Direct3D 11 is taken down inside the running engine, but a Direct3D 9 engine has to end
// completely, which leaves the path off and leads into the fresh start below. When software is
// already current, only the closing check runs.
bool StartSoftware() {
    if (currentPath == FILTER_PATH_D3D11) StopD3D11();
    if (currentPath == FILTER_PATH_D3D9) EndEngineOnAnyPath();
    if (currentPath == FILTER_PATH_OFF) {
        StartEngineInSoftware();
        currentPath = FILTER_PATH_SOFTWARE;
    }
    return GRAPHICS_API == GRAPHICS_API_NONE && CurrentDrawState.Hardware == 0;
}

bool StartD3D11() {
    // If the device cannot be made, currentPath stays at software, which is where StartDirect3D11
    // leaves the engine.
    if (!StartSoftware() || StartDirect3D11() != 0) return false;
    currentPath = FILTER_PATH_D3D11;
    return CurrentDrawState.ShadersAvailable == 1;
}

bool StartD3D9() {
    EndEngineOnAnyPath();
    StartEngineOnDevice(1, 64, 48);
    // Recorded before the check below, so that an engine which started on another device, or
    // without shaders, is still ended by EndEngineOnAnyPath.
    currentPath = FILTER_PATH_D3D9;
    return GRAPHICS_API == GRAPHICS_API_D3D9 && CurrentDrawState.ShadersAvailable == 1;
}

std::map<std::string, Pixels> &KeptSoftwarePixels() {
    static std::map<std::string, Pixels> kept;
    return kept;
}

// The layout is part of the key because the same row is kept once per layout; the newline
// separates the name from the number.
std::string KeyOf(const std::string &name, FILTER_GRAPHS layout) {
    return name + "\n" + std::to_string((int)layout);
}

const char *LayoutName(FILTER_GRAPHS layout) {
    return layout == FILTER_GRAPHS_PLAIN ? "" :
           layout == FILTER_GRAPHS_DRAWABLE_DEST ? ", drawable destination" : ", drawable graphs";
}

// The source's pixels followed by the destination's, software against device.
void Compare(const FILTER_CASE &c, FILTER_DEVICE device, FILTER_GRAPHS layout, const Pixels &soft,
             const Pixels &hard) {
    SCOPED_TRACE(c.Name + LayoutName(layout));
    // Both vectors hold two graphs of 23 x 13 = 299 pixels, so index 310 is pixel 11 of the
    // destination.
    const size_t count = (size_t)(FILTER_GW * FILTER_GH);
    ASSERT_EQ(soft.size(), 2 * count) << "no software pixels kept";
    ASSERT_EQ(hard.size(), soft.size());
    int misses = 0;
    for (size_t i = 0; i < soft.size(); ++i) {
        int worst = 0;
        // Takes the largest difference over the four 8-bit channels, alpha included, so one bad
        // channel is enough to make the pixel a miss.
        for (int shift = 0; shift < 32; shift += 8) {
            int d = std::abs((int)((soft[i] >> shift) & 255) - (int)((hard[i] >> shift) & 255));
            worst = d > worst ? d : worst;
        }
        if (worst <= c.Device[device].Tolerance) continue;
        // The first AllowedMisses misses pass silently and the next four are reported before the
        // comparison stops. With 0 allowed, misses 1 to 4 are printed; with 5 allowed, misses 6 to
        // 9.
        if (++misses > c.AllowedMisses)
            ADD_FAILURE() << (i < count ? "source" : "destination") << " pixel " << i % count
                          << ": software " << std::hex << soft[i] << ", " << DeviceName(device) << " "
                          << hard[i];
        if (misses > c.AllowedMisses + 3) return;
    }
}

}  // namespace

bool UseFilterPath(FILTER_PATH path) {
    if (path == currentPath) return true;
    switch (path) {
    case FILTER_PATH_SOFTWARE: return StartSoftware();
    case FILTER_PATH_D3D11: return StartD3D11();
    case FILTER_PATH_D3D9: return StartD3D9();
    default: EndEngineOnAnyPath(); return true;
    }
}

FILTER_PATH DevicePath(FILTER_DEVICE device) {
    return device == FILTER_DEVICE_D3D11 ? FILTER_PATH_D3D11 : FILTER_PATH_D3D9;
}

const char *DeviceName(FILTER_DEVICE device) {
    return device == FILTER_DEVICE_D3D11 ? "Direct3D 11" : "Direct3D 9";
}

// Both lists begin with the plain layout, so its software pixels, once kept for one device, serve
// the other as well.
const std::vector<FILTER_GRAPHS> &DeviceLayouts(FILTER_DEVICE device) {
    static const std::vector<FILTER_GRAPHS> d3d11 = {FILTER_GRAPHS_PLAIN, FILTER_GRAPHS_DRAWABLE_DEST};
    static const std::vector<FILTER_GRAPHS> d3d9 = {FILTER_GRAPHS_PLAIN, FILTER_GRAPHS_DRAWABLE};
    return device == FILTER_DEVICE_D3D11 ? d3d11 : d3d9;
}

Pixels FilterPicture(uint32_t seed) { return RandomFilterPixels(seed, FILTER_GW * FILTER_GH); }

int MakeSizedFilterTestGraph(const Pixels &picture, int width, int height, int drawable) {
    return MakeFilterGraph(picture, FILTER_GW, width, height, drawable);
}

int MakeFilterTestGraph(const Pixels &picture, int drawable) {
    return MakeSizedFilterTestGraph(picture, FILTER_GW, FILTER_GH, drawable);
}

Pixels RunOnCurrentPath(const FILTER_RUN &run, FILTER_GRAPHS layout, int *result) {
    // The plain layout makes no graph drawable, the drawable-destination layout only Dest, and the
    // drawable layout both Source and Dest.
    RUN_GRAPHS g = {MakeFilterTestGraph(FilterPicture(1), layout == FILTER_GRAPHS_DRAWABLE),
                    MakeFilterTestGraph(FilterPicture(2), 0),
                    MakeFilterTestGraph(FilterPicture(3), layout != FILTER_GRAPHS_PLAIN)};
    Pixels out;
    if (g.Source < 0 || g.Second < 0 || g.Dest < 0) {
        *result = -2;
    } else {
        *result = run(g);
        // Pixels are read whatever the run returned. The source is included so that a filter which
        // changes it wrongly, or works in place, is compared too.
        out = ReadFilterGraph(g.Source);
        Pixels dest = ReadFilterGraph(g.Dest);
        out.insert(out.end(), dest.begin(), dest.end());
    }
    // Graphs that were made are deleted even when another one failed, so a failed run leaves none
    // behind.
    for (int graph : {g.Source, g.Second, g.Dest})
        if (graph >= 0) DeleteHandle(graph);
    return out;
}

void KeepSoftwarePixels(const std::vector<FILTER_CASE> &cases, FILTER_DEVICE device,
                        const std::vector<FILTER_GRAPHS> &layouts) {
    ASSERT_TRUE(UseFilterPath(FILTER_PATH_SOFTWARE));
    std::map<std::string, Pixels> &kept = KeptSoftwarePixels();
    for (FILTER_GRAPHS layout : layouts)
        for (const FILTER_CASE &c : cases) {
            // A row is skipped when this device does not run it or when an earlier call already
            // kept its pixels in this layout.
            if (!c.Device[device].Runs || kept.count(KeyOf(c.Name, layout)) != 0) continue;
            int result = 0;
            kept[KeyOf(c.Name, layout)] = RunOnCurrentPath(c.Run, layout, &result);
            EXPECT_EQ(result, 0) << c.Name << LayoutName(layout) << " (software)";
        }
}

// The reference stays valid while more rows are kept, as a std::map does not move its elements.
// The empty result for an unknown row makes Compare fail on its size check.
const Pixels &SoftwarePixels(const std::string &name, FILTER_GRAPHS layout) {
    static const Pixels none;
    const std::map<std::string, Pixels> &kept = KeptSoftwarePixels();
    auto found = kept.find(KeyOf(name, layout));
    return found == kept.end() ? none : found->second;
}

void ExpectDeviceGivesSoftwarePixels(const std::vector<FILTER_CASE> &cases, FILTER_DEVICE device) {
    const std::vector<FILTER_GRAPHS> &layouts = DeviceLayouts(device);
    for (size_t l = 0; l < layouts.size(); ++l)
        for (const FILTER_CASE &c : cases) {
            const FILTER_ON_DEVICE &on = c.Device[device];
            if (!on.Runs) continue;
            // The first run of a row shows that it drew with its shader: one that an earlier row
            // made is released first.
            bool checkShader = l == 0 && (on.Shader != nullptr || on.MixSlot >= 0);
            // With the shader gone before the run, finding it loaded afterwards proves that this
            // run made it. The release covers all filter shaders, so other rows' shaders are made
            // again as well.
            if (checkShader && ((on.Shader != nullptr && DeviceShaderLoaded(device, on.Shader)) ||
                                DeviceMixShaderLoaded(device, on.MixSlot)))
                ReleaseDeviceFilterShaders(device);
            int result = 0;
            Pixels hard = RunOnCurrentPath(c.Run, layouts[l], &result);
            EXPECT_EQ(result, 0) << c.Name << LayoutName(layouts[l]) << " (" << DeviceName(device) << ")";
            if (checkShader && on.Shader != nullptr) {
                EXPECT_TRUE(DeviceShaderLoaded(device, on.Shader)) << c.Name << " did not draw on the device";
            }
            if (checkShader && on.MixSlot >= 0) {
                EXPECT_TRUE(DeviceMixShaderLoaded(device, on.MixSlot)) << c.Name << " did not draw on the device";
            }
            // Compared even after a failed return code, so the messages also show what the run
            // left in the graphs.
            Compare(c, device, layouts[l], SoftwarePixels(c.Name, layouts[l]), hard);
        }
}

int DeviceShaderLoaded(FILTER_DEVICE device, const char *name) {
    return device == FILTER_DEVICE_D3D11 ? D3D11FilterShaderLoaded(name) : D3D9FilterShaderLoaded(name);
}

int DeviceMixShaderLoaded(FILTER_DEVICE device, int slot) {
    return device == FILTER_DEVICE_D3D11 ? D3D11FilterMixShaderLoaded(slot) : D3D9FilterMixShaderLoaded(slot);
}

void ReleaseDeviceFilterShaders(FILTER_DEVICE device) {
    if (device == FILTER_DEVICE_D3D11) D3D11ReleaseFilterShaders();
    else D3D9ReleaseFilterShaders();
}

}  // namespace RuvioTest
