// Movies: module start and end, pausing on deactivation.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

void InitYuvToRgbTables();
int InitMovieModule();
int TerminateMovieModule();
int PauseAllMovies();
int ResumeAllMovies();

}  // namespace Ruvio
