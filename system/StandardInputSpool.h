// Standard input kept in a private temporary file, for an upload that needs
// a file with a size (both uploaders do: the FTP resume and the web host's
// request length). The file lies alone in a fresh 0700 folder under $TMPDIR
// (else /tmp) and carries the name the upload is to have; both go when this
// object does.
#pragma once

#include <string>

namespace fv {

class StandardInputSpool {
 public:
  StandardInputSpool() = default;
  ~StandardInputSpool() { remove(); }
  StandardInputSpool(const StandardInputSpool&) = delete;
  StandardInputSpool& operator=(const StandardInputSpool&) = delete;

  // Reads standard input to its end into the file called name (one path
  // component); false, with error saying why, when it could not be kept
  // whole (nothing stays behind then).
  bool spool(const std::string& name, std::string* error);
  // The file's path ("" before spool).
  const std::string& path() const { return path_; }
  // The folder that holds it ("" before spool).
  const std::string& folder() const { return folder_; }
  // Removes the file and its folder.
  void remove();

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace fv
