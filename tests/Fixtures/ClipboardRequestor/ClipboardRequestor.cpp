// Asks the owner of CLIPBOARD on $DISPLAY for each type named on the command line, one after the
// other, and prints one line per type: "TYPE = DATA" with the bytes it got (TARGETS: the names it
// lists, separated by spaces), or "TYPE refused".
//
// Usage: sonorvelle_clipboard_requestor TYPE|--wait|--window...
//   --wait    prints "waiting" and goes on once a line comes on standard input: one application that
//             asks now and again later
//   --window  prints "window = ID", the window it asks from, so that a test can make its process a
//             paste's target
// Exits 2 without a display.

#include "TestSupport/X11SelectionClient.h"

#include <cstdio>

int main(int argc, char **argv)
{
    X11SelectionClient client;
    if (!client.connected()) {
        std::fprintf(stderr, "sonorvelle_clipboard_requestor: no display\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string type = argv[i];
        if (type == "--wait") {
            std::printf("waiting\n");
            std::fflush(stdout);
            char line[64];
            if (!std::fgets(line, sizeof line, stdin)) {
                return 0;
            }
        } else if (type == "--window") {
            std::printf("window = %u\n", unsigned(client.window));
            std::fflush(stdout);
        } else if (type == "TARGETS") {
            std::string names;
            for (const std::string &name : client.targets()) {
                names += (names.empty() ? "" : " ") + name;
            }
            std::printf("%s = %s\n", type.c_str(), names.c_str());
        } else if (const std::optional<std::string> data = client.fetch(type)) {
            std::printf("%s = %s\n", type.c_str(), data->c_str());
        } else {
            std::printf("%s refused\n", type.c_str());
        }
    }
    return 0;
}
