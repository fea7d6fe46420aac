// Text encodings, character functions, conversion between encodings, the engine's string
// functions and its formatted output. Every function takes the encoding of its strings first.
#pragma once

#include "RvCommon.h"

#include <cstdarg>

namespace Ruvio {

typedef int TEXT_ENCODING;

constexpr TEXT_ENCODING TEXT_ENCODING_SHIFT_JIS = 932;
constexpr TEXT_ENCODING TEXT_ENCODING_GB2312 = 936;
constexpr TEXT_ENCODING TEXT_ENCODING_UHC = 949;
constexpr TEXT_ENCODING TEXT_ENCODING_BIG5 = 950;
constexpr TEXT_ENCODING TEXT_ENCODING_WINDOWS_1252 = 1252;
constexpr TEXT_ENCODING TEXT_ENCODING_EXTRA_SBCS = 32764;
constexpr TEXT_ENCODING TEXT_ENCODING_ASCII = 32765;
constexpr TEXT_ENCODING TEXT_ENCODING_UTF16LE = 1200;
constexpr TEXT_ENCODING TEXT_ENCODING_UTF16BE = 1201;
constexpr TEXT_ENCODING TEXT_ENCODING_UTF32LE = 32766;
constexpr TEXT_ENCODING TEXT_ENCODING_UTF32BE = 32767;
constexpr TEXT_ENCODING TEXT_ENCODING_UTF8 = 65001;

// The character-set choice of font creation, 0 to 6; each names one encoding.
typedef int TEXT_CHARSET;
constexpr TEXT_CHARSET TEXT_CHARSET_DEFAULT = 0;
constexpr TEXT_CHARSET TEXT_CHARSET_SHIFT_JIS = 1;
constexpr TEXT_CHARSET TEXT_CHARSET_HANGEUL = 2;
constexpr TEXT_CHARSET TEXT_CHARSET_BIG5 = 3;
constexpr TEXT_CHARSET TEXT_CHARSET_GB2312 = 4;
constexpr TEXT_CHARSET TEXT_CHARSET_WINDOWS_1252 = 5;
constexpr TEXT_CHARSET TEXT_CHARSET_EXTRA_SBCS = 6;
constexpr TEXT_CHARSET TEXT_CHARSET_MAX = 6;

// ---- Encodings and characters ----

// Engine-wide settings: the encodings of the wide and narrow interfaces and the default charset.
// 0 until InitDefaultEncodings has run; read them through the getters, which initialise lazily.
extern int WideEncoding;
extern int NarrowEncoding;
extern int DefaultCharset;

void InitDefaultEncodings();
// The choice InitDefaultEncodings makes, for a given OEM code page (does nothing once initialised).
void InitDefaultEncodingsFromCodePage(unsigned oemCodePage);
int GetDefaultCharset();
void SetDefaultCharset(int charset);
void SetNarrowEncoding(int encoding);
void SetWideEncoding(int encoding);
TEXT_ENCODING GetWideEncoding();
TEXT_ENCODING GetNarrowEncoding();
// The encoding a TEXT_CHARSET names; DefaultCharset's for a value outside 0 to 6.
TEXT_ENCODING GetCharsetEncoding(TEXT_CHARSET charset);

int GetEncodingUnitSize(TEXT_ENCODING encoding);
int GetCharByteLength(const void *p, TEXT_ENCODING encoding);
uint32_t DecodeChar(const void *p, TEXT_ENCODING encoding, int *outBytes);
int EncodeChar(uint32_t code, TEXT_ENCODING encoding, void *dest, uint32_t destBytes);
int EncodeCharUnchecked(uint32_t code, TEXT_ENCODING encoding, void *dest);
int GetCharCount(const void *str, TEXT_ENCODING encoding);
const void *GetCharPointerAt(const void *str, TEXT_ENCODING encoding, int index);
int DecodeStringToCodes(const void *str, TEXT_ENCODING encoding, uint32_t *out);

// The OEM code page of the system (Windows layer).
unsigned WinGetOemCodePage();

// ---- Conversion ----

int InitCodePageTables();
uint32_t ConvertCharCode(uint32_t code, TEXT_ENCODING from, TEXT_ENCODING to);
int ConvertStringEncoding(const void *src, TEXT_ENCODING srcEncoding, void *dest, uint32_t destBytes,
                          TEXT_ENCODING destEncoding);

// ---- String functions ----

int GetEncodedStringLength(TEXT_ENCODING encoding, const void *s);
int CompareEncodedString(TEXT_ENCODING encoding, const void *a, const void *b);
int CompareEncodedStringN(TEXT_ENCODING encoding, const void *a, const void *b, int count);
int CompareEncodedStringToAscii(TEXT_ENCODING encoding, const void *s, const char *ascii);
void CopyEncodedString(TEXT_ENCODING encoding, void *dest, const void *src);
void CopyEncodedStringSized(TEXT_ENCODING encoding, void *dest, uint32_t destBytes, const void *src);
void CopyEncodedStringN(TEXT_ENCODING encoding, void *dest, const void *src, int count);
void CopyEncodedStringNSized(TEXT_ENCODING encoding, void *dest, uint32_t destBytes, const void *src, int count);
void AppendEncodedString(TEXT_ENCODING encoding, void *dest, const void *src);
void AppendEncodedStringSized(TEXT_ENCODING encoding, void *dest, uint32_t destBytes, const void *src);
const void *FindEncodedString(TEXT_ENCODING encoding, const void *haystack, const void *needle);
const void *FindEncodedChar(TEXT_ENCODING encoding, const void *s, uint32_t code);
void *UppercaseEncodedString(TEXT_ENCODING encoding, void *s);
int ParseEncodedInt(TEXT_ENCODING encoding, const void *s);
void *IntToEncodedString(TEXT_ENCODING encoding, int value, void *dest, int base);

int GetNarrowStringLength(const char *s);
int CompareNarrowString(const char *a, const char *b);
void CopyNarrowStringSized(char *dest, uint32_t destBytes, const char *src);
void AppendNarrowStringSized(char *dest, uint32_t destBytes, const char *src);
int CompareWideString(const wchar_t *a, const wchar_t *b);
void CopyWideString(wchar_t *dest, const wchar_t *src);
void CopyWideStringSized(wchar_t *dest, uint32_t destBytes, const wchar_t *src);
void CopyWideStringNSized(wchar_t *dest, uint32_t destBytes, const wchar_t *src, int count);
void AppendWideString(wchar_t *dest, const wchar_t *src);
void AppendWideStringSized(wchar_t *dest, uint32_t destBytes, const wchar_t *src);
const wchar_t *FindWideString(const wchar_t *haystack, const wchar_t *needle);
const wchar_t *FindWideChar(const wchar_t *s, uint32_t code);
wchar_t *UppercaseWideString(wchar_t *s);
wchar_t *IntToWideString(int value, wchar_t *dest, int base);
int GetUtf16Length(const uint16_t *s);

// ---- Formatted output ----

// The engine's printf. dest holds destUnits code units of outputEncoding; the format is in
// outputEncoding. wideOutput 1: %s and %c take wideEncoding, %S and %C narrowEncoding; 0 the reverse.
// Returns 0, or -1 when the work buffer cannot be had (nothing written then).
int FormatEncodedStringV(TEXT_ENCODING outputEncoding, int wideOutput, TEXT_ENCODING narrowEncoding,
                         TEXT_ENCODING wideEncoding, void *dest, int destUnits, const void *format, va_list args);
int FormatEncodedString(TEXT_ENCODING outputEncoding, int wideOutput, TEXT_ENCODING narrowEncoding,
                        TEXT_ENCODING wideEncoding, void *dest, int destUnits, const void *format, ...);
int FormatEncodedStringUnbounded(TEXT_ENCODING outputEncoding, int wideOutput, TEXT_ENCODING narrowEncoding,
                                 TEXT_ENCODING wideEncoding, void *dest, const void *format, ...);
int FormatEncodedStringUnboundedV(TEXT_ENCODING outputEncoding, int wideOutput, TEXT_ENCODING narrowEncoding,
                                  TEXT_ENCODING wideEncoding, void *dest, const void *format, va_list args);

int FormatNarrowString(char *dest, int destUnits, const char *format, ...);
int FormatNarrowStringV(char *dest, int destUnits, const char *format, va_list args);
int FormatWideStringN(wchar_t *dest, int destUnits, const wchar_t *format, ...);
int FormatWideStringNV(wchar_t *dest, int destUnits, const wchar_t *format, va_list args);
int FormatWideString(wchar_t *dest, const wchar_t *format, ...);

// The remainder of a 64-bit value divided by divisor.
uint32_t CalcUInt64Remainder(const uint64_t *value, uint32_t divisor);

}  // namespace Ruvio
