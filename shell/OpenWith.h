// Files opened with the program: `ferrovox FILE...` from a shell or a file
// manager's "Open with" (the desktop entry's Exec=ferrovox %F). They do what
// a drop on the window does: the destination menu asks once and the choice
// queues them all in the order given.
#pragma once

#include <string>
#include <vector>

namespace fv {

// The arguments sorted out: the files to upload (absolute paths, in the
// order given), the custom uploader files (.sxcu), which are imported, never
// uploaded, and one line for each argument that is no file.
struct OpenArguments {
  std::vector<std::string> files;
  std::vector<std::string> uploaderFiles;
  std::vector<std::string> problems;  // "no such file: X", "X is a folder, not a file", ...
};

OpenArguments sortOpenArguments(const std::vector<std::string>& arguments);

// Whether a file is a custom uploader's description (".sxcu", any case).
bool isCustomUploaderFile(const std::string& path);

// The window's one-line message for a path it cannot upload ("" when the
// path is a file it can).
std::u16string openProblemMessage(const std::string& path);

}  // namespace fv
