// The run configuration and its command-line parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Where the language model server listens unless --model-url says otherwise.
inline constexpr const char* kDefaultModelURL = "http://127.0.0.1:8080";

struct Config {
  double interval = 1.0;                  // seconds between ticks; at least 0.25
  std::optional<double> durationMinutes;  // stop the run after this long
  std::vector<std::string> neverLog;      // never-read app names / bundle ids, lower-cased
  bool noOCR = false;
  bool forceOCR = false;
  bool axWake = true;
  int64_t axThinChars = 300;      // accessibility text shorter than this triggers recognition
  double changeFraction = 0.012;  // fixed
  double idleSeconds = 180;
  double maxVisitSeconds = 120;  // fixed
  int64_t excerptChars = 1200;   // fixed
  int64_t ocrMaxSide = 2400;     // fixed
  double statsSeconds = 30;      // at least 1
  bool check = false;
  std::optional<std::string> lockPath;
  // Where the language model server listens and which model it should use
  // (absent: the server's own choice).
  std::string modelURL = kDefaultModelURL;
  std::optional<std::string> modelName;

  // Parses the arguments after the program path. On -h/--help prints the usage
  // (on --version the name and version) to stdout and exits 0; on an error
  // writes it to stderr and exits 2.
  static Config parse(const std::vector<std::string>& args);
};

// The fixed usage text, without a final line feed.
extern const char kUsage[];
// "vesk-capture X.Y.Z", the line --version prints.
extern const char kVersionLine[];

// What parsing came to, without printing or exiting: a configuration, a request
// for help, or an error with its message (no final line feed) and exit status.
struct ParseHelp {};
struct ParseVersion {};
struct ParseError {
  std::string message;
  int status = 2;
};
using ParseOutcome = std::variant<Config, ParseHelp, ParseVersion, ParseError>;
ParseOutcome parseArguments(const std::vector<std::string>& args);

// Number forms of the command line. A decimal is one whole strtod number in the
// C locale (nothing before or after it); an integer is [+-]?[0-9]+ fitting 64 bits.
std::optional<double> parseDecimal(const std::string& s);
std::optional<int64_t> parseInteger(const std::string& s);
