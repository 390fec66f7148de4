// The installer's fuzz targets over their seeds and the inputs kept from
// fuzzing (each once a crash, now fixed, or a documented failure path).
#include "replay.h"

using fuzzregress::replay;

TEST(FuzzRegress, ScriptPlain) { replay("script_plain", kovafuzz::scriptPlain); }
TEST(FuzzRegress, ScriptScrambled) { replay("script_scrambled", kovafuzz::scriptScrambled); }
TEST(FuzzRegress, DotCommand) { replay("dot_command", kovafuzz::dotCommand); }
TEST(FuzzRegress, IntegerParse) { replay("integer_parse", kovafuzz::integerParse); }
TEST(FuzzRegress, DateText) { replay("date_text", kovafuzz::dateText); }
TEST(FuzzRegress, QelStringGetBytes) { replay("qelstring_getbytes", kovafuzz::qelStringGetBytes); }
TEST(FuzzRegress, DataInputStream) { replay("data_input_stream", kovafuzz::dataInputStream); }
TEST(FuzzRegress, LanguageFile) { replay("language_file", kovafuzz::languageFile, 1); }
TEST(FuzzRegress, StorageOpen) { replay("storage_open", kovafuzz::storageOpen); }
