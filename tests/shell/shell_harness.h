// Runs the shell in this process with its standard streams captured.
#pragma once

#include <string>
#include <vector>

namespace shelltest {

struct ShellRun {
  int result = 0;
  std::string out;  // standard output, without the storage layer's close lines
  std::string err;
};

// Calls executeMain with `args` (args[0] is the program name) and `input` on
// standard input.
ShellRun shell(std::vector<std::string> args, const std::string& input = "");

// The same through the library's seam for dump scripts.
ShellRun shellDumpScript(std::vector<std::string> args);

// The key stream of `key` applied to `text`, restarting at byte 0.
std::string scramble(const std::string& text, const std::string& key);

// A scrambled script: the mark, then one record per text.
std::string scrambledScript(const std::vector<std::string>& records, const std::string& key);

// Output of the station's "-read" vector up to the reader's own lines.
std::string readPreamble(const std::string& quotedPath);

}  // namespace shelltest
