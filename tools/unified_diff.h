#pragma once

// The unified diff of a file's text before and after a change, as diff -u
// prints it, labelled with the file's path (/dev/null for a file that does
// not exist yet).

#include <string>

// False, with the reason, when diff cannot be run.
bool get_Unified_Diff(const std::string& path, bool exists, const std::string& old_text,
                      const std::string& new_text, std::string* diff, std::string* error);
