// Fonts on the software path under Wine: font handles through their life, the GDI fonts and their
// metrics, the glyph cache, text drawn on the software screen, the default font with its built-in
// fallback, and font data that must be refused.
#include "AllocationCost.h"
#include "LogCapture.h"
#include "Ruvio.h"
#include "RvFontInternal.h"
#include "RvGraphics.h"
#include "RvLz.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// RUVIO_TEST_NEEDS_WINDOW

using namespace Ruvio;

namespace {

const int SCREEN_W = 320, SCREEN_H = 120;

uint32_t ScreenRgb(int x, int y) { return (uint32_t)ReadScreenPixel(x, y) & 0xFFFFFF; }

// The ink of a screen rectangle: 1 where the pixel is not black.
std::vector<int> ScreenInk(int width, int height) {
    std::vector<int> ink(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ink[y * width + x] = ScreenRgb(x, y) != 0;
    return ink;
}

// The ink GDI itself draws with a font object at (x, y), white on black, on a screen-sized DIB.
std::vector<int> GdiInk(HFONT font, int x, int y, const wchar_t *text, int width, int height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    HGDIOBJ oldFont = SelectObject(dc, font);
    std::memset(bits, 0, width * height * 4);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, x, y, text, (int)wcslen(text));
    GdiFlush();
    std::vector<int> ink(width * height);
    const uint32_t *pixels = static_cast<const uint32_t *>(bits);
    for (int i = 0; i < width * height; ++i) ink[i] = (pixels[i] & 0xFFFFFF) != 0;
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(dib);
    DeleteDC(dc);
    return ink;
}

int CountInk(const std::vector<int> &ink) {
    int n = 0;
    for (int v : ink) n += v;
    return n;
}

int TextWidth(const wchar_t *text, int font) {
    int width = 0;
    EXPECT_EQ(MeasureTextWithFont(text, -1, font, &width, nullptr, nullptr), 0);
    return width;
}

class Fonts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These checks are of the software path.
        SetUseHardwareRendering(0);
        ChangeWindowMode(1);
        SetUseHardwareRendering(0);
        SetScreenMode(SCREEN_W, SCREEN_H, 32, 60);
        InitEngine();
    }
    static void TearDownTestSuite() {
        EndEngine();
        SetUseHardwareRendering(1);
    }
    void SetUp() override {
        ASSERT_EQ(IsEngineInitialised(), 1);
        WinSetFontCreationFailure(0);
        ASSERT_EQ(ChangeScreenMode(SCREEN_W, SCREEN_H, 32, 1, 60), 0);
        ASSERT_EQ(SelectDrawScreen(DRAW_SCREEN_FRONT), 0);
        SetDefaultFontProperties(nullptr, 16, 6, 0, -1, 1, 0);
        ClearScreen(nullptr);
    }
    void TearDown() override { WinSetFontCreationFailure(0); }
};

// ---------------------------------------------------------------- font handles

TEST_F(Fonts, CreationAppliesDefaultsTypesAndCharsets) {
    struct Row {
        int Size, Thick, Type, Charset, Edge;
        int WantSize, WantThick, WantType, WantEdge, WantEncoding;
    } rows[] = {
        {-1, -1, -1, 1, -1, 16, 6, 0, 1, 932},
        {20, 3, 0, 5, 1, 20, 3, 0, 1, 1252},   // edge size 1 alone makes no edge font
        {20, 3, 0, 2, 2, 20, 3, 1, 2, 949},    // 2 or more always does
        {12, 6, 18, 4, 3, 12, 6, 19, 3, 936},
        {12, 6, 34, 7, -1, 12, 6, 34, 1, -2},  // -2: the narrow default encoding
        {12, 6, 2, -1, -1, 12, 6, 2, 1, -2},
    };
    for (const Row &r : rows) {
        int font = CreateFontHandle(nullptr, nullptr, r.Size, r.Thick, r.Type, r.Charset, r.Edge,
                                    0, -1, 0);
        ASSERT_NE(font, -1) << r.Size << " " << r.Type;
        int size, thick, type, edge;
        ASSERT_EQ(GetFontHandleProperties(nullptr, &size, &thick, font, &type, nullptr, &edge, nullptr), 0);
        EXPECT_EQ(size, r.WantSize);
        EXPECT_EQ(thick, r.WantThick);
        EXPECT_EQ(type, r.WantType);
        EXPECT_EQ(edge, r.WantEdge);
        EXPECT_EQ(GetFontHandleEncoding(font), r.WantEncoding == -2 ? GetNarrowEncoding() : r.WantEncoding);
        EXPECT_EQ(DeleteHandle(font), 0);
    }
    EXPECT_EQ(CreateFontHandle(nullptr, nullptr, 16, 6, 5, 0, 1, 0, -1, 0), -1);  // no such type
}

TEST_F(Fonts, FortyFontsAtMostAndTheOthersStayValid) {
    std::vector<int> fonts;
    int font;
    while ((font = CreateFontHandle(nullptr, nullptr, 12, 6, 0, 0, 1, 0, -1, 0)) != -1) fonts.push_back(font);
    EXPECT_EQ(fonts.size() + 1, (size_t)FONT_MAX_COUNT);  // the default font holds one
    for (int f : fonts) EXPECT_EQ(IsFontHandleValid(f), 1);
    EXPECT_EQ(SetFontHandleSpacing(3, fonts.back()), 0);
    for (int f : fonts) DeleteHandle(f);
    EXPECT_EQ(IsFontHandleValid(fonts[0]), 0);
    EXPECT_EQ(GetFontHandleSize(fonts[0]), -1);
    EXPECT_EQ(SetFontHandleSpacing(3, fonts[0]), -1);
}

TEST_F(Fonts, AsyncFontIsRefusedUntilItsJobEnds) {
    int font = CreateFontHandle(nullptr, nullptr, 24, 6, 0, 0, 1, 0, -1, 1);
    ASSERT_NE(font, -1);
    EXPECT_EQ(IsHandleLoading(font) == 0 || GetFontHandleSize(font) == -1, true);
    WaitUntilHandleLoaded(font);
    EXPECT_EQ(GetFontHandleSize(font), 24);
    DeleteHandle(font);
}

TEST_F(Fonts, RecreatedFontsKeepHandleAndSettings) {
    int font = CreateFontHandle(nullptr, nullptr, 20, 6, 0, 0, 3, 0, -1, 0);
    ASSERT_NE(font, -1);
    SetFontHandleSpacing(2, font);
    SetFontHandleLineSpacing(30, font);
    SetFontHandleTextEncoding(65001, font);
    int deleted = -5;
    SetFontHandleDeleteFlag(font, &deleted);
    EXPECT_EQ(deleted, 0);
    ASSERT_EQ(IsFontHandleValid(-2), 1);
    int oldDefault = GetDefaultFontHandle();
    ASSERT_EQ(RecreateAllFontHandles(), 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(GetDefaultFontHandle(), -1);
    FONT_RECORD *record = GetFontRecord(font);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Spacing, 2);
    EXPECT_EQ(record->LineSpacing, 30);
    EXPECT_EQ(record->LineSpacingSet, 1);
    EXPECT_EQ(GetFontHandleEncoding(font), 65001);
    EXPECT_EQ(record->EdgeSize, 3u);
    EXPECT_EQ(IsFontHandleValid(oldDefault), 1);  // re-created under its old value
    EXPECT_EQ(IsFontHandleValid(-2), 1);          // and a new default font on the next use
    EXPECT_NE(GetDefaultFontHandle(), oldDefault);
    DeleteHandle(font);
    DeleteHandle(oldDefault);
}

TEST_F(Fonts, FontsTooLargeForAnyCellAreRefused) {
    EXPECT_EQ(CreateFontHandle(nullptr, nullptr, 3000, 6, 0, 0, 1, 0, -1, 0), -1);
    EXPECT_EQ(CreateFontHandle(nullptr, nullptr, 16, 6, 1, 0, 100000, 0, -1, 0), -1);
    EXPECT_EQ(CreateFontHandle(nullptr, nullptr, 1500, 6, 34, 0, 1, 0, -1, 0), -1);
    EXPECT_EQ(IsFontHandleValid(-2), 1);
}

// ---------------------------------------------------------------- GDI fonts

TEST_F(Fonts, OversampledFontsAreMadeAtFourTimesTheSize) {
    int plain = CreateFontHandle(nullptr, nullptr, 16, 6, 0, 0, 1, 0, -1, 0);
    int four = CreateFontHandle(nullptr, nullptr, 16, 6, 18, 0, 1, 0, -1, 0);
    ASSERT_NE(plain, -1);
    ASSERT_NE(four, -1);
    LOGFONTW plainLog = {}, fourLog = {};
    GetObjectW(GetFontRecord(plain)->Platform.FontObject, sizeof(plainLog), &plainLog);
    GetObjectW(GetFontRecord(four)->Platform.FontObject, sizeof(fourLog), &fourLog);
    EXPECT_GE(fourLog.lfHeight, 64);
    EXPECT_NEAR(fourLog.lfHeight, plainLog.lfHeight * 4, 4);
    // The glyphs reach the cache at the nominal scale.
    EXPECT_NEAR(TextWidth(L"HHHH", four), TextWidth(L"HHHH", plain), 4);
    DeleteHandle(plain);
    DeleteHandle(four);
}

TEST_F(Fonts, UnknownFaceWithCharsetOutsideTheTableFallsBackToCharsetZero) {
    EXPECT_EQ(ListFontFaceNames(nullptr, 0, L"No Such Face Here", 0), 0);
    int font = CreateFontHandle(nullptr, L"No Such Face Here", 16, 6, 0, 7, 1, 0, -1, 0);
    ASSERT_NE(font, -1);
    EXPECT_EQ(GetFontRecord(font)->Metrics.Charset, 0);
    EXPECT_EQ(GetFontRecord(font)->Metrics.CharsetEncoding, 0xFFFF);
    DeleteHandle(font);
    EXPECT_GT(ListFontFaceNames(nullptr, 0, nullptr, 1), 0);  // a Japanese font is installed
}

TEST_F(Fonts, MeasuredWidthsMatchGdiForTheSameFace) {
    const wchar_t *texts[] = {L"Hello, World", L"0123456789", L"スコア: 120", L"残り時間: 59",
                              L"やる気なし！"};
    for (int size : {16, 20, 32, 64}) {
        int font = CreateFontHandle(nullptr, nullptr, size, 6, 0, 1, 1, 0, -1, 0);
        ASSERT_NE(font, -1);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, GetFontRecord(font)->Platform.FontObject);
        for (const wchar_t *text : texts) {
            SIZE extent = {};
            GetTextExtentPoint32W(dc, text, (int)wcslen(text), &extent);
            EXPECT_EQ(TextWidth(text, font), extent.cx) << size;
        }
        SelectObject(dc, old);
        DeleteDC(dc);
        SetFontHandleSpacing(3, font);
        int n = (int)wcslen(texts[0]);
        HDC dc2 = CreateCompatibleDC(nullptr);
        HGDIOBJ old2 = SelectObject(dc2, GetFontRecord(font)->Platform.FontObject);
        SIZE extent = {};
        GetTextExtentPoint32W(dc2, texts[0], n, &extent);
        EXPECT_EQ(TextWidth(texts[0], font), extent.cx + 3 * n);  // spacing after every character
        SelectObject(dc2, old2);
        DeleteDC(dc2);
        DeleteHandle(font);
    }
}

// ---------------------------------------------------------------- drawn text

TEST_F(Fonts, DrawnTextMatchesGdiOnTheSoftwareScreen) {
    const wchar_t *text = L"Ag1 スコア残り";
    for (int size : {16, 32}) {
        ClearScreen(nullptr);
        SetDefaultFontSize(size);
        FONT_RECORD *font = GetFontRecord(-2);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->TextureCacheFlag, 0);
        ASSERT_EQ(DrawTextWithFont(10, 20, text, 0xFFFFFF, -2, 0, 0), 0);
        std::vector<int> drawn = ScreenInk(SCREEN_W, SCREEN_H);
        std::vector<int> gdi = GdiInk(font->Platform.FontObject, 10,
                                      20 - font->Metrics.LeadingCorrection / 2, text, SCREEN_W, SCREEN_H);
        EXPECT_GT(CountInk(drawn), 100);
        int differences = 0;
        for (size_t i = 0; i < drawn.size(); ++i) differences += drawn[i] != gdi[i];
        EXPECT_EQ(differences, 0) << "size " << size;
    }
}

TEST_F(Fonts, TextColourDrawBrightAndDrawAreaApply) {
    SetDefaultFontSize(16);
    SetDrawBrightRGB(128, 128, 128);
    ASSERT_EQ(DrawTextWithFont(4, 4, L"HH", MakeScreenColor(255, 0, 0), -2, 0, 0), 0);
    EXPECT_EQ(CurrentDrawState.Settings.DrawBright.Red, 128);  // the bright comes back
    SetDrawBrightRGB(255, 255, 255);
    int red = 0, other = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            uint32_t p = ScreenRgb(x, y);
            red += p == 0x800000;
            other += p != 0 && p != 0x800000;
        }
    EXPECT_GT(red, 10);
    EXPECT_EQ(other, 0);
    // A half-covered string is cut at the draw area's edge.
    ClearScreen(nullptr);
    SetDrawAreaRect(0, 0, 12, SCREEN_H);
    DrawTextWithFont(4, 4, L"HHHH", 0xFFFFFF, -2, 0, 0);
    SetDrawAreaRect(0, 0, SCREEN_W, SCREEN_H);
    for (int y = 0; y < 30; ++y)
        for (int x = 12; x < 60; ++x) ASSERT_EQ(ScreenRgb(x, y), 0u) << x << "," << y;
    EXPECT_EQ(DrawTextWithFont(4, 4, nullptr, 0, 12345, 0, 0), 0);
    EXPECT_EQ(DrawTextWithFont(4, 4, L"x", 0, 12345, 0, 0), -1);
}

TEST_F(Fonts, SixteenBitScreen) {
    ASSERT_EQ(ChangeScreenMode(SCREEN_W, SCREEN_H, 16, 1, 60), 0);
    SelectDrawScreen(DRAW_SCREEN_FRONT);
    ClearScreen(nullptr);
    uint32_t red = MakeScreenColor(255, 0, 0);
    ASSERT_EQ(DrawTextWithFont(4, 4, L"HH", red, -2, 0, 0), 0);
    int font = CreateFontHandle(nullptr, nullptr, 20, 6, 3, 0, 2, 0, -1, 0);
    ASSERT_NE(font, -1);
    ASSERT_EQ(DrawTextWithFont(4, 40, L"O", MakeScreenColor(255, 255, 255), font, red, 0), 0);
    int redPixels = 0, other = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            uint32_t p = (uint32_t)ReadScreenPixel(x, y);
            redPixels += p == red;
            other += p != 0 && p != red;
        }
    EXPECT_GT(redPixels, 10);
    EXPECT_EQ(other, 0);
    int lit = 0;
    for (int y = 40; y < 70; ++y)
        for (int x = 0; x < 40; ++x) lit += ReadScreenPixel(x, y) != 0;
    EXPECT_GT(lit, 20);
    DeleteHandle(font);
}

TEST_F(Fonts, BlendedAndAntialiasedTextGoesThroughTheWorkImage) {
    int font = CreateFontHandle(nullptr, nullptr, 24, 6, 2, 0, 1, 0, -1, 0);
    ASSERT_NE(font, -1);
    ASSERT_EQ(DrawTextWithFont(4, 4, L"O", 0xFFFFFF, font, 0, 0), 0);
    int full = 0, partial = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            uint32_t g = ScreenRgb(x, y) & 0xFF;
            full += g >= 0xE0;  // coverage tops out at level 15 of 16
            partial += g > 0 && g < 0xC0;
        }
    EXPECT_GT(full, 0);
    EXPECT_GT(partial, 0);  // anti-aliased edges
    ClearScreen(nullptr);
    SetDrawBlend(BLEND_MODE_ALPHA, 128);
    DrawTextWithFont(4, 4, L"H", 0xFFFFFF, -2, 0, 0);
    SetDrawBlend(BLEND_MODE_NONE, 0);
    int half = 0, bright = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            uint32_t g = ScreenRgb(x, y) & 0xFF;
            half += g >= 0x70 && g <= 0x90;
            bright += g > 0x90;
        }
    EXPECT_GT(half, 5);
    EXPECT_EQ(bright, 0);
    DeleteHandle(font);
}

TEST_F(Fonts, LineFeedsSpacingAndLeading) {
    int font = CreateFontHandle(nullptr, nullptr, 16, 6, 0, 0, 1, 0, -1, 0);
    ASSERT_NE(font, -1);
    FONT_RECORD *record = GetFontRecord(font);
    int w1, h1, lines1, w2, h2, lines2;
    MeasureTextWithFont(L"AB", -1, font, &w1, &h1, &lines1);
    MeasureTextWithFont(L"AB\nA", -1, font, &w2, &h2, &lines2);
    EXPECT_EQ(lines1, 1);
    EXPECT_EQ(lines2, 2);
    EXPECT_EQ(h1, record->Metrics.LineHeight);
    EXPECT_EQ(h2 - h1, record->Metrics.LineHeight);
    EXPECT_EQ(w2, w1);
    SetFontHandleLineSpacing(40, font);
    MeasureTextWithFont(L"AB\nA", -1, font, &w2, &h2, &lines2);
    EXPECT_EQ(h2, 40 + record->Metrics.LineHeight);
    TEXT_CHAR_INFO info[3];
    DrawTextCore(0, 5, 7, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, L"A\nB", 0, nullptr, nullptr, 1, record, 0,
                 -1, 0, nullptr, nullptr, info, 3, nullptr);
    EXPECT_EQ(info[0].Bytes[0], 'A');
    EXPECT_EQ(info[0].X, 5.0f);
    EXPECT_EQ(info[1].Width, 0.0f);
    EXPECT_EQ(info[2].X, 5.0f);
    EXPECT_EQ(info[2].Y, 7.0f - record->Metrics.LeadingCorrection / 2 + 40.0f);
    // Long texts take the heap buffers: conversion above 504 units, code points above 1024.
    std::string longText(1500, 'A');
    EXPECT_EQ(DrawTextWithFontEncoded(0, 0, longText.c_str(), 0xFFFFFF, font, 0, 0), 0);
    EXPECT_EQ(TextWidth(std::wstring(1500, L'A').c_str(), font), 1500 * TextWidth(L"A", font));
    DeleteHandle(font);
}

// ---------------------------------------------------------------- default font

TEST_F(Fonts, DefaultFontIsRecreatedOnlyWhenASettingChanges) {
    SetDefaultFontSize(24);
    int first = GetDefaultFontHandle();
    EXPECT_EQ(GetFontHandleSize(-2), 24);
    SetDefaultFontSize(24);
    EXPECT_EQ(GetDefaultFontHandle(), first);
    SetDefaultFontSize(-1);
    EXPECT_EQ(GetFontHandleSize(-2), 16);
    EXPECT_EQ(IsFontHandleValid(first), 0);
    SetDefaultFontProperties(nullptr, 16, 6, 0, -1, 3, 0);
    int type = -1;
    GetFontHandleProperties(nullptr, nullptr, nullptr, -2, &type, nullptr, nullptr, nullptr);
    EXPECT_EQ(type, 1);
    // A size set while graphics restarts is kept for the new default font.
    SetDefaultFontSize(30);
    ASSERT_EQ(ChangeScreenMode(SCREEN_W, SCREEN_H, 32, 1, 60), 0);
    EXPECT_EQ(GetFontHandleSize(-2), 30);
}

TEST_F(Fonts, GameTextsDrawWithTheDefaultFont) {
    SetDefaultFontSize(20);
    EXPECT_EQ(DrawFormattedText(4, 4, MakeScreenColor(255, 0, 0), "%d", 1234), 0);
    int red = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) red += ScreenRgb(x, y) == 0xFF0000;
    EXPECT_GT(red, 20);
    ClearScreen(nullptr);
    // "スコア" in code page 932.
    EXPECT_EQ(DrawTextDefaultFont(4, 4, "\x83\x58\x83\x52\x83\x41", 0xFFFFFF, 0), 0);
    FONT_RECORD *font = GetFontRecord(-2);
    std::vector<int> gdi = GdiInk(font->Platform.FontObject, 4, 4 - font->Metrics.LeadingCorrection / 2,
                                  L"スコア", SCREEN_W, SCREEN_H);
    std::vector<int> drawn = ScreenInk(SCREEN_W, SCREEN_H);
    EXPECT_GT(CountInk(drawn), 30);
    int differences = 0;
    for (size_t i = 0; i < drawn.size(); ++i) differences += drawn[i] != gdi[i];
    EXPECT_EQ(differences, 0);
}

TEST_F(Fonts, BuiltInFontDrawsAsciiWhenNoSystemFontCanBeMade) {
    WinSetFontCreationFailure(1);
    SetDefaultFontSize(17);
    EXPECT_EQ(IsBuiltInFontInUse(), 1);
    ASSERT_EQ(DrawTextDefaultFont(8, 8, "AT", 0xFFFFFF, 0), 0);
    // 'A' of the sheet: its top row is ".###." one pixel in, doubled; the magenta around it is
    // transparent.
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(ScreenRgb(8 + 1, 8 + row), 0u);
        EXPECT_EQ(ScreenRgb(8 + 2, 8 + row), 0xFFFFFFu);
        EXPECT_EQ(ScreenRgb(8 + 4, 8 + row), 0xFFFFFFu);
        EXPECT_EQ(ScreenRgb(8 + 5, 8 + row), 0u);
    }
    EXPECT_EQ(ScreenRgb(16 + 1, 8), 0xFFFFFFu);  // 'T' starts 8 pixels on
    EXPECT_EQ(ScreenRgb(16 + 1, 10), 0u);
    int lit = 0;
    for (int y = 0; y < SCREEN_H; ++y)
        for (int x = 0; x < SCREEN_W; ++x) lit += ScreenRgb(x, y) != 0;
    EXPECT_LT(lit, 2 * 8 * 16 / 2);
    int width = 0;
    MeasureTextWithFont(L"AT", -1, -2, &width, nullptr, nullptr);
    EXPECT_EQ(width, 16);
    WinSetFontCreationFailure(0);
    SetDefaultFontSize(16);
    EXPECT_EQ(IsBuiltInFontInUse(), 1);  // kept while its sheet exists
}

// ---------------------------------------------------------------- glyph cache

TEST_F(Fonts, CacheHitsAndRingEvictions) {
    FONT_CREATE_PARAMS params = {0, 0, 20, 0};
    int font = CreateFontHandle(&params, nullptr, 16, 6, 0, 0, 1, 0, -1, 0);
    ASSERT_NE(font, -1);
    FONT_RECORD *record = GetFontRecord(font);
    EXPECT_EQ(record->SlotCount, 20);
    FONT_GLYPH_ENTRY *a = GetFontGlyph(record, 'A', 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetFontGlyph(record, 'A', 1), a);  // a hit
    FONT_GLYPH_ENTRY *space = GetFontGlyph(record, ' ', 1);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->Width, 0);
    EXPECT_GT(space->Advance, 0);
    // 19 further glyphs fill the ring; the 20th replaces the first rendered, 'A'.
    for (unsigned c = 'a'; c < 'a' + 18; ++c) ASSERT_NE(GetFontGlyph(record, c, 1), nullptr);
    EXPECT_EQ(record->CodeIndex['A'].Cached, 1);
    FONT_GLYPH_ENTRY *z = GetFontGlyph(record, 'Z', 1);
    EXPECT_EQ(z, a);
    EXPECT_EQ(record->CodeIndex['A'].Cached, 0);
    EXPECT_EQ(record->CodeIndex['Z'].Cached, 1);
    ASSERT_NE(GetFontGlyph(record, 'A', 1), nullptr);  // rendered anew
    EXPECT_EQ(record->CodeIndex[' '].Cached, 0);        // into the space's slot
    DeleteHandle(font);
}

// A bare record with a cache of the given kind for pure glyph-rendering checks.
struct FakeFont {
    std::unique_ptr<FONT_RECORD> Record;
    std::vector<uint8_t> Pixels, Work;
    explicit FakeFont(int texture, int bits, uint32_t type, int edge, int cell = 16, int slots = 2)
        : Record(new FONT_RECORD()) {
        FONT_RECORD &f = *Record;
        std::memset(&f, 0, sizeof(f));
        f.PlatformData = &f.Platform;
        f.CacheGraph = f.EdgeGraph = -1;
        f.FontType = type;
        f.EdgeSize = (uint32_t)edge;
        f.Metrics.CellSize = (uint16_t)cell;
        f.TextureCacheFlag = texture;
        f.CacheBits = bits;
        f.SlotCount = slots;
        f.RowsPerColumn = slots;
        f.CacheWidth = cell;
        f.CacheHeight = cell * slots;
        if (texture) {
            IMAGE_BUFFER &img = f.CacheImage;
            if (bits == 32) InitArgb8ColorFormat(&img.Format);
            else InitColorFormat(&img.Format, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0);
            img.Width = cell * (type & 1 ? 2 : 1);
            img.Height = cell * slots;
            img.Pitch = img.Width * img.Format.BytesPerPixel;
            Pixels.assign(img.Pitch * img.Height, 0);
            img.Pixels = Pixels.data();
        } else {
            f.MemoryCacheBits = type == 0 ? 1 : 8;
            f.MemoryCacheRowBytes = (f.MemoryCacheBits * cell + 7) / 8;
            Pixels.assign(f.MemoryCacheRowBytes * cell * slots, 0);
            f.MemoryCachePixels = Pixels.data();
        }
        Work.assign((cell + 4) * (cell + 4), 0);
        f.WorkBuffer = Work.data();
        f.WorkBufferSize = (int)Work.size();
        ResetGlyphCache(&f);
    }
    uint32_t Texel(int x, int y) const {
        const IMAGE_BUFFER &img = Record->CacheImage;
        const uint8_t *p = Pixels.data() + y * img.Pitch + x * img.Format.BytesPerPixel;
        return img.Format.BytesPerPixel == 2 ? *reinterpret_cast<const uint16_t *>(p)
                                             : *reinterpret_cast<const uint32_t *>(p);
    }
    uint8_t Memory(int x, int y) const { return Pixels[y * Record->MemoryCacheRowBytes + x]; }
};

TEST(FontGlyphRendering, CoverageLevelsAndEdges) {
    BuildGlyphLevelTables();
    uint8_t full[4 * 4];
    std::memset(full, 0xF0, sizeof(full));  // a 4 x 4 block of ink, 1 byte per row
    // 4 x 4 oversampled full block: 65-level 64 gives alpha 255 in a 32-bit texture cache.
    FakeFont aa(1, 32, 18, 0);
    ASSERT_EQ(RenderGlyphIntoCache(aa.Record.get(), &aa.Record->GlyphSlots[0], 'x', 0, GLYPH_SOURCE_1BIT_4X,
                                   full, 4, 4, 1, 0, 0, 8, 0), 0);
    EXPECT_EQ(aa.Texel(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(aa.Texel(2, 1), 0x00FFFFFFu);
    EXPECT_EQ(aa.Record->GlyphSlots[0].Advance, 2);
    // One set bit of 16: level 4 on the 65 scale -> alpha 15; level 1 -> 3.
    uint8_t one[4] = {0x80, 0, 0, 0};
    RenderGlyphIntoCache(aa.Record.get(), &aa.Record->GlyphSlots[0], 'y', 0, GLYPH_SOURCE_1BIT_4X, one, 4, 4, 1, 0, 0, 4, 0);
    EXPECT_EQ(aa.Texel(1, 1) >> 24, 15u);
    uint8_t level1 = 1;
    RenderGlyphIntoCache(aa.Record.get(), &aa.Record->GlyphSlots[0], 'z', 0, GLYPH_SOURCE_LEVEL65, &level1, 1, 1, 1, 0, 0, 1, 0);
    EXPECT_EQ(aa.Texel(1, 1) >> 24, 3u);
    // Edge size 1: the texture outline covers the 3 x 3 neighbourhood, the memory one 4 neighbours.
    uint8_t dot = 0x80;
    FakeFont textureEdge(1, 16, 1, 1);
    RenderGlyphIntoCache(textureEdge.Record.get(), &textureEdge.Record->GlyphSlots[0], 'd', 0, GLYPH_SOURCE_1BIT, &dot, 1, 1, 1, 0, 0, 1, 0);
    EXPECT_EQ(textureEdge.Texel(2, 2), 0xFFFFu);                 // body
    EXPECT_EQ(textureEdge.Texel(16 + 1, 1), 0xFFFFu);            // edge corner
    EXPECT_EQ(textureEdge.Texel(16 + 2, 2), 0x7FFFu);            // no edge under the body
    EXPECT_EQ(textureEdge.Record->GlyphSlots[0].Width, 3);
    FakeFont memoryEdge(0, 8, 1, 1);
    RenderGlyphIntoCache(memoryEdge.Record.get(), &memoryEdge.Record->GlyphSlots[0], 'd', 0, GLYPH_SOURCE_1BIT, &dot, 1, 1, 1, 0, 0, 1, 0);
    EXPECT_EQ(memoryEdge.Memory(1, 1), 1);
    EXPECT_EQ(memoryEdge.Memory(0, 1), 2);
    EXPECT_EQ(memoryEdge.Memory(0, 0), 0);  // corners are not part of the 4-neighbourhood
    // s = 2 uses the round 5 x 5 mask: its corners stay empty.
    FakeFont edge2(0, 8, 1, 2);
    RenderGlyphIntoCache(edge2.Record.get(), &edge2.Record->GlyphSlots[0], 'd', 0, GLYPH_SOURCE_1BIT, &dot, 1, 1, 1, 0, 0, 1, 0);
    EXPECT_EQ(edge2.Memory(0, 0), 0);
    EXPECT_EQ(edge2.Memory(1, 0), 2);
    EXPECT_EQ(edge2.Memory(2, 2), 1);
    // The r-row phase: a 4x glyph starting 2 rows into its group reads 2 empty rows above it.
    uint8_t rows[4] = {0xF0, 0xF0, 0xF0, 0xF0};
    RenderGlyphIntoCache(aa.Record.get(), &aa.Record->GlyphSlots[0], 'r', 0, GLYPH_SOURCE_1BIT_4X, rows, 4, 4, 1, 0, 6, 4, 0);
    EXPECT_EQ(aa.Record->GlyphSlots[0].OffsetY, 1);
    EXPECT_EQ(aa.Record->GlyphSlots[0].Height, 2);
    EXPECT_EQ(aa.Texel(1, 1) >> 24, 127u);  // 8 of 16: level 32 of 64
    EXPECT_EQ(aa.Texel(1, 2) >> 24, 127u);
}

TEST(FontGlyphRendering, TextureCacheGeometry) {
    int savedW = CurrentDrawState.ScreenWidth, savedH = CurrentDrawState.ScreenHeight;
    int savedMax = TextureDeviceCaps.MaxTextureSize;
    CurrentDrawState.ScreenWidth = 640;
    CurrentDrawState.ScreenHeight = 480;
    TextureDeviceCaps.MaxTextureSize = 4096;
    FONT_CREATE_PARAMS params = {};
    struct Row {
        int Cell, Edge, MaxSize, Result, Width, Height, Slots;
    } rows[] = {
        {24, 0, 4096, 0, 512, 512, 441},
        {24, 1, 512, 0, 256, 512, 210},    // an edge font's texture holds both halves
        {8, 0, 4096, 0, 512, 256, 2024},
        {512, 0, 4096, 0, 2048, 2048, 16},  // grows on until ten cells fit
        {512, 1, 512, -1, 0, 0, 0},         // no cell fits beside its edge half
    };
    for (const Row &r : rows) {
        FakeFont font(0, 16, r.Edge ? 1 : 0, r.Edge, r.Cell, 1);
        TextureDeviceCaps.MaxTextureSize = r.MaxSize;
        EXPECT_EQ(ChooseGlyphTextureGeometry(&params, font.Record.get()), r.Result) << r.Cell;
        if (r.Result != 0) continue;
        EXPECT_EQ(font.Record->CacheWidth, r.Width) << r.Cell;
        EXPECT_EQ(font.Record->CacheHeight, r.Height) << r.Cell;
        EXPECT_EQ(font.Record->SlotCount, r.Slots) << r.Cell;
    }
    CurrentDrawState.ScreenWidth = savedW;
    CurrentDrawState.ScreenHeight = savedH;
    TextureDeviceCaps.MaxTextureSize = savedMax;
}

TEST(FontGlyphRendering, OversizedBitmapsStayInTheirCell) {
    BuildGlyphLevelTables();
    std::vector<uint8_t> huge(64 * 64, 0xFF);
    for (int texture : {0, 1}) {
        FakeFont font(texture, 16, 0, 0, 16, 2);
        std::vector<uint8_t> before = font.Pixels;
        ASSERT_EQ(RenderGlyphIntoCache(font.Record.get(), &font.Record->GlyphSlots[0], 'W', 0,
                                       GLYPH_SOURCE_BYTE_INK, huge.data(), 64, 64, 64, 0, 0, 64, 0), 0);
        // The second cell (rows 16-31) is untouched.
        size_t half = font.Pixels.size() / 2;
        EXPECT_TRUE(std::equal(font.Pixels.begin() + half, font.Pixels.end(), before.begin() + half));
        EXPECT_LE(font.Record->GlyphSlots[0].Width, 16);
    }
}

TEST(FontGlyphRendering, LargeCodeListDropsTheOldest) {
    BuildGlyphLevelTables();
    FakeFont font(0, 1, 0, 0, 8, FONT_GLYPH_SLOTS);
    FONT_RECORD *f = font.Record.get();
    for (int i = 0; i <= FONT_LARGE_CODE_MAX; ++i)
        RenderGlyphIntoCache(f, &f->GlyphSlots[i], 0x20000 + i, 1, 0, nullptr, 0, 0, 0, 0, 0, 8, 0);
    EXPECT_EQ(f->LargeCodeCount, FONT_LARGE_CODE_MAX);
    EXPECT_EQ(f->GlyphSlots[0].InUse, 0);
    EXPECT_EQ(f->LargeCodes[0]->CodePoint, 0x20001u);
    EXPECT_EQ(f->LargeCodes[FONT_LARGE_CODE_MAX - 1]->CodePoint, 0x20000u + FONT_LARGE_CODE_MAX);
    // A lead surrogate at the end of a counted string is taken alone.
    const wchar_t text[] = {L'A', (wchar_t)0xD840, (wchar_t)0xDC00};
    unsigned codes[3];
    int count = 0;
    FakeFont plain(0, 1, 0, 0, 8, 20);
    plain.Record->FontDataFlag = 1;  // no platform font: nothing is rendered
    plain.Record->FontDataCodeIndex = nullptr;
    plain.Record->SlotCount = 0;
    ASSERT_EQ(DecodeTextToCodePoints(plain.Record.get(), text, 2, codes, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(codes[1], 0xD840u);
}

// ---------------------------------------------------------------- font data

// An LZ block of literals only.
std::vector<uint8_t> PackLiterals(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(9);
    const uint8_t escape = 0xAB;
    for (uint8_t b : data) {
        out.push_back(b);
        if (b == escape) out.push_back(escape);
    }
    uint32_t decoded = (uint32_t)data.size(), packed = (uint32_t)out.size();
    std::memcpy(&out[0], &decoded, 4);
    std::memcpy(&out[4], &packed, 4);
    out[8] = escape;
    return out;
}

struct GLYPH_FIXTURE {
    uint32_t Code;
    int Compressed;
    uint16_t Width, Height;
    uint32_t Offset, RowBytes;
};

// An info block: the face, the metrics and the glyph entries.
std::vector<uint8_t> MakeFontInfo(int aaKind, const std::vector<GLYPH_FIXTURE> &glyphs) {
    std::vector<uint8_t> info(344 + glyphs.size() * 32, 0);
    const char16_t face[] = u"Test";
    std::memcpy(info.data(), face, sizeof(face));
    const uint16_t metrics[8] = {4, 16, 16, 0, 0, 16, 0, 0xFFFF};
    std::memcpy(&info[256], metrics, sizeof(metrics));
    info[272] = 12;
    info[276] = (uint8_t)aaKind;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        uint8_t *e = &info[344 + i * 32];
        const GLYPH_FIXTURE &g = glyphs[i];
        std::memcpy(e, &g.Code, 4);
        e[4] = (uint8_t)g.Compressed;
        int16_t advance = (int16_t)g.Width;
        std::memcpy(e + 10, &advance, 2);
        std::memcpy(e + 12, &g.Width, 2);
        std::memcpy(e + 14, &g.Height, 2);
        std::memcpy(e + 16, &g.Offset, 4);
        std::memcpy(e + 20, &g.RowBytes, 4);
    }
    return info;
}

// Font data around a packed info block.
std::vector<uint8_t> MakeFontDataAround(const std::vector<uint8_t> &packedInfo, uint32_t glyphCount,
                                        uint32_t largeCount, uint32_t workBytes,
                                        const std::vector<uint8_t> &bitmaps) {
    std::vector<uint8_t> data(24);
    std::memcpy(data.data(), "FNTF", 4);
    uint32_t header[5] = {0, (uint32_t)(24 + packedInfo.size()), workBytes, glyphCount, largeCount};
    std::memcpy(data.data() + 4, header, sizeof(header));
    data.insert(data.end(), packedInfo.begin(), packedInfo.end());
    data.insert(data.end(), bitmaps.begin(), bitmaps.end());
    return data;
}

std::vector<uint8_t> MakeFontData(int aaKind, const std::vector<GLYPH_FIXTURE> &glyphs,
                                  const std::vector<uint8_t> &bitmaps, uint32_t workBytes,
                                  uint32_t largeCount, int glyphCountDelta = 0) {
    return MakeFontDataAround(PackLiterals(MakeFontInfo(aaKind, glyphs)),
                              (uint32_t)((int)glyphs.size() + glyphCountDelta), largeCount, workBytes, bitmaps);
}

// An LZ block whose items really make `decoded` bytes: `head` as literals, then the head's last
// `period` bytes (1 to 256) repeated by back-references of the longest kind with a one-byte
// distance (4 bytes for 8195), so that a few bytes make a large block.
std::vector<uint8_t> PackRepeating(const std::vector<uint8_t> &head, uint32_t decoded, uint32_t period) {
    std::vector<uint8_t> out = PackLiterals(head);
    const uint8_t escape = out[8];
    for (uint32_t made = (uint32_t)head.size(); made < decoded;) {
        uint32_t length = std::min<uint32_t>(8195, decoded - made);
        if (decoded - made - length < 4 && decoded - made - length > 0) length -= 4;
        uint32_t bits = length - 4;
        uint32_t k = (bits & 31) << 3 | (bits >> 5 ? 4 : 0);
        out.insert(out.end(), {escape, (uint8_t)(k >= escape ? k + 1 : k)});
        if (bits >> 5) out.push_back((uint8_t)(bits >> 5));
        out.push_back((uint8_t)(period - 1));
        made += length;
    }
    uint32_t packed = (uint32_t)out.size();
    std::memcpy(&out[0], &decoded, 4);
    std::memcpy(&out[4], &packed, 4);
    return out;
}

TEST_F(Fonts, FontDataGlyphsOfEveryKind) {
    std::vector<uint8_t> bitmap1 = {0xFF, 0x81, 0x81, 0xFF};            // 8 x 4, 1 bit
    std::vector<uint8_t> packed = PackLiterals(std::vector<uint8_t>(4 * 4, 0xFF));  // 8 x 4, 4 bit
    std::vector<uint8_t> bitmaps = bitmap1;
    bitmaps.insert(bitmaps.end(), packed.begin(), packed.end());
    std::vector<GLYPH_FIXTURE> glyphs = {{'A', 0, 8, 4, 0, 1}, {0x1F600, 0, 8, 4, 0, 1}};
    std::vector<uint8_t> one = MakeFontData(0, glyphs, bitmaps, 16, 1);
    int font = CreateFontHandleFromFontData(nullptr, one.data(), (int)one.size(), 0, 0);
    ASSERT_NE(font, -1);
    FONT_RECORD *record = GetFontRecord(font);
    EXPECT_EQ(record->FontType, 0u);
    EXPECT_EQ(record->Metrics.Size, 16);
    FONT_GLYPH_ENTRY *a = GetFontGlyph(record, 'A', 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Width, 8);
    ASSERT_NE(GetFontGlyph(record, 0x1F600, 0), nullptr);
    EXPECT_EQ(GetFontGlyph(record, 'B', 0), nullptr);
    DeleteHandle(font);
    std::vector<GLYPH_FIXTURE> aaGlyphs = {{'A', 1, 8, 4, 4, 4}};
    std::vector<uint8_t> four = MakeFontData(1, aaGlyphs, bitmaps, 16, 0);
    font = CreateFontHandleFromFontData(nullptr, four.data(), (int)four.size(), 2, 0);
    ASSERT_NE(font, -1);
    record = GetFontRecord(font);
    EXPECT_EQ(record->FontType, 19u);
    ASSERT_NE(GetFontGlyph(record, 'A', 0), nullptr);
    EXPECT_EQ(GetFontGlyph(record, 'A', 0)->Width, 8 + 2 * 2);
    ASSERT_EQ(DrawTextWithFont(0, 0, L"A", 0xFFFFFF, font, 0xFF0000, 0), 0);
    // After a rebuild the font is made from its data again.
    RecreateAllFontHandles();
    record = GetFontRecord(font);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->FontDataFlag, 1);
    EXPECT_NE(GetFontGlyph(record, 'A', 0), nullptr);
    DeleteHandle(font);
}

TEST_F(Fonts, HostileFontDataIsRefused) {
    std::vector<uint8_t> bitmap = {0xFF, 0x81, 0x81, 0xFF};
    std::vector<uint8_t> packed = PackLiterals(std::vector<uint8_t>(32, 0x11));
    std::vector<uint8_t> withPacked = bitmap;
    withPacked.insert(withPacked.end(), packed.begin(), packed.end());
    std::vector<uint8_t> good = MakeFontData(0, {{'A', 0, 8, 4, 0, 1}}, bitmap, 0, 0);
    struct Case {
        const char *Name;
        std::vector<uint8_t> Data;
    };
    std::vector<Case> cases;
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'X';
    cases.push_back({"magic", badMagic});
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 30)});
    cases.push_back({"glyph count beyond info", MakeFontData(0, {{'A', 0, 8, 4, 0, 1}}, bitmap, 0, 0, 1000)});
    std::vector<uint8_t> farBitmaps = good;
    uint32_t farOffset = 0x7FFFFFF0;
    std::memcpy(&farBitmaps[8], &farOffset, 4);
    cases.push_back({"bitmap area beyond data", farBitmaps});
    cases.push_back({"bitmap beyond area", MakeFontData(0, {{'A', 0, 8, 4, 2, 1}}, bitmap, 0, 0)});
    cases.push_back({"rows too narrow", MakeFontData(0, {{'A', 0, 16, 4, 0, 1}}, bitmap, 0, 0)});
    cases.push_back({"packed rows wider than the glyph", MakeFontData(2, {{'A', 1, 1, 1, 4, 32}}, withPacked, 0, 0)});
    cases.push_back({"packed bitmap longer than its rows", MakeFontData(2, {{'A', 1, 8, 2, 4, 8}}, withPacked, 0, 0)});
    cases.push_back({"packed bitmap shorter than its rows", MakeFontData(2, {{'A', 1, 8, 8, 4, 8}}, withPacked, 0, 0)});
    cases.push_back({"large count wrong", MakeFontData(0, {{'A', 0, 8, 4, 0, 1}}, bitmap, 0, 3)});
    cases.push_back({"large glyph uncounted", MakeFontData(0, {{0x10000, 0, 8, 4, 0, 1}}, bitmap, 0, 0)});
    std::vector<uint8_t> lzLie = good;
    uint32_t hugeInfo = 0x7FFFFFFF;
    std::memcpy(&lzLie[24], &hugeInfo, 4);
    cases.push_back({"info size lie", lzLie});
    for (const Case &c : cases)
        EXPECT_EQ(CreateFontHandleFromFontData(nullptr, c.Data.data(), (int)c.Data.size(), 0, 0), -1) << c.Name;
    EXPECT_EQ(CreateFontHandleFromFontData(nullptr, nullptr, 100, 0, 0), -1);
    int font = CreateFontHandleFromFontData(nullptr, good.data(), (int)good.size(), 0, 0);
    EXPECT_NE(font, -1);
    DeleteHandle(font);
}

// ---------------------------------------------------------------- font data costs

std::vector<uint8_t> FontFixture(const char *name) {
    return RuvioTest::ReadWholeFile(RuvioTest::FixturePath(std::string("Fuzz/") + name));
}

void SetU32(std::vector<uint8_t> *data, size_t at, uint32_t value) { std::memcpy(&(*data)[at], &value, 4); }

const char PADDED_FONT[] = "font-work-buffer-stated-64MB-beside-24KB-of-padding.fntf";

// The padded font's glyphs (a plain 6 x 8 bitmap of 48 bytes, then a packed one of 57) followed by
// `padding` zero bytes; its header states the largest work buffer that bitmap area could back.
std::vector<uint8_t> PaddedFontData(uint32_t padding) {
    std::vector<uint8_t> data = FontFixture(PADDED_FONT);
    uint32_t bitmapOffset;
    std::memcpy(&bitmapOffset, &data[8], 4);
    data.resize(bitmapOffset + 48 + 57);
    data.resize(data.size() + padding, 0);
    SetU32(&data, 12, (uint32_t)GetLzDecodedSizeLimit(data.size() - bitmapOffset));
    return data;
}

// An 8-bit glyph of 1024 x 1024 whose LZ header claims that 1 MB, counting 24 KB of zeros after
// it as its packed bytes; the header states a work buffer for it.
std::vector<uint8_t> GlyphClaimingMoreThanItsBytesMake() {
    std::vector<uint8_t> bitmaps(9 + 24 * 1024, 0);
    SetU32(&bitmaps, 0, 1024 * 1024);
    SetU32(&bitmaps, 4, (uint32_t)bitmaps.size());
    bitmaps[8] = 0xAB;
    return MakeFontData(2, {{'A', 1, 1024, 1024, 0, 1024}}, bitmaps, 1024 * 1024, 0);
}

// Twenty packed 8-bit glyphs, one row each, whose LZ blocks all end at the end of the bitmap area
// and start 9 bytes apart, each block's literals holding the later blocks' headers: every glyph
// claims more than the one before, and following them all would walk the area twenty times.
std::vector<uint8_t> GlyphsNestedInOneArea() {
    const int count = 20, tail = 4000;
    const uint32_t area = 9 * count + tail;
    std::vector<uint8_t> bitmaps(area, 0x01);
    std::vector<GLYPH_FIXTURE> glyphs;
    for (int k = count - 1; k >= 0; --k) {
        uint32_t packed = area - 9 * k, decoded = packed - 9;
        SetU32(&bitmaps, 9 * k, decoded);
        SetU32(&bitmaps, 9 * k + 4, packed);
        // An escape byte that none of this block's literals hold.
        bool used[256] = {};
        for (uint32_t i = 9 * k + 8 + 1; i < area; ++i) used[bitmaps[i]] = true;
        int escape = 0;
        while (used[escape]) ++escape;
        bitmaps[9 * k + 8] = (uint8_t)escape;
        glyphs.push_back({0x4E00u + (uint32_t)k, 1, (uint16_t)decoded, 1, 9u * k, decoded});
    }
    return MakeFontData(2, glyphs, bitmaps, 0, 0);
}

// One glyph entry, its info block padded by back-references with 250 MB of zeros that nothing reads.
std::vector<uint8_t> InfoPaddedPastItsGlyphs() {
    std::vector<uint8_t> info = MakeFontInfo(2, {{'A', 0, 8, 1, 0, 8}});
    std::vector<uint8_t> packed = PackRepeating(info, (uint32_t)info.size() + (250u << 20), 1);
    return MakeFontDataAround(packed, 1, 0, 0, std::vector<uint8_t>(8));
}

// 8 million copies of one glyph entry: 128 KB of back-references make their 256 MB.
std::vector<uint8_t> OneGlyphEntryRepeated() {
    const uint32_t count = 8000000;
    std::vector<uint8_t> info = MakeFontInfo(2, {{'A', 0, 8, 1, 0, 8}});
    return MakeFontDataAround(PackRepeating(info, 344 + 32 * count, 32), count, 0, 0, std::vector<uint8_t>(8));
}

// A packed 8-bit glyph of side x side whose items really make its bitmap (all zeros).
std::vector<uint8_t> PackedSquareGlyph(uint16_t side) {
    return MakeFontData(2, {{'A', 1, side, side, 0, side}}, PackRepeating({0}, (uint32_t)side * side, 1), 0, 0);
}

// The work buffer of a font made from data is sized by the largest bitmap its packed glyphs really
// decode to: neither the header's statement nor padding in the bitmap area buys more, and a font
// costs its own bytes, its work buffer and what every font holds (the 64 K code index and the glyph
// cache). Neither an info block nor a glyph may make more than the font can use.
TEST_F(Fonts, FontDataCostsWhatItsGlyphsDecodeTo) {
    std::vector<uint8_t> padded = FontFixture(PADDED_FONT);
    ASSERT_EQ(PaddedFontData(24 * 1024), padded);
    std::vector<uint8_t> nibbles = FontFixture("font-4bit-packed.fntf");
    std::vector<uint8_t> understated = nibbles;
    SetU32(&understated, 12, 1);
    std::vector<uint8_t> overstated = nibbles;
    SetU32(&overstated, 12, 0xFFFFFFF0u);
    // The info block's header counts the glyph bitmaps and the padding after it as its packed bytes
    // and claims 64 MB from them.
    std::vector<uint8_t> infoOverPadding = padded;
    SetU32(&infoOverPadding, 24, 64u << 20);
    SetU32(&infoOverPadding, 28, (uint32_t)padded.size() - 24);
    struct Case {
        const char *Name;
        std::vector<uint8_t> Data;
        const wchar_t *Refusal;  // the log line of a refused font, else null
        uint32_t WorkBytes;
        uint32_t Code;
    };
    const Case cases[] = {
        {"no padding", PaddedFontData(0), nullptr, 48, 0x3042},
        {"24 KB of padding", padded, nullptr, 48, 0x3042},
        {"96 KB of padding", PaddedFontData(96 * 1024), nullptr, 48, 0x3042},
        {"plain glyphs beside a 250 MB work buffer", FontFixture("font-work-buffer-beyond-its-bitmaps.fntf"), nullptr,
         0, 'A'},
        {"stated work buffer smaller than its glyph", understated, nullptr, 24, 'B'},
        {"stated work buffer of 4 GB", overstated, nullptr, 24, 'B'},
        {"glyph claiming more than its bytes make", GlyphClaimingMoreThanItsBytesMake(),
         L"フォントデータが不正です( glyph bitmap )", 0, 0},
        {"info block claiming more than its bytes make", infoOverPadding, L"フォントデータが不正です( info )", 0, 0},
        {"glyph blocks nested in one area", GlyphsNestedInOneArea(), L"フォントデータが不正です( glyph bitmap )", 0, 0},
        // Bytes the items really make but nothing shows: about 128 KB of data each, which took
        // 250 MB before they were refused.
        {"info block padded with 250 MB past its glyph entries", InfoPaddedPastItsGlyphs(),
         L"フォントデータが不正です( info )", 0, 0},
        {"one glyph entry repeated 8 million times", OneGlyphEntryRepeated(),
         L"フォントデータが不正です( glyph count )", 0, 0},
        {"a packed glyph of 16000 x 16000, beyond every cell", PackedSquareGlyph(16000),
         L"フォントデータが不正です( glyph bitmap )", 0, 0},
        {"a packed glyph of 1024 x 1024, the largest cell", PackedSquareGlyph(1024), nullptr, 1024 * 1024, 'A'},
    };
    const unsigned everyFontHolds = 3u << 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        int allocations = GetAllocCount();
        RuvioTest::LogCapture log;
        RuvioTest::AllocationCost cost;
        int font = CreateFontHandleFromFontData(nullptr, c.Data.data(), (int)c.Data.size(), 0, 0);
        unsigned engineBytes = cost.EngineBytes();
        std::printf("%s: %u bytes of data, %u held at most\n", c.Name, (unsigned)c.Data.size(), engineBytes);
        EXPECT_LT(engineBytes, c.Data.size() + c.WorkBytes + everyFontHolds);
        if (c.Refusal != nullptr) {
            EXPECT_EQ(font, -1);
            EXPECT_NE(log.Text().find(c.Refusal), std::wstring::npos);
            EXPECT_EQ(GetAllocCount(), allocations);
            continue;
        }
        ASSERT_NE(font, -1);
        FONT_RECORD *record = GetFontRecord(font);
        EXPECT_EQ(record->FontDataWorkBytes, c.WorkBytes);
        EXPECT_NE(GetFontGlyph(record, c.Code, 0), nullptr);
        DeleteHandle(font);
        EXPECT_EQ(GetAllocCount(), allocations);
    }
}

// The 4-bit seed holds one bitmap twice, plain as 'A' and packed as 'B': both draw the same pixels,
// the packed one decoded through the work buffer; so do the 8-bit seed's two packed glyphs.
TEST_F(Fonts, PackedGlyphsDrawAsTheirPlainBitmaps) {
    struct Case {
        const char *File;
        const wchar_t *Text;
    };
    const Case cases[] = {{"font-4bit-packed.fntf", L"AB"}, {"font-8bit-packed.fntf", L"A\u3042"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.File);
        std::vector<uint8_t> data = FontFixture(c.File);
        int font = CreateFontHandleFromFontData(nullptr, data.data(), (int)data.size(), 0, 0);
        ASSERT_NE(font, -1);
        ClearScreen(nullptr);
        ASSERT_EQ(DrawTextWithFont(0, 0, c.Text, 0xFFFFFF, font, 0, 0), 0);
        int lit = 0, differences = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                lit += ScreenRgb(x, y) != 0;
                differences += ScreenRgb(x, y) != ScreenRgb(8 + x, y);
            }
        EXPECT_GT(lit, 8);
        EXPECT_EQ(differences, 0);
        DeleteHandle(font);
    }
}

}  // namespace
