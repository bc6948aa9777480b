// Starting ffmpeg and piping to it: finding the program, starting it with its standard
// input on a pipe or /dev/null and its errors in a log, writing whole frames into the pipe,
// and waiting for its end with the cause of a failure in one line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// strerror's text of code, or "write error" for 0 (a short write that set no errno).
std::string ErrnoText(int code);

// The program as execvp would find it, or "" when it is not there.
std::string FindProgram(const std::string& name);

// Starts program with args; its standard input is stdin_fd (or /dev/null when -1), its
// output goes nowhere (standard output carries the demo's own texts) and its errors into
// log. It gets the default signal handling and a process group of its own, so a Ctrl-C
// at the terminal ends the run, which then finishes the recording, rather than ffmpeg.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
            std::FILE* log, std::string& error);

// Starts ffmpeg with args reading from a new pipe; sets pid and the pipe's writing end
// (which does not block: WriteWhole waits for room).
bool StartEncoder(const std::string& ffmpeg, const std::vector<std::string>& args,
                  std::FILE* log, pid_t& pid, int& pipe_fd, std::string& error);

// Every ffmpeg started is known until it is waited for, so that a stop ends them all.
// A stop is a signal received after the wait or write began (the count of signals since is
// given as `since`), or StopAll: either ends the ffmpeg concerned with its whole process
// group at once, and no ffmpeg starts after StopAll until AllowStarts.
int StopCount();  // the signals received so far, for `since`
bool StopAsked(int since);
void StopAll();
void AllowStarts();
// "stopped by SIGTERM" (or the stop's cause).
std::string StopCause();

// Waits for ffmpeg; "" when it ended well, else what went wrong. A stop kills it and says so.
std::string WaitFor(pid_t pid, std::FILE* log, int since);
// The same, but ffmpeg is given at most `most` (then killed, and the stop's cause said).
std::string WaitFor(pid_t pid, std::FILE* log, int since, std::chrono::milliseconds most);
// Ends ffmpeg and its process group at once and reaps it (a recording thrown away).
void Kill(pid_t pid);

// The whole of data into the pipe; false when ffmpeg has stopped reading (no SIGPIPE) or a
// stop came meanwhile.
bool WriteWhole(int fd, const uint8_t* data, size_t size, int since);

}  // namespace host
