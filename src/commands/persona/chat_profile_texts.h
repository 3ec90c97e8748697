// The texts of the chat-profile commands, shared by the commands and their tests.
#pragma once

#include <string_view>

namespace mirelo::chat_profile_text {

#include "commands/persona/chat_profile_texts.inc"

}  // namespace mirelo::chat_profile_text
