#include "shell/Program.h"

// Hands the command line to runProgram and returns its result.
int main(int argc, char** argv) { return fv::runProgram(argc, argv); }
