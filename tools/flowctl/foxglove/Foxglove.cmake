# flowctl foxglove: the Foxglove WebSocket protocol, served with Debian's
# websocketpp (header-only) over Boost's asio.
find_package(websocketpp CONFIG REQUIRED)
find_package(Boost REQUIRED)
find_package(Threads REQUIRED)

target_sources(flowctl_core PRIVATE
  flowctl/foxglove/FoxgloveCommand.cpp
  flowctl/foxglove/FoxgloveServer.cpp)
target_link_libraries(flowctl_core PRIVATE websocketpp::websocketpp Boost::boost Threads::Threads)
