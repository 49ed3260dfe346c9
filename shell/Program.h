// The program's entry: options, start-up, the run, and shut-down.
#pragma once

namespace fv {

int runProgram(int argc, char** argv);

}  // namespace fv
