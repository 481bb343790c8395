#pragma once
// Pieces every transfer shares: path joining and the check of names that a server lists.
#include <string>
#include <string_view>

#include "lib/app_error.hpp"

namespace qv {

// `dir` and `name` joined with one "/" (none added when `dir` already ends with one).
std::string join_remote(std::string_view dir, std::string_view name);

// A name from a directory listing is the server's word: one that could climb out of the folder
// it is joined to ("", ".", "..", or holding "/" or NUL) is refused.
Status check_listed_name(std::string_view name);

// True for the entries "." and ".." that listings carry.
inline bool is_dot_entry(std::string_view name) {
  return name == "." || name == "..";
}

}  // namespace qv
