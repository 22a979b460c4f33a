// qz: the program's entry.
#include "startup.h"

int main(int argc, char **argv)
{
    return RunProgram(argc, argv);
}
