#include "core/config.h"

#include <locale.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/wire.h"
#include "text/text.h"
#include "vesk_version.h"

const char kVersionLine[] = "vesk-capture " VESK_VERSION;

const char kUsage[] =
    "vesk-capture: screen understanding for the Vesk desktop app (text only, frames are never stored)\n"
    "\n"
    "  vesk-capture [--lock PATH]          stream JSONL entries on stdout until stdin closes, SIGTERM, or "
    "{\"cmd\":\"quit\"}\n"
    "  vesk-capture --check                print permissions and on-device model availability as one JSON line, "
    "then exit\n"
    "  --duration-min M   stop after M minutes (standalone runs)   --interval S   sampling cadence (default 1)\n"
    "  --never-log \"A,B\"  apps (name or bundle id) never read      --no-ocr / --force-ocr\n"
    "  --no-ax-wake       do not ask Chromium/Electron apps to expose their accessibility tree\n"
    "  --ax-thin N        AX text below N chars triggers OCR (default 300)\n"
    "  --idle-secs N      no input for N s stops dwell accruing (default 180)\n"
    "  --stats-secs N     cadence of the stats line (default 30)\n"
    "  --lock PATH        flock a lock file; exit 75 when another instance holds it";

std::optional<double> parseDecimal(const std::string& s) {
  // strtod skips leading whitespace itself; the whole argument must be the number.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  double v = c ? strtod_l(s.c_str(), &end, c) : std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> parseInteger(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  }
  // from_chars takes a '-' but not a '+'.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

ParseOutcome parseArguments(const std::vector<std::string>& args) {
  Config cfg;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Every option that takes a value takes the next argument, whatever it looks like.
    std::optional<std::string> missing;
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) {
        missing = arg;
        return std::nullopt;
      }
      return args[++i];
    };
    auto fail = [&]() -> ParseOutcome { return ParseError{"missing value for " + *missing, 2}; };

    if (arg == "--interval") {
      auto v = next();
      if (!v) return fail();
      double d = parseDecimal(*v).value_or(1.0);
      cfg.interval = (std::isnan(d) || d < 0.25) ? 0.25 : d;
    } else if (arg == "--duration-min") {
      auto v = next();
      if (!v) return fail();
      cfg.durationMinutes = parseDecimal(*v);
    } else if (arg == "--never-log") {
      auto v = next();
      if (!v) return fail();
      std::string all = text::lower(*v);
      size_t start = 0;
      while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        if (comma > start) cfg.neverLog.push_back(text::trim(std::string_view(all).substr(start, comma - start)));
        start = comma + 1;
      }
    } else if (arg == "--no-ocr") {
      cfg.noOCR = true;
    } else if (arg == "--force-ocr") {
      cfg.forceOCR = true;
    } else if (arg == "--no-ax-wake") {
      cfg.axWake = false;
    } else if (arg == "--ax-thin") {
      auto v = next();
      if (!v) return fail();
      cfg.axThinChars = parseInteger(*v).value_or(300);
    } else if (arg == "--idle-secs") {
      auto v = next();
      if (!v) return fail();
      cfg.idleSeconds = parseDecimal(*v).value_or(180);
    } else if (arg == "--stats-secs") {
      auto v = next();
      if (!v) return fail();
      double d = parseDecimal(*v).value_or(30);
      cfg.statsSeconds = (std::isnan(d) || d < 1) ? 1 : d;
    } else if (arg == "--lock") {
      auto v = next();
      if (!v) return fail();
      cfg.lockPath = *v;
    } else if (arg == "--check") {
      cfg.check = true;
    } else if (arg == "--model-url") {
      auto v = next();
      if (!v) return fail();
      cfg.modelURL = *v;
    } else if (arg == "--model") {
      auto v = next();
      if (!v) return fail();
      cfg.modelName = *v;
    } else if (arg == "-h" || arg == "--help") {
      return ParseHelp{};
    } else if (arg == "--version") {
      return ParseVersion{};
    } else {
      return ParseError{"unknown argument: " + arg + "\n" + kUsage, 2};
    }
  }
  return cfg;
}

Config Config::parse(const std::vector<std::string>& args) {
  ParseOutcome out = parseArguments(args);
  if (auto* cfg = std::get_if<Config>(&out)) return std::move(*cfg);
  const bool help = std::holds_alternative<ParseHelp>(out);
  if (help || std::holds_alternative<ParseVersion>(out)) {
    std::fputs(help ? kUsage : kVersionLine, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // Backends may already run threads; leave without static destructors.
    _exit(0);
  }
  const auto& err = std::get<ParseError>(out);
  Wire::log(err.message);
  _exit(err.status);
}
