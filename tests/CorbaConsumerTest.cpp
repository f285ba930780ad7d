// The object-reference holder: what it keeps, in which form, and that every
// reference it takes is given back exactly once.

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "OrbFixture.h"
#include "TransportTestSupport.h"
#include "dataport/CorbaConsumer.h"

namespace {

using transporttest::ServedInPort;
using transporttest::ServedOutPort;
using transporttest::timedLong;

// Shows the typed form, which the consumers use directly.
class InPortHolder : public RTC::CorbaConsumer<RTC::InPortAny> {
 public:
  RTC::InPortAny_ptr typed() const { return m_typedObject.in(); }
};

// Sends one sample through the holder's typed form; true when `port` got it.
bool reaches(const InPortHolder& holder, ServedInPort& port) {
  if (CORBA::is_nil(holder.typed())) return false;
  const std::size_t before = port.servant().samples().size();
  CORBA::Any data;
  data <<= timedLong(1, 2, 3);
  holder.typed()->put(data);
  return port.servant().samples().size() == before + 1;
}

TEST(CorbaConsumer, NewHolderIsEmpty) {
  InPortHolder holder;
  EXPECT_TRUE(CORBA::is_nil(holder.getObject()));
  EXPECT_TRUE(CORBA::is_nil(holder.typed()));
  holder.releaseObject();
  EXPECT_TRUE(CORBA::is_nil(holder.getObject()));
  EXPECT_TRUE(CORBA::is_nil(holder.typed()));
}

TEST(CorbaConsumer, NilIsRefusedAndChangesNothing) {
  ServedInPort port;
  const int baseline = orbtest::objrefCount(port.ref());

  InPortHolder holder;
  EXPECT_FALSE(holder.setObject(CORBA::Object::_nil()));
  EXPECT_TRUE(CORBA::is_nil(holder.getObject()));
  EXPECT_TRUE(CORBA::is_nil(holder.typed()));

  ASSERT_TRUE(holder.setObject(port.ref()));
  EXPECT_FALSE(holder.setObject(CORBA::Object::_nil()));
  EXPECT_FALSE(holder.setObject(RTC::InPortAny::_nil()));
  EXPECT_TRUE(holder.getObject()->_is_equivalent(port.ref()));
  EXPECT_TRUE(reaches(holder, port));
  EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 2);
}

TEST(CorbaConsumer, BindingTakesOneReferenceInEachFormAndRebindingKeepsIt) {
  ServedInPort port;
  const int baseline = orbtest::objrefCount(port.ref());
  {
    InPortHolder holder;
    EXPECT_TRUE(holder.setObject(port.ref()));
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 2);
    EXPECT_TRUE(holder.setObject(port.ref()));
    EXPECT_TRUE(holder.setObject(holder.getObject()));
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 2);
    EXPECT_TRUE(reaches(holder, port));

    holder.releaseObject();
    EXPECT_TRUE(CORBA::is_nil(holder.getObject()));
    EXPECT_TRUE(CORBA::is_nil(holder.typed()));
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline);

    EXPECT_TRUE(holder.setObject(port.ref()));
  }
  EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline);
}

TEST(CorbaConsumer, RebindingReleasesTheFormerObject) {
  ServedInPort first;
  ServedInPort second;
  const int firstBaseline = orbtest::objrefCount(first.ref());
  const int secondBaseline = orbtest::objrefCount(second.ref());

  InPortHolder holder;
  ASSERT_TRUE(holder.setObject(first.ref()));
  ASSERT_TRUE(holder.setObject(second.ref()));
  EXPECT_EQ(orbtest::objrefCount(first.ref()), firstBaseline);
  EXPECT_EQ(orbtest::objrefCount(second.ref()), secondBaseline + 2);
  EXPECT_TRUE(reaches(holder, second));
  EXPECT_TRUE(first.servant().samples().empty());
}

TEST(CorbaConsumer, ObjectOfAnotherInterfaceIsHeldUntypedOnly) {
  ServedInPort inPort;
  ServedOutPort outPort;
  const int inBaseline = orbtest::objrefCount(inPort.ref());
  const int outBaseline = orbtest::objrefCount(outPort.ref());

  InPortHolder holder;
  ASSERT_TRUE(holder.setObject(inPort.ref()));
  EXPECT_FALSE(holder.setObject(outPort.ref()));
  EXPECT_TRUE(holder.getObject()->_is_equivalent(outPort.ref()));
  EXPECT_TRUE(CORBA::is_nil(holder.typed()));
  EXPECT_EQ(orbtest::objrefCount(inPort.ref()), inBaseline);
  EXPECT_EQ(orbtest::objrefCount(outPort.ref()), outBaseline + 1);

  holder.releaseObject();
  EXPECT_EQ(orbtest::objrefCount(outPort.ref()), outBaseline);
}

TEST(CorbaConsumer, NarrowingThatFailsLeavesBothFormsAsTheyWere) {
  ServedInPort port;
  InPortHolder holder;
  ASSERT_TRUE(holder.setObject(port.ref()));
  const int bound = orbtest::objrefCount(port.ref());

  CORBA::Object_var unreachable = transporttest::unreachableReference();
  EXPECT_THROW(holder.setObject(unreachable.in()), CORBA::SystemException);

  EXPECT_TRUE(holder.getObject()->_is_equivalent(port.ref()));
  EXPECT_TRUE(reaches(holder, port));
  EXPECT_EQ(orbtest::objrefCount(port.ref()), bound);
}

TEST(CorbaConsumer, CopyReachesThePeerWithoutTheUntypedForm) {
  ServedInPort port;
  const int baseline = orbtest::objrefCount(port.ref());
  {
    auto source = std::make_unique<InPortHolder>();
    ASSERT_TRUE(source->setObject(port.ref()));
    InPortHolder copy(*source);
    EXPECT_TRUE(CORBA::is_nil(copy.getObject()));
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 3);

    source.reset();
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 1);
    EXPECT_TRUE(reaches(copy, port));

    const InPortHolder empty;
    InPortHolder emptyCopy(empty);
    EXPECT_TRUE(CORBA::is_nil(emptyCopy.getObject()));
    EXPECT_TRUE(CORBA::is_nil(emptyCopy.typed()));
  }
  EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline);
}

// Assignment would have to decide which reference to keep in which form;
// nothing needs it, so it does not exist.
static_assert(!std::is_copy_assignable<RTC::CorbaConsumerBase>::value);
static_assert(!std::is_copy_assignable<RTC::CorbaConsumer<RTC::InPortAny>>::value);

}  // namespace
