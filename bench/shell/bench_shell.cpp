// The shell against the stock sqlite3 command, as whole processes:
//   "-read" of a generated script in one transaction, and ".dump"/".dumpx"
//   of a generated table; and the script reader on inputs that once made it
//   slow beyond their size (--only reader). Prints each time (best of
//   --repeat) and the ratios.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string kovash;
  std::string sqlite3 = "sqlite3";
  std::string dir;
  long statements = 100000;
  long rows = 500000;
  long noteBytes = 1000000;
  long slashLines = 50000;
  long goStatements = 100000;
  long savepoints = 80000;
  int repeat = 3;
  std::string only;  // "", "read-dump" or "reader"
};

const char kKey[] = "bench-stacja-klucz";

double gChildCpu = 0;  // user + system seconds of the last child

// Runs argv with stdin from `in` (or /dev/null) and stdout to `out` (or
// /dev/null), standard error dropped when `quiet`; returns the exit code.
int run(const std::vector<std::string>& argv, const std::string& in = "", const std::string& out = "",
        bool quiet = false) {
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(i, 0);
    dup2(o, 1);
    if (quiet) dup2(open("/dev/null", O_WRONLY), 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  gChildCpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Time {
  double wall = 1e30, cpu = 1e30;  // best of the runs, each
};

// One run of `body` after `prepare`, kept when it beats the best so far.
// Wall time is what counts; on a loaded machine the processes' CPU time is
// the steadier of the two, so both are reported.
template <typename Prepare, typename Body>
void measure(Time& t, Prepare prepare, Body body, int expectedCode = 0) {
  prepare();
  auto start = std::chrono::steady_clock::now();
  int code = body();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != expectedCode) {
    fprintf(stderr, "bench_shell: a measured command failed (exit %d)\n", code);
    exit(1);
  }
  if (s < t.wall) t.wall = s;
  if (gChildCpu < t.cpu) t.cpu = gChildCpu;
}

void writeText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    fprintf(stderr, "bench_shell: cannot write %s\n", path.c_str());
    exit(1);
  }
}

const char kFill[] =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v REAL, note TEXT);\n"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %ld) "
    "INSERT INTO t SELECT i, printf('abonent %%d', i), i * 0.25, "
    "CASE WHEN i %% 3 = 0 THEN NULL ELSE 'it''s ' || i END FROM n;\n";

// One result line; `what` is a format with the input's size `n` in it.
void printRatio(const char* what, long n, const char* base, Time a, Time b) {
  char text[96];
  snprintf(text, sizeof text, what, n);
  printf("%-40s wall %.3f s vs %s %.3f s: ratio %.2f | cpu %.3f s vs %.3f s: ratio %.2f (target <= 1.20)\n", text,
         a.wall, base, b.wall, a.wall / b.wall, a.cpu, b.cpu, a.cpu / b.cpu);
}

// The script reader on inputs whose reading once grew faster than their
// size, each against the stock command on the same file (the "go" script
// against the same script with ";").
void readerSection(const Options& o, const std::string& dir) {
  namespace fs = std::filesystem;
  auto path = [&](const char* name) { return dir + "/" + name; };

  // A dump holding one text of lines that end in ";", reloaded through
  // standard input as a dump is.
  std::string notes = "BEGIN TRANSACTION;\nCREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);\n"
                      "INSERT INTO \"notes\" VALUES(1,'";
  for (long i = 0; static_cast<long>(notes.size()) < o.noteBytes; ++i)
    notes += (i ? "\n" : "") + std::string("note ") + std::to_string(i) + ";";
  notes += "');\nCOMMIT;\n";
  writeText(path("notes.sql"), notes);

  // One INSERT of one text holding "/" lines: each is asked whether it ends
  // the statement, and none does, in both commands.
  std::string slash = "CREATE TABLE q(v);\nINSERT INTO q(v) VALUES('8";
  for (long i = 0; i < o.slashLines; ++i) slash += "\n/\n2";
  slash += "');\n";
  writeText(path("slash.sql"), slash);
  writeText(path("stock-slash.txt"), "BEGIN;\n.read " + path("slash.sql") + "\nCOMMIT;\n");

  // Nested savepoints and their releases, innermost first; the stock command
  // reads them inside BEGIN and COMMIT as ".read" holds them for ours.
  std::string savepoints = "CREATE TABLE s(v);\n";
  for (long i = 0; i < o.savepoints; ++i) savepoints += "SAVEPOINT s" + std::to_string(i) + ";\n";
  for (long i = o.savepoints - 1; i >= 0; --i) savepoints += "RELEASE s" + std::to_string(i) + ";\n";
  writeText(path("savepoints.sql"), savepoints);
  writeText(path("stock-savepoints.txt"), "BEGIN;\n.read " + path("savepoints.sql") + "\nCOMMIT;\n");

  // Statements each followed by a "go" line, and the same with ";".
  std::string go, semi;
  for (long i = 0; i < o.goStatements; ++i) {
    std::string st = i == 0 ? "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v REAL)"
                            : "INSERT INTO t VALUES(" + std::to_string(i) + ",'abonent " + std::to_string(i) +
                                  "'," + std::to_string(i) + ".5)";
    go += st + "\ngo\n";
    semi += st + ";\n";
  }
  writeText(path("go.sql"), go);
  writeText(path("semi.sql"), semi);

  auto fresh = [&](const char* a, const char* b) {
    return [&, a, b] {
      fs::remove(path(a));
      fs::remove(path(b));
    };
  };
  auto ourRead = [&](const char* script, const char* db) {
    return run({o.kovash, "-key", kKey, "-read", "\"" + path(script) + "\"", path(db)});
  };
  Time ourNotes, stockNotes, ourSlash, stockSlash, ourSave, stockSave, ourGo, ourSemi;
  for (int r = 0; r < o.repeat; ++r) {
    measure(ourNotes, fresh("notes.db", "notes.sqlite"),
            [&] { return run({o.kovash, "-key", kKey, path("notes.db")}, path("notes.sql")); });
    measure(stockNotes, fresh("notes.db", "notes.sqlite"),
            [&] { return run({o.sqlite3, path("notes.sqlite")}, path("notes.sql")); });
    measure(ourSlash, fresh("slash.db", "slash.sqlite"), [&] { return ourRead("slash.sql", "slash.db"); });
    measure(stockSlash, fresh("slash.db", "slash.sqlite"),
            [&] { return run({o.sqlite3, path("slash.sqlite")}, path("stock-slash.txt")); });
    measure(ourSave, fresh("save.db", "save.sqlite"), [&] { return ourRead("savepoints.sql", "save.db"); });
    measure(stockSave, fresh("save.db", "save.sqlite"),
            [&] { return run({o.sqlite3, path("save.sqlite")}, path("stock-savepoints.txt")); });
    measure(ourGo, fresh("go.db", "semi.db"), [&] { return ourRead("go.sql", "go.db"); });
    measure(ourSemi, fresh("go.db", "semi.db"), [&] { return ourRead("semi.sql", "semi.db"); });
  }
  printRatio("reload of a %ld-byte text of \";\" lines", o.noteBytes, "sqlite3", ourNotes, stockNotes);
  printRatio("read %ld \"/\" lines in one text", o.slashLines, "sqlite3", ourSlash, stockSlash);
  printRatio("read %ld nested savepoints", o.savepoints, "sqlite3", ourSave, stockSave);
  printRatio("read %ld statements ended by go", o.goStatements, "our ;", ourGo, ourSemi);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--kovash") o.kovash = v;
    else if (a == "--sqlite3") o.sqlite3 = v;
    else if (a == "--dir") o.dir = v;
    else if (a == "--statements") o.statements = atol(v.c_str());
    else if (a == "--rows") o.rows = atol(v.c_str());
    else if (a == "--repeat") o.repeat = atoi(v.c_str());
    else if (a == "--note-bytes") o.noteBytes = atol(v.c_str());
    else if (a == "--slash-lines") o.slashLines = atol(v.c_str());
    else if (a == "--go-statements") o.goStatements = atol(v.c_str());
    else if (a == "--savepoints") o.savepoints = atol(v.c_str());
    else if (a == "--only") o.only = v;
  }
  if (o.kovash.empty() || (o.only != "" && o.only != "read-dump" && o.only != "reader")) {
    fprintf(stderr,
            "usage: bench_shell --kovash PATH [--sqlite3 PATH] [--dir DIR] [--only read-dump|reader] [--statements N]\n"
            "       [--rows N] [--note-bytes N] [--slash-lines N] [--go-statements N] [--savepoints N]\n"
            "       [--repeat N]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  std::string dir = o.dir.empty() ? (fs::temp_directory_path() / ("kova-bench-shell-" + std::to_string(getpid()))).string()
                                  : o.dir;
  fs::create_directories(dir);
  auto path = [&](const char* name) { return dir + "/" + name; };
  if (o.only == "reader") {
    readerSection(o, dir);
    if (o.dir.empty()) fs::remove_all(dir);
    return 0;
  }

  // "-read" of a script of single-row statements.
  std::string script = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v REAL);\n";
  for (long i = 1; i < o.statements; ++i)
    script += "INSERT INTO t VALUES(" + std::to_string(i) + ",'abonent " + std::to_string(i) + "'," +
              std::to_string(i) + ".5);\n";
  writeText(path("script.sql"), script);
  writeText(path("stock-read.txt"), "BEGIN;\n.read " + path("script.sql") + "\nCOMMIT;\n");

  // Runs alternate between the two programs, so that a slow spell of the
  // machine does not fall on one side only.
  Time ourRead, stockRead;
  for (int r = 0; r < o.repeat; ++r) {
    measure(
        ourRead, [&] { fs::remove(path("read.db")); },
        [&] { return run({o.kovash, "-key", kKey, "-read", "\"" + path("script.sql") + "\"", path("read.db")}); });
    measure(
        stockRead, [&] { fs::remove(path("read.sqlite")); },
        [&] { return run({o.sqlite3, path("read.sqlite")}, path("stock-read.txt")); });
  }

  // Dumps of one table of `rows` rows.
  char fill[512];
  snprintf(fill, sizeof fill, kFill, o.rows);
  writeText(path("fill.sql"), fill);
  fs::remove(path("dump.db"));
  fs::remove(path("dump.sqlite"));
  if (run({o.kovash, "-key", kKey, "-read", "\"" + path("fill.sql") + "\"", path("dump.db")}) != 0 ||
      run({o.sqlite3, path("dump.sqlite")}, path("fill.sql")) != 0) {
    fprintf(stderr, "bench_shell: cannot build the dump databases\n");
    return 1;
  }
  // Every run writes a new file, as a dump does.
  auto clearOutputs = [&] {
    fs::remove(path("out.sql"));
    fs::remove(path("out.dmp"));
    fs::remove(path("stock.sql"));
  };
  Time ourDump, ourDumpx, stockDump;
  for (int r = 0; r < o.repeat; ++r) {
    measure(ourDump, clearOutputs,
            [&] { return run({o.kovash, "-key", kKey, "-dump", path("out.sql"), path("dump.db")}); });
    measure(ourDumpx, clearOutputs,
            [&] { return run({o.kovash, "-key", kKey, "-dumpx", path("out.dmp"), path("dump.db")}); });
    measure(stockDump, clearOutputs,
            [&] { return run({o.sqlite3, path("dump.sqlite"), ".dump"}, "", path("stock.sql")); });
  }

  printRatio("read %ld statements", o.statements, "sqlite3", ourRead, stockRead);
  printRatio("dump %ld rows", o.rows, "sqlite3", ourDump, stockDump);
  printRatio("dumpx %ld rows", o.rows, "our dump", ourDumpx, ourDump);
  if (o.only.empty()) readerSection(o, dir);
  if (o.dir.empty()) fs::remove_all(dir);
  return 0;
}
