// The command line's front end: runs a CliCommand with no window. The
// listings read the data files; uploads run the upload engine here, holding
// the data folder's lock so that no other run writes the same files.
#pragma once

#include <string>
#include <vector>

#include "shell/CliCommand.h"

namespace fv {

class App;

// Runs command (any kind but None) for the data folder of app; the exit
// status.
int runCliCommand(const CliCommand& command, App& app);

// The names a custom uploader may not take: the built-in destinations and
// the FTP servers of the data folder.
std::vector<std::string> destinationNamesTaken(const App& app);

}  // namespace fv
