// SPDX-License-Identifier: MIT
// What a script puts on the line, for the end-to-end tests to compare the phone's side with:
//   scriptbytes enable|disable
// prints "settings TEXT" for each change of the line settings and "frame HEX" for each frame,
// in the script's order.
#include "scripts.h"

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    if (argc != 2 ||
        (std::strcmp(argv[1], "enable") != 0 && std::strcmp(argv[1], "disable") != 0)) {
        std::fputs("usage: scriptbytes enable|disable\n", stderr);
        return 2;
    }
    const Script script =
        std::strcmp(argv[1], "enable") == 0 ? Script(EnableScript) : Script(DisableScript);
    for (const Step& s : script) {
        if (s.kind == Step::Kind::Settings) {
            std::printf("settings %.*s\n", static_cast<int>(s.settings.size()), s.settings.data());
        } else if (s.kind == Step::Kind::Send) {
            std::fputs("frame ", stdout);
            for (const std::uint8_t byte : s.frame->bytes()) {
                std::printf("%02x", byte);
            }
            std::fputs("\n", stdout);
        }
    }
    return 0;
}
