#include "tried_edit.h"

#include <algorithm>
#include <vector>

namespace Tried_Edit {

namespace {

constexpr size_t context_lines = 3;

using Lines = std::vector<std::string>;

// The lines with their ends, so that a last line without one, or a CR LF
// file, comes back as it was.
Lines split(const std::string& text)
{
    Lines lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string join(Lines::const_iterator first, Lines::const_iterator last)
{
    std::string text;
    for (; first != last; ++first)
        text += *first;
    return text;
}

} // namespace

bool undo(const std::string& before, const std::string& tried, const std::string& current,
          std::string* undone)
{
    const Lines old_lines = split(before), new_lines = split(tried), lines = split(current);
    // The edit: what lies between the lines both texts begin and end with.
    size_t prefix = 0;
    while (prefix < old_lines.size() && prefix < new_lines.size() && old_lines[prefix] == new_lines[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < old_lines.size() - prefix && suffix < new_lines.size() - prefix &&
           old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix])
        ++suffix;
    if (prefix == old_lines.size() && prefix == new_lines.size()) {
        *undone = current;
        return true;
    }
    // The most context that finds the edit, as others may have changed the
    // lines beside it: found more than once, it cannot be told where it is.
    for (size_t context = context_lines + 1; context-- > 0;) {
        const size_t lead = std::min(prefix, context);
        const size_t trail = std::min(suffix, context);
        const Lines pattern(new_lines.begin() + static_cast<long>(prefix - lead),
                            new_lines.end() - static_cast<long>(suffix - trail));
        if (pattern.empty())
            return false;
        size_t found = 0;
        size_t matches = 0;
        for (size_t at = 0; at + pattern.size() <= lines.size(); ++at) {
            if (std::equal(pattern.begin(), pattern.end(), lines.begin() + static_cast<long>(at))) {
                found = at;
                ++matches;
            }
        }
        if (matches > 1)
            return false;
        if (matches == 0)
            continue;
        const auto start = lines.begin() + static_cast<long>(found);
        *undone =
            join(lines.begin(), start + static_cast<long>(lead)) +
            join(old_lines.begin() + static_cast<long>(prefix), old_lines.end() - static_cast<long>(suffix)) +
            join(start + static_cast<long>(pattern.size() - trail), lines.end());
        return true;
    }
    return false;
}

} // namespace Tried_Edit
