// Ruvio: the engine's public interface for games.
#pragma once

#include "RvBaseImage.h"
#include "RvFont.h"
#include "RvGraphics.h"
#include "RvInput.h"
#include "RvSound.h"
#include "RvWindow.h"
