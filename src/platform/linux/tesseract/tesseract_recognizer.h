// Text recognition with libtesseract and its English model.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/platform.h"

struct Pix;

// Keeps Tesseract's OpenMP parallel regions on the calling thread. Its worker
// teams spin and fight over small machines: a 1080p frame took ~0.6 s on one
// thread and 3.4 s with the default team. The runtime linked with Tesseract
// reads OMP_THREAD_LIMIT before main, so this sets a nesting limit of zero, which
// the runtime keeps per thread; OMP_THREAD_LIMIT=1 is also set at start-up for
// any runtime loaded later. `recognize` calls it on every thread it runs on.
void limitRecognitionThreads();

// One engine, loaded on the first `recognize` and reused; calls are serialised
// on it. The engine (about 30 MB) is released after `Idle::seconds` without a
// recognition and loaded again by the next one. Text lines come back as one
// observation each with one candidate. No classifier ships with it, so
// `classes` stays empty. A missing model or a failed start sets `error`
// instead of throwing. Small text is enlarged before recognition.
class TesseractRecognizer : public TextRecognizer {
 public:
  struct Idle {
    double seconds = 120;         // without a recognition before the engine goes
    std::function<double()> now;  // seconds on a steady clock; empty: std::chrono::steady_clock
    bool janitor = true;          // a thread of its own releases the engine on time
    // Called (outside any lock of the recognizer) after each release, so that
    // what only recognition needed, such as the capture's buffers, can go too.
    std::function<void()> released;
  };

  // `dataPath`: the folder holding eng.traineddata; empty for Tesseract's own default.
  explicit TesseractRecognizer(std::string dataPath = "");
  TesseractRecognizer(std::string dataPath, Idle idle);
  ~TesseractRecognizer() override;
  TesseractRecognizer(const TesseractRecognizer&) = delete;
  TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

  Recognition recognize(const Image& image, bool classify) override;
  // A single-column hint reads the picture as one column of lines.
  Recognition recognize(const Image& image, bool classify, const RecognitionHints& hints) override;

  // How much `recognize` enlarges this picture before reading it, from the
  // x-height of the text lines its layout pass finds; 1 when the engine cannot load.
  double enlargement(const Image& image, const RecognitionHints& hints = {});

  // Whether the engine is in memory now.
  bool loaded();
  // Releases the engine when the last recognition ended at least `Idle::seconds`
  // ago; true when it did.
  bool releaseIfIdle();

 private:
  struct Engine;
  double now() const;
  bool loadLocked();
  double measureLocked(Pix* grey, const RecognitionHints& hints);
  void recognizeLocked(const Image& image, const RecognitionHints& hints, Recognition& result);
  void releaseLocked();
  void janitor();

  std::string dataPath_;
  Idle idle_;
  std::mutex mutex_;
  std::condition_variable wake_;    // a load, or the end
  std::unique_ptr<Engine> engine_;  // guarded by mutex_
  std::string initError_;           // guarded by mutex_; set once loading failed
  double lastUse_ = 0;              // guarded by mutex_; when the last recognition ended
  bool ending_ = false;             // guarded by mutex_
  std::thread janitor_;
};
