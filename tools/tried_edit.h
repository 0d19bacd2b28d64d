#pragma once

// The edit a tried change made to a file, undone in a file that others have
// changed since: their changes stay, the tried change's lines go back.

#include <string>

namespace Tried_Edit {

// The text of current with the edit that turned before into tried undone:
// the lines that edit changed, found in current exactly once with as many
// of the lines around them as still stand (up to three on each side), are
// replaced by the lines before had there. False when they cannot be found
// so (others changed those very lines, or they stand twice): nothing can
// then be undone without guessing.
bool undo(const std::string& before, const std::string& tried, const std::string& current,
          std::string* undone);

} // namespace Tried_Edit
