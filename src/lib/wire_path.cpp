#include "lib/wire_path.hpp"

#include "lib/base64.hpp"

namespace qv {

std::optional<std::string> wire_path(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  const auto bytes = v.find("bytes");
  if (bytes == v.end() || !bytes->is_string()) return std::nullopt;
  auto decoded = base64_decode(bytes->get<std::string>());
  if (!decoded) return std::nullopt;
  std::string out(decoded->begin(), decoded->end());
  // A NUL would cut the path short in every call that takes it.
  if (out.empty() || out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace qv
