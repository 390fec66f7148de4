// The shell targets' common steps: a fresh scratch database per input and a
// run of the shell as the installer runs it.
#pragma once

#include <string>
#include <vector>

namespace kovafuzz {

// Empties the scratch folder and writes the template database as "s.db"
// (kTemplateSql under kKey, 512-byte pages).
void freshDatabase();

// The template database's stored bytes.
const std::string& templateDatabase();

// executeMain over a copy of `args` (argv[0] first); returns its result.
int runShell(const std::vector<std::string>& args);

// True while runShell runs the shell (the fopen guard holds the shell, not
// the harness, to the scratch folder's rules).
bool shellRunning();

// runShell on the database of freshDatabase: a run that fails must leave
// "s.db" holding what it held (schema, rows, user version), else a violation.
int runOnTemplate(const std::vector<std::string>& args);

// Schema, rows and user version of the keyed database `path`, as one text.
std::string contentDigest(const std::string& path);

// Makes a scrambled script: the header line, then one record per piece of
// `pieces`, each scrambled with kKey (the key is put in force for it).
std::string scrambledScript(const std::vector<std::string>& pieces);

}  // namespace kovafuzz
