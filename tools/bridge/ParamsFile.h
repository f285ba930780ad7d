#ifndef TAVRIN_TOOLS_BRIDGE_PARAMSFILE_H
#define TAVRIN_TOOLS_BRIDGE_PARAMSFILE_H

#include <string>

namespace bridge {

// The bridge's own reading of its parameters file, until the component
// kit reads --params-file for every component and hands a component the
// YAML text of its sections: BridgeComp takes --params-file FILE off its
// command line (the rest goes to the runtime), a bridge hosted by
// tavrin-host finds the file in TAVRIN_PARAMS_FILE. Both give the text of
// the file's `mappings:` value to the same parser the kit's section will
// call.
class ParamsFile {
 public:
  // Takes "--params-file FILE" or "--params-file=FILE" out of argv.
  // False, with `error` set, when the option has no value.
  static bool takeOption(int& argc, char** argv, std::string& error);

  // The file given (by takeOption() or TAVRIN_PARAMS_FILE); "" for none.
  static std::string path();

  // The YAML text of the file's `mappings:` value into `text`; "" or the
  // reason it could not be had (no file given, unreadable, not YAML, no
  // mappings key).
  static std::string mappingsText(std::string& text);

 private:
  static std::string& given();
};

}  // namespace bridge

#endif
