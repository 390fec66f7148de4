// libpmx's fuzz target over its seeds and the inputs kept from fuzzing.
#include "replay.h"

TEST(FuzzRegressPmx, StorageOpen) { fuzzregress::replay("pmx_storage_open", kovafuzz::pmxStorageOpen); }
