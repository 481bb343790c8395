#pragma once
// Local terminals by id. Filled by the local terminal layer.
namespace qv {

struct LocalTermState {};

}  // namespace qv
