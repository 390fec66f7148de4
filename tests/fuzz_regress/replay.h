// Runs one fuzz target's seeds and kept inputs through its entry function.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "test_util.h"

namespace fuzzregress {

using Entry = int (*)(const uint8_t*, size_t);

// The kept inputs of `target`, in name order.
inline std::vector<std::string> keptInputs(const std::string& target) {
  std::vector<std::string> names;
  const std::filesystem::path dir = kovatest::sourcePath("tests/fuzz_regress/cases/" + target);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> inputs;
  for (const std::string& n : names) inputs.push_back(kovatest::readFile(n));
  return inputs;
}

// Seeds first (they must be there: each target has some), then kept inputs.
// A fault shows as a crash, a sanitizer report, a broken promise (the
// targets abort on one) or an exception leaving the entry, any of which
// fails the test.
inline void replay(const std::string& target, Entry entry, size_t minimumKept = 0) {
  std::vector<std::string> seeds = kovafuzz::seedsOf(target);
  EXPECT_FALSE(seeds.empty()) << target << " has no seeds";
  std::vector<std::string> kept = keptInputs(target);
  EXPECT_GE(kept.size(), minimumKept) << "kept inputs of " << target << " are missing";
  for (const std::vector<std::string>* set : {&seeds, &kept}) {
    for (size_t i = 0; i < set->size(); ++i) {
      const std::string& in = (*set)[i];
      SCOPED_TRACE(target + (set == &seeds ? " seed " : " kept input ") + std::to_string(i));
      EXPECT_NO_THROW(entry(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
    }
  }
}

}  // namespace fuzzregress
