// Reads what the engine logs: every log text also goes to the debugger output, which reaches a
// vectored exception handler as a debug-print exception.
#pragma once

#include <string>

namespace RuvioTest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    // Everything logged since construction, with "\r\n" line ends read as "\n".
    std::wstring Text() const;

private:
    void *handler;
};

}  // namespace RuvioTest
