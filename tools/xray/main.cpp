// Stand-in for the sing-box core on Linux: "xray run -c <config.json> [--disable-color]".
// Translates the client's sing-box configuration into v2ray 4.34's, writes it beside the original as
// "config.v2ray.json" and replaces itself with v2ray, so that killing this process kills the core.
// "xray translate -c <config.json>" only writes the translation and prints its path.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoreTranslator.h"

namespace {

int usage()
{
    std::fputs("xray: usage: xray run -c <config.json> [--disable-color] | xray translate -c <config.json>\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    std::string configPath;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-c" || arg == "--config") && i + 1 < argc)
            configPath = argv[++i];
        else if (arg == "--disable-color")
            continue;
        else
            return usage();
    }
    if ((command != "run" && command != "translate") || configPath.empty())
        return usage();

    std::ifstream in(configPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "xray: cannot read the configuration %s\n", configPath.c_str());
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const auto singBox = nlohmann::ordered_json::parse(buffer.str(), nullptr, false);
    if (singBox.is_discarded()) {
        std::fprintf(stderr, "xray: the configuration %s is not valid JSON\n", configPath.c_str());
        return 1;
    }

    nlohmann::ordered_json v2ray;
    try {
        v2ray = vu::standin::translate(singBox);
    } catch (const vu::standin::UnsupportedFeature &e) {
        std::fprintf(stderr, "xray: configuration refused: %s\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "xray: configuration refused: %s\n", e.what());
        return 1;
    }

    const std::filesystem::path target = std::filesystem::path(configPath).parent_path() / "config.v2ray.json";
    {
        // The translation carries the server's credentials, like the file it comes from: owner only, set
        // before anything is written (a file left from an earlier run is narrowed too).
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        std::error_code narrowing;
        std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, narrowing);
        if (narrowing) {
            std::fprintf(stderr, "xray: cannot restrict %s to its owner\n", target.c_str());
            return 1;
        }
        out << v2ray.dump(2) << '\n';
        if (!out) {
            std::fprintf(stderr, "xray: cannot write %s\n", target.c_str());
            return 1;
        }
    }
    if (command == "translate") {
        std::printf("%s\n", target.c_str());
        return 0;
    }

    std::fflush(nullptr);
    const std::string targetText = target.string();
    std::vector<char *> args {const_cast<char *>("v2ray"), const_cast<char *>("-config"),
                              const_cast<char *>(targetText.c_str()), nullptr};
    execvp("v2ray", args.data());
    std::fprintf(stderr, "xray: cannot start v2ray: %s\n", std::strerror(errno));
    return 127;
}
