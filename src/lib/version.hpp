#pragma once
// The running program's version. Defined in its own library (version.cpp) so that a test
// executable can link the same core with another version and stand in for a newer build.
namespace qv {

const char* app_version();

}  // namespace qv
