# flowctl foxglove, a room of its own above the dashboard (whose access
# rules and system snapshot it shares) and the recordings (whose topics and
# schemas it serves): the Foxglove WebSocket protocol on Debian's
# websocketpp (header-only) over Boost's asio.
find_package(websocketpp CONFIG REQUIRED)
find_package(Boost REQUIRED)
find_package(Threads REQUIRED)

set(flowctl_foxglove_uses tools/flowctl/dashboard ${flowctl_dashboard_uses})
flowctl_room(foxglove
  flowctl/foxglove/FoxgloveCommand.cpp
  flowctl/foxglove/FoxgloveServer.cpp)
target_link_libraries(flowctl_foxglove PRIVATE websocketpp::websocketpp Boost::boost PkgConfig::HTTPLIB)
target_sources(flowctl_core PRIVATE $<TARGET_OBJECTS:flowctl_foxglove>)
target_link_libraries(flowctl_core PRIVATE Threads::Threads)
tavrin_room(flowctl_core PRIVATE tools/flowctl/foxglove)
