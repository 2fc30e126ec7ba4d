// A MIDI output for the window tests: a JACK port "fxtest:NAME" that sends each line of its
// standard input, bytes in hexadecimal ("B0 4A 7F"). It says "ready" once the port is there,
// and ends at the input's end. Exit 77 when JACK cannot take it.
#include <rtmidi/RtMidi.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: midisend NAME\n");
        return 2;
    }
    try {
        RtMidiOut out(RtMidi::UNIX_JACK, "fxtest");
        out.openVirtualPort(argv[1]);
        printf("ready\n");
        fflush(stdout);
        for (std::string line; std::getline(std::cin, line);) {
            std::istringstream in(line);
            std::vector<unsigned char> bytes;
            for (unsigned byte; in >> std::hex >> byte;)
                bytes.push_back(static_cast<unsigned char>(byte));
            if (!bytes.empty()) out.sendMessage(&bytes);
        }
    } catch (const RtMidiError& e) {
        fprintf(stderr, "midisend: %s\n", e.getMessage().c_str());
        return 77;
    }
    return 0;
}
