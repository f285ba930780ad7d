/*
 * Finds the params file and extracts its `mappings:` value as YAML text. takeOption() stores the
 * file name in the static behind given(), so it has to run before path() or mappingsText() for the
 * option to count; otherwise the environment variable decides.
 */
#include "ParamsFile.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bridge {

std::string& ParamsFile::given() {
  static std::string file;
  return file;
}

bool ParamsFile::takeOption(int& argc, char** argv, std::string& error) {
  const std::string flag = "--params-file";
  // Arguments to keep are shifted down over the removed ones: {"b", "--params-file", "f", "-x"}
  // becomes {"b", "-x"} and argc drops from 4 to 2. If the option is repeated, the last one wins.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == flag) {
      if (i + 1 >= argc) {
        error = flag + " needs a file";
        return false;
      }
      given() = argv[++i];
    } else if (arg.rfind(flag + "=", 0) == 0) {
      given() = arg.substr(flag.size() + 1);
    } else {
      argv[kept++] = argv[i];
      continue;
    }
    // Catches "--params-file=" and an empty argument after the flag.
    if (given().empty()) {
      error = flag + " needs a file";
      return false;
    }
  }
  argc = kept;
  // Keeps argv[argc] null, as C and C++ programs expect.
  argv[kept] = nullptr;
  return true;
}

std::string ParamsFile::path() {
  if (!given().empty()) return given();
  const char* env = std::getenv("TAVRIN_PARAMS_FILE");
  return env != nullptr ? env : "";
}

std::string ParamsFile::mappingsText(std::string& text) {
  const std::string file = path();
  if (file.empty())
    return "no mappings: give the file that lists them with --params-file FILE "
           "(TAVRIN_PARAMS_FILE for a hosted bridge)";
  std::ifstream in(file);
  if (!in) return "cannot read the params file " + file;
  std::ostringstream content;
  content << in.rdbuf();
  YAML::Node root;
  try {
    root = YAML::Load(content.str());
  } catch (const YAML::Exception& e) {
    return "params file " + file + ": not YAML: " + e.msg + " (line " +
           std::to_string(e.mark.line + 1) + ")";
  }
  // A `mappings:` key without a value passes here and is left to the parser to refuse.
  if (!root.IsMap() || !root["mappings"]) return "params file " + file + ": it has no 'mappings:' key";
  YAML::Emitter out;
  out << root["mappings"];
  text = out.c_str();
  return "";
}

}  // namespace bridge
