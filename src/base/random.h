// Randomness from the operating system's CSPRNG (through OpenSSL), and v4 UUIDs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

// n bytes from the CSPRNG.  When the CSPRNG cannot deliver, the process aborts:
// keys, tokens and ids made from weak bytes would be worse than stopping.
std::string random_bytes(size_t n);

// A random version-4 UUID as 36 lower-case characters with hyphens.
std::string new_uuid_v4();

// Parses a UUID in one of the usual text forms and gives it back as 36 lower-case
// characters with hyphens; nullopt when the text is none of them.  Accepted, with
// hex digits in either case and nothing around them:
//   hyphenated   67e55044-10b1-426f-9247-bb680e5fe0c8
//   simple       67e5504410b1426f9247bb680e5fe0c8
//   braced       {67e55044-10b1-426f-9247-bb680e5fe0c8}
//   URN          urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8
// Any version and variant is accepted (the nil UUID too).
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace mirelo
