// Custom HTTP uploaders: the .sxcu files a host publishes for its upload
// API, checked, migrated to the current syntax and kept in the data folder
// as "uploaders/<Name>.sxcu" (UTF-8 JSON; folder 0700, file 0600: they hold
// API keys). A certificate the user agreed to trust for one is pinned in
// "uploaders/<Name>.pin" (the "sha256:" text), never in the .sxcu itself.
//
// Only uploaders that can carry a file are taken: a MultipartFormData body
// with a FileFormName, or a Binary body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fv {

inline constexpr char16_t kUploadersFolder[] = u"uploaders";
inline constexpr std::size_t kUploaderFileMax = 1024 * 1024;
// Bytes of a destination name (UTF-8).
inline constexpr std::size_t kUploaderNameMax = 100;

using UploaderFields = std::vector<std::pair<std::string, std::string>>;

enum class UploaderBody { MultipartFormData, Binary };

// One uploader, its texts in the current syntax (UTF-8).
struct CustomUploader {
  std::string version;          // as the file says (a migrated file: "14.0.0")
  std::string name;             // the destination name
  std::string destinationType;  // informative
  std::string method = "POST";
  std::string requestUrl;       // without its query: that is in parameters
  UploaderFields parameters;
  UploaderFields headers;
  UploaderBody body = UploaderBody::MultipartFormData;
  UploaderFields arguments;
  std::string fileFormName;
  std::string url;
  std::string thumbnailUrl;
  std::string deletionUrl;
  std::string errorMessage;
};

// Reads .sxcu text: checks it and migrates the old syntax. False with the
// reason (English, for standard error) when the file cannot be used.
bool readUploaderText(std::string_view text, CustomUploader& out, std::string& reason);

// The uploader as the data folder keeps it (JSON, two-space indent).
std::string uploaderText(const CustomUploader& uploader);

// A name made safe as a file name: leading and trailing blanks dropped,
// "/", "\", control characters made "_", a leading "." made "_", cut to
// kUploaderNameMax bytes on a character boundary.
std::string cleanUploaderName(std::string_view name);

// Whether a Version text is at least major.minor.patch (missing parts 0;
// text that is no version is below everything).
bool versionAtLeast(std::string_view version, int major, int minor, int patch);

class UploaderStore {
 public:
  // dataFolder ends with "/".
  void open(const std::u16string& dataFolder);

  // The names of the kept uploaders, sorted.
  std::vector<std::string> names() const;
  bool contains(std::string_view name) const;
  // Loads one; false when it is missing or no longer readable.
  bool load(std::string_view name, CustomUploader& out) const;

  struct Imported {
    bool ok = false;
    bool replaced = false;  // an uploader of that name was there before
    std::string name;
    std::string reason;     // when not ok
  };
  // Imports a .sxcu file (real path bytes). reserved: names of other
  // destinations that an uploader may not take. Nothing is written when
  // the file cannot be used.
  Imported importFile(const std::string& path, const std::vector<std::string>& reserved);
  Imported importText(std::string_view text, const std::vector<std::string>& reserved);
  // Removes an uploader and its pin; false when there was none.
  bool remove(std::string_view name);

  // The pinned certificate ("" when none), and pinning one.
  std::string pin(std::string_view name) const;
  bool setPin(std::string_view name, std::string_view fingerprint);

  std::string folder() const { return folder_; }

 private:
  std::string pathOf(std::string_view name, const char* ending) const;
  std::string folder_;  // real path bytes, ending with "/"
};

}  // namespace fv
