// The engine's log: "Log.txt", UTF-16LE, one line per message.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

int LogText(const wchar_t *text);
int LogTextUtf16(const wchar_t *text);
int LogTextCp932(const char *text);
int LogFormatUtf16(const wchar_t *format, ...);
int LogFormat(const wchar_t *format, ...);
int IncreaseLogIndent();
int DecreaseLogIndent();

}  // namespace Ruvio
