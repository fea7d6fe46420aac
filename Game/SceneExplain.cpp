// Explanation screen: a click after the first second plays the spoken explanation and starts the game.
#include "Scene.h"

#include "Ruvio.h"

using namespace Ruvio;

Scene_Explain::Scene_Explain() {
    explainGraph = KeepGraph(LoadGraphFile("./Graph/explain.png", 0));
    explainSound = KeepSound(LoadSoundFile("./Sound/Nivaro_操作説明SE.wav", 3, -1));
}

Scene_Explain::~Scene_Explain() {
    // The title music was stopped here; it goes back with this scene's sounds.
    KeepSound(titleMusicHandle);
    titleMusicHandle = -1;
}

int Scene_Explain::Update() {
    if (frameCounter > 60 && (GetMouseButtons() & 1)) {
        StopSoundHandle(titleMusicHandle);
        PlaySoundHandle(explainSound, 0, 1);
        StopSoundHandle(explainSound);
        return 1;
    }
    frameCounter++;
    return 0;
}

void Scene_Explain::Draw() { DrawGraphAt(0, 0, explainGraph, 1); }
