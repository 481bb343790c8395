/*
 * Turns the manifest text into an UpdateManifest, stopping at the first problem with an error that
 * names it. Size is checked before parsing, required texts before the version and address are
 * examined, and the optional texts come last.
 */
#include "shell/updater/manifest.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

AppError bad(const std::string& what) {
  return AppError::msg("The update manifest is invalid: " + what);
}

// A value of another type counts as absent: a numeric version is reported as missing, while a
// numeric date is just left out.
std::optional<std::string> optional_text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes) return bad("it is larger than 1 MiB");
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return AppError::msg(std::string("The update manifest is not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) return bad("expected a JSON object");
  UpdateManifest m;
  // Pairs each required key with the member it fills, so all three get the same check for missing
  // or empty text.
  for (auto [key, field] :
       {std::pair{"version", &m.version}, {"url", &m.url}, {"signature", &m.signature}}) {
    auto value = optional_text(doc, key);
    if (!value || value->empty()) return bad(std::string("`") + key + "` is missing");
    *field = std::move(*value);
  }
  auto semver = parse_semver(m.version);
  if (!semver) return bad("`version` is not a semantic version: " + m.version);
  m.semver = std::move(*semver);
  if (!is_https_url(m.url)) return bad("the download address must use https: " + m.url);
  m.date = optional_text(doc, "date");
  m.notes = optional_text(doc, "notes");
  return m;
}

}  // namespace qv
