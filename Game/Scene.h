// Nivaro's scenes: title, explanation, play and result.
#pragma once

#include <vector>

// Base of every scene. A scene owns the pictures and sounds it loads and gives them back when it ends.
class Scene {
public:
    virtual int Update() = 0;  // nonzero when the scene is finished
    virtual void Draw() = 0;
    virtual ~Scene();

protected:
    int KeepGraph(int graph);
    int KeepSound(int sound);
    void KeepGraphs(const int *graphs, int count);

private:
    std::vector<int> ownedGraphs;
    std::vector<int> ownedSounds;
};

class Scene_Title : public Scene {
public:
    Scene_Title();
    int Update() override;
    void Draw() override;

private:
    int titleGraph;
    int titleGirlGraph;
    int beginGraph;
    int mouseX = 0;
    int mouseY = 0;
    int clickSound;
};

class Scene_Explain : public Scene {
public:
    Scene_Explain();
    ~Scene_Explain() override;
    int Update() override;
    void Draw() override;

private:
    int frameCounter = 0;
    int explainGraph;
    int explainSound;
};

struct Projectile {
    float x;
    float y;
    float vx;
    float vy;
    float radius;
    bool active;
};

struct Target {
    float x;
    float y;
    float radius;
    float vx;
    bool active;
    bool topLane;
};

enum class TargetKind { Single, Couple, Truck };
enum class ProjectileKind { Cake, Pie };
enum class HitSound { Miss, PieHit, CakeHit };

// What a projectile that touches a target does: points scored, whether the target goes, which sound.
struct HitOutcome {
    int points;
    bool targetRemoved;
    HitSound sound;
};

HitOutcome ResolveHit(TargetKind target, ProjectileKind projectile, bool topLane);

// A target and a projectile touch when their circles meet or overlap.
bool Touches(const Target &target, const Projectile &projectile);

class Scene_Gameh : public Scene {
public:
    Scene_Gameh();
    int Update() override;
    void Draw() override;

    int GetScore() const { return score; }
    int GetPieHits() const { return pieHits; }
    int GetCakeHits() const { return cakeHits; }
    int GetShots() const { return shots; }
    int GetTimer() const { return timer; }
    const Target *GetSingles() const { return singles; }
    const Target *GetCouples() const { return couples; }
    const Target *GetTrucks() const { return trucks; }
    const Projectile *GetCakes() const { return cakes; }
    const Projectile *GetPies() const { return pies; }

private:
    void PlayCountdownSounds(int t);
    void ThrowProjectile(Projectile *projectiles, int *nextIndex);
    void MoveProjectiles(Projectile *projectiles);
    void SpawnTarget(Target *targets);
    void SpawnTruck();
    void MoveTargets(Target *targets);
    void CheckHits();
    void HitTargets(Target *targets, TargetKind kind);
    void ApplyHit(Target *target, Projectile *projectile, HitOutcome outcome);
    void DrawTargets(const Target *targets, const int *frames, int frame);

    Projectile cakes[3];
    Projectile pies[3];
    Target singles[10];
    Target couples[10];
    Target trucks[10];
    int nextCake = 0;
    int nextPie = 0;
    int nextTargetSlot = 0;
    int timer = 3780;
    int cooldown = 0;
    int score = 0;
    int cakeHits = 0;
    int pieHits = 0;
    int shots = 0;

    int backgroundGraph, launcherGraph, cakeGraph, pieGraph;
    int countGraphs[3];  // pictures of 1, 2 and 3
    int startGraph, finishGraph, cursorGraph;
    int singleFrames[4];
    int coupleFrames[4];
    int truckFrames[2];

    int musicSound, missSound, throwSound, cakeHitSound, pieHitSound, startSound, finishSound, countSound;
};

class Scene_Result : public Scene {
public:
    Scene_Result(int score, int pieHits, int cakeHits, int shots);
    int Update() override;
    void Draw() override;

private:
    int frameCounter = 0;
    int resultGraph;
    int greatGraph, goodGraph, okGraph, badGraph;
    int resultMusic;
    int score, pieHits, cakeHits, shots;
    float hitRate = 0.0f;
    float rating = 0.0f;
};

// The title music plays from the title screen until the explanation screen stops it.
extern int titleMusicHandle;

// Deletes a finished scene and builds the one that follows it.
Scene *NextScene(Scene *finished);

// Gives back the sounds of scenes that ended before the current one (their last sound may still play
// when the next scene begins).
void ReleaseRetiredSounds();
