// The bundle of platform services a process runs against. `main` builds one
// from real backends (X11, AT-SPI, Tesseract, a local model server) or from the
// simulated desktop, and hands it to the engine, condensation and one-shot OCR.
#pragma once

#include <functional>

class Desktop;
class Accessibility;
class ScreenCapture;
class TextRecognizer;
class ImageFiles;
class Clock;
class LanguageModel;
class NameTagger;

struct Platform {
  Desktop& desktop;
  Accessibility& accessibility;
  ScreenCapture& capture;
  TextRecognizer& recognizer;
  ImageFiles& images;
  Clock& clock;
  LanguageModel& model;
  NameTagger& names;
  // Called by the shell once `hello` is written; the simulated desktop uses it to
  // end its scenario with a stop request when the timeline runs out. May be empty.
  std::function<void(std::function<void()> requestShutdown)> onRunning;
};
