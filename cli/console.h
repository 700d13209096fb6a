// What vx418ctl needs from the operating system's console and files: whether
// a stream is a terminal, a question answered on the terminal, the Ctrl+C flag,
// wall-clock time stamps and an output file that appears whole or not at all.
#pragma once

#include "link/path_kind.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

// True when standard error is a terminal (live progress line).
bool StderrIsTerminal();
// The width of the terminal on standard error in columns, read anew at each call so that a
// resized window is followed; 0 when it is not a terminal or does not say.
std::size_t TerminalColumns();
// True when the process has a controlling terminal to ask questions on.
bool HasTerminal();
// Asks question on the controlling terminal and reads one line; false when there is no terminal.
bool AskOnTerminal(const std::string& question, std::string& answer);
// Ctrl+C (SIGINT), SIGTERM and SIGHUP only set a flag; the running operation looks at it between
// blocks. SIGPIPE is ignored. On Windows: Ctrl+C, Ctrl+Break and closing the console.
void InstallInterruptHandler();
bool InterruptRequested();
// What asked to stop, for the stop messages: "Ctrl+C", "SIGTERM", "SIGHUP" (the terminal closed);
// on Windows "Ctrl+C", "Ctrl+Break" or "closing the console". The first request names it.
const wchar_t* InterruptName();
// "2026-12-16T02:40:01.123Z": the current UTC time with milliseconds.
std::string UtcTimestamp();
// Whether ch separates a path's folders ('/', and '\\' on Windows).
bool IsSeparator(char ch);
// The folder part of path: "." for a bare name, the root for a file in the root.
std::string FolderOf(const std::string& path);
// What is at path now (Other: a device, pipe or socket).
using platform::KindOf;
using platform::PathKind;
// Writes data to a temporary file in path's folder and renames it to path, so path never holds
// half a file. false with error set (the temporary file removed).
bool WriteFileWhole(const std::string& path, const std::uint8_t* data, std::size_t length,
                    std::string& error);
// Opens path for appending lines (the datagram log); false with error set.
bool OpenLogFile(const std::string& path, std::string& error);
// Appends a line to the log. The first write that fails (a full disk, an I/O error) closes the
// log so that the run goes on without it: that call returns false with error set to the one
// message that says so (the file and the reason). Every other call returns true, and writes
// nothing once the log is closed.
bool WriteLogLine(const std::string& line, std::string& error);
void CloseLogFile();

} // namespace console
