// Log set-up ("Tool"): the console prefix and the switch of file logging
// from the profile /tmp/<logName>/<logName>.ini. Called once at start-up.
#pragma once

#include <atomic>
#include <string>

extern std::atomic<bool> isLogEnable;
extern bool isDebugMode;

// Sets the console prefix and switches file logging on from the profile
// /tmp/<logName>/<logName>.ini; returns isLogEnable. iniPath is not used.
bool setLog(const char* logName, const char* prefixName);
bool setLog(const char* logName, const char* prefixName, const char* iniPath);
// The profile path for logName (prints three lines); iniPath is not used.
std::string getAvailablePath(const char* logName, const char* iniPath);
// Prints "Log state: Disable" and switches file logging and the writer off.
void noLog();
