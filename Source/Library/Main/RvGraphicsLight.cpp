// Lights: the fixed light table of the draw state and its handles.
#include "RvGraphics.h"

#include "RvLog.h"
#include "RvMemory.h"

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
    if (light < 0 || ((light >> 16) & 0xFC00) != LIGHT_HANDLE_TAG) return nullptr;
    int index = light & 0xFFFF;
    if (index >= LIGHT_MAX_COUNT) return nullptr;
    LIGHT_RECORD *record = CurrentDrawState.Lights[index];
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

}  // namespace

int CreateDirectionalLight(VEC3_F direction) {
    int index = FindFreeLightSlot();
    if (index < 0) {
        LogText(L"ライトの数が限界に達しています\n");
        return -1;
    }
    auto *record = static_cast<LIGHT_RECORD *>(AllocTrackedZeroed(sizeof(LIGHT_RECORD), RV_HERE));
    if (record == nullptr) return -1;
    LightCheckCounter = (LightCheckCounter + 1) % 1023;
    record->Handle = index | ((LightCheckCounter | LIGHT_HANDLE_TAG) << 16);
    record->Enabled = 1;
    SetLightDefaults(&record->Params);
    record->Params.Type = 3;
    record->Params.Direction = direction;
    CurrentDrawState.Lights[index] = record;
    CurrentDrawState.Settings.LightCount += 1;
    CurrentDrawState.Settings.LightsChanged = 1;
    return record->Handle;
}

int DeleteLight(int light) {
    LIGHT_RECORD *record = GetLightRecord(light);
    if (record == nullptr) return -1;
    CurrentDrawState.Lights[light & 0xFFFF] = nullptr;
    FreeTracked(record);
    CurrentDrawState.Settings.LightCount -= 1;
    CurrentDrawState.Settings.LightsChanged = 1;
    return 0;
}

int DeleteAllLightsExceptDefault() {
    for (int i = 0; i < LIGHT_MAX_COUNT; ++i) {
        LIGHT_RECORD *record = CurrentDrawState.Lights[i];
        if (record != nullptr && record->Handle != CurrentDrawState.Settings.DefaultLight)
            DeleteLight(record->Handle);
    }
    return 0;
}

}  // namespace Ruvio
