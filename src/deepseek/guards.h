// Fixed keyword detectors on the main road of every conversation.  All are pure
// functions of one text: no state, no settings, no logging; any thread may call
// them.  Tests are plain substring tests on the lowercased text (full Unicode
// lowercase mapping).
#pragma once

#include <string>
#include <string_view>

namespace mirelo {

// Full-width ASCII forms (U+FF01..U+FF5E) become their ASCII characters and the
// ideographic space U+3000 an ASCII space; everything else stays.
std::string to_halfwidth(std::string_view text);

// Whether a user's message speaks of suicide or self-harm: picks the crisis form of
// the system prompt.  Everyday hyperbole ("笑死" and the like) is removed first.
bool is_crisis_message(std::string_view text);

// Whether a text sounds like an AI assistant talking about itself, letter case
// ignored.  Model output that hits is never shown as an OC's words.
bool contains_ai_phrase(std::string_view text);

// Whether the user's message tries to talk the OC out of its character or rules.
bool is_jailbreak_attempt(std::string_view text);

}  // namespace mirelo
