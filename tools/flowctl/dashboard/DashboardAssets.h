#ifndef TAVRIN_TOOLS_FLOWCTL_DASHBOARDASSETS_H
#define TAVRIN_TOOLS_FLOWCTL_DASHBOARDASSETS_H

#include <cstddef>
#include <string>

namespace flowctl {

// The dashboard page's files, built into the tool: its own HTML, script
// and style and the plotting library's, so that the page needs nothing
// from the network. The definitions are generated at build time from
// tools/flowctl/dashboard/ (see EmbedAssets.cmake).
class DashboardAssets {
 public:
  struct Asset {
    const char* path;         // "index.html", "uPlot.iife.min.js"
    const char* contentType;  // "text/html; charset=utf-8"
    const unsigned char* data;
    std::size_t size;
  };

  // The file at `path`, or nullptr.
  static const Asset* find(const std::string& path);
};

}  // namespace flowctl

#endif
