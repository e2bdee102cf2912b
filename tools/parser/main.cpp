// parser <link>: prints a banner line, then {"outbounds":[<sing-box outbound>]}.
// A link it cannot convert: one line on standard error and exit code 1. The link itself is never echoed.
#include <cstdio>
#include <exception>
#include <string>

#include "LinkParser.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("parser: usage: parser <share link>\n", stderr);
        return 2;
    }
    try {
        const auto document = vu::links::outboundsDocument(argv[1]);
        const std::string text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::printf("VovorUri link converter 1.0\n%s\n", text.c_str());
        return 0;
    } catch (const vu::links::ConversionError &e) {
        std::fprintf(stderr, "parser: cannot convert the link: %s\n", e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "parser: internal error: %s\n", e.what());
    }
    return 1;
}
