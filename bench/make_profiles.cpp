// Writes the benchmark profiles into a directory: small.ini, medium.ini, maximal.ini.
//   zavcfg_make_profiles DIR [LOGDIR]
// LOGDIR (default DIR) is the API log directory the profiles name.
#include <cstdio>
#include <string>

#include "profile_gen.h"

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DIR [LOGDIR]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string logDir = argc == 3 ? argv[2] : dir;
    for (ProfileSize size : {ProfileSize::Small, ProfileSize::Medium, ProfileSize::Maximal}) {
        const std::string path = dir + "/" + ProfileSizeName(size) + ".ini";
        const std::string text = MakeProfile(ProfileMachines(size), logDir);
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
            std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
        std::printf("%s: %d machines, %zu bytes\n", path.c_str(), ProfileMachines(size),
                    text.size());
    }
    return 0;
}
