#include "component/Tavrin.h"

#include <cstdint>
#include <limits>
#include <string>

#include "dataport/service/DataInPort.h"
#include "dataport/service/DataOutPort.h"
#include "middleware/runtime/Factory.h"
#include "middleware/base/Properties.h"

namespace {

// The component's profile: key/value pairs, closed by an empty key.
const char* tavrin_spec[] = {
    "implementation_id", "Tavrin",
    "type_name",         "Tavrin",
    "description",       "Tavrin component",
    "version",           "0.1",
    "vendor",            "Halvic",
    "category",          "Generic",
    "activity_type",     "SPORADIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "10",
    "language",          "C++",
    "lang_type",         "compile",
    ""};

}  // namespace

Tavrin::Tavrin(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_inputPort("in", m_inValue, 64),
      m_outputPort("out", m_outValue, 8),
      m_directInOut(m_outputPort) {
  // Publish "in", then "out": each gets a node in the property tree and a
  // port object that the component base owns from registration on.
  {
    std::string key = "port.dataport.";
    key += "in";
    key += ".tcp_any";
    m_properties[key];
    RTC::Properties& node = m_properties.getNode(key);
    registerPort(*new RTC::DataInPort("in", m_inputPort, node));
  }
  {
    std::string key = "port.dataport.";
    key += "out";
    key += ".tcp_any";
    m_properties[key];
    RTC::Properties& node = m_properties.getNode(key);
    registerPort(*new RTC::DataOutPort("out", m_outputPort, node));
  }
  m_inputPort.setOnWrite(&m_directInOut);
}

Tavrin::~Tavrin() {}

RTC::ReturnCode_t Tavrin::onInitialize() { return RTC::RTC_OK; }

extern "C" void TavrinInit(RTC::Manager* manager) {
  RTC::Properties profile(tavrin_spec, std::numeric_limits<std::int64_t>::max());
  manager->registerFactory(profile, RTC::Create<Tavrin>, RTC::Delete<Tavrin>);
}
