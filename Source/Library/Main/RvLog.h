// The engine's log: "Log.txt" in the current directory, UTF-16LE, one prefixed line per message.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

// Log state: the prefix is written only at the start of a line.
struct LOG_STATE {
    int opened;
    int startTime;
    int indentLevel;
    int continuingLine;
    wchar_t fileName[256];
};

int AppendLogText(const wchar_t *text);
int LogText(const wchar_t *text);
int LogTextUtf16(const wchar_t *text);
int LogTextCp932(const char *text);
int LogTextNarrow(const char *text);
int LogFormatUtf16(const wchar_t *format, ...);
int LogFormat(const wchar_t *format, ...);
void LogFormatNarrow(const char *format, ...);
int IncreaseLogIndent();
int DecreaseLogIndent();

// Where log texts go instead of the log file: a worker process hands its lines to the program
// that started it. Null writes the file again.
typedef void (*LOG_SINK)(const wchar_t *text);
void RedirectLog(LOG_SINK sink);

int OpenLogFile();
void GetLogFilePath(wchar_t *buffer, int bufferBytes);
int WinAppendLogFile(const wchar_t *path, const wchar_t *text);
int WinCreateLogFile(const wchar_t *path);

// The on-screen log; nothing in this system enables it.
int InitScreenLog();
int TerminateScreenLog();
int IsScreenLogEnabled();
int WinCanDrawScreenLog();

}  // namespace Ruvio
