// Lights: the fixed light table of the draw state and its handles.
#include "RvGraphics.h"

#include "RvLog.h"
#include "RvMemory.h"

#include <cmath>

namespace Ruvio {

namespace {

const int LIGHT_HANDLE_TAG = 0x2C00;  // the kind bits of lights, shifted down by 16
int LightCheckCounter = 0;

int FindFreeLightSlot() {
    for (int i = 0; i < LIGHT_MAX_COUNT; ++i)
        if (CurrentDrawState.Lights[i] == nullptr) return i;
    return -1;
}

LIGHT_RECORD *GetLightRecord(int light) {
    // A handle holds the slot index in its low 16 bits, the check number in the next ten and the
    // kind above them. The mask drops the check number, which the comparison at the end covers.
    if (light < 0 || ((light >> 16) & 0xFC00) != LIGHT_HANDLE_TAG) return nullptr;
    int index = light & 0xFFFF;
    if (index >= LIGHT_MAX_COUNT) return nullptr;
    LIGHT_RECORD *record = CurrentDrawState.Lights[index];
    // A slot may have been reused since the handle was given out. The new light then normally has
    // another check number, so the old handle gets null.
    return record != nullptr && record->Handle == light ? record : nullptr;
}

void SetLightDefaults(LIGHT_PARAMS *p) {
    p->Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    p->Specular = {1.0f, 1.0f, 1.0f, 1.0f};
    p->Ambient = {0.33f, 0.33f, 0.33f, 0.33f};
    p->Range = 2000.0f;
    p->Falloff = 1.0f;
    p->Attenuation0 = 0.1f;
    p->Theta = 2.0f;
    p->Phi = 2.0f;
}

// A zero direction has no length to divide by and is kept as given.
VEC3_F NormalisedDirection(VEC3_F d) {
    float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Written as a negated test so that a length that is not a number also returns the input.
    if (!(length > 0.0f)) return d;
    return VEC3_F{d.x / length, d.y / length, d.z / length};
}

// Puts the enabled lights of one type on the next device slots.
void ApplyLightsOfType(int type, int *count) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    for (int i = 0; i < LIGHT_MAX_COUNT; ++i) {
        LIGHT_RECORD *light = CurrentDrawState.Lights[i];
        if (light == nullptr || !light->Enabled || light->Params.Type != type) continue;
        if (*count < 256) s.LightSlotMap[*count] = (uint8_t)(i < 256 ? i : 255);
        // Parameters are sent again only when the light moved to another slot, changed, or
        // everything must be reapplied.
        if (light->DeviceSlot != *count || light->Changed || s.ReapplyAllLights) {
            light->DeviceSlot = *count;
            light->Changed = 0;
            HwApplyLightParams(*count, &light->Params);
            HwApplyLightEnable(*count, 1);
        }
        *count += 1;
    }
}

// Holds the number of slots used by the last pass, which is one more than the highest slot index.
int HighestDeviceSlot = 0;

}  // namespace

int SetLightingEnable(int enable) {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    s.LightingOff = enable ? 0 : 1;
    HwApplyLightingEnable(enable);
    s.LightsChanged = 1;
    s.SettingsChanged = 1;
    return 0;
}

int ApplyLightsToDevice() {
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    HwApplyLightingEnable(!s.LightingOff);
    // The lighting switch above is sent even when no light changed; the slots are left alone in
    // that case.
    if (!s.LightsChanged && !s.ReapplyAllLights) return 0;
    int previousHighest = HighestDeviceSlot;
    int count = 0;
    ApplyLightsOfType(3, &count);
    ApplyLightsOfType(2, &count);
    ApplyLightsOfType(1, &count);
    // Lights are packed from slot 0, so slots left over from the last pass must be turned off.
    // Going from five lights to three disables slots 3 and 4.
    for (int slot = count; slot < previousHighest; ++slot) HwApplyLightEnable(slot, 0);
    HighestDeviceSlot = count;
    s.LightsChanged = 0;
    s.ReapplyAllLights = 0;
    s.SettingsChanged = 1;
    HwApplyShadowMapParams();
    return 0;
}

int CreateDirectionalLight(VEC3_F direction) {
    int index = FindFreeLightSlot();
    if (index < 0) {
        LogText(L"ライトの数が限界に達しています\n");
        return -1;
    }
    auto *record = static_cast<LIGHT_RECORD *>(AllocTrackedZeroed(sizeof(LIGHT_RECORD), RV_HERE));
    if (record == nullptr) return -1;
    // The counter stays within 0 to 1022, so it fits below the kind bits and never alters them.
    LightCheckCounter = (LightCheckCounter + 1) % 1023;
    record->CheckNumber = LightCheckCounter;
    record->Handle = index | ((LightCheckCounter | LIGHT_HANDLE_TAG) << 16);
    record->Enabled = 1;
    record->Changed = 1;
    // No device slot is -1, so ApplyLightsOfType sees a mismatch and sends the new light on its
    // first pass.
    record->DeviceSlot = -1;
    SetLightDefaults(&record->Params);
    record->Params.Type = 3;
    record->Params.Direction = NormalisedDirection(direction);
    CurrentDrawState.Lights[index] = record;
    CurrentDrawState.Settings.LightCount += 1;
    CurrentDrawState.Settings.LightsChanged = 1;
    CurrentDrawState.Settings.SettingsChanged = 1;
    return record->Handle;
}

// The device is not touched here. Setting LightsChanged makes the next ApplyLightsToDevice repack
// the slots and turn off the one left over.
int DeleteLight(int light) {
    LIGHT_RECORD *record = GetLightRecord(light);
    if (record == nullptr) return -1;
    CurrentDrawState.Lights[light & 0xFFFF] = nullptr;
    FreeTracked(record);
    CurrentDrawState.Settings.LightCount -= 1;
    CurrentDrawState.Settings.LightsChanged = 1;
    CurrentDrawState.Settings.SettingsChanged = 1;
    return 0;
}

// DeleteLight empties a slot without moving the others, so the loop can go on by index while it
// deletes.
int DeleteAllLightsExceptDefault() {
    for (int i = 0; i < LIGHT_MAX_COUNT; ++i) {
        LIGHT_RECORD *record = CurrentDrawState.Lights[i];
        if (record != nullptr && record->Handle != CurrentDrawState.Settings.DefaultLight)
            DeleteLight(record->Handle);
    }
    return 0;
}

}  // namespace Ruvio
