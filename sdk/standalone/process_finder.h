// Ending the other running copies of the plugin, so that the host starts a fresh one that finds the
// standalone server. A copy is a process that runs the very file the manifest names (or the file
// that stood at that path until a rebuild replaced it), under this process's user, and is not this
// process; a process that merely mentions the name on its command line is left alone. Called from
// the standalone server's thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sdk/errors/result.h"

namespace vontra::sdk::standalone {

// How long a copy has to end after SIGTERM before it gets SIGKILL.
inline constexpr std::chrono::milliseconds kTerminateGrace{2000};

// The IDs of the processes other than this one that run `executable` under this process's user.
errors::Result<std::vector<int>> FindProcessesRunning(const std::string& executable);

// SIGTERM to each of `pids` that still runs `executable`, then SIGKILL to those still running after
// `grace`. Writes a standard-logger line "Killing process: %d" for each and "Error: %s" for each
// signal that cannot be sent.
void EndProcesses(const std::string& executable, const std::vector<int>& pids, std::chrono::milliseconds grace);

// Ends the copies of the executable named by the manifest in `dir`, which must be a regular file
// inside `dir` after every link is resolved. Writes "missing executable in plugin.json
// (standalone)" on standard output when the manifest names none, and one line
// "Error finding processes <reason>" when it names another file or the processes cannot be
// listed; ends nothing then, and never fails the caller.
void FindAndKillCurrentPlugin(const std::string& dir);

}  // namespace vontra::sdk::standalone
