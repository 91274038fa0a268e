#include "text/json_depth.h"

namespace text {

bool nestsDeeperThan(std::string_view json, size_t limit, bool comments) {
  enum class In { kValue, kString, kEscape, kLineComment, kBlockComment };
  In in = In::kValue;
  size_t depth = 0;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    switch (in) {
      case In::kString:
        if (c == '\\') in = In::kEscape;
        if (c == '"') in = In::kValue;
        continue;
      case In::kEscape:
        in = In::kString;
        continue;
      case In::kLineComment:
        if (c == '\n' || c == '\r') in = In::kValue;
        continue;
      case In::kBlockComment:
        if (c == '*' && i + 1 < json.size() && json[i + 1] == '/') {
          in = In::kValue;
          ++i;
        }
        continue;
      case In::kValue:
        break;
    }
    if (c == '"') {
      in = In::kString;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (comments && c == '/' && i + 1 < json.size() && (json[i + 1] == '/' || json[i + 1] == '*')) {
      in = json[i + 1] == '/' ? In::kLineComment : In::kBlockComment;
      ++i;
    }
  }
  return false;
}

}  // namespace text
