// File-access table and the engine's file handles.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

struct FILE_ACCESS_FUNCTIONS;

const FILE_ACCESS_FUNCTIONS *SetFileAccessFunctions(const FILE_ACCESS_FUNCTIONS *table);
int GetFileAccessDir(wchar_t *buffer, int bufferBytes);
int ChangeFileAccessDir(const wchar_t *path);
int InitializeFileSystem();
int TerminateFileSystem();

}  // namespace Ruvio
