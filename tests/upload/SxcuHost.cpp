/*
 * Runs the Python upload host as a child process and answers queries by rereading its log file on
 * every call, so results follow what the host has written so far.
 */
#include "tests/upload/SxcuHost.h"

#include <sstream>

namespace fv::test {

SxcuHost::SxcuHost() {
  port = freePort();
  // The environment variable, when set, overrides the source path compiled in as a macro.
  const char* source = std::getenv("FV_SOURCE_DIR");
  const std::string root = source ? source : FV_SOURCE_DIR;
  ok_ = child_.spawn({"/usr/bin/python3", root + "/tests/upload/sxcu_host.py", "--port", std::to_string(port), "--log",
                      dir.path + "/log.jsonl", "--store", dir.path + "/store"},
                     {}, dir.path + "/host.log") &&
        waitForPort(port, 10000);
}

std::vector<nlohmann::json> SxcuHost::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(readFile(dir.path + "/log.jsonl"));
  // Blank lines are skipped because json::parse throws on empty input.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

nlohmann::json SxcuHost::last(const std::string& path) const {
  const std::vector<nlohmann::json> all = requests();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (path.empty() || (*it)["path"] == path) return *it;
  return nullptr;
}

std::string sxcuSample(const std::string& name, const std::string& address) {
  const char* source = std::getenv("FV_SOURCE_DIR");
  const std::string root = source ? source : FV_SOURCE_DIR;
  std::string text = readFile(root + "/tests/upload/sxcu/" + name);
  // The search resumes past the inserted text, so an address containing "HOST" cannot loop: a
  // match at 7 with a 14-character address continues at 21.
  for (std::size_t at = text.find("HOST"); at != std::string::npos; at = text.find("HOST", at + address.size()))
    text.replace(at, 4, address);
  return text;
}

}  // namespace fv::test
