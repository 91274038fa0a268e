// The fixture runner: runs extraction over saved windows (JSON files) and prints
// one verdict line per file on stdout ("ok   PATH" or "FAIL PATH" and reasons).
#pragma once

#include <string>
#include <vector>

namespace ExtractFixtures {

// Checks each fixture in order; returns the number that failed (0: all passed).
// Unreadable files count as failures and the run goes on. Writes nothing to stderr.
int run(const std::vector<std::string>& paths);

}  // namespace ExtractFixtures
