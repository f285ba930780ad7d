/*
 * Keeps one drawing together with the DOT text it came from, and draws again when the text
 * differs. dot writes its output to a file, so the drawing goes through a temporary one that is
 * read back and removed. A ToolError from the drawing becomes a small SVG showing its message.
 */
#include "tools/flowctl/system/GraphRenderer.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/flowctl/system/GraphvizDot.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

}  // namespace

const std::string& GraphRenderer::svg(const std::string& dot) {
  // An SVG that reports an error is kept as well, so the same text is not tried again.
  if (dot != m_dot || m_svg.empty()) {
    m_svg = draw(dot);
    m_dot = dot;
  }
  return m_svg;
}

std::string GraphRenderer::draw(const std::string& dot) const {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                     "/flowctl-dashboard-XXXXXX.svg";
  // mkstemps() fills in the X's inside `path` itself; 4 is the length of ".svg".
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0)
    return "<svg xmlns=\"http://www.w3.org/2000/svg\"><text y=\"20\">cannot draw the graph: no "
           "temporary file</text></svg>";
  close(fd);
  std::string out;
  try {
    GraphvizDot::render(dot, "svg", path);
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
  } catch (const ToolError& e) {
    out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"30\"><text y=\"20\">" +
          escaped(e.what()) + "</text></svg>";
  }
  unlink(path.c_str());
  // The page puts the drawing inline: the XML prologue and DOCTYPE go.
  const auto start = out.find("<svg");
  return start == std::string::npos ? out : out.substr(start);
}

}  // namespace flowctl
