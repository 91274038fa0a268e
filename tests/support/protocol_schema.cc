#include "support/protocol_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "text/regex.h"

namespace testsupport {

using nlohmann::json;

namespace {

// Keywords that only annotate; they never fail a value.
const std::set<std::string>& annotations() {
  static const std::set<std::string> k = {"$schema", "$id", "$comment", "$defs", "title", "examples", "description"};
  return k;
}

bool isType(const json& v, const std::string& type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "null") return v.is_null();
  if (type == "number") return v.is_number();
  // An integer is any number without a fractional part (2.0 included).
  if (type == "integer") {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
  }
  return false;
}

std::string at(const std::string& where) { return where.empty() ? "(top)" : where; }

const SchemaValidator& protocolValidator() {
  static const SchemaValidator validator = [] {
    const std::string path = std::string(VESK_SOURCE_DIR) + "/docs/protocol.schema.json";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    json schema = json::parse(text.str(), nullptr, false);
    if (!schema.is_object()) ADD_FAILURE() << "cannot read the protocol schema " << path;
    return SchemaValidator(schema.is_object() ? schema : json(false));
  }();
  return validator;
}

}  // namespace

SchemaValidator::SchemaValidator(json schema) : root_(std::move(schema)) {}

std::vector<std::string> SchemaValidator::validate(const json& value) const {
  std::vector<std::string> errors;
  check(root_, value, "", errors);
  return errors;
}

const json& SchemaValidator::resolve(const std::string& ref) const {
  static const json never = false;
  if (ref.rfind("#", 0) != 0) return never;
  const json::json_pointer pointer(ref.substr(1));
  return root_.contains(pointer) ? root_.at(pointer) : never;
}

void SchemaValidator::check(const json& schema, const json& v, const std::string& where,
                            std::vector<std::string>& errors) const {
  if (schema.is_boolean()) {
    if (!schema.get<bool>()) errors.push_back(at(where) + ": not allowed here");
    return;
  }
  if (!schema.is_object()) {
    errors.push_back(at(where) + ": the schema is neither an object nor a boolean");
    return;
  }
  auto sub = [&](const json& s) {
    std::vector<std::string> e;
    check(s, v, where, e);
    return e;
  };
  for (const auto& [key, arg] : schema.items()) {
    if (annotations().count(key)) continue;
    if (key == "type") {
      bool any = false;
      for (const json& t : arg.is_array() ? arg : json::array({arg})) any = any || isType(v, t.get<std::string>());
      if (!any) errors.push_back(at(where) + ": " + v.dump() + " is not of type " + arg.dump());
    } else if (key == "const") {
      if (v != arg) errors.push_back(at(where) + ": " + v.dump() + " is not " + arg.dump());
    } else if (key == "enum") {
      if (std::find(arg.begin(), arg.end(), v) == arg.end())
        errors.push_back(at(where) + ": " + v.dump() + " is not one of " + arg.dump());
    } else if (key == "required") {
      if (!v.is_object()) continue;
      for (const json& name : arg)
        if (!v.contains(name.get<std::string>()))
          errors.push_back(at(where) + ": missing key \"" + name.get<std::string>() + "\"");
    } else if (key == "properties") {
      if (!v.is_object()) continue;
      for (const auto& [name, s] : arg.items())
        if (v.contains(name)) check(s, v.at(name), where + "/" + name, errors);
    } else if (key == "additionalProperties") {
      if (!v.is_object()) continue;
      const json& known = schema.contains("properties") ? schema.at("properties") : json::object();
      for (const auto& [name, value] : v.items())
        if (!known.contains(name)) check(arg, value, where + "/" + name, errors);
    } else if (key == "items") {
      if (!v.is_array()) continue;
      for (size_t i = 0; i < v.size(); ++i) check(arg, v[i], where + "/" + std::to_string(i), errors);
    } else if (key == "minItems" || key == "maxItems") {
      if (!v.is_array()) continue;
      const bool low = key == "minItems";
      if (low ? v.size() < arg.get<size_t>() : v.size() > arg.get<size_t>())
        errors.push_back(at(where) + ": " + std::to_string(v.size()) + " items, " + key + " is " + arg.dump());
    } else if (key == "minimum") {
      if (v.is_number() && v.get<double>() < arg.get<double>())
        errors.push_back(at(where) + ": " + v.dump() + " is below " + arg.dump());
    } else if (key == "pattern") {
      if (!v.is_string()) continue;
      const text::Regex re(arg.get<std::string>());
      if (!re.ok()) errors.push_back(at(where) + ": bad pattern " + arg.dump());
      if (!re.search(v.get<std::string>()))
        errors.push_back(at(where) + ": " + v.dump() + " does not match " + arg.dump());
    } else if (key == "$ref") {
      check(resolve(arg.get<std::string>()), v, where, errors);
    } else if (key == "allOf") {
      for (const json& s : arg) check(s, v, where, errors);
    } else if (key == "anyOf" || key == "oneOf") {
      size_t passed = 0;
      std::vector<std::string> first;
      for (const json& s : arg) {
        auto e = sub(s);
        if (e.empty()) ++passed;
        if (first.empty()) first = e;
      }
      if (passed == 0) {
        errors.push_back(at(where) + ": matches none of " + key + ", the first says:");
        errors.insert(errors.end(), first.begin(), first.end());
      } else if (key == "oneOf" && passed > 1) {
        errors.push_back(at(where) + ": matches " + std::to_string(passed) + " schemas of oneOf");
      }
    } else if (key == "not") {
      if (sub(arg).empty()) errors.push_back(at(where) + ": matches a schema it must not match");
    } else if (key == "if") {
      const char* branch = sub(arg).empty() ? "then" : "else";
      if (schema.contains(branch)) check(schema.at(branch), v, where, errors);
    } else if (key == "then" || key == "else") {
      // Taken with "if".
    } else {
      errors.push_back(at(where) + ": the schema uses \"" + key + "\", which this validator does not check");
    }
  }
}

std::vector<std::string> protocolErrors(std::string_view line) {
  if (line.find('\n') != std::string_view::npos) return {"more than one line"};
  const json value = json::parse(line, nullptr, false);
  if (value.is_discarded()) return {"not JSON: " + std::string(line)};
  return protocolValidator().validate(value);
}

void expectProtocolLine(std::string_view line) {
  for (const std::string& e : protocolErrors(line)) ADD_FAILURE() << "protocol: " << e << "\n  in: " << line;
}

bool printsProtocol(const std::vector<std::string>& argv) {
  auto has = [&](const char* a) {
    return std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), a) != argv.end();
  };
  if (has("--ocr")) return true;
  return !(has("--extract-fixture") || has("-h") || has("--help") || has("--version"));
}

}  // namespace testsupport
