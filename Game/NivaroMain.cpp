// Nivaro's entry point: settings, engine start, the frame loop and engine end.
#include "Scene.h"

#include "Ruvio.h"

#include <windows.h>

using namespace Ruvio;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ChangeWindowMode(1);
    SelectDrawScreen(-2);
    SetScreenMode(640, 480, 32, 60);
    if (InitEngine() == -1) return -1;
    Scene *scene = new Scene_Title();
    while (PumpMessages() != -1) {
        if (IsKeyDown(1)) break;
        if (scene->Update()) scene = NextScene(scene);
        ClearScreen(nullptr);
        scene->Draw();
        FlipScreen();
    }
    EndEngine();
    return 0;
}
