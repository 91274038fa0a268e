// vesk-capture-sim SCENARIO.json [options]: the same entry point as vesk-capture,
// run against the simulated desktop that the scenario describes.
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/wire.h"
#include "platform/modelserver/model_server.h"
#include "platform/names/rule_tagger.h"
#include "platform/sim/scenario.h"
#include "platform/sim/sim.h"
#include "shell/app.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    Wire::log("usage: vesk-capture-sim SCENARIO.json [options]");
    return 2;
  }
  std::string error;
  auto scenario = sim::loadScenario(argv[1], &error);
  if (!scenario) {
    Wire::log("cannot read scenario: " + error);
    return 2;
  }
  // Lives until the process ends: threads may still use it after the last line.
  static sim::Sim desktop(std::move(*scenario));
  // Condensation as in the real tool: only the desktop is simulated.
  static ModelServer model;
  static RuleNameTagger names;
  static Platform platform = desktop.platform(model, names);

  // The tool's own arguments, with the program name kept in front.
  static std::vector<char*> args;
  args.push_back(argv[0]);
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return shellMain(static_cast<int>(args.size()) - 1, args.data(), platform);
}
