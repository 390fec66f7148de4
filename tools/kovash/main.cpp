// kovash: the station's SQL shell as a command. Everything is the library's;
// the exit code is the shell's result.
#include "shell/shell.h"

int main(int argc, char** argv) { return executeMain(argc, argv); }
