#pragma once
// Direct access to the test session's Secret Service, independent of the code under test: what
// items exist for a `username` attribute, and planting an item the way another client would.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct StoredItem {
  std::map<std::string, std::string> attributes;
  std::string secret;
};

// Every item whose attributes include service = com.brendle.quorvane and this username.
std::vector<StoredItem> items_for(const std::string& username);

// Stores an item with the three attributes under a schema of another name.
void plant_item(const std::string& username, const std::string& secret);

}  // namespace qv::test
