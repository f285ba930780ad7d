// Releasing providers after the ORB has been destroyed under them, as at a
// process's end when the ORB goes first. In a binary of its own: the ORB
// does not come back.

#include <gtest/gtest.h>

#include "OrbFixture.h"
#include "TransportTestSupport.h"
#include "dataport/corba/InPortCorbaProvider.h"
#include "dataport/corba/OutPortCorbaProvider.h"

namespace {

using RTC::TimedLong;
using transporttest::RecordingBuffer;

TEST(ProvidersAfterTheOrb, ReleaseIsSafeOnceTheOrbIsDestroyed) {
  RecordingBuffer<TimedLong> buffer;
  auto* in = new RTC::InPortCorbaProvider<TimedLong>(buffer);
  auto* out = new RTC::OutPortCorbaProvider<TimedLong>(buffer);
  auto* withdrawn = new RTC::InPortCorbaProvider<TimedLong>(buffer);
  withdrawn->deactivate();

  orbtest::orb()->destroy();

  // Destroying the ORB etherealised every active object, so only the
  // creator's reference is left: each release frees its servant at once.
  EXPECT_EQ(in->_refcount_value(), 1u);
  EXPECT_EQ(out->_refcount_value(), 1u);
  EXPECT_EQ(withdrawn->_refcount_value(), 1u);
  in->deactivate();
  in->release();
  out->release();
  withdrawn->release();
}

}  // namespace
