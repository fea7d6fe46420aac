// Result screen: score, hit rate and grade.
#include "Scene.h"

#include "Ruvio.h"

using namespace Ruvio;

// Turns the play scene's totals into a hit rate and a rating, then shows them until a click. The
// constructor does the sums once, and Draw picks the grade from them. The rating is score times
// hit rate: 40000 points with 30 hits from 40 shots give 0.75 and 30000, just enough for great.
Scene_Result::Scene_Result(int score, int pieHits, int cakeHits, int shots)
    : score(score), pieHits(pieHits), cakeHits(cakeHits), shots(shots) {
    resultGraph = KeepGraph(LoadGraphFile("./Graph/result.png", 0));
    greatGraph = KeepGraph(LoadGraphFile("./Graph/great.png", 0));
    goodGraph = KeepGraph(LoadGraphFile("./Graph/good.png", 0));
    okGraph = KeepGraph(LoadGraphFile("./Graph/ok.png", 0));
    badGraph = KeepGraph(LoadGraphFile("./Graph/bad.png", 0));
    resultMusic = KeepSound(LoadSoundFile("./Sound/Nivaro_リザルト_BGM.wav", 3, -1));
    // With no shot there is no hit rate; the result then shows the no-shot text and the grade bad.
    if (shots != 0) {
        hitRate = (static_cast<float>(pieHits) + static_cast<float>(cakeHits)) / static_cast<float>(shots);
        rating = static_cast<float>(score) * hitRate;
    }
    PlaySoundHandle(resultMusic, 1, 1);
}

int Scene_Result::Update() {
    // A click counts only once the counter has passed 180, about three seconds, so a button still
    // held from the game does not skip the result at once.
    if ((GetMouseButtons() & 1) && frameCounter > 180) {
        // Stopped here because the handle itself is deleted only at the next change of scene.
        StopSoundHandle(resultMusic);
        return 1;
    }
    frameCounter++;
    return 0;
}

void Scene_Result::Draw() {
    unsigned red = MakeScreenColor(255, 0, 0);
    DrawGraphAt(0, 0, resultGraph, 1);
    SetDefaultFontSize(64);
    DrawFormattedText(340, 170, red, "%d", score);
    if (shots != 0) {
        DrawFormattedText(340, 250, red, "%3.1f", static_cast<double>(hitRate * 100.0f));
    } else {
        SetDefaultFontSize(32);
        DrawTextDefaultFont(300, 270, "やる気なし！", red, 0);
    }
    SetDefaultFontSize(20);
    // The grade stays bad without shots or with a rating below 10000.
    int grade = badGraph;
    if (shots != 0) {
        if (rating >= 30000) {
            grade = greatGraph;
        } else if (rating >= 20000) {
            grade = goodGraph;
        } else if (rating >= 10000) {
            grade = okGraph;
        }
    }
    DrawGraphRotated(500, 405, 0.75, 0.0, grade, 1, 0);
}
