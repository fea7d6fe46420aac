// The play period: 3 seconds of countdown, 60 seconds of throwing cakes and pies, then the finish.
#include "Scene.h"

#include "GameRandom.h"
#include "Ruvio.h"

using namespace Ruvio;

// Runs one game from a single counter: Update lowers timer by one per call, and its value alone
// decides whether countdown, play or finish is on. A play frame throws and moves projectiles,
// spawns and moves targets, then calls CheckHits, which tests pairs with Touches, scores them with
// ResolveHit and carries the result out with ApplyHit. Projectiles and targets live in fixed
// arrays whose slots are reused in turn, and leaving the screen does not clear their active flag.
// Draw only reads this state.
GameRandom gameRandom;

namespace {

constexpr int kPlayFrames = 3600;
// Cakes and pies share this wait. A throw sets 20 and the same frame already takes one off, so a
// held button throws again 20 frames later.
constexpr int kThrowCooldown = 20;
constexpr float kLaunchX = 290.0f;
constexpr float kLaunchY = 420.0f;

// Only the radius lasts from here on; ThrowProjectile overwrites the position, the velocity and
// the active flag.
Projectile RestingProjectile() { return Projectile{320.0f, 475.0f, 8.0f, 0.0f, 16.0f, false}; }

Target RestingTarget(float y, float radius, float vx) { return Target{-50.0f, y, radius, vx, false, false}; }

}  // namespace

bool Touches(const Target &target, const Projectile &projectile) {
    // Squares are compared to avoid a root: radii 16 and 16 reach 32, so centres 32 apart give
    // 1024 >= 1024 and touch.
    float reach = target.radius + projectile.radius;
    float dx = target.x - projectile.x, dy = target.y - projectile.y;
    return reach * reach >= dx * dx + dy * dy;
}

Scene_Gameh::Scene_Gameh() {
    musicSound = KeepSound(LoadSoundFile("./Sound/Nivaro_BGM.wav", 3, -1));
    PlaySoundHandle(musicSound, 3, 1);
    for (int at = 0; at < 3; at++) cakes[at] = pies[at] = RestingProjectile();
    for (int at = 0; at < 10; at++) {
        singles[at] = RestingTarget(240.0f, 16.0f, 5.0f);
        couples[at] = RestingTarget(50.0f, 16.0f, 2.0f);
        trucks[at] = RestingTarget(120.0f, 100.0f, 4.0f);
    }
    countGraphs[0] = KeepGraph(LoadGraphFile("./Graph/1.png", 0));
    countGraphs[1] = KeepGraph(LoadGraphFile("./Graph/2.png", 0));
    countGraphs[2] = KeepGraph(LoadGraphFile("./Graph/3.png", 0));
    startGraph = KeepGraph(LoadGraphFile("./graph/start.png", 0));
    finishGraph = KeepGraph(LoadGraphFile("./Graph/finish.png", 0));
    cakeGraph = KeepGraph(LoadGraphFile("./Graph/cake.png", 0));
    pieGraph = KeepGraph(LoadGraphFile("./Graph/pie.png", 0));
    LoadGraphFileDivided("./Graph/hirea1.png", 4, 4, 1, 63, 64, singleFrames, 0);
    KeepGraphs(singleFrames, 4);
    LoadGraphFileDivided("./Graph/couple1.png", 4, 4, 1, 63, 64, coupleFrames, 0);
    KeepGraphs(coupleFrames, 4);
    backgroundGraph = KeepGraph(LoadGraphFile("./Graph/GameScr.png", 0));
    launcherGraph = KeepGraph(LoadGraphFile("./Graph/15.png", 0));
    LoadGraphFileDivided("./Graph/truck.png", 2, 2, 1, 192, 96, truckFrames, 0);
    KeepGraphs(truckFrames, 2);
    cursorGraph = KeepGraph(LoadGraphFile("./Graph/cursor.png", 0));
    missSound = KeepSound(LoadSoundFile("./Sound/SE_6.wav", 3, -1));
    throwSound = KeepSound(LoadSoundFile("./Sound/SE_5.wav", 3, -1));
    cakeHitSound = KeepSound(LoadSoundFile("./Sound/SE_4.wav", 3, -1));
    pieHitSound = KeepSound(LoadSoundFile("./Sound/SE_2.wav", 3, -1));
    startSound = KeepSound(LoadSoundFile("./Sound/SE_9.wav", 3, -1));
    finishSound = KeepSound(LoadSoundFile("./Sound/SE_7.wav", 3, -1));
    countSound = KeepSound(LoadSoundFile("./Sound/SE_10.wav", 3, -1));
    PlaySoundHandle(countSound, 1, 1);
}

// Update lowers the timer by exactly one, so each of these values is met once. Together with the
// play call in the constructor they give three beats of 30 frames on and 30 off.
void Scene_Gameh::PlayCountdownSounds(int t) {
    if (t == 3750 || t == 3690 || t == 3630) StopSoundHandle(countSound);
    if (t == 3720 || t == 3660) PlaySoundHandle(countSound, 1, 1);
}

void Scene_Gameh::ThrowProjectile(Projectile *projectiles, int *nextIndex) {
    int mx = 0, my = 0;
    GetMousePosition(&mx, &my);
    Projectile &thrown = projectiles[*nextIndex];
    thrown.x = kLaunchX;
    thrown.y = kLaunchY;
    // The speed is a tenth of the way to the cursor, so the projectile reaches that point in ten
    // moves: a cursor at (390, 220) gives vx 10 and vy -20.
    thrown.vx = static_cast<float>(mx - 290) / 10.0f;
    thrown.vy = static_cast<float>(my - 420) / 10.0f;
    thrown.active = true;
    cooldown = kThrowCooldown;
    *nextIndex = (*nextIndex + 1) % 3;
    PlaySoundHandle(throwSound, 1, 1);
    shots++;
}

void Scene_Gameh::MoveProjectiles(Projectile *projectiles) {
    for (int at = 0; at < 3; at++) {
        projectiles[at].x += projectiles[at].vx;
        projectiles[at].y += projectiles[at].vy;
    }
}

void Scene_Gameh::SpawnTarget(Target *targets) {
    // nextTargetSlot is shared by all three target arrays. The three spawns of a second advance it
    // by 3, so singles take slots 0, 3, 6, 9, 2 and so on, and one of their slots is reused only
    // after ten of their spawns.
    Target &spawned = targets[nextTargetSlot];
    // The side is drawn before the lane; swapping the two draws, or adding one, changes the
    // figures that follow.
    bool fromLeft = gameRandom.Next() % 2 == 0;
    spawned.x = fromLeft ? 0.0f : 640.0f;
    spawned.vx = fromLeft ? 7.0f : -7.0f;
    bool top = gameRandom.Next() % 2 == 0;
    spawned.y = top ? 0.0f : 360.0f;
    spawned.topLane = top;
    spawned.active = true;
    nextTargetSlot = (nextTargetSlot + 1) % 10;
}

void Scene_Gameh::SpawnTruck() {
    Target &spawned = trucks[nextTargetSlot];
    bool fromLeft = gameRandom.Next() % 2 == 0;
    spawned.x = fromLeft ? 0.0f : 640.0f;
    spawned.vx = fromLeft ? 10.0f : -10.0f;
    // The side also fixes the row. topLane stays false for trucks, and ResolveHit does not look at
    // it for them.
    spawned.y = fromLeft ? 100.0f : 230.0f;
    spawned.active = true;
    nextTargetSlot = (nextTargetSlot + 1) % 10;
}

void Scene_Gameh::MoveTargets(Target *targets) {
    for (int at = 0; at < 10; at++) targets[at].x += targets[at].vx;
}

// A truck swallows whatever hits it. A single wants a pie and a couple a cake, worth ten times as
// much in the top lane; the wrong one removes the target for no points.
HitOutcome ResolveHit(TargetKind target, ProjectileKind projectile, bool topLane) {
    if (target == TargetKind::Truck) return HitOutcome{0, false, HitSound::Miss};
    if (target == TargetKind::Single && projectile == ProjectileKind::Pie) {
        return HitOutcome{topLane ? 1000 : 100, true, HitSound::PieHit};
    }
    if (target == TargetKind::Couple && projectile == ProjectileKind::Cake) {
        return HitOutcome{topLane ? 2000 : 200, true, HitSound::CakeHit};
    }
    return HitOutcome{0, true, HitSound::Miss};
}

void Scene_Gameh::ApplyHit(Target *target, Projectile *projectile, HitOutcome outcome) {
    projectile->active = false;
    if (outcome.targetRemoved) target->active = false;
    score += outcome.points;
    if (outcome.sound == HitSound::PieHit) {
        PlaySoundHandle(pieHitSound, 1, 1);
        pieHits++;
    } else if (outcome.sound == HitSound::CakeHit) {
        PlaySoundHandle(cakeHitSound, 1, 1);
        cakeHits++;
    } else {
        PlaySoundHandle(missSound, 1, 1);
    }
}

// A target's active flag is read once, so one target may take several projectiles in a frame.
void Scene_Gameh::HitTargets(Target *targets, TargetKind kind) {
    for (int at = 0; at < 10; at++) {
        Target &target = targets[at];
        if (!target.active) continue;
        for (Projectile &cake : cakes) {
            if (cake.active && Touches(target, cake)) ApplyHit(&target, &cake, ResolveHit(kind, ProjectileKind::Cake, target.topLane));
        }
        for (Projectile &pie : pies) {
            if (pie.active && Touches(target, pie)) ApplyHit(&target, &pie, ResolveHit(kind, ProjectileKind::Pie, target.topLane));
        }
    }
}

// The order matters when figures overlap: a projectile touching both a single and a truck is spent
// on the single before the trucks are tested.
void Scene_Gameh::CheckHits() {
    HitTargets(singles, TargetKind::Single);
    HitTargets(couples, TargetKind::Couple);
    HitTargets(trucks, TargetKind::Truck);
}

int Scene_Gameh::Update() {
    int t = --timer;
    PlayCountdownSounds(t);
    if (t > kPlayFrames) return 0;
    if (t == kPlayFrames) PlaySoundHandle(startSound, 1, 1);
    if (t == 3540) StopSoundHandle(startSound);
    if (t > 0) {
        // Cakes are tested first and their throw sets the cooldown, so holding both buttons throws
        // cakes only.
        if ((GetMouseButtons() & 1) && cooldown == 0) ThrowProjectile(cakes, &nextCake);
        MoveProjectiles(cakes);
        if ((GetMouseButtons() & 2) && cooldown == 0) ThrowProjectile(pies, &nextPie);
        MoveProjectiles(pies);
        // Singles and trucks come at 3600, 3540 and so on, couples half a second later at 3570,
        // 3510.
        if (t % 60 == 0) SpawnTarget(singles);
        MoveTargets(singles);
        if ((t + 30) % 60 == 0) SpawnTarget(couples);
        MoveTargets(couples);
        if (t % 60 == 0) SpawnTruck();
        MoveTargets(trucks);
        CheckHits();
        if (cooldown > 0) cooldown--;
    }
    if (t == 0) {
        StopSoundHandle(musicSound);
        PlaySoundHandle(finishSound, 1, 1);
    }
    // First true at -151, so the finish picture is drawn for 151 frames, about two and a half
    // seconds.
    return t < -150 ? 1 : 0;
}

void Scene_Gameh::DrawTargets(const Target *targets, const int *frames, int frame) {
    for (int at = 0; at < 10; at++) {
        const Target &target = targets[at];
        if (!target.active) continue;
        int x = static_cast<int>(target.x), y = static_cast<int>(target.y);
        if (target.vx >= 0) {
            DrawGraphAt(x, y, frames[frame], 1);
        } else {
            DrawGraphMirrored(x, y, frames[frame], 1);
        }
    }
}

void Scene_Gameh::Draw() {
    int t = timer;
    DrawGraphAt(0, 0, backgroundGraph, 1);
    DrawGraphAt(290, 420, launcherGraph, 1);
    if (t >= 3750) {
        DrawGraphAt(0, 165, countGraphs[2], 1);
    } else if (t >= 3690 && t < 3720) {
        DrawGraphAt(0, 165, countGraphs[1], 1);
    } else if (t >= 3630 && t < 3660) {
        DrawGraphAt(0, 165, countGraphs[0], 1);
    } else if (t >= 3540 && t < 3600) {
        DrawGraphAt(0, 165, startGraph, 1);
    }
    unsigned red = MakeScreenColor(255, 0, 0);
    if (t <= 3630) {
        DrawFormattedText(500, 20, red, "スコア: %d", score);
        // Whole seconds, rounded down: 3599 shows 59, and the last 59 frames show 0.
        if (t > 0) DrawFormattedText(30, 20, red, "残り時間: %d", t / 60);
    }
    if (t > 0) {
        for (const Projectile &cake : cakes) {
            if (cake.active) DrawGraphAt(static_cast<int>(cake.x), static_cast<int>(cake.y), cakeGraph, 1);
        }
        for (const Projectile &pie : pies) {
            if (pie.active) DrawGraphAt(static_cast<int>(pie.x), static_cast<int>(pie.y), pieGraph, 1);
        }
        // The step drops by one every 15 frames, so the pictures run backwards: t from 3599 to
        // 3585 gives 239, which is frame 3 of the singles, 2 of the couples and 1 of the trucks.
        int step = (4 * t) / 60;
        DrawTargets(singles, singleFrames, step % 4);
        DrawTargets(couples, coupleFrames, step % 3);
        DrawTargets(trucks, truckFrames, step % 2);
    } else {
        DrawGraphAt(0, 165, finishGraph, 1);
    }
    int mx = 0, my = 0;
    GetMousePosition(&mx, &my);
    DrawGraphRotated(mx, my, 1.0, 0.0, cursorGraph, 1, 0);
}
