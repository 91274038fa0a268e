// One Tesseract engine for a whole test program, as in the tool. It goes before
// exit: Tesseract's dictionary cache is a static that must outlive its users.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/tesseract/tesseract_recognizer.h"

namespace testsupport {

class TesseractEngine : public ::testing::Environment {
 public:
  static TesseractRecognizer& engine() { return *engine_; }
  void SetUp() override { engine_ = std::make_unique<TesseractRecognizer>(); }
  void TearDown() override { engine_.reset(); }

 private:
  static inline std::unique_ptr<TesseractRecognizer> engine_;
};

// Registered once per program, whichever files include this.
[[maybe_unused]] inline ::testing::Environment* const kTesseractEngine =
    ::testing::AddGlobalTestEnvironment(new TesseractEngine);

}  // namespace testsupport
