// Text recognition with libtesseract and its English model.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/platform.h"

// Keeps Tesseract's OpenMP parallel regions on the calling thread. Its worker
// teams spin and fight over small machines: a 1080p frame took ~0.6 s on one
// thread and 3.4 s with the default team. The runtime linked with Tesseract
// reads OMP_THREAD_LIMIT before main, so this sets a nesting limit of zero, which
// the runtime keeps per thread; OMP_THREAD_LIMIT=1 is also set at start-up for
// any runtime loaded later. `recognize` calls it on every thread it runs on.
void limitRecognitionThreads();

// One engine, loaded lazily on the first `recognize` and reused; calls are
// serialised on it. Text lines come back as one observation each with one
// candidate. No classifier ships with it, so `classes` stays empty. A missing
// model or a failed start sets `error` instead of throwing.
class TesseractRecognizer : public TextRecognizer {
 public:
  // `dataPath`: the folder holding eng.traineddata; empty for Tesseract's own default.
  explicit TesseractRecognizer(std::string dataPath = "");
  ~TesseractRecognizer() override;
  TesseractRecognizer(const TesseractRecognizer&) = delete;
  TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

  Recognition recognize(const Image& image, bool classify) override;

 private:
  struct Engine;
  std::string dataPath_;
  std::mutex mutex_;
  std::unique_ptr<Engine> engine_;  // guarded by mutex_
  std::string initError_;           // guarded by mutex_; set once loading failed
};
