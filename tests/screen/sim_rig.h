// A simulated desktop wired into a Platform, for tests of the screen rules.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform.h"
#include "platform/basic/basic.h"
#include "platform/sim/scenario.h"
#include "platform/sim/sim.h"

namespace testing_rig {

struct SimRig {
  explicit SimRig(const nlohmann::json& scenario)
      : sim(sim::scenarioFromJson(scenario)), platform(sim.platform(model, names)) {}

  NullLanguageModel model{"none"};
  NullNameTagger names;
  sim::Sim sim;
  Platform platform;
};

// One step with one front window.
inline nlohmann::json oneWindow(nlohmann::json front, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json step = {{"at", 0}, {"front", std::move(front)}};
  for (auto& [k, v] : extra.items()) step[k] = v;
  return {{"steps", nlohmann::json::array({step})}};
}

}  // namespace testing_rig
