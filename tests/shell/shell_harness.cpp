#include "shell_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdio_ext.h>
#include <cstring>

#include "shell/shell.h"
#include "test_util.h"

namespace shelltest {

namespace {

// Compares whole lines, so a longer line that merely contains the text is kept, as is a last line
// without a newline.
std::string dropCloseLines(const std::string& out) {
  static const std::string kClose = "close codeBuf\n";
  std::string result;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    end = end == std::string::npos ? out.size() : end + 1;
    if (out.compare(pos, end - pos, kClose) != 0) result.append(out, pos, end - pos);
    pos = end;
  }
  return result;
}

template <typename F>
ShellRun capture(std::vector<std::string> args, const std::string& input, F call) {
  const std::string dir = kovatest::tempDir();
  const std::string inPath = dir + "/.stdin", outPath = dir + "/.stdout", errPath = dir + "/.stderr";
  kovatest::writeFile(inPath, input);
  // Text still buffered from the test itself would otherwise end up in the captured file.
  fflush(stdout);
  fflush(stderr);
  int saved[3] = {dup(0), dup(1), dup(2)};
  int in = open(inPath.c_str(), O_RDONLY);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  close(in);
  close(out);
  close(err);
  // Drop what stdin buffered from the previous file.
  __fpurge(stdin);
  clearerr(stdin);

  std::vector<char*> argv;
  // The pointers lead into args, which is held by value and so outlives the call.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ShellRun run;
  run.result = call(static_cast<int>(args.size()), argv.data());

  // Must come before the descriptors are restored, or the shell's last output would go to the real
  // streams.
  fflush(stdout);
  fflush(stderr);
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  __fpurge(stdin);
  clearerr(stdin);
  run.out = dropCloseLines(kovatest::readFile(outPath));
  run.err = kovatest::readFile(errPath);
  return run;
}

}  // namespace

ShellRun shell(std::vector<std::string> args, const std::string& input) {
  return capture(std::move(args), input, [](int argc, char** argv) { return executeMain(argc, argv); });
}

ShellRun shellDumpScript(std::vector<std::string> args) {
  return capture(std::move(args), "", [](int argc, char** argv) {
    kova::shell::RunOptions options;
    options.acceptDumpFrame = true;
    return kova::shell::executeMainWith(argc, argv, options);
  });
}

std::string scramble(const std::string& text, const std::string& key) {
  std::string out = text;
  size_t l = key.size();
  for (size_t i = 0; i < out.size(); ++i) {
    // Takes the key from its last byte backwards and wraps. With "abcde", bytes 0 and 5 both use
    // 'e' (0x65), and 0x65 * 4 = 0x194 is cut to 0x94. The key must not be empty, because of the
    // modulo.
    unsigned char k = static_cast<unsigned char>(key[l - 1 - (i % l)]);
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ static_cast<unsigned char>(k * 4));
  }
  return out;
}

std::string scrambledScript(const std::vector<std::string>& records, const std::string& key) {
  std::string file = "\xFD\xFF\n";
  for (const std::string& r : records) {
    // The length is written plain, high byte first, so 300 becomes 00 00 01 2C. The key stream
    // starts afresh with each record.
    uint32_t n = static_cast<uint32_t>(r.size());
    file += static_cast<char>(n >> 24);
    file += static_cast<char>(n >> 16);
    file += static_cast<char>(n >> 8);
    file += static_cast<char>(n);
    file += scramble(r, key);
  }
  return file;
}

std::string readPreamble(const std::string& quotedPath) {
  std::string out = "-read: " + quotedPath + "\n";
  // Each character gets its own line, quotes included: "s.sql" in quotes gives seven.
  for (char c : quotedPath) {
    out += c == '\\' ? '/' : c;
    out += '\n';
  }
  std::string converted = quotedPath;
  for (char& c : converted)
    if (c == '\\') c = '/';
  out += "read .read " + converted + "\n\n";
  return out;
}

}  // namespace shelltest
