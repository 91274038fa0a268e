// A fresh directory for one test, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
 public:
  // Made under $TMPDIR (else /tmp) as "<prefix>-XXXXXX"; throws when that fails.
  explicit TempDir(const std::string& prefix = "vesk-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to `relative` below the directory, making folders on the way.
  void write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace testsupport
