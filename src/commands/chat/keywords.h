// The keywords of a chat message that the memory recall looks up in tags.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

// The pieces of `text` between separators (white space, ASCII , . ! ; ? : " ' ( ) [ ] { },
// and the full-width and CJK punctuation of the same kinds), keeping the pieces of
// at least 2 characters, in order, duplicates included.
std::vector<std::string> split_keywords(std::string_view text);

}  // namespace mirelo
