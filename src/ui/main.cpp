/*
 * Program entry: hands the command line to StartInitial::Main and returns its result as the exit
 * code.
 */
#include "StartInitial.h"

int main(int argc, char* argv[])
{
    return StartInitial::Main(argc, argv);
}
