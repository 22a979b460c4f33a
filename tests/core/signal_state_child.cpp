// Stands in for a program that qz starts (the desktop's opener, a
// converter): writes the lines "SigBlk:" and "SigIgn:" of its own
// /proc/self/status to $QZ_SIGNAL_STATE_DIR/<its name>.txt and ends.  A
// compiled program, not a shell script: the shell clears the signal mask
// it was started with.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int, char **argv)
{
    const char *dir = std::getenv("QZ_SIGNAL_STATE_DIR");
    if (!dir)
        return 2;
    std::string name = argv[0];
    if (const auto slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    FILE *in = std::fopen("/proc/self/status", "r");
    if (!in)
        return 3;
    std::string lines;
    char line[512];
    while (std::fgets(line, sizeof line, in))
        if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0)
            lines += line;
    std::fclose(in);
    // Written under another name, then renamed: the reader never sees half.
    const std::string path = std::string(dir) + "/" + name + ".txt";
    FILE *out = std::fopen((path + ".part").c_str(), "w");
    if (!out)
        return 4;
    std::fputs(lines.c_str(), out);
    std::fclose(out);
    return std::rename((path + ".part").c_str(), path.c_str()) == 0 ? 0 : 5;
}
