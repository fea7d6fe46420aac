// What every scene shares: owned pictures and sounds, and the order of the scenes.
#include "Scene.h"

#include "Ruvio.h"

#include <typeinfo>

// Records the handles a scene loads so that its destructor can give them back, pictures at once
// and sounds by way of retiredSounds. NextScene empties that list before it deletes the finished
// scene, so a sound outlives its own scene by one whole further scene. The title music's handle is
// global because two scenes use it.
int titleMusicHandle = -1;

namespace {
std::vector<int> retiredSounds;
}

Scene::~Scene() {
    for (int graph : ownedGraphs) Ruvio::DeleteHandleGeneric(graph);
    for (int sound : ownedSounds) retiredSounds.push_back(sound);
}

int Scene::KeepGraph(int graph) {
    // A handle of -1 is returned but not recorded, so the destructor has nothing to delete for it.
    if (graph != -1) ownedGraphs.push_back(graph);
    return graph;
}

int Scene::KeepSound(int sound) {
    if (sound != -1) ownedSounds.push_back(sound);
    return sound;
}

void Scene::KeepGraphs(const int *graphs, int count) {
    for (int at = 0; at < count; at++) KeepGraph(graphs[at]);
}

void ReleaseRetiredSounds() {
    for (int sound : retiredSounds) Ruvio::DeleteHandleGeneric(sound);
    retiredSounds.clear();
}

Scene *NextScene(Scene *finished) {
    ReleaseRetiredSounds();
    const std::type_info &type = typeid(*finished);
    if (type == typeid(Scene_Title)) {
        delete finished;
        return new Scene_Explain();
    }
    if (type == typeid(Scene_Explain)) {
        delete finished;
        return new Scene_Gameh();
    }
    if (type == typeid(Scene_Gameh)) {
        const Scene_Gameh *game = static_cast<const Scene_Gameh *>(finished);
        // Read before the delete, because the totals die with the play scene.
        int score = game->GetScore(), pieHits = game->GetPieHits(), cakeHits = game->GetCakeHits();
        int shots = game->GetShots();
        delete finished;
        return new Scene_Result(score, pieHits, cakeHits, shots);
    }
    delete finished;
    return new Scene_Title();
}
