# flowctl dashboard: the HTTP server (cpp-httplib, Debian's
# libcpp-httplib-dev), and the page's files built into the tool. The
# plotting library comes from the npm registry at the version
# web/package-lock.json pins, installed by `npm ci` into the build tree
# (scripts/install-deps fills npm's cache, so this also works offline).
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_program(NPM_PROGRAM npm REQUIRED)

set(dashboard_web ${CMAKE_CURRENT_SOURCE_DIR}/flowctl/dashboard/web)
set(dashboard_npm ${CMAKE_CURRENT_BINARY_DIR}/dashboard-npm)
set(uplot_dist ${dashboard_npm}/node_modules/uplot/dist)
file(MAKE_DIRECTORY ${dashboard_npm})
add_custom_command(
  OUTPUT ${uplot_dist}/uPlot.iife.min.js ${uplot_dist}/uPlot.min.css
  COMMAND ${CMAKE_COMMAND} -E copy ${dashboard_web}/package.json ${dashboard_web}/package-lock.json
          ${dashboard_npm}
  COMMAND ${NPM_PROGRAM} ci --prefer-offline --no-audit --no-fund --ignore-scripts --loglevel=error
  # npm keeps the package's own file times; the build goes by this run's.
  COMMAND ${CMAKE_COMMAND} -E touch ${uplot_dist}/uPlot.iife.min.js ${uplot_dist}/uPlot.min.css
  WORKING_DIRECTORY ${dashboard_npm}
  DEPENDS ${dashboard_web}/package.json ${dashboard_web}/package-lock.json
  COMMENT "npm ci: the dashboard's plotting library"
  VERBATIM)

set(dashboard_files
  index.html=${dashboard_web}/index.html
  dashboard.js=${dashboard_web}/dashboard.js
  dashboard.css=${dashboard_web}/dashboard.css
  uPlot.iife.min.js=${uplot_dist}/uPlot.iife.min.js
  uPlot.min.css=${uplot_dist}/uPlot.min.css)
set(dashboard_sources ${dashboard_files})
list(TRANSFORM dashboard_sources REPLACE "^[^=]*=" "")
string(REPLACE ";" "|" dashboard_arg "${dashboard_files}")
set(dashboard_cpp ${CMAKE_CURRENT_BINARY_DIR}/DashboardAssets.cpp)
add_custom_command(
  OUTPUT ${dashboard_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${dashboard_cpp} "-DFILES=${dashboard_arg}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/flowctl/dashboard/EmbedAssets.cmake
  DEPENDS ${dashboard_sources} ${CMAKE_CURRENT_SOURCE_DIR}/flowctl/dashboard/EmbedAssets.cmake
  COMMENT "Embedding the dashboard's page into flowctl"
  VERBATIM)

flowctl_room(dashboard
  flowctl/dashboard/ConnectionRates.cpp
  flowctl/dashboard/DashboardAccess.cpp
  flowctl/dashboard/DashboardCommand.cpp
  flowctl/dashboard/DashboardControl.cpp
  flowctl/dashboard/DashboardRecorder.cpp
  flowctl/dashboard/DashboardScope.cpp
  flowctl/dashboard/DashboardServer.cpp
  flowctl/dashboard/EventStream.cpp
  flowctl/dashboard/PlotFeedPool.cpp
  flowctl/dashboard/PortPlotFeed.cpp
  flowctl/dashboard/SystemSnapshot.cpp
  ${dashboard_cpp})
target_link_libraries(flowctl_dashboard PRIVATE PkgConfig::HTTPLIB)
target_sources(flowctl_core PRIVATE $<TARGET_OBJECTS:flowctl_dashboard>)
target_link_libraries(flowctl_core PUBLIC PkgConfig::HTTPLIB)
