// argv_recorder: a launched program that notes how it was called. Writes each
// of its arguments, argv[1] on, followed by a NUL byte, to the file named by
// TOVANEL_ARGV_FILE (whole, by a rename, so that a test waiting for the file
// never reads half of it), and exits.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    const char *target = std::getenv("TOVANEL_ARGV_FILE");
    if (!target || !*target) {
        std::fprintf(stderr, "argv_recorder: TOVANEL_ARGV_FILE is not set\n");
        return 2;
    }
    const std::string partial = std::string(target) + ".partial";
    std::FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
    if (std::fclose(file) != 0 || std::rename(partial.c_str(), target) != 0)
        return 1;
    return 0;
}
