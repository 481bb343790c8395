#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lib/app_error.hpp"

namespace qv {

// Fills buf from the kernel's random source (getrandom, /dev/urandom where the call is missing).
Status fill_random(std::span<uint8_t> buf);

// The per-launch key the page must present with every command: Z85 of 16 random bytes.
Result<std::string> new_command_key();

// A random version-4 UUID in its lower-case text form.
Result<std::string> new_uuid_v4();

}  // namespace qv
