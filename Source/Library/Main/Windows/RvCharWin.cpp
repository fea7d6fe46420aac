// Windows side of the text module: the system's code page.
#include "RvChar.h"

#include <windows.h>

namespace Ruvio {

unsigned WinGetOemCodePage() { return GetOEMCP(); }

}  // namespace Ruvio
