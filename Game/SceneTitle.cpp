// Title screen: the start button moves on to the explanation.
#include "Scene.h"

#include "Ruvio.h"

using namespace Ruvio;

// Starts the title music and waits for a click on the start button. The music's handle is not
// recorded with KeepSound, because it must play on into the explanation, whose destructor takes it
// over.
Scene_Title::Scene_Title() {
    titleGraph = KeepGraph(LoadGraphFile("./Graph/title.png", 0));
    beginGraph = KeepGraph(LoadGraphFile("./Graph/begin.png", 0));
    titleGirlGraph = KeepGraph(LoadGraphFile("./Graph/title_girl.png", 0));
    titleMusicHandle = LoadSoundFile("./Sound/Nivaro_タイトル.wav", 3, -1);
    clickSound = KeepSound(LoadSoundFile("./Sound/SE_5.wav", 3, -1));
    PlaySoundHandle(titleMusicHandle, 3, 1);
}

int Scene_Title::Update() {
    GetMousePosition(&mouseX, &mouseY);
    bool onButton = mouseX >= 60 && mouseX <= 260 && mouseY >= 320 && mouseY <= 420;
    if (onButton && (GetMouseButtons() & 1)) {
        // Can still be heard after this scene ends, as its sounds are deleted one scene later.
        PlaySoundHandle(clickSound, 1, 1);
        return 1;
    }
    return 0;
}

void Scene_Title::Draw() {
    DrawGraphAt(0, 0, titleGirlGraph, 1);
    DrawGraphAt(0, -80, titleGraph, 1);
    DrawGraphAt(40, 300, beginGraph, 1);
}
