// Backends for a machine without the real platform services: the system clock,
// the process's own figures, and stand-ins that answer every question with "nothing" (no front window, no
// permissions, no text, no model). They let the tool start and run anywhere.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/platform.h"

// Real wall-clock time and real sleeping.
class SystemClock : public Clock {
 public:
  double now() override;
  void sleep(double seconds) override;
};

// This process's own figures: getrusage and /proc/self/statm.
class SystemProcessFigures : public ProcessFigures {
 public:
  double cpuSeconds() override;
  std::optional<int64_t> residentBytes() override;
};

// No frontmost application, no windows, screen capture not allowed.
class NullDesktop : public Desktop {
 public:
  int32_t frontmostPid() override { return 0; }
  std::optional<RunningApp> application(int32_t) override { return std::nullopt; }
  std::optional<std::vector<WindowInfo>> windowList() override { return std::nullopt; }
  double secondsSinceLastInput() override { return 0; }
  bool screenCaptureAllowed() override { return false; }
};

// Not trusted; every element is an empty handle whose requests deliver nothing.
class NullAccessibility : public Accessibility {
 public:
  bool trusted() override { return false; }
  AXElement systemWide() override;
  AXElement application(int32_t pid) override;
  int32_t pid(const AXElement&) override { return 0; }
  void setMessagingTimeout(const AXElement&, float) override {}
  AXValue copy(const AXElement&, const std::string&) override { return {}; }
  std::optional<std::vector<AXValue>> copyMultiple(const AXElement&, const std::vector<std::string>&) override {
    return std::nullopt;
  }
  AXValue copyParameterized(const AXElement&, const std::string&, const AXValue&) override { return {}; }
  void setBool(const AXElement&, const std::string&, bool) override {}
};

class NullScreenCapture : public ScreenCapture {
 public:
  std::optional<ShareableContent> shareableContent() override { return std::nullopt; }
  std::optional<ContentFilter> filter(const ShareableWindow&) override { return std::nullopt; }
  std::optional<Image> screenshot(const ContentFilter&, int32_t, int32_t) override { return std::nullopt; }
};

class NullTextRecognizer : public TextRecognizer {
 public:
  Recognition recognize(const Image&, bool) override;
};

class NullImageFiles : public ImageFiles {
 public:
  std::optional<Image> firstImage(const std::string&) override { return std::nullopt; }
  std::optional<Image> scaled(const Image&, int32_t, int32_t) override { return std::nullopt; }
};

// Never available; `reason` is what follows "unavailable: " in hello and check.
class NullLanguageModel : public LanguageModel {
 public:
  explicit NullLanguageModel(std::string reason = "no language model backend") : reason_(std::move(reason)) {}
  std::pair<bool, std::string> availability() override { return {false, reason_}; }
  ModelReply respond(const std::string&, const std::string&, double, int) override;

 private:
  std::string reason_;
};

class NullNameTagger : public NameTagger {
 public:
  std::vector<TaggedName> tag(const std::string&) const override { return {}; }
};
