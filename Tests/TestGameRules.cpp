// Nivaro's rules, frame by frame, against a recording stand-in of the engine calls.
#include "TestGameRulesFake.h"

#include "GameRandom.h"
#include "Scene.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using GameFake::CALL;
using GameFake::engine;

namespace {

std::vector<CALL> CallsNamed(const std::string &name) {
    std::vector<CALL> found;
    for (const CALL &call : engine.calls) {
        if (call.name == name) found.push_back(call);
    }
    return found;
}

std::string SoundEvents() {
    std::string events;
    for (const CALL &call : engine.calls) {
        if (call.name == "PlaySound") events += "play " + call.what + " " + std::to_string(call.value) + ";";
        if (call.name == "StopSound") events += "stop " + call.what + ";";
    }
    return events;
}

// Runs Update until the timer reaches t and gives the calls of that last frame.
void RunGameUntil(Scene_Gameh *game, int t) {
    while (game->GetTimer() > t) {
        engine.calls.clear();
        game->Update();
    }
}

std::string CountdownPictureAt(Scene_Gameh *game) {
    engine.calls.clear();
    game->Draw();
    for (const CALL &call : CallsNamed("DrawGraphAt")) {
        if (call.x == 0 && call.y == 165) return call.what;
    }
    return "";
}

class GameRules : public ::testing::Test {
protected:
    void SetUp() override {
        ReleaseRetiredSounds();  // sounds left by scenes of an earlier test
        GameFake::Reset();
        gameRandom = GameRandom();
    }
};

TEST_F(GameRules, CountdownPlayAndFinishTimeline) {
    auto game = std::make_unique<Scene_Gameh>();
    EXPECT_EQ(SoundEvents(), "play ./Sound/Nivaro_BGM.wav 3;play ./Sound/SE_10.wav 1;");
    struct Row {
        int t;
        std::string sounds;
        std::string picture;
    };
    const Row rows[] = {
        {3779, "", "./Graph/3.png"},
        {3750, "stop ./Sound/SE_10.wav;", "./Graph/3.png"},
        {3749, "", ""},
        {3720, "play ./Sound/SE_10.wav 1;", ""},
        {3719, "", "./Graph/2.png"},
        {3690, "stop ./Sound/SE_10.wav;", "./Graph/2.png"},
        {3660, "play ./Sound/SE_10.wav 1;", ""},
        {3659, "", "./Graph/1.png"},
        {3630, "stop ./Sound/SE_10.wav;", "./Graph/1.png"},
        {3601, "", ""},
        {3600, "play ./Sound/SE_9.wav 1;", ""},
        {3599, "", "./graph/start.png"},
        {3540, "stop ./Sound/SE_9.wav;", "./graph/start.png"},
        {3539, "", ""},
        {1, "", ""},
        {0, "stop ./Sound/Nivaro_BGM.wav;play ./Sound/SE_7.wav 1;", "./Graph/finish.png"},
        {-150, "", "./Graph/finish.png"},
    };
    for (const Row &row : rows) {
        RunGameUntil(game.get(), row.t);
        EXPECT_EQ(SoundEvents(), row.sounds) << "t = " << row.t;
        EXPECT_EQ(CountdownPictureAt(game.get()), row.picture) << "t = " << row.t;
    }
    EXPECT_EQ(game->Update(), 1);  // t = -151 ends the scene
    EXPECT_EQ(game->GetTimer(), -151);
}

TEST_F(GameRules, ScoreAndTimeTexts) {
    auto game = std::make_unique<Scene_Gameh>();
    struct Row {
        int t;
        std::vector<std::string> texts;
    };
    const Row rows[] = {
        {3631, {}},
        {3630, {"スコア: 0", "残り時間: 60"}},
        {61, {"スコア: 0", "残り時間: 1"}},
        {1, {"スコア: 0", "残り時間: 0"}},
        {0, {"スコア: 0"}},
    };
    for (const Row &row : rows) {
        RunGameUntil(game.get(), row.t);
        engine.calls.clear();
        game->Draw();
        std::vector<std::string> texts;
        for (const CALL &call : CallsNamed("Text")) texts.push_back(call.what);
        EXPECT_EQ(texts, row.texts) << "t = " << row.t;
    }
}

TEST_F(GameRules, SpawnsFollowTheGamesOwnRandomNumbers) {
    auto game = std::make_unique<Scene_Gameh>();
    struct Row {
        int t;
        char kind;  // s single, c couple, k truck
        int slot;
        float x, y, vx;
        bool topLane;
    };
    // Draws from state 1: 41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705, 28145.
    const Row rows[] = {
        {3600, 's', 0, 633, 360, -7, false}, {3600, 'k', 1, 10, 100, 10, false}, {3570, 'c', 2, 7, 360, 7, false},
        {3540, 's', 3, 7, 0, 7, true},       {3540, 'k', 4, 10, 100, 10, false}, {3510, 'c', 5, 7, 0, 7, true},
        {3480, 's', 6, 633, 360, -7, false},
    };
    for (const Row &row : rows) {
        RunGameUntil(game.get(), row.t);
        const Target *targets = row.kind == 's' ? game->GetSingles() : row.kind == 'c' ? game->GetCouples() : game->GetTrucks();
        const Target &target = targets[row.slot];
        EXPECT_TRUE(target.active) << "t = " << row.t << " slot " << row.slot;
        EXPECT_FLOAT_EQ(target.x, row.x) << "t = " << row.t;
        EXPECT_FLOAT_EQ(target.y, row.y) << "t = " << row.t;
        EXPECT_FLOAT_EQ(target.vx, row.vx) << "t = " << row.t;
        if (row.kind != 'k') {
            EXPECT_EQ(target.topLane, row.topLane) << "t = " << row.t;
        }
    }
}

TEST_F(GameRules, HitTable) {
    struct Row {
        TargetKind target;
        ProjectileKind projectile;
        bool topLane;
        int points;
        bool targetRemoved;
        HitSound sound;
    };
    const Row rows[] = {
        {TargetKind::Single, ProjectileKind::Pie, true, 1000, true, HitSound::PieHit},
        {TargetKind::Single, ProjectileKind::Pie, false, 100, true, HitSound::PieHit},
        {TargetKind::Single, ProjectileKind::Cake, true, 0, true, HitSound::Miss},
        {TargetKind::Couple, ProjectileKind::Cake, true, 2000, true, HitSound::CakeHit},
        {TargetKind::Couple, ProjectileKind::Cake, false, 200, true, HitSound::CakeHit},
        {TargetKind::Couple, ProjectileKind::Pie, true, 0, true, HitSound::Miss},
        {TargetKind::Truck, ProjectileKind::Cake, false, 0, false, HitSound::Miss},
        {TargetKind::Truck, ProjectileKind::Pie, true, 0, false, HitSound::Miss},
    };
    for (const Row &row : rows) {
        HitOutcome outcome = ResolveHit(row.target, row.projectile, row.topLane);
        int index = static_cast<int>(&row - rows);
        EXPECT_EQ(outcome.points, row.points) << "row " << index;
        EXPECT_EQ(outcome.targetRemoved, row.targetRemoved) << "row " << index;
        EXPECT_EQ(outcome.sound, row.sound) << "row " << index;
    }
}

TEST_F(GameRules, TouchingIncludesTheExactSumOfTheRadii) {
    const Target single = {100, 100, 16, 7, true, false};
    struct Row {
        float x, y;
        bool touches;
    };
    const Row rows[] = {{132, 100, true}, {132.01f, 100, false}, {100, 68, true}, {100, 67.99f, false}, {100, 100, true}};
    for (const Row &row : rows) {
        const Projectile pie = {row.x, row.y, 0, 0, 16, true};
        EXPECT_EQ(Touches(single, pie), row.touches) << row.x << ", " << row.y;
    }
}

TEST_F(GameRules, BothButtonsThrowACakeAndTheNextThrowComesTwentyFramesLater) {
    auto game = std::make_unique<Scene_Gameh>();
    RunGameUntil(game.get(), 3601);
    engine.mouseX = 390;
    engine.mouseY = 320;
    engine.buttons = 3;
    std::vector<int> throwFrames;
    while (game->GetTimer() > 3561) {
        int shots = game->GetShots();
        game->Update();
        if (game->GetShots() != shots) throwFrames.push_back(game->GetTimer());
    }
    EXPECT_EQ(throwFrames, (std::vector<int>{3600, 3580}));
    EXPECT_TRUE(game->GetCakes()[0].active);
    EXPECT_TRUE(game->GetCakes()[1].active);
    EXPECT_FALSE(game->GetPies()[0].active);

    engine.buttons = 2;  // the right button alone throws a pie, at 3560
    RunGameUntil(game.get(), 3560);
    EXPECT_TRUE(game->GetPies()[0].active);
    EXPECT_EQ(game->GetShots(), 3);
    // The pie meets the first single, which walks the lower lane: 100 points.
    RunGameUntil(game.get(), 3557);
    EXPECT_FALSE(game->GetPies()[0].active);
    EXPECT_FALSE(game->GetSingles()[0].active);
    EXPECT_EQ(SoundEvents(), "play ./Sound/SE_2.wav 1;");
    EXPECT_EQ(game->GetScore(), 100);
    EXPECT_EQ(game->GetPieHits(), 1);
}

TEST_F(GameRules, ThrowStartsAtTheLauncherAndMovesAtOnce) {
    auto game = std::make_unique<Scene_Gameh>();
    RunGameUntil(game.get(), 3601);
    engine.mouseX = 295;
    engine.mouseY = 0;
    engine.buttons = 1;
    game->Update();
    const Projectile &cake = game->GetCakes()[0];
    EXPECT_FLOAT_EQ(cake.vx, 0.5f);
    EXPECT_FLOAT_EQ(cake.vy, -42.0f);
    EXPECT_FLOAT_EQ(cake.x, 290.5f);
    EXPECT_FLOAT_EQ(cake.y, 378.0f);
    EXPECT_EQ(SoundEvents(), "play ./Sound/SE_9.wav 1;play ./Sound/SE_5.wav 1;");
}

TEST_F(GameRules, TitleButtonRectangleEdges) {
    struct Row {
        int x, y;
        int pressed;
        int finishes;
    };
    const Row rows[] = {{59, 370, 1, 0},  {60, 370, 1, 1},  {260, 370, 1, 1}, {261, 370, 1, 0}, {160, 319, 1, 0},
                        {160, 320, 1, 1}, {160, 420, 1, 1}, {160, 421, 1, 0}, {160, 370, 0, 0}, {160, 370, 2, 0}};
    for (const Row &row : rows) {
        GameFake::Reset();
        Scene_Title title;
        engine.calls.clear();
        engine.mouseX = row.x;
        engine.mouseY = row.y;
        engine.buttons = row.pressed;
        EXPECT_EQ(title.Update(), row.finishes) << row.x << ", " << row.y;
        EXPECT_EQ(SoundEvents(), row.finishes ? "play ./Sound/SE_5.wav 1;" : "") << row.x << ", " << row.y;
        bool inside = row.x >= 60 && row.x <= 260 && row.y >= 320 && row.y <= 420;
        EXPECT_EQ(engine.buttonReads, inside ? 1 : 0) << "buttons are read only over the button";
    }
}

TEST_F(GameRules, ClickDelaysOfTheExplanationAndResultScreens) {
    engine.buttons = 1;
    struct Row {
        const char *scene;
        int finishingCall;
    };
    const Row rows[] = {{"explain", 62}, {"result", 182}};
    for (const Row &row : rows) {
        std::unique_ptr<Scene> scene;
        if (std::string(row.scene) == "explain") {
            scene = std::make_unique<Scene_Explain>();
        } else {
            scene = std::make_unique<Scene_Result>(100, 1, 0, 1);
        }
        int call = 1;
        while (scene->Update() == 0 && call < 1000) call++;
        EXPECT_EQ(call, row.finishingCall) << row.scene;
    }
}

TEST_F(GameRules, ExplanationStopsTheTitleMusicAndSpeaksBeforeTheGame) {
    Scene *scene = new Scene_Title();
    engine.mouseX = 100;
    engine.mouseY = 350;
    engine.buttons = 1;
    ASSERT_EQ(scene->Update(), 1);
    scene = NextScene(scene);
    for (int frame = 0; frame < 61; frame++) scene->Update();
    engine.calls.clear();
    ASSERT_EQ(scene->Update(), 1);
    EXPECT_EQ(SoundEvents(),
              "stop ./Sound/Nivaro_タイトル.wav;play ./Sound/Nivaro_操作説明SE.wav 0;stop ./Sound/Nivaro_操作説明SE.wav;");
    delete scene;
    ReleaseRetiredSounds();
}

TEST_F(GameRules, GradesByRating) {
    struct Row {
        int score, pieHits, cakeHits, shots;
        const char *grade;
        const char *rate;
    };
    const Row rows[] = {
        {30000, 1, 0, 1, "./Graph/great.png", "100.0"}, {29999, 0, 1, 1, "./Graph/good.png", "100.0"},
        {20000, 1, 0, 1, "./Graph/good.png", "100.0"},  {19999, 1, 0, 1, "./Graph/ok.png", "100.0"},
        {10000, 1, 0, 1, "./Graph/ok.png", "100.0"},    {9999, 1, 0, 1, "./Graph/bad.png", "100.0"},
        {40000, 1, 0, 2, "./Graph/good.png", "50.0"},   {60000, 1, 1, 4, "./Graph/great.png", "50.0"},
        {0, 0, 0, 3, "./Graph/bad.png", "0.0"},
    };
    for (const Row &row : rows) {
        GameFake::Reset();
        Scene_Result result(row.score, row.pieHits, row.cakeHits, row.shots);
        engine.calls.clear();
        result.Draw();
        std::vector<CALL> grades = CallsNamed("DrawGraphRotated");
        ASSERT_EQ(grades.size(), 1u);
        EXPECT_EQ(grades[0].what, row.grade) << "score " << row.score;
        EXPECT_EQ(grades[0].x, 500);
        EXPECT_EQ(grades[0].y, 405);
        std::vector<CALL> texts = CallsNamed("Text");
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].what, std::to_string(row.score));
        EXPECT_EQ(texts[1].what, row.rate) << "score " << row.score;
        EXPECT_EQ(texts[1].x, 340);
        EXPECT_EQ(texts[1].y, 250);
    }
}

TEST_F(GameRules, NoShotResultShowsTheNoEffortTextAndGradeBad) {
    Scene_Result result(5000, 0, 0, 0);
    engine.calls.clear();
    result.Draw();
    std::vector<CALL> texts = CallsNamed("Text");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].what, "5000");
    EXPECT_EQ(texts[1].what, "やる気なし！");
    EXPECT_EQ(texts[1].x, 300);
    EXPECT_EQ(texts[1].y, 270);
    std::vector<int> sizes;
    for (const CALL &call : CallsNamed("FontSize")) sizes.push_back(call.value);
    EXPECT_EQ(sizes, (std::vector<int>{64, 32, 20}));
    EXPECT_EQ(CallsNamed("DrawGraphRotated").at(0).what, "./Graph/bad.png");
}

TEST_F(GameRules, ScenesCycleAndGiveTheirFilesBack) {
    engine.buttons = 1;
    engine.mouseX = 100;
    engine.mouseY = 350;
    Scene *scene = new Scene_Title();
    const char *order[] = {"11Scene_Title", "13Scene_Explain", "11Scene_Gameh", "12Scene_Result", "11Scene_Title"};
    int titleMusic = titleMusicHandle;
    int handlesOfFirstCycle = 0;
    for (int step = 0; step < 4; step++) {
        EXPECT_EQ(std::string(typeid(*scene).name()), order[step]);
        while (scene->Update() == 0) {
        }
        if (step == 1) {
            bool deleted = false;
            for (int handle : engine.deleted) deleted |= handle == titleMusic;
            EXPECT_FALSE(deleted) << "the title music lives until the explanation has stopped it";
        }
        scene = NextScene(scene);
        if (step == 2) handlesOfFirstCycle = engine.nextHandle;
    }
    EXPECT_EQ(std::string(typeid(*scene).name()), order[4]);
    while (scene->Update() == 0) {
    }
    scene = NextScene(scene);  // to the explanation again
    std::vector<bool> deleted(engine.nextHandle, false);
    for (int handle : engine.deleted) {
        ASSERT_LT(handle, engine.nextHandle);
        EXPECT_FALSE(deleted[handle]) << "handle " << handle << " deleted twice";
        deleted[handle] = true;
    }
    for (int handle = 1; handle < handlesOfFirstCycle; handle++) {
        EXPECT_TRUE(deleted[handle]) << GameFake::FileOf(handle) << " (handle " << handle << ") is never given back";
    }
    delete scene;
    ReleaseRetiredSounds();
}

}  // namespace
