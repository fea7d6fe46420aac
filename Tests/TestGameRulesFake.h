// A recording stand-in for the engine calls the game's scenes make: every load gets a new handle,
// every draw, sound and text call is written down, and the mouse is whatever the test scripts.
#pragma once

#include "Ruvio.h"

#include <windows.h>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace GameFake {

struct CALL {
    std::string name;  // "DrawGraphAt", "PlaySound", "Text", ...
    std::string what;  // the picture or sound file, or the text drawn (UTF-8)
    int x = 0;
    int y = 0;
    int value = 0;  // play type, font size
};

struct ENGINE {
    std::map<int, std::string> files;  // handle -> file it was loaded from
    std::vector<int> deleted;
    std::vector<CALL> calls;
    int nextHandle = 1;
    int mouseX = 0;
    int mouseY = 0;
    int buttons = 0;
    int buttonReads = 0;
};

inline ENGINE engine;

inline void Reset() { engine = ENGINE(); }

// The game's narrow texts are code page 932; the tests read UTF-8.
inline std::string Utf8FromCp932(const char *text) {
    wchar_t wide[512];
    char utf8[1024];
    if (!MultiByteToWideChar(932, 0, text, -1, wide, 512)) return std::string();
    if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, 1024, nullptr, nullptr)) return std::string();
    return utf8;
}

inline std::string FileOf(int handle) {
    auto found = engine.files.find(handle);
    return found == engine.files.end() ? std::string("(none)") : found->second;
}

inline int Load(const char *path) {
    int handle = engine.nextHandle++;
    engine.files[handle] = Utf8FromCp932(path);
    return handle;
}

inline void Record(const char *name, const std::string &what, int x = 0, int y = 0, int value = 0) {
    CALL call;
    call.name = name;
    call.what = what;
    call.x = x;
    call.y = y;
    call.value = value;
    engine.calls.push_back(call);
}

}  // namespace GameFake

namespace Ruvio {

int LoadGraphFile(const char *path, int) { return GameFake::Load(path); }

int LoadGraphFileDivided(const char *path, int count, int, int, int, int, int *graphsOut, int) {
    for (int at = 0; at < count; at++) graphsOut[at] = GameFake::Load(path);
    return 0;
}

int LoadSoundFile(const char *fileName, int, int) { return GameFake::Load(fileName); }

int PlaySoundHandle(int sound, int playType, int) {
    GameFake::Record("PlaySound", GameFake::FileOf(sound), 0, 0, playType);
    return 0;
}

int StopSoundHandle(int sound) {
    GameFake::Record("StopSound", GameFake::FileOf(sound));
    return 0;
}

int DeleteHandleGeneric(int handle) {
    GameFake::engine.deleted.push_back(handle);
    return 0;
}

int GetMousePosition(int *x, int *y) {
    if (x) *x = GameFake::engine.mouseX;
    if (y) *y = GameFake::engine.mouseY;
    return 0;
}

int GetMouseButtons() {
    GameFake::engine.buttonReads++;
    return GameFake::engine.buttons;
}

int DrawGraphAt(int x, int y, int graph, int) {
    GameFake::Record("DrawGraphAt", GameFake::FileOf(graph), x, y);
    return 0;
}

int DrawGraphMirrored(int x, int y, int graph, int) {
    GameFake::Record("DrawGraphMirrored", GameFake::FileOf(graph), x, y);
    return 0;
}

int DrawGraphRotated(int x, int y, double, double, int graph, int, int) {
    GameFake::Record("DrawGraphRotated", GameFake::FileOf(graph), x, y);
    return 0;
}

uint32_t MakeScreenColor(int r, int g, int b) {
    return 0xFF000000u | static_cast<uint32_t>(r << 16) | static_cast<uint32_t>(g << 8) | static_cast<uint32_t>(b);
}

int DrawFormattedText(int x, int y, uint32_t colour, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    GameFake::Record("Text", GameFake::Utf8FromCp932(text), x, y, static_cast<int>(colour));
    return 0;
}

int DrawTextDefaultFont(int x, int y, const char *text, uint32_t colour, uint32_t) {
    GameFake::Record("Text", GameFake::Utf8FromCp932(text), x, y, static_cast<int>(colour));
    return 0;
}

int SetDefaultFontSize(int size) {
    GameFake::Record("FontSize", "", 0, 0, size);
    return 0;
}

}  // namespace Ruvio
