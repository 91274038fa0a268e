#include "extract/records.h"

nlohmann::json toJson(const XNode& node) {
  return nlohmann::json{{"role", node.role}, {"text", node.text}, {"depth", node.depth}};
}

std::optional<XNode> xnodeFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto role = j.find("role"), txt = j.find("text"), depth = j.find("depth");
  if (role == j.end() || txt == j.end() || depth == j.end()) return std::nullopt;
  if (!role->is_string() || !txt->is_string() || !depth->is_number_integer()) return std::nullopt;
  XNode n;
  n.role = role->get<std::string>();
  n.text = txt->get<std::string>();
  n.depth = depth->is_number_unsigned() ? static_cast<int64_t>(depth->get<uint64_t>()) : depth->get<int64_t>();
  return n;
}
