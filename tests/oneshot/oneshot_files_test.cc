// The one-shot recogniser over real files: the Leptonica reader, the Tesseract
// engine, and the `--ocr` mode of the built tool.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oneshot/oneshot.h"
#include "platform/linux/tesseract/leptonica_image_files.h"
#include "platform/linux/tesseract/tesseract_recognizer.h"
#include "support/protocol_schema.h"
#include "support/temp_dir.h"
#include "support/tesseract_engine.h"
#include "text/text.h"

extern char** environ;

namespace {

std::string fixture(const std::string& name) { return std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/" + name; }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// CRC-32 as PNG chunks carry it.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string bigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A well-formed PNG header promising a 20000 x 20000 grey picture (400
// megapixels), followed by a little compressed data.
std::string hugePngHeader() {
  std::string ihdr = "IHDR" + bigEndian(20000) + bigEndian(20000) + std::string("\x08\x00\x00\x00\x00", 5);
  std::string idat = "IDAT" + std::string("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
  std::string png = "\x89PNG\r\n\x1a\n";
  png += bigEndian(13) + ihdr + bigEndian(crc32(ihdr));
  png += bigEndian(10) + idat + bigEndian(crc32(idat));
  png += bigEndian(0) + "IEND" + bigEndian(crc32("IEND"));
  return png;
}

using testsupport::TempDir;

// Files that are not a readable picture, each made in `dir`.
struct BadFile {
  const char* name;
  std::string path;
};
std::vector<BadFile> badFiles(const std::string& dir) {
  const std::string png = readAll(fixture("hello.png"));
  writeAll(dir + "/empty.png", "");
  writeAll(dir + "/notes.txt", "Hello World\nThis is plain text, not a picture.\n");
  writeAll(dir + "/truncated.png", png.substr(0, png.size() / 2));
  writeAll(dir + "/huge.png", hugePngHeader());
  mkdir((dir + "/folder.png").c_str(), 0700);
  return {{"missing file", dir + "/missing.png"},    {"directory", dir + "/folder.png"},
          {"empty file", dir + "/empty.png"},        {"text file", dir + "/notes.txt"},
          {"truncated PNG", dir + "/truncated.png"}, {"huge picture", dir + "/huge.png"}};
}

class SteadyClock : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double) override {}
};

// The real services, with a note of the size each recognised image had.
struct RealServices {
  class Recorder : public TextRecognizer {
   public:
    std::vector<std::pair<int32_t, int32_t>> seen;
    Recognition recognize(const Image& image, bool classify) override {
      seen.emplace_back(image.width, image.height);
      return testsupport::TesseractEngine::engine().recognize(image, classify);
    }
  };
  LeptonicaImageFiles images;
  Recorder recognizer;
  SteadyClock clock;
  Wire::Message run(const std::string& path, int& status) {
    return OneShotOCR::result(path, images, recognizer, clock, status);
  }
};

std::vector<std::string> lowerLines(const Wire::Message& m) {
  std::vector<std::string> out;
  for (const auto& l : m["lines"]) out.push_back(text::lower(l.get<std::string>()));
  return out;
}

// Index of the first line holding `needle`, or -1.
int lineWith(const std::vector<std::string>& lines, const std::string& needle) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

TEST(OneShotFiles, UnreadableFilesAreReportedNotCrashed) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  RealServices s;
  for (const BadFile& f : badFiles(dir.path())) {
    SCOPED_TRACE(f.name);
    int status = -1;
    EXPECT_EQ(s.run(f.path, status), (Wire::Message{{"ok", false}, {"why", "could not read image"}}));
    EXPECT_EQ(status, 1);
  }
  EXPECT_TRUE(s.recognizer.seen.empty());
}

TEST(OneShotFiles, ReadsTitleAndOrder) {
  RealServices s;
  int status = -1;
  const Wire::Message m = s.run(fixture("title.png"), status);
  ASSERT_EQ(status, 0) << m.dump();
  EXPECT_EQ(m["title"], "Invoice \u2014 Acme Corporation") << m.dump();
  const std::vector<std::string> lines = lowerLines(m);
  const int heading = lineWith(lines, "invoice"), name = lineWith(lines, "acme"), payment = lineWith(lines, "payment"),
            thanks = lineWith(lines, "thank you");
  EXPECT_TRUE(heading >= 0 && heading < name && name < payment && payment < thanks) << m.dump();
  EXPECT_EQ(m["text"], text::join(m["lines"].get<std::vector<std::string>>(), "\n"));
  EXPECT_EQ(m["labels"], Wire::Message::array());
  EXPECT_GE(m["ms"].get<int64_t>(), 0);
}

TEST(OneShotFiles, ReadsRowsTopDownAndLeftToRight) {
  RealServices s;
  int status = -1;
  const Wire::Message m = s.run(fixture("order.png"), status);
  ASSERT_EQ(status, 0);
  const std::string all = text::lower(m["text"].get<std::string>());
  const size_t alpha = all.find("alpha"), beta = all.find("beta"), gamma = all.find("gamma");
  EXPECT_TRUE(alpha != std::string::npos && alpha < beta && beta < gamma && gamma != std::string::npos) << all;
}

TEST(OneShotFiles, DownscalesAWidePicture) {
  RealServices s;
  int status = -1;
  const Wire::Message m = s.run(fixture("wide.png"), status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(s.recognizer.seen.size(), 1u);
  EXPECT_EQ(s.recognizer.seen[0], (std::pair<int32_t, int32_t>{3200, 500}));
  EXPECT_NE(text::lower(m["text"].get<std::string>()).find("wide banner heading"), std::string::npos) << m.dump();
}

// ---- through the built tool -------------------------------------------------

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome ocr(const std::string& path, const std::string& scratch) {
  Outcome o;
  const std::string outPath = scratch + "/stdout", errPath = scratch + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string bin = VESK_CAPTURE_BIN, flag = "--ocr", arg = path;
  char* argv[] = {bin.data(), flag.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  o.out = readAll(outPath);
  std::istringstream printed(o.out);
  for (std::string line; std::getline(printed, line);) testsupport::expectProtocolLine(line);
  o.err = readAll(errPath);
  return o;
}

TEST(OneShotProcess, UnreadableFilesGiveOneErrorLine) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const BadFile& f : badFiles(dir.path())) {
    SCOPED_TRACE(f.name);
    const Outcome o = ocr(f.path, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "{\"ok\":false,\"why\":\"could not read image\"}\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST(OneShotProcess, RecognisesAnImageFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const Outcome o = ocr(fixture("title.png"), dir.path());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ASSERT_FALSE(o.out.empty());
  EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;  // exactly one line
  const Wire::Message m = Wire::Message::parse(o.out, nullptr, false);
  ASSERT_TRUE(m.is_object()) << o.out;
  ASSERT_EQ(m.value("ok", false), true) << o.out;
  EXPECT_EQ(m["title"], "Invoice \u2014 Acme Corporation") << o.out;
  for (const char* key : {"text", "lines", "title", "labels", "ms"}) EXPECT_TRUE(m.contains(key)) << key;
  EXPECT_EQ(m.size(), 6u);
}

}  // namespace
