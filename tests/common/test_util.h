// Small helpers shared by the test programs. Nothing here links either library.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kovatest {

// The folder the current test runs in (fresh per test process, also $HOME).
const std::string& tempDir();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

struct CommandResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the given arguments, feeding `input` on stdin.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = "");

// True once `done` holds, polled every few milliseconds; false when `ms`
// milliseconds pass first (done is asked once more at the end).
bool waitFor(const std::function<bool()>& done, int ms);

inline std::string binPath(const std::string& name) { return std::string(KOVA_BIN_DIR) + "/" + name; }
inline std::string sourcePath(const std::string& rel) { return std::string(KOVA_SOURCE_DIR) + "/" + rel; }

}  // namespace kovatest
