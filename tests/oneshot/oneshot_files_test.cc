// The one-shot recogniser over real files: the Leptonica reader, the Tesseract
// engine, and the `--ocr` mode of the built tool.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <leptonica/allheaders.h>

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
  mkdir((dir + "/folder.png").c_str(), 0700);
  return {{"missing file", dir + "/missing.png"},
          {"directory", dir + "/folder.png"},
          {"empty file", dir + "/empty.png"},
          {"text file", dir + "/notes.txt"},
          {"truncated PNG", dir + "/truncated.png"}};
}

// ---- hostile pictures: small files that promise or expand to huge ones -------

std::string littleEndian16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string littleEndian32(uint32_t v) { return littleEndian16(static_cast<uint16_t>(v)) + littleEndian16(v >> 16); }

// The swatch fixture's tables with a frame header promising width x height, cut
// off right after the start of the scan (under 300 bytes).
std::string jpegHeader(uint16_t width, uint16_t height, bool progressive) {
  std::string jpeg = readAll(fixture("swatch.jpg"));
  const size_t sof = jpeg.find("\xff\xc0"), sos = jpeg.find("\xff\xda");
  if (sof == std::string::npos || sos == std::string::npos) return {};
  const size_t scanHeader =
      sos + 2 + ((static_cast<unsigned char>(jpeg[sos + 2]) << 8) | static_cast<unsigned char>(jpeg[sos + 3]));
  jpeg.resize(scanHeader);
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width);
  if (progressive) {
    jpeg[sof + 1] = '\xc2';
    jpeg[scanHeader - 2] = 0;  // spectral selection 0..0: a first (DC) scan
  }
  return jpeg;
}

// An uncompressed grey TIFF whose one strip is missing.
std::string tiffHeader(uint32_t width, uint32_t height) {
  const uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                 {259, 3, 1},     {262, 3, 1},      {273, 4, 122},
                                 {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
  std::string tiff = std::string("II*\0", 4) + littleEndian32(8) + littleEndian16(9);
  for (const auto& e : entries)
    tiff += littleEndian16(e[0]) + littleEndian16(e[1]) + littleEndian32(1) + littleEndian32(e[2]);
  return tiff + littleEndian32(0) + std::string(64, '\0');
}

std::string bmpHeader(uint32_t width, uint32_t height) {
  return "BM" + littleEndian32(70) + littleEndian32(0) + littleEndian32(54) + littleEndian32(40) +
         littleEndian32(width) + littleEndian32(height) + littleEndian16(1) + littleEndian16(24) +
         std::string(24, '\0') + std::string(16, '\0');
}

std::string gifHeader(uint16_t width, uint16_t height) {
  return "GIF89a" + littleEndian16(width) + littleEndian16(height) +
         std::string("\x80\0\0\0\0\0\xff\xff\xff,\0\0\0\0", 14) + littleEndian16(width) + littleEndian16(height) +
         std::string("\0\x02\x02\x44\x01\0;", 7);
}

// A real, blank picture written by Leptonica in `format`: a decompression bomb
// when large and compressible.
std::string blankPicture(int32_t width, int32_t height, int32_t depth, l_int32 format) {
  PIX* pix = pixCreate(width, height, depth);
  if (pix == nullptr) return {};
  if (depth == 8) pixSetAllArbitrary(pix, 200);
  l_uint8* data = nullptr;
  size_t size = 0;
  const l_int32 failed = pixWriteMem(&data, &size, pix, format);
  pixDestroy(&pix);
  std::string bytes = failed == 0 && data != nullptr ? std::string(reinterpret_cast<char*>(data), size) : std::string();
  lept_free(data);
  return bytes;
}

struct HostileFile {
  const char* name;
  std::string bytes;
  const char* why;
};
std::vector<HostileFile> hostileFiles() {
  const std::string png = readAll(fixture("hello.png"));
  return {
      {"PNG header of 20000 x 20000", hugePngHeader(), "image too large"},
      {"PNG of 14000 x 14000 blank pixels", blankPicture(14000, 14000, 1, IFF_PNG), "image too large"},
      {"TIFF of 14000 x 14000 blank pixels", blankPicture(14000, 14000, 1, IFF_TIFF_G4), "image too large"},
      {"JPEG header of 65500 x 65500", jpegHeader(65500, 65500, false), "image too large"},
      {"progressive JPEG header of 12000 x 12000", jpegHeader(12000, 12000, true), "image too large"},
      // Small enough once decoded at a quarter of its size; the missing scan makes it unreadable.
      {"JPEG header of 14000 x 14000", jpegHeader(14000, 14000, false), "could not read image"},
      {"TIFF header of 14000 x 14000", tiffHeader(14000, 14000), "image too large"},
      {"BMP header of 14000 x 14000", bmpHeader(14000, 14000), "could not read image"},
      {"GIF header of 12000 x 12000", gifHeader(12000, 12000), "could not read image"},
      {"PGM header of 14000 x 14000", "P5\n14000 14000\n255\n" + std::string(64, '\0'), "image too large"},
      {"truncated PNG", png.substr(0, png.size() / 2), "could not read image"},
  };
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

TEST(OneShotFiles, HostilePicturesAreRefusedOrReadWithinBounds) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  RealServices s;
  int n = 0;
  for (const HostileFile& f : hostileFiles()) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.bytes.empty());
    const std::string path = dir.path() + "/hostile-" + std::to_string(n++);
    writeAll(path, f.bytes);
    int status = -1;
    EXPECT_EQ(s.run(path, status), (Wire::Message{{"ok", false}, {"why", f.why}}));
    EXPECT_EQ(status, 1);
  }
  EXPECT_TRUE(s.recognizer.seen.empty());
}

TEST(OneShotFiles, ALargeJpegIsDecodedAtAReducedScale) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/photo.jpg";
  writeAll(path, blankPicture(8000, 6000, 8, IFF_JFIF_JPEG));
  LeptonicaImageFiles files;
  struct Case {
    int32_t side;
    int32_t width, height;
  };
  // The smallest of 1/2, 1/4 and 1/8 that still covers the side asked for; a
  // reader with no side in mind still stays within the memory budget.
  for (const Case& c : {Case{3200, 4000, 3000}, Case{2000, 2000, 1500}, Case{100, 1000, 750}, Case{0, 4000, 3000}}) {
    SCOPED_TRACE(c.side);
    const ImageRead read = files.firstImageFor(path, c.side);
    ASSERT_TRUE(read.image);
    EXPECT_FALSE(read.tooLarge);
    EXPECT_EQ(read.image->width, c.width);
    EXPECT_EQ(read.image->height, c.height);
  }
  RealServices s;
  int status = -1;
  const Wire::Message m = s.run(path, status);
  EXPECT_EQ(status, 0) << m.dump();
  EXPECT_EQ(s.recognizer.seen, (std::vector<std::pair<int32_t, int32_t>>{{3200, 2400}}));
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
  long peakKb = 0;  // the child's peak resident memory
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
    struct rusage usage {};
    wait4(pid, &wstatus, 0, &usage);
    o.peakKb = usage.ru_maxrss;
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

TEST(OneShotProcess, HostilePicturesStayWithinTheMemoryBound) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  int n = 0;
  for (const HostileFile& f : hostileFiles()) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.path() + "/hostile-" + std::to_string(n++);
    writeAll(path, f.bytes);
    const Outcome o = ocr(path, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, std::string("{\"ok\":false,\"why\":\"") + f.why + "\"}\n");
    EXPECT_EQ(o.err, "");
    EXPECT_LT(o.peakKb, 400 * 1024);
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
