#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/ocr.h"
#include "screen/sim_rig.h"

namespace {

// Hands back fixed observations, in the recogniser's own order.
class Fixed : public TextRecognizer {
 public:
  explicit Fixed(std::vector<TextObservation> o) : observations(std::move(o)) {}
  Recognition recognize(const Image&, bool) override { return {observations, {}, std::nullopt}; }
  std::vector<TextObservation> observations;
};

class StillClock : public Clock {
 public:
  double now() override { return 100; }
  void sleep(double) override {}
};

// An observation whose box has its vertical centre at `midY`.
TextObservation at(std::string text, double minX, double midY, float conf = 0.9f) {
  return {{minX, midY - 0.01, 0.2, 0.02}, {{std::move(text), conf}}};
}

TEST(OCRTest, ReadingOrderAndConfidence) {
  struct Case {
    const char* name;
    std::vector<TextObservation> in;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one row, left first whatever is higher", {at("right", 0.5, 0.51), at("left", 0.1, 0.50)}, {"left", "right"}},
      {"one row, the other way", {at("right", 0.5, 0.50), at("left", 0.1, 0.51)}, {"left", "right"}},
      {"two rows, higher first", {at("low", 0.1, 0.48), at("high", 0.5, 0.50)}, {"high", "low"}},
      {"top to bottom", {at("c", 0, 0.1), at("a", 0, 0.9), at("b", 0, 0.5)}, {"a", "b", "c"}},
      {"ties keep their order", {at("first", 0.2, 0.5), at("second", 0.2, 0.5)}, {"first", "second"}},
      {"confidence 0.3 is dropped", {at("kept", 0, 0.9, 0.31f), at("dropped", 0, 0.5, 0.3f)}, {"kept"}},
      {"text kept as it is", {at("  padded  ", 0, 0.5), at("", 0, 0.3)}, {"  padded  ", ""}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixed recognizer(c.in);
    StillClock clock;
    OCR::Result r = OCR::recognise(recognizer, clock, Image{});
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_GE(r.ms, 0);
  }
}

TEST(OCRTest, ObservationWithoutCandidatesGivesNothing) {
  TextObservation empty{{0, 0.5, 0.1, 0.1}, {}};
  Fixed recognizer({empty, at("x", 0, 0.2)});
  StillClock clock;
  EXPECT_EQ(OCR::recognise(recognizer, clock, Image{}).lines, std::vector<std::string>{"x"});
}

TEST(OCRTest, OnlyTheBestCandidateCounts) {
  TextObservation o{{0, 0.5, 0.1, 0.1}, {{"weak", 0.2f}, {"strong", 0.95f}}};
  Fixed recognizer({o});
  StillClock clock;
  EXPECT_TRUE(OCR::recognise(recognizer, clock, Image{}).lines.empty());
}

TEST(OCRTest, RecognisesASimulatedCapture) {
  testing_rig::SimRig rig(testing_rig::oneWindow(
      {{"pid", 1},
       {"app", "App"},
       {"picture", "p"},
       {"window", 3},
       {"ocr",
        {{{"text", "second"}, {"box", {0.1, 0.4, 0.3, 0.05}}}, {{"text", "first"}, {"box", {0.1, 0.8, 0.3, 0.05}}}}}}));
  Image image = sim::Sim::picture("p", 64, 40);
  OCR::Result r = OCR::recognise(rig.platform.recognizer, rig.platform.clock, image);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
