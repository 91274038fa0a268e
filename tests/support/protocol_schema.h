// Every line the tool prints is checked against docs/protocol.schema.json, so
// the written protocol and the code cannot drift apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// Records a (non-fatal) test failure for each way `line` breaks the protocol.
void expectProtocolLine(std::string_view line);

// Why `line` is not a valid protocol line; empty when it is.
std::vector<std::string> protocolErrors(std::string_view line);

// Whether a run of the tool with these arguments (the program first) writes
// protocol lines: false for the usage text, --version and the fixture runner.
bool printsProtocol(const std::vector<std::string>& argv);

// A validator for the part of JSON Schema (2020-12) that the protocol schema
// uses: type, const, enum, properties, required, additionalProperties, items,
// minItems, maxItems, minimum, pattern, local $ref, allOf, anyOf, oneOf, not
// and if/then/else. A keyword outside that part is reported as an error rather
// than passed over, so the schema cannot silently say more than is checked.
class SchemaValidator {
 public:
  explicit SchemaValidator(nlohmann::json schema);
  std::vector<std::string> validate(const nlohmann::json& value) const;

 private:
  void check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& where,
             std::vector<std::string>& errors) const;
  const nlohmann::json& resolve(const std::string& ref) const;
  nlohmann::json root_;
};

}  // namespace testsupport
